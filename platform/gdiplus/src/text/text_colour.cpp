// Glyphs that bear their own colours: the glyph images of colour fonts without
// outlines (colour emoji), drawn into a layer of their own beside the coverage mask.
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cstring>

#include "text_internal.h"

namespace gp::text {
namespace {

// cairo draws the colour images of such fonts in their own colours; a colour font
// with outlines is drawn by its outlines, in the brush.
bool DrawsOwnColours(PangoFont* font) {
  if (!font || !PANGO_IS_FC_FONT(font)) return false;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  // A font counts only if its pattern states both facts: coloured, and without outlines. A missing
  // entry for either answers false, leaving the glyphs to the brush.
  FcBool colour = FcFalse, outline = FcTrue;
  if (!pattern || FcPatternGetBool(pattern, FC_COLOR, 0, &colour) != FcResultMatch || !colour) return false;
  return FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline;
}

GQuark ColourQuark() {
  static const GQuark quark = g_quark_from_static_string("qv-colour-glyphs");
  return quark;
}

}  // namespace
}  // namespace gp::text

extern "C" {

// parent must stay the first member: GObject and the casts below treat a pointer to this struct as
// a pointer to a PangoRenderer. cr is borrowed from RenderColourGlyphs, which destroys it after
// the renderer.
typedef struct QvColourRenderer {
  PangoRenderer parent;
  cairo_t* cr;
  double x0, y0;  // the layout's origin on the layer
} QvColourRenderer;

typedef struct QvColourRendererClass {
  PangoRendererClass parent_class;
} QvColourRendererClass;

static GType qv_colour_renderer_get_type(void);
G_DEFINE_TYPE(QvColourRenderer, qv_colour_renderer, PANGO_TYPE_RENDERER)

// The glyphs of colour runs, at the positions pango_cairo_show_layout gives them;
// other glyphs and decorations belong to the coverage mask.
static void QvColourGlyphs(PangoRenderer* renderer, PangoFont* font, PangoGlyphString* glyphs, int x, int y) {
  auto* self = reinterpret_cast<QvColourRenderer*>(renderer);
  if (!gp::text::DrawsOwnColours(font)) return;
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!scaled) return;
  cairo_set_scaled_font(self->cr, scaled);
  // Pango positions are integers in units of 1/PANGO_SCALE pixel, with PANGO_SCALE 1024: an x of
  // 2560 lies 2.5 pixels right of x0.
  const double baseX = self->x0 + static_cast<double>(x) / PANGO_SCALE;
  const double baseY = self->y0 + static_cast<double>(y) / PANGO_SCALE;
  // The pen advance is summed in whole Pango units and divided only for each glyph drawn, so
  // rounding does not build up along a run.
  int position = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& info = glyphs->glyphs[i];
    if (info.glyph != PANGO_GLYPH_EMPTY && (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0) {
      const cairo_glyph_t glyph{info.glyph, baseX + static_cast<double>(position + info.geometry.x_offset) / PANGO_SCALE,
                                info.geometry.y_offset == 0
                                    ? baseY
                                    : baseY + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE};
      cairo_show_glyphs(self->cr, &glyph, 1);
    }
    // Advances for skipped glyphs too, since an empty or unknown glyph still takes up its width
    // and the ones after it must not shift.
    position += info.geometry.width;
  }
}

// Underlines, strikethroughs and backgrounds still reach the renderer during a layout draw; these
// empty overrides keep them from leaving marks on the colour layer.
static void QvColourNothing(PangoRenderer*, PangoRenderPart, int, int, int, int) {}
static void QvColourNoTrapezoid(PangoRenderer*, PangoRenderPart, double, double, double, double, double, double) {}

static void qv_colour_renderer_init(QvColourRenderer* self) {
  self->cr = nullptr;
  self->x0 = self->y0 = 0;
}

static void qv_colour_renderer_class_init(QvColourRendererClass* klass) {
  PangoRendererClass* renderer = PANGO_RENDERER_CLASS(klass);
  renderer->draw_glyphs = QvColourGlyphs;
  renderer->draw_rectangle = QvColourNothing;
  renderer->draw_trapezoid = QvColourNoTrapezoid;
}

}  // extern "C"

