// The filter graph manager for hosts.
//
// A graph holds filters (IFilterGraph: AddFilter, ConnectDirect, ...), receives their
// events (IMediaEventSink) and is driven by the host through IGraphControl:
//
//   IFilterGraph* graph;   CreateFilterGraph(IID_IFilterGraph, (void**)&graph);
//   graph->AddFilter(source, u"Source"); ... graph->ConnectDirect(out, in, nullptr);
//   IGraphControl* control; graph->QueryInterface(IID_IGraphControl, (void**)&control);
//   control->Run();  control->WaitForCompletion(5000, &code);  control->Stop();
//
// State changes reach the filters downstream first (renderers before their sources), so a
// source never delivers into a stopped filter. A graph starts without a reference clock:
// it streams as fast as its filters go; SetDefaultSyncSource or SetSyncSource give it one.
#pragma once

#include "graph/graph_api.h"
#include "strmbase/dshow.h"

// Codes of the graph manager that the shared declarations do not carry.
#ifndef VFW_S_DUPLICATE_NAME
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022DL)
#endif
#ifndef VFW_S_STATE_INTERMEDIATE
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#endif
#ifndef VFW_E_CIRCULAR_GRAPH
#define VFW_E_CIRCULAR_GRAPH ((HRESULT)0x80040256L)
#endif
#ifndef VFW_E_NOT_IN_GRAPH
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#endif

namespace qv::graph {

// The framework's identifiers, also under this namespace for hosts that name them so.
using ::IID_IEnumFilters;
using ::IID_IFilterGraph;
using ::IID_IMediaEventSink;
using ::IID_IReferenceClock;

// {293B0B29-0134-4966-847D-1566E583AB38}
QV_DEFINE_GUID(IID_IGraphControl, 0x293B0B29, 0x0134, 0x4966, 0x84, 0x7D, 0x15, 0x66, 0xE5, 0x83, 0xAB, 0x38);
// The platform's graph class: CoCreateInstance(CLSID_FilterGraph, ...) gives a graph too.
QV_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// {41E704E7-D598-4494-948C-6EEFF27FC7A9}
QV_DEFINE_GUID(CLSID_SystemClock, 0x41E704E7, 0xD598, 0x4494, 0x94, 0x8C, 0x6E, 0xEF, 0xF2, 0x7F, 0xC7, 0xA9);

// A waiting call ran out of time (the platform's code for an event wait that timed out).
inline constexpr HRESULT kWaitTimedOut = E_ABORT;
inline constexpr DWORD kInfinite = 0xFFFFFFFF;

struct GraphEvent {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
};

struct IGraphControl : IUnknown {
  // Run from Stopped pauses every filter first. A filter that refuses a change stops
  // the whole graph again and its error is returned. Stop from a streaming thread
  // (a callback or hook) is refused with VFW_E_WRONG_STATE: it would wait for itself.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;

  // null: no clock. The filters are told on the next state change from Stopped;
  // VFW_E_NOT_STOPPED while the graph runs.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;  // S_FALSE and null: none

  // The next event, in the order posted; kWaitTimedOut when none comes within timeoutMs.
  // EC_COMPLETE is queued once per run, when every renderer has reported end of stream.
  virtual HRESULT GetEvent(DWORD timeoutMs, GraphEvent* event) = 0;
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, dropping other events on the
  // way, and gives that code; kWaitTimedOut when none comes within timeoutMs.
  virtual HRESULT WaitForCompletion(DWORD timeoutMs, long* eventCode) = 0;
  // Drops every queued event.
  virtual HRESULT ClearEvents() = 0;
};

// Creates a graph manager and asks it for riid (IID_IFilterGraph, IID_IGraphControl,
// IID_IMediaEventSink or IID_IUnknown).
QV_GRAPH_API HRESULT CreateFilterGraph(REFIID riid, void** ppv);

// The graph's default reference clock: a monotonic clock in 100 ns units.
QV_GRAPH_API HRESULT CreateSystemClock(IReferenceClock** clock);

}  // namespace qv::graph
