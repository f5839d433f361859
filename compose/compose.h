// The per-frame pipeline behind the filter's Transform: the sample properties, the
// base picture in its orientation (negated when asked), the 60
// item slots and the date/time stamp, drawn straight into the output sample.
#pragma once

#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"
#include "settings/overlay_settings.h"
#include "strmbase/dshow.h"

// Takes the frame's settings snapshot from `store` into `frame` (the streaming
// thread's record, zeroed before its first frame; its m_imageBitmap slots are the
// image drawing's and outlive the frame, the filter disposes of what is left in
// them when it is destroyed), the frame's index being the input sample's media time
// where it has one; then copies the sample properties and composes.
// S_OK: deliver; S_FALSE: an empty frame (W or H 0), nothing written, drop it;
// E_FAIL: a frame descriptor or buffer that cannot hold the frame, nothing
// written; E_UNEXPECTED or a GetPointer failure as below.
HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut, const AM_MEDIA_TYPE& inputType,
                  COverlaySettingsStore& store, OverlaySettings& frame,
                  const OverlayDrawing& drawing = kOverlayDrawing);

// Times, media times, the sync-point, preroll and discontinuity flags, the media
// type and the actual data length, from pIn to pOut. E_UNEXPECTED when a flag
// query answers neither S_OK nor S_FALSE; what was copied before stays.
HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut);

// Composes the output frame from the input frame as `frame` says. `inputType` is
// the input connection type; its VIDEOINFOHEADER describes both buffers. The items and
// the stamp are drawn through `drawing`.
HRESULT ComposeFrame(IMediaSample* pIn, IMediaSample* pOut, const AM_MEDIA_TYPE& inputType,
                     OverlaySettings& frame, const OverlayDrawing& drawing = kOverlayDrawing);

// Inverts the colours of the part of `scratch` that the (turned) `source` picture
// covers, and makes it opaque.
void ApplyNegative(GpImage* source, GpBitmap* scratch);

// Inverts the colours of the top-left width x height pixels of `scratch` (clipped
// to it) and makes them opaque; nothing changes when the lock fails.
void NegateTopLeft(GpBitmap* scratch, UINT width, UINT height);

// Rows per band of the scratch route. The route runs band by band, each band of
// the frame through a small scratch image of its own while it is in the cache;
// 0 takes the whole frame through one frame-sized scratch image (the plain route,
// the reference the banded one is tested against); a negative value restores the
// default (bands of about 96 KiB of ARGB). For tests and benchmarks.
void SetScratchRouteBandRows(int rows);

// Frames that take the scratch route (the negative, the frame adjustments) are
// composed, by default, by the fused copy: the (turned) input drawn straight into
// the frame, negated on the way. false sends them through the scratch route, the
// reference the fused copy is tested against byte for byte. For tests and
// benchmarks.
void SetFusedBaseCopy(bool enabled);
