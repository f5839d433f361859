// The module's class: the factory table, the registration data and the two
// registration entry points (the framework supplies DllGetClassObject and
// DllCanUnloadNow).
#include "filter/overlay_filter.h"

#define QV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The registration names no media type, though the filter takes only 24-bit RGB.
const AMOVIESETUP_MEDIATYPE sudPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

// The registered pin names are not the live pins' ("In" and "Out").
const AMOVIESETUP_PIN sudOverlayPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudPinTypes},
};

const AMOVIESETUP_FILTER sudOverlayFilter = {&CLSID_QuorvaneFilter, u"Halvory Vantrel Filter", MERIT_DO_NOT_USE, 2,
                                             sudOverlayPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Quorvane Filter", &CLSID_QuorvaneFilter, COverlayFilter::CreateInstance, nullptr, &sudOverlayFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

QV_MODULE_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

QV_MODULE_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
