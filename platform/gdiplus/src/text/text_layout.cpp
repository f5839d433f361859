// Text layout through Pango: one font map and context per thread, layout and
// glyph mask caches, DrawString's coverage and glyph outlines for paths.
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_map>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_internal.h"

namespace gp::text {
namespace {

// Lets unique_ptr drop one GObject reference rather than delete the object, so several LayoutPtr
// can hold the same PangoLayout as long as each took its own reference.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// Texts come from hosts; far beyond any overlay, and Pango's offsets are int.
constexpr size_t kMaxTextBytes = size_t{1} << 20;
// Counted in layouts, not bytes: Layout inserts each one at cost 1, so this budget keeps at most
// 64 per thread.
constexpr size_t kLayoutCacheEntries = 64;
constexpr size_t kMaskCacheBytes = size_t{4} << 20;
constexpr size_t kOutlineCacheBytes = size_t{4} << 20;
constexpr size_t kColourCacheBytes = size_t{8} << 20;
// StringMask treats a refused insert as an error, so whatever passes its kMaxCachedMaskPixels test
// has to fit the budget. These two checks stop the build if one constant is changed without the
// other.
static_assert(static_cast<size_t>(kMaxCachedMaskPixels) + 64 <= kMaskCacheBytes, "a cacheable mask always fits");
static_assert(4 * static_cast<size_t>(kMaxCachedMaskPixels) <= kColourCacheBytes, "a cacheable layer always fits");

// Folds v into the running hash. The shifted copies of *h make the result depend on order, so the
// same values in swapped fields normally hash differently.
void Mix(size_t* h, size_t v) { *h ^= v + 0x9e3779b97f4a7c15ull + (*h << 6) + (*h >> 2); }

// Covers the same fields that LayoutSpec's operator== compares. A field added to LayoutSpec takes
// part in equality by itself, but spreads the hash only once it is mixed in here. The unbounded
// width -1 wraps to a large unsigned value, which is harmless.
struct SpecHash {
  size_t operator()(const LayoutSpec& s) const {
    size_t h = std::hash<std::string>()(s.text);
    Mix(&h, std::hash<std::string>()(s.family));
    Mix(&h, std::hash<float>()(s.emSize));
    Mix(&h, static_cast<size_t>(s.style));
    Mix(&h, static_cast<size_t>(s.width));
    Mix(&h, static_cast<size_t>(s.align));
    return h;
  }
};

struct PathKeyHash {
  size_t operator()(const PathKey& k) const {
    size_t h = std::hash<double>()(k.width);
    // Stroke and rule share one number: with a rule of 0 or 1, filling gives 0 or 1 and stroking
    // gives 2 or 3.
    Mix(&h, static_cast<size_t>(k.stroke) * 2 + static_cast<size_t>(k.rule));
    for (const PathKey::Part& p : k.parts) {
      Mix(&h, SpecHash()(p.request));
      Mix(&h, std::hash<int64_t>()(p.dx));
      Mix(&h, std::hash<int64_t>()(p.dy));
      for (double v : {p.clip.x0, p.clip.y0, p.clip.x1, p.clip.y1}) Mix(&h, std::hash<double>()(v));
    }
    return h;
  }
};

// Least recently used first out, bounded by a total cost.
template <class Key, class Value, class Hash>
class LruCache {
 public:
  explicit LruCache(size_t budget) : budget_(budget) {}
  // A hit moves the entry to the front, which is what makes the back the least recently used. The
  // pointer stays good until an Insert evicts or replaces the entry, or Clear runs; moving list
  // nodes about does not disturb it.
  const Value* Find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    items_.splice(items_.begin(), items_, it->second);
    return &it->second->value;
  }
  // Returns the stored value, or null when cost alone exceeds the whole budget; the value is then
  // dropped and the cache left as it was.
  const Value* Insert(const Key& key, Value value, size_t cost) {
    if (cost > budget_) return nullptr;
    // An entry with the same key is taken out first, with its cost, so the total never counts a
    // key twice.
    if (auto it = index_.find(key); it != index_.end()) {
      cost_ -= it->second->cost;
      items_.erase(it->second);
      index_.erase(it);
    }
    // Evicts from the back until the newcomer fits. With a budget of 64 and 64 entries of cost 1,
    // 64 + 1 > 64 drops exactly one.
    while (!items_.empty() && cost_ + cost > budget_) {
      cost_ -= items_.back().cost;
      // The key is read from the item itself, so the index entry has to go before pop_back
      // destroys it.
      index_.erase(items_.back().key);
      items_.pop_back();
    }
    items_.push_front(Item{key, std::move(value), cost});
    index_[items_.front().key] = items_.begin();
    cost_ += cost;
    return &items_.front().value;
  }
  void Clear() {
    index_.clear();
    items_.clear();
    cost_ = 0;
  }