namespace gp::text {

// Walks the runs until the first colour font. The stored answer is not dropped when the layout's
// text or font changes, so ask only once the layout is final.
bool HasColourGlyphs(PangoLayout* layout) {
  // Asked every frame of a cached layout: the answer stays with it (1 no, 2 yes).
  if (gpointer known = g_object_get_qdata(G_OBJECT(layout), ColourQuark())) return GPOINTER_TO_INT(known) == 2;
  bool found = false;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    // Pango gives a null run at the end of each line, so a null here does not mean the layout is
    // finished.
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    found = run && DrawsOwnColours(run->item->analysis.font);
  } while (!found && pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  g_object_set_qdata(G_OBJECT(layout), ColourQuark(), GINT_TO_POINTER(found ? 2 : 1));
  return found;
}

// The origin and box share one coordinate system, and the layer covers exactly the box. On any
// failure the layer is left empty.
GpStatus RenderColourGlyphs(PangoLayout* layout, int64_t originX, int64_t originY, const PixelBox& box,
                            ColourLayer* layer) {
  *layer = ColourLayer{};
  if (box.Empty()) return InvalidParameter;
  const int64_t w = box.x1 - box.x0, h = box.y1 - box.y0;
  // A pixel takes 4 bytes, so this bound keeps a row's byte count within int, and both sizes
  // survive the casts below.
  if (w > INT32_MAX / 4 || h > INT32_MAX) return OutOfMemory;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(w));
  if (stride <= 0) return OutOfMemory;
  try {
    // Zero is fully transparent, the ground the glyphs are drawn over. The surface below borrows
    // this buffer, so it must not be resized or released before the surface is destroyed.
    layer->data.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  layer->x = static_cast<int>(box.x0);
  layer->y = static_cast<int>(box.y0);
  layer->width = static_cast<int>(w);
  layer->height = static_cast<int>(h);
  layer->stride = stride;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(layer->data.data(), CAIRO_FORMAT_ARGB32,
                                                                 layer->width, layer->height, stride);
  cairo_t* cr = cairo_create(surface);
  // cairo_create on a failed surface returns a context that carries the error, so this one check
  // covers both objects.
  cairo_status_t status = cairo_status(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    auto* renderer = static_cast<QvColourRenderer*>(g_object_new(qv_colour_renderer_get_type(), nullptr));
    renderer->cr = cr;
    // Moves the origin into layer coordinates: originX 100 with box.x0 90 gives x0 = 10.
    renderer->x0 = static_cast<double>(originX - box.x0);
    renderer->y0 = static_cast<double>(originY - box.y0);
    pango_renderer_draw_layout(PANGO_RENDERER(renderer), layout, 0, 0);
    g_object_unref(renderer);
    // A cairo context keeps its first error, so one look after the whole layout catches a failure
    // at any glyph.
    status = cairo_status(cr);
  }
  cairo_destroy(cr);
  // Pending drawing must reach the buffer before its bytes are read directly below.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *layer = ColourLayer{};
    return status == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : GenericError;
  }
  // cairo's pixels are premultiplied native-endian words; ours straight B, G, R, A.
  for (int y = 0; y < layer->height; ++y) {
    uint8_t* row = layer->data.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < layer->width; ++x) {
      uint32_t word;
      std::memcpy(&word, row + 4 * x, 4);
      const uint32_t a = word >> 24;
      uint8_t* p = row + 4 * x;
      // No colour can be recovered at zero alpha, and the division below would be by zero.
      if (a == 0) {
        std::memset(p, 0, 4);
        continue;
      }
      // Undoes the premultiplication, rounding to nearest: c = 64 at a = 128 gives (16320 + 64) /
      // 128 = 128. The cap holds a component larger than its alpha to 255.
      auto straight = [a](uint32_t c) { return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
      p[0] = straight(word & 0xFF);
      p[1] = straight((word >> 8) & 0xFF);
      p[2] = straight((word >> 16) & 0xFF);
      p[3] = static_cast<uint8_t>(a);
    }
  }
  return Ok;
}

}  // namespace gp::text
