// Font families, fonts and string formats.
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_map>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_internal.h"

namespace gp::text {
namespace {

// Appended after the machine's configuration, so its rendering choices
// (hinting, subpixel order, embedded bitmaps, per-family unhinting) never reach
// our output; the matching fonts and their aliases stay the machine's.
std::string RenderingOverrides() {
  const char* hintstyle = "hintslight";
  switch (kHintStyle) {
    case CAIRO_HINT_STYLE_NONE: hintstyle = "hintnone"; break;
    case CAIRO_HINT_STYLE_MEDIUM: hintstyle = "hintmedium"; break;
    case CAIRO_HINT_STYLE_FULL: hintstyle = "hintfull"; break;
    default: break;
  }
  std::string edits = std::string() +
      "<edit name=\"antialias\" mode=\"assign_replace\"><bool>true</bool></edit>"
      "<edit name=\"hinting\" mode=\"assign_replace\"><bool>true</bool></edit>"
      "<edit name=\"hintstyle\" mode=\"assign_replace\"><const>" + hintstyle + "</const></edit>"
      "<edit name=\"autohint\" mode=\"assign_replace\"><bool>false</bool></edit>"
      "<edit name=\"rgba\" mode=\"assign_replace\"><const>none</const></edit>"
      "<edit name=\"lcdfilter\" mode=\"assign_replace\"><const>lcdnone</const></edit>"
      "<edit name=\"embeddedbitmap\" mode=\"assign_replace\"><bool>false</bool></edit>";
  // Colour fonts (emoji) keep their embedded bitmaps: most have nothing else to
  // draw, and without them their glyphs are drawn as nothing.
  return "<?xml version=\"1.0\"?><fontconfig>"
         "<match target=\"pattern\">" + edits + "</match>"
         "<match target=\"font\">" + edits + "</match>"
         "<match target=\"font\"><test name=\"color\"><bool>true</bool></test>"
         "<edit name=\"embeddedbitmap\" mode=\"assign_replace\"><bool>true</bool></edit></match>"
         "</fontconfig>";
}

FcConfig* LoadConfig() {
  FcConfig* config = FcInitLoadConfig();  // honours FONTCONFIG_FILE
  if (!config) return nullptr;
  const std::string overrides = RenderingOverrides();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(overrides.c_str()), FcFalse) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

bool IsBold(const FcValue& v) {
  switch (v.type) {
    case FcTypeInteger: return v.u.i >= FC_WEIGHT_DEMIBOLD;
    case FcTypeDouble: return v.u.d >= FC_WEIGHT_DEMIBOLD;
    case FcTypeRange: {  // variable font: bold when the axis reaches it
      double begin = 0, end = 0;
      return FcRangeGetDouble(v.u.r, &begin, &end) && end >= FC_WEIGHT_DEMIBOLD;
    }
    default: return false;
  }
}

bool IsSlanted(const FcValue& v) {
  switch (v.type) {
    case FcTypeInteger: return v.u.i != FC_SLANT_ROMAN;
    case FcTypeDouble: return v.u.d != FC_SLANT_ROMAN;
    case FcTypeRange: {
      double begin = 0, end = 0;
      return FcRangeGetDouble(v.u.r, &begin, &end) && end != FC_SLANT_ROMAN;
    }
    default: return false;
  }
}

// Which FontStyle bit combinations have a real face in the family: bit s for
// style bits s. Bits the style leaves clear are no constraint (a family of only
// bold faces still draws "regular" text, in a real face).
unsigned FacesOf(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_WEIGHT, FC_SLANT, nullptr);
  unsigned faces = 0;
  if (pattern && objects && FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()))) {
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcValue weight{}, slant{};
        const bool bold = FcPatternGet(set->fonts[i], FC_WEIGHT, 0, &weight) == FcResultMatch && IsBold(weight);
        const bool italic = FcPatternGet(set->fonts[i], FC_SLANT, 0, &slant) == FcResultMatch && IsSlanted(slant);
        faces |= 1u << FontStyleRegular;
        if (bold) faces |= 1u << FontStyleBold;
        if (italic) faces |= 1u << FontStyleItalic;
        if (bold && italic) faces |= 1u << FontStyleBoldItalic;
      }
      FcFontSetDestroy(set);
    }
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return faces;
}

// fontconfig always answers with some font, so a match alone means nothing: the
// matched font must bear, ignoring case, a family name the substituted request
// holds with a binding that is not weak. The request itself is strong, metric
// aliases are bound "same", generic fallbacks weak.
bool Resolve(FcConfig* config, const std::string& name, std::string* resolved) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  bool found = false;
  // Added as one literal value: never parsed as a pattern or a list.
  if (FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())) &&
      FcConfigSubstitute(config, pattern, FcMatchPattern)) {
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* family = nullptr;
      for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        FcValue wanted{};
        FcValueBinding binding{};
        for (int j = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, j, &wanted, &binding) == FcResultMatch; ++j) {
          if (binding != FcValueBindingWeak && wanted.type == FcTypeString &&
              FcStrCmpIgnoreCase(family, wanted.u.s) == 0) {
            found = true;
            *resolved = reinterpret_cast<const char*>(family);
            break;
          }
        }
      }
      FcPatternDestroy(match);
    }
  }
  FcPatternDestroy(pattern);
  // Pango reads a family name with a comma as a list of families.
  return found && resolved->find(',') == std::string::npos;
}