 private:
  struct Item {
    Key key;
    Value value;
    size_t cost;
  };
  // Most recently used at the front. The index holds iterators into this list, so an item may only
  // be removed together with its index entry.
  std::list<Item> items_;
  std::unordered_map<Key, typename std::list<Item>::iterator, Hash> index_;
  size_t budget_;
  size_t cost_ = 0;
};

// Pango units to whole pixels, rounding down on both sides of zero, where plain division would
// round towards zero. With PANGO_SCALE at 1024, 1500 gives 1, -1 gives -(1024 / 1024) = -1, and
// -1024 also gives -1.
int64_t FloorUnits(int64_t v) { return v >= 0 ? v / PANGO_SCALE : -((-v + PANGO_SCALE - 1) / PANGO_SCALE); }
// Rounding up is rounding down mirrored through zero: 1500 becomes -FloorUnits(-1500) = 2.
int64_t CeilUnits(int64_t v) { return -FloorUnits(-v); }

// Bytes of both arrays plus a flat allowance for the entry, so that even an outline without data
// uses up some budget.
size_t CostOf(const Outline& o) {
  return o.data.size() * sizeof(cairo_path_data_t) + o.groups.size() * sizeof(size_t) + 64;
}

// A Pango font map shared between threads corrupts memory, so every thread has
// its own, with a context whose font options are ours.
class ThreadText {
 public:
  // Either early return leaves context_ null, which Ready reports and LayoutFor turns into
  // GenericError.
  ThreadText() {
    map_ = pango_cairo_font_map_new();
    if (!map_) return;
    // Set before the context exists, so every font this map loads is looked up in the same
    // configuration as LookupFamily uses.
    if (FcConfig* config = Config(); config && PANGO_IS_FC_FONT_MAP(map_))
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config);
    context_ = pango_font_map_create_context(map_);
    if (!context_) return;
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey antialiasing yields a single coverage value per pixel, which is all an alpha mask can
    // hold; subpixel rendering would need one per colour channel.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_style(options, kHintStyle);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context_, options);
    // The context keeps a copy of the options, so this one is ours to free.
    cairo_font_options_destroy(options);
    // Not the environment's locale: it would change fallback order and shaping.
    pango_context_set_language(context_, pango_language_from_string("en"));
    pango_context_set_base_dir(context_, PANGO_DIRECTION_LTR);
    // Keeps glyph positions on whole pixels, so a layout moved by whole pixels gives the same
    // image. The cached masks rely on this.
    pango_context_set_round_glyph_positions(context_, TRUE);
  }
  // Members are destroyed only after this body has run, so without the explicit clears the cached
  // layouts would outlive our references to the context and font map they came from.
  ~ThreadText() {
    layouts_.Clear();
    masks_.Clear();
    colours_.Clear();
    outlines_.Clear();
    pathMasks_.Clear();
    if (context_) g_object_unref(context_);
    if (map_) g_object_unref(map_);
  }
  // A copy would release the same map and context a second time.
  ThreadText(const ThreadText&) = delete;
  ThreadText& operator=(const ThreadText&) = delete;

  // Built on the first call in each thread and destroyed when that thread ends. Nothing reached
  // through it may be handed to another thread.
  static ThreadText& Get() {
    thread_local ThreadText state;
    return state;
  }

