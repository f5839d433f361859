// The runtime as an in-process server: the COM stand-in loads this library to create the
// platform's own classes. DllGetClassObject and DllCanUnloadNow come from the framework,
// over this table; DllCanUnloadNow counts every object of the runtime (graphs, mappers,
// the host filters, their pins, allocators and samples).
#include "graph/filter_graph.h"
#include "runtime.h"
#include "strmbase/factory.h"

CFactoryTemplate g_Templates[] = {
    {u"Filter Mapper", &CLSID_FilterMapper2, qv::graph::detail::CreateFilterMapperObject, nullptr, nullptr},
    {u"Filter Graph", &qv::graph::CLSID_FilterGraph, qv::graph::detail::CreateFilterGraphObject, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace qv::graph::detail {
namespace {
thread_local bool t_streaming = false;
}

bool OnStreamingThread() { return t_streaming; }
void MarkStreamingThread(bool on) { t_streaming = on; }

HRESULT CreateObject(CUnknown* (*create)(LPUNKNOWN, HRESULT*), REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = create(nullptr, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // Held across the query, so a refused interface frees the object.
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace qv::graph::detail