struct FamilyAnswer {
  bool found = false;
  std::string resolved;
  unsigned faces = 0;
};

// Names come from hosts; keep the cache bounded.
constexpr size_t kMaxCachedNames = 1024;

GpFontFamily* GenericFamily() {
  static GpFontFamily* const generic = []() -> GpFontFamily* {
    static GpFontFamily family;
    if (!LookupFamily(kGenericSansFamily, &family.name, &family.faces)) return nullptr;
    family.generic = true;
    return &family;
  }();
  return generic;
}

}  // namespace

FcConfig* Config() {
  static FcConfig* const config = LoadConfig();
  return config;
}

bool LookupFamily(const std::string& name, std::string* resolved, unsigned* faces) {
  static std::mutex mutex;
  static std::unordered_map<std::string, FamilyAnswer> cache;
  if (name.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) {
      *resolved = it->second.resolved;
      *faces = it->second.faces;
      return it->second.found;
    }
  }
  FamilyAnswer answer;
  if (FcConfig* config = Config()) {
    answer.found = Resolve(config, name, &answer.resolved);
    if (answer.found) {
      answer.faces = FacesOf(config, answer.resolved);
      answer.found = answer.faces != 0;
    }
  }
  if (!answer.found) answer.resolved.clear();
  *resolved = answer.resolved;
  *faces = answer.faces;
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() >= kMaxCachedNames) cache.clear();
  cache.emplace(name, answer);
  return answer.found;
}

bool ValidEmSize(REAL emSize) { return std::isfinite(emSize) && emSize > 0 && emSize <= kMaxEmSize; }

}  // namespace gp::text

using namespace gp::text;

extern "C" {

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                      GpFontFamily** fontFamily) {
  if (fontFamily) *fontFamily = nullptr;
  if (GpStatus s = Enter("GdipCreateFontFamilyFromName"); s != Ok) return s;
  // No call hands out font collections, so any given one is not ours.
  if (!name || !fontFamily || fontCollection) return InvalidParameter;
  auto* family = new (std::nothrow) GpFontFamily;
  if (!family) return OutOfMemory;
  if (!LookupFamily(Utf16ToUtf8(name, -1), &family->name, &family->faces)) {
    delete family;
    return FontFamilyNotFound;
  }
  *fontFamily = family;
  return Ok;
}

GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** nativeFamily) {
  if (nativeFamily) *nativeFamily = nullptr;
  if (GpStatus s = Enter("GdipGetGenericFontFamilySansSerif"); s != Ok) return s;
  if (!nativeFamily) return InvalidParameter;
  GpFontFamily* generic = GenericFamily();
  if (!generic) return FontFamilyNotFound;
  *nativeFamily = generic;
  return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* fontFamily) {
  if (GpStatus s = Enter("GdipDeleteFontFamily"); s != Ok) return s;
  if (!fontFamily) return InvalidParameter;
  if (!fontFamily->generic) delete fontFamily;
  return Ok;
}

GpStatus GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, Unit unit, GpFont** font) {
  if (font) *font = nullptr;
  if (GpStatus s = Enter("GdipCreateFont"); s != Ok) return s;
  if (!fontFamily || !font) return InvalidParameter;
  // Surfaces have no transform: world units are pixels. Physical units would
  // need a device resolution the back end does not have.
  if (unit != UnitPixel && unit != UnitWorld) return InvalidParameter;
  if (!ValidEmSize(emSize) || (style & ~kAllStyleBits) != 0) return InvalidParameter;
  if ((fontFamily->faces & (1u << (style & kFaceStyleMask))) == 0) return FontStyleNotFound;
  auto* made = new (std::nothrow) GpFont;
  if (!made) return OutOfMemory;
  made->family = fontFamily->name;
  made->emSize = emSize;
  made->style = style;
  *font = made;
  return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) {
  if (GpStatus s = Enter("GdipDeleteFont"); s != Ok) return s;
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}

GpStatus GdipCreateStringFormat(INT formatAttributes, LANGID language, GpStringFormat** format) {
  if (format) *format = nullptr;
  if (GpStatus s = Enter("GdipCreateStringFormat"); s != Ok) return s;
  if (!format) return InvalidParameter;
  // Only the default layout exists; a flag we would silently ignore would give
  // a wrong picture, so say so instead.
  if (formatAttributes != 0) return NotImplemented;
  auto* made = new (std::nothrow) GpStringFormat;
  if (!made) return OutOfMemory;
  made->flags = formatAttributes;
  made->language = language;
  *format = made;
  return Ok;
}

GpStatus GdipQvSetStringFormatLineAlignment(GpStringFormat* format, INT alignment) {
  if (GpStatus s = Enter("GdipQvSetStringFormatLineAlignment"); s != Ok) return s;
  if (!format || alignment < 0 || alignment > 2) return InvalidParameter;
  format->lineAlign = alignment;
  return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  if (GpStatus s = Enter("GdipDeleteStringFormat"); s != Ok) return s;
  if (!format) return InvalidParameter;
  delete format;
  return Ok;
}

}  // extern "C"