  bool Ready() const { return context_ != nullptr; }

  // The caller gets a reference of its own, so the layout survives eviction from the cache. It is
  // the same object the cache holds, though: changing it would change what later requests with
  // this spec get.
  LayoutPtr Layout(const LayoutSpec& request) {
    if (CachesEnabled()) {
      if (const LayoutPtr* cached = layouts_.Find(request))
        return LayoutPtr(static_cast<PangoLayout*>(g_object_ref(cached->get())));
    }
    LayoutPtr made = NewLayout(request);
    // Takes a second reference for the cache; the first goes to the caller.
    if (made && CachesEnabled())
      layouts_.Insert(request, LayoutPtr(static_cast<PangoLayout*>(g_object_ref(made.get()))), 1);
    return made;
  }

  // Whole layouts rendered at origin (0, 0), before any clip. The key has neither placement nor
  // surface size, so a mask cut short by either must not be stored here.
  LruCache<LayoutSpec, MaskA8, SpecHash>& Masks() { return masks_; }
  LruCache<LayoutSpec, ColourLayer, SpecHash>& Colours() { return colours_; }
  LruCache<LayoutSpec, Outline, SpecHash>& Outlines() { return outlines_; }
  LruCache<PathKey, MaskA8, PathKeyHash>& PathMasks() { return pathMasks_; }

 private:
  LayoutPtr NewLayout(const LayoutSpec& request) {
    LayoutPtr layout(pango_layout_new(context_));
    if (!layout) return layout;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, request.family.c_str());
    // An absolute size is in device units, so no resolution enters into it: 16 pixels is passed as
    // 16 * 1024 = 16384.
    pango_font_description_set_absolute_size(desc, static_cast<double>(request.emSize) * PANGO_SCALE);
    pango_font_description_set_weight(desc, (request.style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (request.style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);

    PangoAttrList* attrs = pango_attr_list_new();
    // A word broken between characters gets no hyphen.
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    if (request.style & FontStyleUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (request.style & FontStyleStrikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    // The layout takes its own reference to the list, so ours is released right after.
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);

    // Left to right from the rectangle's left edge, whatever script comes first.
    pango_layout_set_auto_dir(layout.get(), FALSE);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout.get(), request.width);  // -1: no wrapping (0 would break at every character)
    // Pango gets the byte count rather than relying on a terminator. The cast to int cannot
    // overflow because CheckSpec has limited the text to kMaxTextBytes.
    pango_layout_set_text(layout.get(), request.text.data(), static_cast<int>(request.text.size()));
    // Has to come last: it measures the lines that the text, font, attributes and wrap width above
    // produce.
    if (request.align != 0) AlignLines(layout.get(), request.align);
    return layout;
  }

  // Pango aligns lines within the wrap width; ours are aligned within the widest line.
  // Wrapped again at that line's width (whole pixels, so Pango puts every line on a
  // whole pixel), the greedy breaking keeps every line as it was: each still fits, and
  // what ended each did not fit the wider width either. Checked all the same.
  static void AlignLines(PangoLayout* layout, int align) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    // Right edge of the widest line, rounded up to a whole pixel. A line of 100500 units is 98.14
    // pixels, so the box becomes 99 * 1024 = 101376 units.
    const int64_t boxWidth = CeilUnits(int64_t{logical.x} + logical.width) * PANGO_SCALE;
    // A width of 0 would make Pango break at every character, and a larger one would not fit its
    // int. Such layouts stay left aligned.
    if (boxWidth <= 0 || boxWidth >= INT32_MAX) return;
    const std::vector<std::pair<int, int>> before = Lines(layout);
    const int width = pango_layout_get_width(layout);
    pango_layout_set_width(layout, static_cast<int>(boxWidth));
    pango_layout_set_alignment(layout, align == 1 ? PANGO_ALIGN_CENTER : PANGO_ALIGN_RIGHT);
    // If any line now starts or ends elsewhere, the old width and left alignment come back: the
    // same line breaks matter more than the alignment.
    if (Lines(layout) != before) {
      pango_layout_set_width(layout, width);
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    }
  }

