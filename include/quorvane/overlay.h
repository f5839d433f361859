/* The control interface of the Quorvane overlay filter, for hosts.
 *
 * A host asks any interface of the filter for IID_IOverlaySettings and calls the
 * 32 setters; each stores its arguments for the next frame. Hosts call by table
 * position, so the order and the parameter types below are fixed. Strings are
 * zero-terminated UTF-8 (the system code page); the filter copies them.
 *
 * Results: S_OK for every valid call; E_INVALIDARG for an item index outside
 * 0..59 or a string longer than its field holds (nothing is
 * written); E_POINTER for a null string (nothing is written). */
#ifndef QUORVANE_OVERLAY_H
#define QUORVANE_OVERLAY_H

#include "quorvane/com.h"

/* {86C853BC-FDE4-4028-8961-ACC591D7F0AB} */
QV_DEFINE_GUID(IID_IOverlaySettings, 0x86C853BC, 0xFDE4, 0x4028, 0x89, 0x61, 0xAC, 0xC5, 0x91, 0xD7, 0xF0, 0xAB);
/* {7E8ED8B4-16A3-430D-8270-C871AB63B4B0}: the overlay filter's class */
QV_DEFINE_GUID(CLSID_QuorvaneFilter, 0x7E8ED8B4, 0x16A3, 0x430D, 0x82, 0x70, 0xC8, 0x71, 0xAB, 0x63, 0xB4, 0xB0);

/* Item indexes run from 0 to QV_MAX_OVERLAY_ITEMS - 1. */
#define QV_MAX_OVERLAY_ITEMS 60
/* Longest strings accepted, in bytes, without the terminator. */
#define QV_MAX_TEXT_LENGTH 1023
#define QV_MAX_TEXT_FONT_NAME_LENGTH 254
#define QV_MAX_PATH_LENGTH 259
#define QV_MAX_DATE_FONT_NAME_LENGTH 259
/* The longest string of each setter that takes one: X(setter, longest length). */
#define QV_OVERLAY_STRING_LIMITS(X) \
  X(SetText, QV_MAX_TEXT_LENGTH) \
  X(SetTextFont, QV_MAX_TEXT_FONT_NAME_LENGTH) \
  X(SetTextTextureFile, QV_MAX_PATH_LENGTH) \
  X(SetImageFile, QV_MAX_PATH_LENGTH) \
  X(SetDateFont, QV_MAX_DATE_FONT_NAME_LENGTH) \
  X(SetDateLayoutText, QV_MAX_DATE_LAYOUT_LENGTH) \
  X(SetTextFile, QV_MAX_PATH_LENGTH)

/* The setters as data: X(slot, name, (parameters), (arguments)), slot counted after IUnknown's
 * three; the arguments are the parameters' names, for code that forwards a call. */
