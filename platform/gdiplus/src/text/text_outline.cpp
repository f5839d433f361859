// Glyph outlines of a layout, one group per glyph or decoration, and their
// rasterisation into coverage masks.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "text_internal.h"

namespace gp::text {
namespace {

// Collects what Pango's renderer walks: every glyph and every decoration
// rectangle becomes a group of its own.
struct OutlineSink {
  cairo_t* cr = nullptr;  // on an unbounded recording surface: cairo culls nothing
  Outline* out = nullptr;
  bool failed = false;

  void Take() {
    cairo_path_t* path = cairo_copy_path(cr);
    if (!path || path->status != CAIRO_STATUS_SUCCESS) {
      failed = true;
    } else if (path->num_data > 0) {
      try {
        out->groups.push_back(out->data.size());
        out->data.insert(out->data.end(), path->data, path->data + path->num_data);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    if (path) cairo_path_destroy(path);
    cairo_new_path(cr);
  }
};

}  // namespace
}  // namespace gp::text

extern "C" {

typedef struct QvOutlineRenderer {
  PangoRenderer parent;
  gp::text::OutlineSink* sink;
} QvOutlineRenderer;

typedef struct QvOutlineRendererClass {
  PangoRendererClass parent_class;
} QvOutlineRendererClass;

static GType qv_outline_renderer_get_type(void);
G_DEFINE_TYPE(QvOutlineRenderer, qv_outline_renderer, PANGO_TYPE_RENDERER)

static gp::text::OutlineSink* SinkOf(PangoRenderer* renderer) {
  return reinterpret_cast<QvOutlineRenderer*>(renderer)->sink;
}

// Glyph origins land on whole pixels, exactly where glyph images are placed.
static double Snap(double v) { return std::floor(v + 0.5); }

static void QvDrawGlyphs(PangoRenderer* renderer, PangoFont* font, PangoGlyphString* glyphs, int x, int y) {
  gp::text::OutlineSink* sink = SinkOf(renderer);
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!scaled) return;
  cairo_set_scaled_font(sink->cr, scaled);
  int advance = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& info = glyphs->glyphs[i];
    const double gx = static_cast<double>(x + advance + info.geometry.x_offset) / PANGO_SCALE;
    const double gy = static_cast<double>(y + info.geometry.y_offset) / PANGO_SCALE;
    advance += info.geometry.width;
    if (info.glyph == PANGO_GLYPH_EMPTY) continue;
    if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
      // No font has it: the frame of a box, as glyph images show one.
      PangoRectangle logical{};
      pango_font_get_glyph_extents(font, info.glyph, nullptr, &logical);
      const double w = static_cast<double>(info.geometry.width) / PANGO_SCALE;
      const double top = gy + static_cast<double>(logical.y) / PANGO_SCALE;
      const double h = static_cast<double>(logical.height) / PANGO_SCALE;
      if (w > 2 && h > 2) {
        cairo_rectangle(sink->cr, gx + 0.5, top, w - 1, h);
        cairo_rectangle(sink->cr, gx + 1.5, top + 1, w - 3, h - 2);
        sink->Take();
      }
      continue;
    }
    cairo_glyph_t glyph{info.glyph, Snap(gx), Snap(gy)};
    cairo_glyph_path(sink->cr, &glyph, 1);
    sink->Take();
  }
}

static void QvDrawRectangle(PangoRenderer* renderer, PangoRenderPart, int x, int y, int width, int height) {
  gp::text::OutlineSink* sink = SinkOf(renderer);
  cairo_rectangle(sink->cr, static_cast<double>(x) / PANGO_SCALE, static_cast<double>(y) / PANGO_SCALE,
                  static_cast<double>(width) / PANGO_SCALE, static_cast<double>(height) / PANGO_SCALE);
  sink->Take();
}

static void QvDrawTrapezoid(PangoRenderer* renderer, PangoRenderPart, double y1, double x11, double x21, double y2,
                            double x12, double x22) {
  gp::text::OutlineSink* sink = SinkOf(renderer);
  cairo_move_to(sink->cr, x11, y1);
  cairo_line_to(sink->cr, x21, y1);
  cairo_line_to(sink->cr, x22, y2);
  cairo_line_to(sink->cr, x12, y2);
  cairo_close_path(sink->cr);
  sink->Take();
}

static void qv_outline_renderer_init(QvOutlineRenderer* self) { self->sink = nullptr; }

static void qv_outline_renderer_class_init(QvOutlineRendererClass* klass) {
  PangoRendererClass* renderer = PANGO_RENDERER_CLASS(klass);
  renderer->draw_glyphs = QvDrawGlyphs;
  renderer->draw_rectangle = QvDrawRectangle;
  renderer->draw_trapezoid = QvDrawTrapezoid;
}

}  // extern "C"