  // Start and length of each line in bytes of the text, enough to tell whether two wrappings broke
  // at the same places. The list belongs to the layout and is not freed here.
  static std::vector<std::pair<int, int>> Lines(PangoLayout* layout) {
    std::vector<std::pair<int, int>> lines;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
      const PangoLayoutLine* line = static_cast<const PangoLayoutLine*>(l->data);
      lines.emplace_back(line->start_index, line->length);
    }
    return lines;
  }

  // This object owns one reference to the map and one to the context; both are released in the
  // destructor.
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  LruCache<LayoutSpec, LayoutPtr, SpecHash> layouts_{kLayoutCacheEntries};
  LruCache<LayoutSpec, MaskA8, SpecHash> masks_{kMaskCacheBytes};
  LruCache<LayoutSpec, ColourLayer, SpecHash> colours_{kColourCacheBytes};
  LruCache<LayoutSpec, Outline, SpecHash> outlines_{kOutlineCacheBytes};
  LruCache<PathKey, MaskA8, PathKeyHash> pathMasks_{kMaskCacheBytes};
};


// Ink of the layout in pixels, relative to its top-left corner, with a margin
// for antialiasing that reaches past the outlines' extents.
PixelBox InkBox(PangoLayout* layout) {
  PangoRectangle ink{};
  pango_layout_get_extents(layout, &ink, nullptr);
  // Text without ink, such as spaces, gives an empty box, which callers take as nothing to draw.
  if (ink.width <= 0 || ink.height <= 0) return {};
  constexpr int64_t kMargin = 2;
  // Edges round outwards before the margin is added: ink from -300 to 1700 units covers pixels -1
  // to 2, and the box becomes -3 to 4. The sums are widened because x + width may not fit an int.
  return {FloorUnits(ink.x) - kMargin, FloorUnits(ink.y) - kMargin,
          CeilUnits(int64_t{ink.x} + ink.width) + kMargin, CeilUnits(int64_t{ink.y} + ink.height) + kMargin};
}

// Glyph images for ordinary sizes; filled outlines for huge ones, whose glyph
// images would cost tens of megabytes each.
GpStatus RenderLayout(PangoLayout* layout, bool asPath, int64_t originX, int64_t originY, const PixelBox& box,
                      MaskA8* mask) {
  if (asPath) {
    Outline outline;
    if (GpStatus s = LayoutOutline(layout, &outline); s != Ok) return s;
    return RenderOutline(outline, {}, static_cast<double>(originX), static_cast<double>(originY), box,
                         OutlinePaint{}, mask);
  }
  MaskCanvas canvas;
  if (GpStatus s = canvas.Open(box, mask); s != Ok) return s;
  // The canvas has box's corner at (0, 0), so the origin is shifted by it: an origin at 10 in a
  // box starting at 8 is drawn at 2.
  cairo_move_to(canvas.cr, static_cast<double>(originX - box.x0), static_cast<double>(originY - box.y0));
  pango_cairo_show_layout(canvas.cr, layout);
  GpStatus s = canvas.Finish();
  // A failed rendering leaves an empty mask, not half-drawn coverage.
  if (s != Ok) *mask = MaskA8{};
  return s;
}

GpStatus CheckSpec(const LayoutSpec& request) {
  if (request.text.size() > kMaxTextBytes || !ValidEmSize(request.emSize) || request.family.empty())
    return InvalidParameter;
  return Ok;
}

// The request checked and laid out by this thread's text state; Ok with no layout for an
// empty text (nothing to draw or measure).
GpStatus LayoutFor(const LayoutSpec& request, ThreadText** state, LayoutPtr* layout) {
  // Checked before the text is tested for being empty, so a bad size or a missing family fails
  // even when there is nothing to lay out.
  if (GpStatus s = CheckSpec(request); s != Ok) return s;
  // Callers therefore have to test the layout as well as the status; *state is left unset too.
  if (request.text.empty()) return Ok;
  *state = &ThreadText::Get();
  if (!(*state)->Ready()) return GenericError;
  *layout = (*state)->Layout(request);
  return *layout ? Ok : OutOfMemory;
}

}  // namespace