#define QV_OVERLAY_SETTERS(X) \
  X(1, SetTextPosition, (int index, int x, int y), (index, x, y)) \
  X(2, SetTextVisible, (int index, BYTE visible), (index, visible)) \
  X(3, SetText, (int index, const char* text), (index, text)) \
  X(4, SetTextFont, (int index, const char* fontName, int size), (index, fontName, size)) \
  X(5, SetTextOption, (int value), (value)) \
  X(6, SetTextColor, (int index, BYTE red, BYTE green, BYTE blue), (index, red, green, blue)) \
  X(7, SetTextFillColor, (int index, BYTE red, BYTE green, BYTE blue), (index, red, green, blue)) \
  X(8, SetTextOutlineColor, (int index, BYTE red, BYTE green, BYTE blue), (index, red, green, blue)) \
  X(9, SetTextTextureFile, (int index, const char* path), (index, path)) \
  X(10, SetTextHatch, (int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue, BYTE backRed, BYTE backGreen, BYTE backBlue), (index, hatchStyle, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue)) \
  X(11, SetTextEffect, (int index, int effect), (index, effect)) \
  X(12, SetTextFontStyle, (int index, int fontStyle), (index, fontStyle)) \
  X(13, SetImagePosition, (int index, int x, int y), (index, x, y)) \
  X(14, SetImageVisible, (int index, BYTE visible), (index, visible)) \
  X(15, SetImageFile, (int index, const char* path), (index, path)) \
  X(16, SetImageTransparency, (int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha), (index, keyRed, keyGreen, keyBlue, alpha)) \
  X(17, SetImageOption, (int index, BYTE value), (index, value)) \
  X(18, SetImageStretch, (int index, BYTE stretch), (index, stretch)) \
  X(19, SetTextAlpha, (int index, int alpha), (index, alpha)) \
  X(20, SetFrameAdjustA, (int value), (value)) \
  X(21, SetFrameAdjustB, (int value), (value)) \
  X(22, SetFrameNegative, (BYTE negative), (negative)) \
  X(23, SetFrameAdjustTripleA, (int first, int second, int third), (first, second, third)) \
  X(24, SetFrameAdjustC, (int value), (value)) \
  X(25, SetFrameAdjustTripleB, (int first, int second, int third), (first, second, third)) \
  X(26, SetDateVisible, (BYTE visible), (visible)) \
  X(27, SetDateFontStyle, (int fontStyle), (fontStyle)) \
  X(28, SetDateFont, (const char* fontName, int size), (fontName, size)) \
  X(29, SetDateColor, (BYTE red, BYTE green, BYTE blue), (red, green, blue)) \
  X(30, SetDatePosition, (int x, int y), (x, y)) \
  X(31, SetDateFormat, (int format), (format)) \
  X(32, SetFrameOrientation, (int mode), (mode))

#ifdef __cplusplus

struct IOverlaySettings : IUnknown {
  virtual HRESULT SetTextPosition(int index, int x, int y) = 0;
  virtual HRESULT SetTextVisible(int index, BYTE visible) = 0;
  virtual HRESULT SetText(int index, const char* text) = 0;
  virtual HRESULT SetTextFont(int index, const char* fontName, int size) = 0;
  virtual HRESULT SetTextOption(int value) = 0;
  virtual HRESULT SetTextColor(int index, BYTE red, BYTE green, BYTE blue) = 0;
  virtual HRESULT SetTextFillColor(int index, BYTE red, BYTE green, BYTE blue) = 0;
  virtual HRESULT SetTextOutlineColor(int index, BYTE red, BYTE green, BYTE blue) = 0;
  virtual HRESULT SetTextTextureFile(int index, const char* path) = 0;
  virtual HRESULT SetTextHatch(int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue, BYTE backRed, BYTE backGreen, BYTE backBlue) = 0;
  virtual HRESULT SetTextEffect(int index, int effect) = 0;
  virtual HRESULT SetTextFontStyle(int index, int fontStyle) = 0;
  virtual HRESULT SetImagePosition(int index, int x, int y) = 0;
  virtual HRESULT SetImageVisible(int index, BYTE visible) = 0;
  virtual HRESULT SetImageFile(int index, const char* path) = 0;
  virtual HRESULT SetImageTransparency(int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha) = 0;
  virtual HRESULT SetImageOption(int index, BYTE value) = 0;
  virtual HRESULT SetImageStretch(int index, BYTE stretch) = 0;
  virtual HRESULT SetTextAlpha(int index, int alpha) = 0;
  virtual HRESULT SetFrameAdjustA(int value) = 0;
  virtual HRESULT SetFrameAdjustB(int value) = 0;
  virtual HRESULT SetFrameNegative(BYTE negative) = 0;
  virtual HRESULT SetFrameAdjustTripleA(int first, int second, int third) = 0;
  virtual HRESULT SetFrameAdjustC(int value) = 0;
  virtual HRESULT SetFrameAdjustTripleB(int first, int second, int third) = 0;
  virtual HRESULT SetDateVisible(BYTE visible) = 0;
  virtual HRESULT SetDateFontStyle(int fontStyle) = 0;
  virtual HRESULT SetDateFont(const char* fontName, int size) = 0;
  virtual HRESULT SetDateColor(BYTE red, BYTE green, BYTE blue) = 0;
  virtual HRESULT SetDatePosition(int x, int y) = 0;
  virtual HRESULT SetDateFormat(int format) = 0;
  virtual HRESULT SetFrameOrientation(int mode) = 0;
};

#endif

