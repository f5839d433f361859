// The sink: a renderer with one input pin "In" that hands what it receives to the host.
//
// It accepts a given media type, or by default any VIDEOINFOHEADER RGB24 type. Each sample
// arrives on the upstream streaming thread and goes to the callback when one is set, else
// into a bounded queue of copies that the host drains with GetSample (a full queue holds
// the stream back). While the graph is paused, delivery waits for Run; end of stream is
// rendered when running: the sink posts EC_COMPLETE to its graph. Samples are rendered as
// they come, whatever their times: a reference clock does not pace the sink.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "graph/graph_api.h"
#include "graph/video_type.h"
#include "strmbase/dshow.h"

namespace qv::graph {

// {727D055E-1E32-4108-9673-1A29332BBF4F}
QV_DEFINE_GUID(IID_ISampleSink, 0x727D055E, 0x1E32, 0x4108, 0x96, 0x73, 0x1A, 0x29, 0x33, 0x2B, 0xBF, 0x4F);
// {F60DBE04-EF12-4EB7-A6FF-382698B82DA2}
QV_DEFINE_GUID(CLSID_SampleSink, 0xF60DBE04, 0xEF12, 0x4EB7, 0xA6, 0xFF, 0x38, 0x26, 0x98, 0xB8, 0x2D, 0xA2);

// A media type held by value.
struct MediaTypeCopy {
  GUID majortype{};
  GUID subtype{};
  GUID formattype{};
  bool fixedSizeSamples = false;
  bool temporalCompression = false;
  ULONG sampleSize = 0;
  std::vector<BYTE> format;
};

// One queued sample: its bytes (the actual data length) and properties, or the end of stream.
struct ReceivedSample {
  bool endOfStream = false;
  std::vector<BYTE> data;
  HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;  // GetTime's answer
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  std::optional<MediaTypeCopy> mediaType;
};

// Runs on the streaming thread for each sample; the sample is only lent (AddRef to keep
// it). `sample` is null for end of stream. A failure goes back upstream as Receive's result.
using SampleCallback = std::function<HRESULT(IMediaSample* sample)>;

struct ISampleSink : IUnknown {
  // null: any VIDEOINFOHEADER RGB24 type. Only while unconnected (VFW_E_ALREADY_CONNECTED).
  virtual HRESULT SetAcceptedType(const AM_MEDIA_TYPE* pmt) = 0;
  // Buffers the sink asks of the upstream allocator (0: no request, at most kMaxBuffers); while
  // unconnected.
  virtual HRESULT SetBufferRequest(long buffers) = 0;
  // Replaces the callback; an empty one turns queueing back on.
  virtual HRESULT SetCallback(SampleCallback callback) = 0;
  // Copies held at most in the queue (default 16, at least 1).
  virtual HRESULT SetQueueCapacity(size_t capacity) = 0;
  // The oldest queued sample; kWaitTimedOut (graph/filter_graph.h) when none arrives in time,
  // VFW_E_WRONG_STATE once the queue is empty and the sink stopped (samples queued before a
  // stop are still handed out).
  virtual HRESULT GetSample(DWORD timeoutMs, ReceivedSample* sample) = 0;
  // Samples received since the graph left Stopped, and whether end of stream has come.
  virtual HRESULT GetCounts(uint64_t* samples, bool* endOfStream) = 0;
  // The next sample upstream takes from the sink's allocator describes `data` (`size`
  // bytes, at least the allocator's buffer size, else nothing is lent) instead of its own
  // memory, so the frame is written straight there; the memory must stay until that sample
  // comes back. Null (size 0) takes back a lending not yet used. S_FALSE when the
  // connection uses another allocator (nothing lent), E_INVALIDARG for a bad size.
  virtual HRESULT LendNextBuffer(BYTE* data, long size) = 0;
};

QV_GRAPH_API HRESULT CreateSampleSink(REFIID riid, void** ppv);

}  // namespace qv::graph