GpStatus PlaceRect(const RectF& rect, Placement* placement, bool* visible) {
  *placement = Placement{};
  *visible = false;
  if (!std::isfinite(rect.X) || !std::isfinite(rect.Y) || !std::isfinite(rect.Width) || !std::isfinite(rect.Height))
    return InvalidParameter;
  // A negative size counts as success with nothing visible, unlike NaN or infinity, which are
  // errors.
  if (rect.Width < 0 || rect.Height < 0) return Ok;
  constexpr double kInf = INFINITY;
  // Glyph origins on whole pixels: glyph images and outlines then agree.
  placement->originX = FloorPx(static_cast<double>(rect.X) + 0.5);
  // Halves round up, on the negative side too: 10.5 gives 11, -2.5 gives -2 and -2.6 gives -3.
  placement->originY = FloorPx(static_cast<double>(rect.Y) + 0.5);
  // A width of exactly 0 means unbounded: no wrapping and no clip at the sides. Height follows the
  // same rule below.
  if (rect.Width > 0) {
    // For example, 100.5 pixels become 102912 units.
    const double units = std::round(static_cast<double>(rect.Width) * PANGO_SCALE);
    // From about two million pixels the width no longer fits Pango's int, so the text is not
    // wrapped at all; the clip still holds the true edges.
    placement->wrapWidth = units >= INT32_MAX ? -1 : static_cast<int>(units);
    // The clip keeps the rectangle's exact edges although the glyph origin was rounded; ApplyClip
    // turns the fractions into partial coverage.
    placement->clip.x0 = rect.X;
    placement->clip.x1 = static_cast<double>(rect.X) + rect.Width;
  } else {
    placement->clip.x0 = -kInf;
    placement->clip.x1 = kInf;
  }
  if (rect.Height > 0) {
    placement->clip.y0 = rect.Y;
    placement->clip.y1 = static_cast<double>(rect.Y) + rect.Height;
  } else {
    placement->clip.y0 = -kInf;
    placement->clip.y1 = kInf;
  }
  *visible = true;
  return Ok;
}