/* C view of the same table. In C++ it is the layout of an IOverlaySettings object. */
#ifdef __cplusplus
extern "C" {
struct IOverlaySettingsC;
typedef struct IOverlaySettingsC IOverlaySettingsC;
#define QV_THIS IOverlaySettingsC
#else
typedef struct IOverlaySettings IOverlaySettings;
#define QV_THIS IOverlaySettings
#endif

typedef struct IOverlaySettingsVtbl {
  HRESULT (*QueryInterface)(QV_THIS* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(QV_THIS* This);
  ULONG (*Release)(QV_THIS* This);
  HRESULT (*SetTextPosition)(QV_THIS* This, int index, int x, int y);
  HRESULT (*SetTextVisible)(QV_THIS* This, int index, BYTE visible);
  HRESULT (*SetText)(QV_THIS* This, int index, const char* text);
  HRESULT (*SetTextFont)(QV_THIS* This, int index, const char* fontName, int size);
  HRESULT (*SetTextOption)(QV_THIS* This, int value);
  HRESULT (*SetTextColor)(QV_THIS* This, int index, BYTE red, BYTE green, BYTE blue);
  HRESULT (*SetTextFillColor)(QV_THIS* This, int index, BYTE red, BYTE green, BYTE blue);
  HRESULT (*SetTextOutlineColor)(QV_THIS* This, int index, BYTE red, BYTE green, BYTE blue);
  HRESULT (*SetTextTextureFile)(QV_THIS* This, int index, const char* path);
  HRESULT (*SetTextHatch)(QV_THIS* This, int index, int hatchStyle, BYTE foreRed, BYTE foreGreen, BYTE foreBlue, BYTE backRed, BYTE backGreen, BYTE backBlue);
  HRESULT (*SetTextEffect)(QV_THIS* This, int index, int effect);
  HRESULT (*SetTextFontStyle)(QV_THIS* This, int index, int fontStyle);
  HRESULT (*SetImagePosition)(QV_THIS* This, int index, int x, int y);
  HRESULT (*SetImageVisible)(QV_THIS* This, int index, BYTE visible);
  HRESULT (*SetImageFile)(QV_THIS* This, int index, const char* path);
  HRESULT (*SetImageTransparency)(QV_THIS* This, int index, BYTE keyRed, BYTE keyGreen, BYTE keyBlue, BYTE alpha);
  HRESULT (*SetImageOption)(QV_THIS* This, int index, BYTE value);
  HRESULT (*SetImageStretch)(QV_THIS* This, int index, BYTE stretch);
  HRESULT (*SetTextAlpha)(QV_THIS* This, int index, int alpha);
  HRESULT (*SetFrameAdjustA)(QV_THIS* This, int value);
  HRESULT (*SetFrameAdjustB)(QV_THIS* This, int value);
  HRESULT (*SetFrameNegative)(QV_THIS* This, BYTE negative);
  HRESULT (*SetFrameAdjustTripleA)(QV_THIS* This, int first, int second, int third);
  HRESULT (*SetFrameAdjustC)(QV_THIS* This, int value);
  HRESULT (*SetFrameAdjustTripleB)(QV_THIS* This, int first, int second, int third);
  HRESULT (*SetDateVisible)(QV_THIS* This, BYTE visible);
  HRESULT (*SetDateFontStyle)(QV_THIS* This, int fontStyle);
  HRESULT (*SetDateFont)(QV_THIS* This, const char* fontName, int size);
  HRESULT (*SetDateColor)(QV_THIS* This, BYTE red, BYTE green, BYTE blue);
  HRESULT (*SetDatePosition)(QV_THIS* This, int x, int y);
  HRESULT (*SetDateFormat)(QV_THIS* This, int format);
  HRESULT (*SetFrameOrientation)(QV_THIS* This, int mode);
} IOverlaySettingsVtbl;

#ifdef __cplusplus
struct IOverlaySettingsC {
  const IOverlaySettingsVtbl* lpVtbl;
};
} /* extern "C" */
/* The C view of a C++ interface pointer: the same object, seen through its table. */
inline IOverlaySettingsC* OverlaySettingsAsC(IOverlaySettings* p) { return reinterpret_cast<IOverlaySettingsC*>(p); }
#else
struct IOverlaySettings {
  const IOverlaySettingsVtbl* lpVtbl;
};
#endif
#undef QV_THIS

/* ---- IOverlaySettings2: behaviour beyond IOverlaySettings ----
 *
 * A host that wants more asks the filter for IID_IOverlaySettings2 with QueryInterface;
 * IOverlaySettings keeps its behaviour exactly. Every setting below starts at a default
 * under which every frame is the one IOverlaySettings alone gives. Results as above, and
 * E_INVALIDARG for a value outside the range a setter states (nothing is written). */

/* {314DB25F-1650-46D3-B3B1-01D053A2FEE2} */
QV_DEFINE_GUID(IID_IOverlaySettings2, 0x314DB25F, 0x1650, 0x46D3, 0xB3, 0xB1, 0x01, 0xD0, 0x53, 0xA2, 0xFE, 0xE2);

/* Colour-key tolerance, in thousandths of the largest RGB distance (black to white). */
#define QV_MAX_KEY_TOLERANCE 1000
/* Text layout: anchors (which point of the text's box sits at its position), line
 * alignments within the box, and the largest box padding and corner radius, shadow
 * offset and blur radius, in pixels. */
#define QV_TEXT_ANCHOR_TOP_LEFT 0
#define QV_TEXT_ANCHOR_TOP 1
#define QV_TEXT_ANCHOR_TOP_RIGHT 2
#define QV_TEXT_ANCHOR_LEFT 3
#define QV_TEXT_ANCHOR_CENTER 4
#define QV_TEXT_ANCHOR_RIGHT 5
#define QV_TEXT_ANCHOR_BOTTOM_LEFT 6
#define QV_TEXT_ANCHOR_BOTTOM 7
#define QV_TEXT_ANCHOR_BOTTOM_RIGHT 8
#define QV_TEXT_ALIGN_LEFT 0
#define QV_TEXT_ALIGN_CENTER 1
#define QV_TEXT_ALIGN_RIGHT 2
#define QV_MAX_TEXT_BOX_PADDING 1024
#define QV_MAX_TEXT_BOX_RADIUS 1024
#define QV_MAX_TEXT_SHADOW_OFFSET 1024
#define QV_MAX_TEXT_SHADOW_BLUR 100

/* The stamp's layouts beyond SetDateFormat's (SetDateLayout), and the longest free layout. */
#define QV_DATE_LAYOUT_FORMAT 0
#define QV_DATE_LAYOUT_TIME_MS 1
#define QV_DATE_LAYOUT_US_DATE_TIME_MS 2
#define QV_DATE_LAYOUT_EU_DATE_TIME_MS 3
#define QV_DATE_LAYOUT_ISO_DATE_TIME_MS 4
#define QV_DATE_LAYOUT_TIMECODE 5
#define QV_DATE_LAYOUT_FREE 6
#define QV_MAX_DATE_LAYOUT 6
#define QV_MAX_DATE_LAYOUT_LENGTH 255
/* The largest frame rate SetTimecodeRate takes, in frames a second. */
#define QV_MAX_TIMECODE_RATE 1000

/* The integer parameters of IOverlaySettings2 that take less than any int:
 * X(setter, parameter, lowest, highest). Item indexes are 0..QV_MAX_OVERLAY_ITEMS - 1 throughout. */
#define QV_OVERLAY_RANGES2(X) \
  X(SetImageKeyTolerance, similarity, 0, QV_MAX_KEY_TOLERANCE) \
  X(SetImageKeyTolerance, blend, 0, QV_MAX_KEY_TOLERANCE) \
  X(SetTextAnchor, anchor, QV_TEXT_ANCHOR_TOP_LEFT, QV_TEXT_ANCHOR_BOTTOM_RIGHT) \
  X(SetTextAlignment, alignment, QV_TEXT_ALIGN_LEFT, QV_TEXT_ALIGN_RIGHT) \
  X(SetTextBox, padding, 0, QV_MAX_TEXT_BOX_PADDING) \
  X(SetTextBox, radius, 0, QV_MAX_TEXT_BOX_RADIUS) \
  X(SetTextShadow, dx, -QV_MAX_TEXT_SHADOW_OFFSET, QV_MAX_TEXT_SHADOW_OFFSET) \
  X(SetTextShadow, dy, -QV_MAX_TEXT_SHADOW_OFFSET, QV_MAX_TEXT_SHADOW_OFFSET) \
  X(SetTextShadow, blur, 0, QV_MAX_TEXT_SHADOW_BLUR) \
  X(SetDateLayout, layout, QV_DATE_LAYOUT_FORMAT, QV_MAX_DATE_LAYOUT)

/* The same form as QV_OVERLAY_SETTERS: X(slot, name, (parameters), (arguments)).
 * SetImageKeyTolerance: a pixel whose RGB distance from the item's key is at most
 *   `similarity` becomes transparent; with `blend` above 0 the opacity then rises
 *   linearly to full over the next `blend`. Both 0..QV_MAX_KEY_TOLERANCE; 0 and 0
 *   (the default) keep the exact match of SetImageTransparency.
 * SetImageOwnAlpha: 1 uses the file's own alpha, multiplied with the item's opacity;
 *   0 (the default) draws every pixel that is not keyed at the item's opacity.
 * SetImageKeepLastGood: non-zero: while the item's file cannot be read or decoded
 *   (missing, caught mid-write), the item draws the last picture it decoded from the
 *   same path; 0 (the default) draws nothing on such a frame.
 * SetTextAnchor: which point of the text's box sits at the item's position (SetTextPosition):
 *   QV_TEXT_ANCHOR_*, row by row from the top-left corner (the default) to the bottom-right.
 *   The box is the laid-out lines' own box (the widest line by the lines' heights),
 *   grown by the background box's padding.
 * SetTextAlignment: the lines within that box, QV_TEXT_ALIGN_* (left, the default).
 * SetTextBox: a background box under the text, of the colour at `opacity` (0, the default,
 *   draws none), `padding` pixels around the lines, corners rounded with `radius` pixels.
 * SetTextShadow: a shadow of the letters as the effect draws them, moved by dx, dy, in the
 *   colour at `opacity` (0, the default, draws none), blurred over `blur` pixels; drawn over
 *   the box, under the letters.
 * SetDateLayout: the stamp's layout, 0..QV_MAX_DATE_LAYOUT (QV_DATE_LAYOUT_*): 0 (the
 *   default) is SetDateFormat's; 1 to 4 show milliseconds; 5 the SMPTE timecode of the
 *   frame's stream time, HH:MM:SS:FF (HH:MM:SS;FF, drop-frame, at 29.97 and 59.94 frames a
 *   second); 6 the free layout of SetDateLayoutText.
 * SetDateLayoutText: the free layout, strftime's fields plus %f (milliseconds, 3 digits)
 *   and %F (the frame number from the stream time; not strftime's date), at most
 *   QV_MAX_DATE_LAYOUT_LENGTH bytes [""].
 * SetTimecodeRate: the frame rate of the timecode and of %F as numerator / denominator,
 *   above 0 and at most QV_MAX_TIMECODE_RATE; 0 0 (the default) takes it from the input
 *   connection's AvgTimePerFrame (the NTSC rates recognised, 333667 as 30000/1001).
 * SetTextFile: the item's text is read from this UTF-8 file instead of SetText's, up to
 *   QV_MAX_TEXT_LENGTH bytes (a leading byte order mark and one final line end dropped),
 *   and read again when the file changes; a file that is not whole valid UTF-8 (caught
 *   mid-write) keeps the last good text; a missing file draws nothing. "" (the default)
 *   draws SetText's text. */
#define QV_OVERLAY_SETTERS2(X) \
  X(1, SetImageKeyTolerance, (int index, int similarity, int blend), (index, similarity, blend)) \
  X(2, SetImageOwnAlpha, (int index, BYTE use), (index, use)) \
  X(7, SetImageKeepLastGood, (int index, BYTE use), (index, use)) \
  X(8, SetTextAnchor, (int index, int anchor), (index, anchor)) \
  X(9, SetTextAlignment, (int index, int alignment), (index, alignment)) \
  X(10, SetTextBox, (int index, BYTE red, BYTE green, BYTE blue, BYTE opacity, int padding, int radius), (index, red, green, blue, opacity, padding, radius)) \
  X(11, SetTextShadow, (int index, int dx, int dy, BYTE red, BYTE green, BYTE blue, BYTE opacity, int blur), (index, dx, dy, red, green, blue, opacity, blur)) \
  X(13, SetDateLayout, (int layout), (layout)) \
  X(14, SetDateLayoutText, (const char* layout), (layout)) \
  X(15, SetTimecodeRate, (int numerator, int denominator), (numerator, denominator)) \
  X(16, SetTextFile, (int index, const char* path), (index, path))

/* The methods of IOverlaySettings2 that answer through pointers: the same form, slots in
 * the same numbering as the setters. Not script lines.
 * GetTextExtent: the width and height in pixels of everything the text item draws (its
 *   letters, background box and shadow) with the current settings, on a frame of the size
 *   the filter's input pin last connected with, whether or not the item is visible and
 *   wherever the frame's edges cut it; 0 x 0 when it draws nothing. E_POINTER for a null
 *   pointer, E_INVALIDARG for an index outside the items, VFW_E_NOT_CONNECTED (0x80040209) before the
 *   first connection, E_OUTOFMEMORY for letters too large to measure (over 64 M pixels);
 *   *width and *height are then left as they were. */
#define QV_OVERLAY_QUERIES2(X) \
  X(12, GetTextExtent, (int index, int* width, int* height), (index, width, height))

/* Updates: changes that land together on one frame, and the filter's word on where.
 *
 * BeginUpdate opens an update of the calling thread: until that thread's EndUpdate, its
 *   setter calls (of both interfaces) are checked as always but held back, and none reaches
 *   a frame; other threads' calls go on as before. E_UNEXPECTED when this thread already
 *   has an update open.
 * EndUpdate closes it. Every change in it lands on one frame, never split across two: with
 *   `frame` QV_UPDATE_NEXT_FRAME on the next frame composed, else on the first frame whose
 *   index is at least `frame`. Several updates landing on one frame apply in the order
 *   they were ended, after the calls made outside updates. S_OK and the update's id in
 *   *id (when id is not null; ids count from 1); the update is closed in every case and on
 *   a failure nothing of it lands: E_UNEXPECTED without an open update, E_INVALIDARG for
 *   `frame` below QV_UPDATE_NEXT_FRAME, QV_E_FRAME_PASSED for a frame already composed,
 *   QV_E_UPDATE_REFUSED when a call in it was refused (all or nothing), E_OUTOFMEMORY
 *   beyond QV_MAX_PENDING_UPDATES updates waiting to land.
 * GetLastUpdate: the id of the update that landed last and the frame it landed on; S_FALSE,
 *   0 and -1 while none has landed. E_POINTER for a null pointer.
 * GetUpdateFrame: the frame update `id` landed on (S_OK), or -1 and S_FALSE while it is
 *   waiting; E_INVALIDARG for an id never given or one of more than
 *   QV_UPDATE_HISTORY updates ago.
 *
 * A frame's index is its sample's media time (the frame number, as a video source sets
 * it) where the sample has one, else one past the previous frame's (0 for the first).
 * The same form as the lists above; these are not script setters (a script writes an
 * update as a block, @N { ... }). */
#define QV_OVERLAY_UPDATES2(X) \
  X(3, BeginUpdate, (), ()) \
  X(4, EndUpdate, (LONGLONG frame, ULONG* id), (frame, id)) \
  X(5, GetLastUpdate, (ULONG* id, LONGLONG* frame), (id, frame)) \
  X(6, GetUpdateFrame, (ULONG id, LONGLONG* frame), (id, frame))

#define QV_UPDATE_NEXT_FRAME (-1)
#define QV_MAX_PENDING_UPDATES 1024
#define QV_MAX_UPDATE_CALLS 4096
#define QV_UPDATE_HISTORY 4096
/* EndUpdate's own failures. */
#define QV_E_FRAME_PASSED ((HRESULT)0x80040300L)
#define QV_E_UPDATE_REFUSED ((HRESULT)0x80040301L)

#ifdef __cplusplus

struct IOverlaySettings2 : IUnknown {
  virtual HRESULT SetImageKeyTolerance(int index, int similarity, int blend) = 0;
  virtual HRESULT SetImageOwnAlpha(int index, BYTE use) = 0;
  virtual HRESULT BeginUpdate() = 0;
  virtual HRESULT EndUpdate(LONGLONG frame, ULONG* id) = 0;
  virtual HRESULT GetLastUpdate(ULONG* id, LONGLONG* frame) = 0;
  virtual HRESULT GetUpdateFrame(ULONG id, LONGLONG* frame) = 0;
  virtual HRESULT SetImageKeepLastGood(int index, BYTE use) = 0;
  virtual HRESULT SetTextAnchor(int index, int anchor) = 0;
  virtual HRESULT SetTextAlignment(int index, int alignment) = 0;
  virtual HRESULT SetTextBox(int index, BYTE red, BYTE green, BYTE blue, BYTE opacity, int padding, int radius) = 0;
  virtual HRESULT SetTextShadow(int index, int dx, int dy, BYTE red, BYTE green, BYTE blue, BYTE opacity,
                                int blur) = 0;
  virtual HRESULT GetTextExtent(int index, int* width, int* height) = 0;
  virtual HRESULT SetDateLayout(int layout) = 0;
  virtual HRESULT SetDateLayoutText(const char* layout) = 0;
  virtual HRESULT SetTimecodeRate(int numerator, int denominator) = 0;
  virtual HRESULT SetTextFile(int index, const char* path) = 0;
};

extern "C" {
struct IOverlaySettings2C;
typedef struct IOverlaySettings2C IOverlaySettings2C;
#define QV_THIS IOverlaySettings2C
#else
typedef struct IOverlaySettings2 IOverlaySettings2;
#define QV_THIS IOverlaySettings2
#endif

typedef struct IOverlaySettings2Vtbl {
  HRESULT (*QueryInterface)(QV_THIS* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(QV_THIS* This);
  ULONG (*Release)(QV_THIS* This);
  HRESULT (*SetImageKeyTolerance)(QV_THIS* This, int index, int similarity, int blend);
  HRESULT (*SetImageOwnAlpha)(QV_THIS* This, int index, BYTE use);
  HRESULT (*BeginUpdate)(QV_THIS* This);
  HRESULT (*EndUpdate)(QV_THIS* This, LONGLONG frame, ULONG* id);
  HRESULT (*GetLastUpdate)(QV_THIS* This, ULONG* id, LONGLONG* frame);
  HRESULT (*GetUpdateFrame)(QV_THIS* This, ULONG id, LONGLONG* frame);
  HRESULT (*SetImageKeepLastGood)(QV_THIS* This, int index, BYTE use);
  HRESULT (*SetTextAnchor)(QV_THIS* This, int index, int anchor);
  HRESULT (*SetTextAlignment)(QV_THIS* This, int index, int alignment);
  HRESULT (*SetTextBox)(QV_THIS* This, int index, BYTE red, BYTE green, BYTE blue, BYTE opacity, int padding, int radius);
  HRESULT (*SetTextShadow)(QV_THIS* This, int index, int dx, int dy, BYTE red, BYTE green, BYTE blue, BYTE opacity, int blur);
  HRESULT (*GetTextExtent)(QV_THIS* This, int index, int* width, int* height);
  HRESULT (*SetDateLayout)(QV_THIS* This, int layout);
  HRESULT (*SetDateLayoutText)(QV_THIS* This, const char* layout);
  HRESULT (*SetTimecodeRate)(QV_THIS* This, int numerator, int denominator);
  HRESULT (*SetTextFile)(QV_THIS* This, int index, const char* path);
} IOverlaySettings2Vtbl;

#ifdef __cplusplus
struct IOverlaySettings2C {
  const IOverlaySettings2Vtbl* lpVtbl;
};
} /* extern "C" */
inline IOverlaySettings2C* OverlaySettings2AsC(IOverlaySettings2* p) { return reinterpret_cast<IOverlaySettings2C*>(p); }
#else
struct IOverlaySettings2 {
  const IOverlaySettings2Vtbl* lpVtbl;
};
#endif
#undef QV_THIS

#endif /* QUORVANE_OVERLAY_H */
