// Everything a C++ host needs to build a graph and push frames through the Quorvane
// filter: one include, one library (pkg-config quorvane, or Quorvane::Graph in CMake).
//
//   quorvane/overlay.h      IOverlaySettings, IID_IOverlaySettings, CLSID_QuorvaneFilter
//   win32/objbase.h         CoCreateInstance: the filter by class identifier, through the
//                           registry stand-in (after `quorvane register`)
//   win32/clock.h           a fixed or stream-driven clock for the date stamp
//   win32/dib_layout.h      qv::DibLayout: the size, stride and row order of a frame
//   strmbase/dshow.h        the filter interfaces: IBaseFilter, IPin, IMediaSample,
//                           AM_MEDIA_TYPE, VIDEOINFOHEADER and their identifiers
//   graph/filter_graph.h    qv::graph::CreateFilterGraph, IGraphControl (run, stop, events)
//   graph/push_source.h     qv::graph::CreatePushSource: the host's frames into the graph
//   graph/sample_sink.h     qv::graph::CreateSampleSink: the filtered frames back out
//   graph/video_type.h      qv::graph::Rgb24MediaType: the RGB24 type of a frame layout
//
// The graph runtime (libqv_graph) and the COM stand-in (libqv_win32) are the host's; the
// module Quorvane.ax shares the COM stand-in with its host, so a clock or registry location
// set by the host reaches the filter.
#pragma once

#include "quorvane/overlay.h"
#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "graph/video_type.h"
#include "strmbase/dshow.h"
#include "win32/clock.h"
#include "win32/dib_layout.h"
#include "win32/objbase.h"