// Lays the text out, gets its unclipped coverage from the cache or a fresh rendering, then cuts,
// clips and tightens it. Colour pixels go through the same steps beside the mask. Empty outputs
// with Ok mean nothing is to be drawn.
GpStatus StringMask(const LayoutSpec& request, const Placement& placement, int surfaceWidth, int surfaceHeight,
                    MaskA8* mask, int* missing, ColourLayer* colour) {
  *mask = MaskA8{};
  if (colour) *colour = ColourLayer{};
  *missing = 0;
  ThreadText* state = nullptr;
  LayoutPtr layout;
  if (GpStatus s = LayoutFor(request, &state, &layout); s != Ok || !layout) return s;
  *missing = pango_layout_get_unknown_glyphs_count(layout.get());

  const PixelBox ink = InkBox(layout.get());
  if (ink.Empty()) return Ok;
  const PixelBox placed{ink.x0 + placement.originX, ink.y0 + placement.originY, ink.x1 + placement.originX,
                        ink.y1 + placement.originY};
  // Rendered over the part of the surface the layout covers, whatever the clip
  // keeps of it, so a cached whole layout and a fresh rendering always agree
  // (cairo's rasteriser clips outlines to its canvas).
  const PixelBox canvas = Intersect(placed, SurfaceBox(surfaceWidth, surfaceHeight));
  // Only this part is handed on. It lies inside canvas, and so inside whatever is rendered below,
  // as CropMask requires.
  const PixelBox visible = Intersect(canvas, ClipBounds(placement.clip));
  if (visible.Empty()) return Ok;
  const bool asPath = request.emSize > kPathDrawEmSize;
  // True when the ink box lies wholly on the surface. Only then is a crop of the whole cached
  // layout sure to equal a rendering over canvas.
  const bool onSurface = canvas.x0 == placed.x0 && canvas.y0 == placed.y0 && canvas.x1 == placed.x1 &&
                         canvas.y1 == placed.y1;
  const int64_t area = (ink.x1 - ink.x0) * (ink.y1 - ink.y0);
  // Colour glyphs of huge text are drawn by their shape, as the path draws it.
  const bool withColour = colour && !asPath && HasColourGlyphs(layout.get());
  ColourLayer layer;  // over `visible`
  if (onSurface && CachesEnabled() && area <= kMaxCachedMaskPixels) {
    // The whole layout, cached at its own origin: whole-pixel placement moves
    // it exactly.
    const MaskA8* cached = state->Masks().Find(request);
    if (!cached) {
      MaskA8 fresh;
      if (GpStatus s = RenderLayout(layout.get(), asPath, 0, 0, ink, &fresh); s != Ok) return s;
      // Read before the call, since the move may empty fresh before an argument naming its size is
      // evaluated.
      const size_t cost = fresh.data.size();
      cached = state->Masks().Insert(request, std::move(fresh), cost);
      // Insert refuses only what exceeds the budget, and the area test with the static_assert
      // above rules that out here.
      if (!cached) return GenericError;
    }
    CropMask(*cached, placement.originX, placement.originY, visible, mask);
    if (withColour) {
      // Looked up apart from the mask, as the two caches evict independently: the mask may be
      // cached while its colour pixels are gone, or the other way round.
      const ColourLayer* cachedColour = state->Colours().Find(request);
      if (!cachedColour) {
        ColourLayer fresh;
        if (GpStatus s = RenderColourGlyphs(layout.get(), 0, 0, ink, &fresh); s != Ok) return s;
        const size_t cost = fresh.data.size();
        cachedColour = state->Colours().Insert(request, std::move(fresh), cost);
        if (!cachedColour) return GenericError;
      }
      CropColour(*cachedColour, placement.originX, placement.originY, visible, &layer);
    }
  } else {
    MaskA8 rendered;
    if (GpStatus s = RenderLayout(layout.get(), asPath, placement.originX, placement.originY, canvas, &rendered);
        s != Ok)
      return s;
    // When nothing was cut away the mask is moved instead of copied.
    if (visible.x0 == canvas.x0 && visible.y0 == canvas.y0 && visible.x1 == canvas.x1 && visible.y1 == canvas.y1)
      *mask = std::move(rendered);
    else
      CropMask(rendered, 0, 0, visible, mask);
    if (withColour) {
      ColourLayer fresh;
      if (GpStatus s = RenderColourGlyphs(layout.get(), placement.originX, placement.originY, canvas, &fresh); s != Ok)
        return s;
      CropColour(fresh, 0, 0, visible, &layer);
    }
  }
  // Clipping comes after the cache, so one cached layout serves every rectangle it is drawn in.
  ApplyClip(mask, placement.clip);
  Tighten(mask);
  if (withColour && mask->width > 0 && mask->height > 0) {
    // The colour glyphs' coverage is part of the mask: its box holds all of their pixels.
    ApplyClip(&layer, placement.clip);
    // The mask has just been tightened, so the layer is cut to that same box before it is
    // tightened in turn.
    CropColour(layer, 0, 0, PixelBox{mask->x, mask->y, int64_t{mask->x} + mask->width, int64_t{mask->y} + mask->height},
               colour);
    Tighten(colour);
  }
  return Ok;
}

GpStatus StringBoxes(const LayoutSpec& request, PixelBox* box, PixelBox* ink) {
  *box = PixelBox{};
  *ink = PixelBox{};
  ThreadText* state = nullptr;
  LayoutPtr layout;
  if (GpStatus s = LayoutFor(request, &state, &layout); s != Ok || !layout) return s;
  PangoRectangle logical{};
  // Logical extents come from the font's line height and advances, so a text of spaces still has a
  // box although its ink box is empty.
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  *box = {FloorUnits(logical.x), FloorUnits(logical.y), CeilUnits(int64_t{logical.x} + logical.width),
          CeilUnits(int64_t{logical.y} + logical.height)};
  *ink = InkBox(layout.get());
  return Ok;
}

