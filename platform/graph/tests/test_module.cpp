// A module registered through the framework's AMovieDllRegisterServer2, so the tests see
// what a real filter module's registration leaves in the filter mapper.
#include "strmbase/streams.h"

// {C3E5A9F2-6B1D-4E07-8A3C-52D9F0B7E614}
QV_DEFINE_GUID(CLSID_GraphTestFilter, 0xC3E5A9F2, 0x6B1D, 0x4E07, 0x8A, 0x3C, 0x52, 0xD9, 0xF0, 0xB7, 0xE6, 0x14);

namespace {

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN sudPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, sudTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, sudTypes},
};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_GraphTestFilter, u"Graph Test Filter", MERIT_DO_NOT_USE, 2, sudPins};

// Registration never creates the filter.
CUnknown* CreateNothing(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

}  // namespace

CFactoryTemplate g_Templates[] = {{u"Graph Test Filter", &CLSID_GraphTestFilter, CreateNothing, nullptr, &sudFilter}};
int g_cTemplates = 1;

extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
