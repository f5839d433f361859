// An item's text read from a UTF-8 file (IOverlaySettings2::SetTextFile).
#pragma once

#include <string>

#include "settings/overlay_settings.h"

// The text item i of `s` draws from its file this frame, as UTF-8 of at most
// QV_MAX_TEXT_LENGTH bytes: the file's bytes without a leading byte order mark and one
// final line end. The file is looked at every frame (one stat) and read again only when
// its identity, size or times changed, by the drawing services' file rules (a read counts
// only when the file held still). A version that is not whole valid UTF-8 (a writer caught
// mid-write), holds a zero byte, or is too long keeps the last good text of that path;
// false (draw nothing) while the file is missing, or before any good version was read.
// One cache per streaming thread, for the records it draws, as the image copies are kept.
bool TextFromFile(const OverlaySettings& s, int i, std::string* text);

// Whether `bytes` are whole, well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) without a zero byte.
bool IsWholeUtf8Text(const std::string& bytes);