GpStatus AppendStringPath(const LayoutSpec& request, const Placement& placement, GpPath* path, int* missing) {
  *missing = 0;
  ThreadText* state = nullptr;
  LayoutPtr layout;
  if (GpStatus s = LayoutFor(request, &state, &layout); s != Ok || !layout) return s;
  *missing = pango_layout_get_unknown_glyphs_count(layout.get());

  // Recorded at the layout's own origin and moved in double precision: cairo's
  // fixed-point coordinates cannot hold far-away positions.
  Outline outline;
  if (const Outline* cached = CachesEnabled() ? state->Outlines().Find(request) : nullptr) {
    // A copy, because the points are moved below while the cached outline has to stay at the
    // layout's own origin.
    outline = *cached;
  } else {
    if (GpStatus s = LayoutOutline(layout.get(), &outline); s != Ok) return s;
    if (CachesEnabled()) state->Outlines().Insert(request, outline, CostOf(outline));
  }
  // Text without outlines, such as spaces, adds neither groups nor a part to the path.
  if (outline.data.empty()) return Ok;
  const double dx = static_cast<double>(placement.originX), dy = static_cast<double>(placement.originY);
  // Each element is a header followed by its points, and length counts both: a curve has length 4
  // and moves three points, a close has length 1 and moves none. The test for a positive length
  // keeps the loop from standing still.
  for (size_t i = 0; i < outline.data.size() && outline.data[i].header.length > 0; i += outline.data[i].header.length)
    for (int p = 1; p < outline.data[i].header.length; ++p) {
      outline.data[i + p].point.x += dx;
      outline.data[i + p].point.y += dy;
    }
  Outline& to = path->outline;
  GpPath::Part part;
  // Everything that can run out of memory happens in this block, including the copy of the
  // request's strings into part. On failure the path still has its old contents.
  try {
    to.data.reserve(to.data.size() + outline.data.size());
    to.groups.reserve(to.groups.size() + outline.groups.size());
    path->parts.reserve(path->parts.size() + 1);
    // The group count before appending is the index of this string's first group.
    part = GpPath::Part{to.groups.size(), placement.clip, request, placement.originX, placement.originY};
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  // Nothing below allocates: the path is never left half extended.
  const size_t base = to.data.size();
  path->parts.push_back(std::move(part));
  // Recorded group starts count from the outline's own beginning. If the path already holds 120
  // entries, groups 0 and 40 become 120 and 160.
  for (size_t g : outline.groups) to.groups.push_back(base + g);
  to.data.insert(to.data.end(), outline.data.begin(), outline.data.end());
  return Ok;
}

// The mask stays owned by this thread's cache; use or copy it before the next StorePathMask, which
// may evict it.
const MaskA8* FindPathMask(const PathKey& key) { return ThreadText::Get().PathMasks().Find(key); }

const MaskA8* StorePathMask(const PathKey& key, MaskA8 mask) {
  // The flat 64 matches the allowance in the static_assert on kMaskCacheBytes, so a mask of
  // kMaxCachedMaskPixels bytes still fits.
  const size_t cost = mask.data.size() + 64;
  return ThreadText::Get().PathMasks().Insert(key, std::move(mask), cost);
}

GpStatus DrawStringMask(const WCHAR* string, INT length, const GpFont& font, const RectF& layoutRect,
                        int surfaceWidth, int surfaceHeight, MaskA8* mask, ColourLayer* colour, int align) {
  *mask = MaskA8{};
  if (colour) *colour = ColourLayer{};
  // A length of -1 means up to the terminating zero; anything lower is an error.
  if (!string || length < -1) return InvalidParameter;
  Placement placement;
  bool visible = false;
  if (GpStatus s = PlaceRect(layoutRect, &placement, &visible); s != Ok || !visible) return s;
  try {
    const LayoutSpec request{Utf16ToUtf8(string, length), font.family, font.emSize, font.style, placement.wrapWidth,
                             align};
    int missing = 0;
    GpStatus s = StringMask(request, placement, surfaceWidth, surfaceHeight, mask, &missing, colour);
    // Counted whatever the status: StringMask sets missing to 0 first, so a call that fails before
    // the layout exists adds nothing.
    CountMissingGlyphs(missing);
    return s;
  } catch (const std::bad_alloc&) {
    *mask = MaskA8{};
    // The exception may have struck halfway, so both outputs are emptied again and no partial
    // result goes out with the error.
    if (colour) *colour = ColourLayer{};
    return OutOfMemory;
  }
}

}  // namespace gp::text

