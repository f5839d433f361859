// The push source: a filter with one output pin "Out" through which a host feeds frames.
//
// The host sets the media type (a VIDEOINFOHEADER RGB24 type, top-down or bottom-up),
// connects the pin, runs the graph and calls PushFrame (or PushFrameWith) for each frame.
// The frame is copied into a sample of the connection's allocator on the source's own
// streaming thread, where the sample hook runs, and delivered downstream from there.
//
// PushFrame blocks while the previous frame has not been taken and while every buffer
// of the allocator is in use downstream; it returns when its frame is in a sample. Stop
// wakes it (the allocator is decommitted) and it returns VFW_E_WRONG_STATE.
//
// A host that writes frames on its own thread borrows a sample with GetFrameBuffer, fills
// it there while the streaming thread delivers earlier frames, and hands it over with
// PushSample, which does not wait for the streaming thread; a frame that lies in the host's memory already goes over in a sample that
// describes that memory (GetFrameBufferAt).
#pragma once

#include <cstdint>
#include <functional>

#include "graph/graph_api.h"
#include "graph/video_type.h"
#include "strmbase/dshow.h"

namespace qv::graph {

// {0D36D569-0FF1-4874-AB3A-0EA8BE962F0E}
QV_DEFINE_GUID(IID_IPushSource, 0x0D36D569, 0x0FF1, 0x4874, 0xAB, 0x3A, 0x0E, 0xA8, 0xBE, 0x96, 0x2F, 0x0E);
// {86EC69EE-DE56-406A-9C16-BC9C21003199}
QV_DEFINE_GUID(CLSID_PushSource, 0x86EC69EE, 0xDE56, 0x406A, 0x9C, 0x16, 0xBC, 0x9C, 0x21, 0x00, 0x31, 0x99);

// What the source stamps on the sample of one frame.
struct FrameProperties {
  bool hasTime = false;  // stamp start (and stop, if hasStop) on the sample
  bool hasStop = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool syncPoint = true;
  bool discontinuity = false;
  bool preroll = false;
  // A type announced with this sample (a format change), or null; copied.
  const AM_MEDIA_TYPE* mediaType = nullptr;
};

// Writes one frame straight into a sample's buffer of `capacity` bytes and sets `*length`
// to the bytes written (0..capacity). Runs on the streaming thread while PushFrameWith waits,
// so it may read the caller's data. A failure refuses that frame only.
using FrameFiller = std::function<HRESULT(BYTE* buffer, long capacity, long* length)>;

// Runs on the streaming thread with the filled, stamped sample just before it is delivered;
// `frameIndex` counts the frames pushed since the graph left Stopped, from 0. A failure
// stops the stream like a failed delivery (EC_ERRORABORT).
using SampleHook = std::function<HRESULT(uint64_t frameIndex, IMediaSample* sample)>;

struct IPushSource : IUnknown {
  // Only while the pin is unconnected. The type must be MEDIATYPE_Video, MEDIASUBTYPE_RGB24,
  // FORMAT_VideoInfo with a 24-bit BI_RGB header of a positive width and a non-zero height;
  // anything else is E_INVALIDARG. VFW_E_ALREADY_CONNECTED while connected.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) = 0;
  // Buffers the source asks of the allocator (default 4, 1..kMaxBuffers); only while unconnected.
  virtual HRESULT SetBufferCount(long buffers) = 0;
  // Replaces the hook (an empty one removes it); takes effect from the next frame.
  virtual HRESULT SetSampleHook(SampleHook hook) = 0;

  // Copies `length` bytes (at most the frame size of the type) into the next sample.
  // VFW_E_WRONG_STATE while the graph is stopped or once it stops, VFW_E_NOT_CONNECTED
  // without a connection, E_INVALIDARG for a bad length; after the stream failed, its error.
  virtual HRESULT PushFrame(const BYTE* data, long length, const FrameProperties& props) = 0;
  // As PushFrame, with the frame written by `fill` instead of copied: no buffer in between.
  virtual HRESULT PushFrameWith(const FrameFiller& fill, const FrameProperties& props) = 0;
  // A free sample of the connection's allocator, lent to the caller to write one frame into
  // on its own thread. Blocks while every buffer is in use downstream; VFW_E_WRONG_STATE
  // while the graph is stopped or once it stops (Stop ends the wait), VFW_E_NOT_CONNECTED
  // without a connection; after the stream failed, its error. The caller either passes it
  // to PushSample or releases it unused.
  virtual HRESULT GetFrameBuffer(IMediaSample** sample) = 0;
  // Delivers a sample from GetFrameBuffer that holds `length` bytes of a frame (at most the
  // frame size of the type), stamped with `props`, with the hook run just before. Returns
  // at once: the sample joins the frames waiting for the streaming thread, in push order
  // (each holds a buffer, so the allocator bounds them), and a failure to deliver it fails
  // the stream; one still waiting when the graph stops is dropped. The caller's reference
  // is taken over whatever the result. Errors as PushFrame, also from the streaming thread.
  virtual HRESULT PushSample(IMediaSample* sample, long length, const FrameProperties& props) = 0;
  // Delivers end of stream once the frames pushed before it are delivered; later pushes
  // are refused with VFW_E_WRONG_STATE until the graph is stopped and started again.
  virtual HRESULT EndOfStream() = 0;
  // As GetFrameBuffer, with the sample describing `size` bytes (at least the frame size of
  // the type) at `data` instead of its own memory: a frame that lies in the host's memory
  // already (a mapped file) reaches the filter without a copy. The memory must stay until
  // the graph is stopped or the sample has come back (downstream reads it, and a filter that
  // writes into its input writes there). S_FALSE when the connection's allocator is
  // downstream's, whose samples cannot: `*sample` is then a sample of its own memory, to be
  // written as from GetFrameBuffer.
  virtual HRESULT GetFrameBufferAt(BYTE* data, long size, IMediaSample** sample) = 0;
};

// A new push source, asked for riid (IID_IBaseFilter, IID_IPushSource, IID_IUnknown, ...).
QV_GRAPH_API HRESULT CreatePushSource(REFIID riid, void** ppv);

}  // namespace qv::graph