namespace gp::text {

GpStatus LayoutOutline(PangoLayout* layout, Outline* out) {
  *out = Outline{};
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  OutlineSink sink{cr, out, cairo_status(cr) != CAIRO_STATUS_SUCCESS};
  if (!sink.failed) {
    auto* renderer = static_cast<QvOutlineRenderer*>(g_object_new(qv_outline_renderer_get_type(), nullptr));
    renderer->sink = &sink;
    pango_renderer_draw_layout(PANGO_RENDERER(renderer), layout, 0, 0);
    g_object_unref(renderer);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (sink.failed) {
    *out = Outline{};
    return OutOfMemory;
  }
  return Ok;
}

Bounds Outline::Extents() const {
  Bounds b;
  for (size_t i = 0; i < data.size() && data[i].header.length > 0; i += data[i].header.length)
    for (int p = 1; p < data[i].header.length && i + p < data.size(); ++p)
      b.Add(data[i + p].point.x, data[i + p].point.y);
  return b;
}

namespace {

// Appends the groups that reach the canvas (grown by margin) to cr's path,
// moved by (dx, dy). A group outside changes no winding number inside, and
// cairo's fixed point cannot hold far-away coordinates.
void AppendGroup(cairo_t* cr, const std::vector<cairo_path_data_t>& data, size_t begin, size_t end, double dx,
                 double dy, double canvasW, double canvasH, double margin, std::vector<cairo_path_data_t>* scratch) {
  Bounds b;
  for (size_t i = begin; i < end && data[i].header.length > 0; i += data[i].header.length)
    for (int p = 1; p < data[i].header.length && i + p < end; ++p)
      b.Add(data[i + p].point.x + dx, data[i + p].point.y + dy);
  if (b.Empty() || b.x1 < -margin || b.y1 < -margin || b.x0 > canvasW + margin || b.y0 > canvasH + margin) return;
  scratch->assign(data.begin() + static_cast<ptrdiff_t>(begin), data.begin() + static_cast<ptrdiff_t>(end));
  for (size_t i = 0; i < scratch->size() && (*scratch)[i].header.length > 0; i += (*scratch)[i].header.length)
    for (int p = 1; p < (*scratch)[i].header.length && i + p < scratch->size(); ++p) {
      (*scratch)[i + p].point.x += dx;
      (*scratch)[i + p].point.y += dy;
    }
  cairo_path_t path{CAIRO_STATUS_SUCCESS, scratch->data(), static_cast<int>(scratch->size())};
  cairo_append_path(cr, &path);
}

}  // namespace

GpStatus RenderOutline(const Outline& outline, const std::vector<GpPath::Part>& parts, double dx, double dy,
                       const PixelBox& box, const OutlinePaint& paint, MaskA8* mask) {
  MaskCanvas canvas;
  if (GpStatus s = canvas.Open(box, mask); s != Ok) return s;
  cairo_t* cr = canvas.cr;
  const double ox = dx - static_cast<double>(box.x0), oy = dy - static_cast<double>(box.y0);
  const double w = static_cast<double>(box.x1 - box.x0), h = static_cast<double>(box.y1 - box.y0);
  // Miter joins reach at most miter limit (10) x half the width past a corner.
  const double margin = paint.stroke ? 5.0 * paint.width + 2.0 : 1.0;
  std::vector<cairo_path_data_t> scratch;
  const size_t groups = outline.groups.size();
  auto groupEnd = [&](size_t g) { return g + 1 < groups ? outline.groups[g + 1] : outline.data.size(); };
  cairo_set_fill_rule(cr, paint.rule);
  cairo_set_line_width(cr, paint.width);

  const size_t partCount = parts.empty() ? 1 : parts.size();
  for (size_t p = 0; p < partCount; ++p) {
    const size_t first = parts.empty() ? 0 : parts[p].firstGroup;
    const size_t last = parts.empty() || p + 1 == parts.size() ? groups : parts[p + 1].firstGroup;
    const bool clipped = !parts.empty() && !parts[p].clip.Unbounded();
    if (clipped) {
      // The canvas's own edges stand in for unbounded or far-away ones.
      const ClipRect& c = parts[p].clip;
      const double x0 = std::clamp(c.x0 + ox, -1.0, w + 1);
      const double y0 = std::clamp(c.y0 + oy, -1.0, h + 1);
      const double x1 = std::clamp(c.x1 + ox, -1.0, w + 1);
      const double y1 = std::clamp(c.y1 + oy, -1.0, h + 1);
      if (!(x0 < x1 && y0 < y1)) continue;
      cairo_save(cr);
      cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
      cairo_clip(cr);
    }
    if (paint.stroke) {
      // One stroke of the part: the pen's area is the union of its segments.
      for (size_t g = first; g < last; ++g)
        AppendGroup(cr, outline.data, outline.groups[g], groupEnd(g), ox, oy, w, h, margin, &scratch);
      cairo_stroke(cr);
    } else {
      // Each glyph and decoration is filled on its own and laid over the others,
      // as glyph images are, so overlaps never cancel out under the even-odd rule.
      for (size_t g = first; g < last; ++g) {
        AppendGroup(cr, outline.data, outline.groups[g], groupEnd(g), ox, oy, w, h, margin, &scratch);
        cairo_fill(cr);
      }
    }
    if (clipped) cairo_restore(cr);
  }
  GpStatus s = canvas.Finish();
  if (s != Ok) *mask = MaskA8{};
  return s;
}

}  // namespace gp::text