using namespace gp::text;

extern "C" GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                   const RectF* layoutRect, const GpStringFormat* stringFormat, const GpBrush* brush) {
  if (GpStatus s = Enter("GdipDrawString"); s != Ok) return s;
  // stringFormat may be null, unlike the others: LineAlignOf then gives 0, left alignment.
  if (!graphics || !string || !font || !layoutRect || !brush || length < -1) return InvalidParameter;
  int width = 0, height = 0;
  gp::SurfaceSize(graphics, &width, &height);
  try {
    gp::MaskA8 mask;
    gp::ColourLayer colour;
    GpStatus s = DrawStringMask(string, length, *font, *layoutRect, width, height, &mask, &colour,
                                LineAlignOf(stringFormat));
    // An empty mask with Ok is a successful draw of nothing, so the compositor is not called.
    if (s != Ok || mask.width == 0 || mask.height == 0) return s;
    return gp::CompositeText(graphics, mask, colour, brush);
  } catch (const std::bad_alloc&) {
    // Exceptions must not cross the C interface, so running out of memory becomes a status.
    return OutOfMemory;
  }
}

extern "C" GpStatus GdipQvMeasureStringLayout(const WCHAR* string, INT length, const GpFont* font,
                                              const RectF* layoutRect, const GpStringFormat* format, GpRect* box,
                                              GpRect* ink) {
  // Cleared before the first check, so the caller reads empty rectangles after any early return.
  // Either pointer may be null.
  if (box) *box = GpRect{};
  if (ink) *ink = GpRect{};
  if (GpStatus s = Enter("GdipQvMeasureStringLayout"); s != Ok) return s;
  if (!string || !font || !layoutRect || length < -1) return InvalidParameter;
  Placement placement;
  bool visible = false;
  // A rectangle of negative size measures as empty boxes with Ok, just as drawing into it draws
  // nothing.
  if (GpStatus s = PlaceRect(*layoutRect, &placement, &visible); s != Ok || !visible) return s;
  try {
    const LayoutSpec request{Utf16ToUtf8(string, length), font->family, font->emSize, font->style,
                             placement.wrapWidth, LineAlignOf(format)};
    PixelBox logical, inked;
    if (GpStatus s = StringBoxes(request, &logical, &inked); s != Ok) return s;
    // Whole pixels within int: a box that cannot be said is refused, not cut.
    auto put = [&](const PixelBox& b, GpRect* out) {
      // A box that is not wanted or is empty counts as done; its output stays zero.
      if (!out || b.Empty()) return true;
      const int64_t x = b.x0 + placement.originX, y = b.y0 + placement.originY;
      const int64_t w = b.x1 - b.x0, h = b.y1 - b.y0;
      // The sums are 64-bit, so they cannot wrap before the test. The far edges are tested too, so
      // that x + w can be formed in int by the caller.
      if (x < INT32_MIN || y < INT32_MIN || x + w > INT32_MAX || y + h > INT32_MAX) return false;
      *out = GpRect{static_cast<INT>(x), static_cast<INT>(y), static_cast<INT>(w), static_cast<INT>(h)};
      return true;
    };
    // The logical box may already be written when the ink box turns out not to fit, so both are
    // cleared: the caller gets both or neither.
    if (!put(logical, box) || !put(inked, ink)) {
      if (box) *box = GpRect{};
      if (ink) *ink = GpRect{};
      return ValueOverflow;
    }
    return Ok;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}
