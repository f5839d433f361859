// quorvaneoverlay: the overlay filter as a GStreamer video filter. BGR frames (GStreamer's
// rows are top-down and padded to 4 bytes, as a top-down 24-bit bitmap's) are composed in
// place, one buffer at a time, through the embedding library.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/embed.hpp"

#ifndef PACKAGE_VERSION
// The build normally passes the version; this fallback keeps GST_PLUGIN_DEFINE at the end
// compiling without it.
#define PACKAGE_VERSION "0"
#endif

GST_DEBUG_CATEGORY_STATIC(quorvane_debug);
// GST_INFO_OBJECT and the other logging macros write to this category, so plugin_init has to set
// it up before an element logs.
#define GST_CAT_DEFAULT quorvane_debug

namespace {

// GObject reserves property id 0, so PROP_0 holds that place and the real ids start at 1.
enum { PROP_0, PROP_SCRIPT, PROP_SET, PROP_MODULE, PROP_CLOCK };

// What the properties hold; under the object lock, since `set` may change while frames flow.
struct Settings {
  std::string script;
  std::string module;
  std::string clock;
  std::vector<std::string> lines;  // every `set` so far, in order
  // Lines from this index on are still pending. Closing the filter sets it back to 0, so the next
  // one gets the whole list again.
  size_t linesGiven = 0;           // how many of them the open filter has
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_QUORVANE_OVERLAY (gst_quorvane_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstQuorvaneOverlay, gst_quorvane_overlay, GST, QUORVANE_OVERLAY, GstVideoFilter)
G_END_DECLS

struct _GstQuorvaneOverlay {
  // Must stay the first member: GObject casts treat a pointer to this struct as a pointer to its
  // parent.
  GstVideoFilter parent;
  // Held by pointer because GObject allocates the instance as raw zeroed memory and runs no C++
  // constructors for its members.
  Settings* settings;                  // guarded by the object lock
  qv::embed::Overlay* overlay;         // streaming thread only; null until caps are set
  int width, height, fpsN, fpsD;
  // Goes up for each buffer that reaches the timing step, timed or not, and stands in as the frame
  // index when the clock or the rate cannot give one.
  gint64 counted;                      // frames without a usable running time
};

// Generates the get_type function and the parent_class pointer that finalize uses, and expects the
// _init and _class_init functions below under exactly these names.
G_DEFINE_TYPE(GstQuorvaneOverlay, gst_quorvane_overlay, GST_TYPE_VIDEO_FILTER)

static void gst_quorvane_overlay_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstQuorvaneOverlay* self = GST_QUORVANE_OVERLAY(object);
  const char* text = g_value_get_string(value);
  GST_OBJECT_LOCK(self);
  Settings& s = *self->settings;
  switch (id) {
    case PROP_SCRIPT: s.script = text ? text : ""; break;
    case PROP_MODULE: s.module = text ? text : ""; break;
    case PROP_CLOCK: s.clock = text ? text : ""; break;
    case PROP_SET:
      // Each assignment adds a line instead of replacing the last one, because the full list is
      // replayed into every newly opened filter. A null value adds nothing.
      if (text) s.lines.emplace_back(text);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_quorvane_overlay_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstQuorvaneOverlay* self = GST_QUORVANE_OVERLAY(object);
  GST_OBJECT_LOCK(self);
  const Settings& s = *self->settings;
  switch (id) {
    case PROP_SCRIPT: g_value_set_string(value, s.script.c_str()); break;
    case PROP_MODULE: g_value_set_string(value, s.module.c_str()); break;
    case PROP_CLOCK: g_value_set_string(value, s.clock.c_str()); break;
    case PROP_SET: g_value_set_string(value, s.lines.empty() ? "" : s.lines.back().c_str()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Deletes the filter and marks all `set` lines as pending again. The deletion is outside the lock
// because the lock guards the settings, not the overlay. Calling it with no filter open is
// harmless.
static void gst_quorvane_overlay_close(GstQuorvaneOverlay* self) {
  delete self->overlay;
  self->overlay = nullptr;
  GST_OBJECT_LOCK(self);
  self->settings->linesGiven = 0;
  GST_OBJECT_UNLOCK(self);
}

// Script and setting mistakes are the user's: a stream error naming FILE:LINE:COLUMN.
#define QV_SETTINGS_ERROR(self, message) \
  GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", (message).c_str()), (nullptr))

// A new filter for the negotiated size, with the script and every `set` line so far: a
// size change starts over from the same settings.
static gboolean gst_quorvane_overlay_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*, GstVideoInfo*) {
  GstQuorvaneOverlay* self = GST_QUORVANE_OVERLAY(filter);
  const int w = GST_VIDEO_INFO_WIDTH(in_info), h = GST_VIDEO_INFO_HEIGHT(in_info);
  const int fpsN = GST_VIDEO_INFO_FPS_N(in_info), fpsD = GST_VIDEO_INFO_FPS_D(in_info);
  // With the same size and rate the open filter and its state stay, so a script, module or clock
  // changed meanwhile is not picked up here.
  if (self->overlay && w == self->width && h == self->height && fpsN == self->fpsN && fpsD == self->fpsD) return TRUE;
  gst_quorvane_overlay_close(self);
  GST_OBJECT_LOCK(self);
  // Works on a copy so that opening the module and reading the script do not hold the object lock
  // and block property calls.
  const Settings s = *self->settings;
  GST_OBJECT_UNLOCK(self);

  // Owned locally until everything has succeeded: an early return frees it and leaves
  // self->overlay null, which transform_frame_ip answers with not-negotiated.
  auto overlay = std::make_unique<qv::embed::Overlay>();
  // An empty string means success throughout. The clock is set before the filter opens, and a
  // clock error skips the opening.
  std::string error = overlay->SetClock(s.clock);
  if (error.empty()) error = overlay->Open(s.module, w, h, fpsN, fpsD);
  if (!error.empty()) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  if (!s.script.empty()) error = overlay->LoadScript(s.script);
  if (!error.empty()) {
    QV_SETTINGS_ERROR(self, error);
    return FALSE;
  }
  GST_INFO_OBJECT(self, "filter from %s, %dx%d", overlay->FilterSource().c_str(), w, h);
  // The `set` lines are not sent here. Closing set linesGiven to 0, so the first buffer sends them
  // all, after the script.
  self->overlay = overlay.release();
  self->width = w;
  self->height = h;
  self->fpsN = fpsN;
  self->fpsD = fpsD;
  return TRUE;
}

static GstFlowReturn gst_quorvane_overlay_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstQuorvaneOverlay* self = GST_QUORVANE_OVERLAY(filter);
  if (!self->overlay) return GST_FLOW_NOT_NEGOTIATED;

  // `set` lines given since the last buffer reach the filter before this one.
  std::vector<std::string> fresh;
  GST_OBJECT_LOCK(self);
  Settings& s = *self->settings;
  // With 5 lines and linesGiven at 3, this copies the lines at indexes 3 and 4, and linesGiven
  // becomes 5. Copying lets Set run without the lock while another thread appends; what it adds
  // waits for the next buffer.
  fresh.assign(s.lines.begin() + static_cast<ptrdiff_t>(s.linesGiven), s.lines.end());
  s.linesGiven = s.lines.size();
  GST_OBJECT_UNLOCK(self);
  for (const std::string& line : fresh) {
    // A refused line ends the batch: the lines after it are not sent, although linesGiven already
    // counts them as given.
    std::string error = self->overlay->Set(line);
    if (!error.empty()) {
      QV_SETTINGS_ERROR(self, error);
      return GST_FLOW_ERROR;
    }
  }

  // The frame's place in the stream from its running time, so @N and @Ts land on the
  // buffer they name after seeks and with a segment that starts late.
  GstBaseTransform* trans = GST_BASE_TRANSFORM(filter);
  const GstClockTime pts = GST_BUFFER_PTS(frame->buffer);
  // A timestamp outside the segment also gives GST_CLOCK_TIME_NONE, so it is handled like a
  // missing one.
  const GstClockTime running =
      GST_CLOCK_TIME_IS_VALID(pts) ? gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts)
                                   : GST_CLOCK_TIME_NONE;
  gint64 index;
  double time;
  // Without a running time the position comes from the count: at 25/1 the buffer with count 50
  // gets 2.0 seconds. With no fixed rate the time stays 0.
  if (!GST_CLOCK_TIME_IS_VALID(running)) {
    index = self->counted;
    time = self->fpsN > 0 && self->fpsD > 0 ? static_cast<double>(index) * (static_cast<double>(self->fpsD) / self->fpsN)
                                           : 0.0;
  } else if (self->fpsN > 0 && self->fpsD > 0) {
    // Rounds to the nearest frame, since timestamps are whole nanoseconds. At 30000/1001 a running
    // time of 33366667 ns is 1.00000001 frames and gives index 1.
    index = static_cast<gint64>(gst_util_uint64_scale_round(running, self->fpsN, GST_SECOND * self->fpsD));
    // A buffer exactly on frame `index` gets the time the command gives that frame.
    const GstClockTime onFrame = gst_util_uint64_scale_round(index, GST_SECOND * self->fpsD, self->fpsN);
    // Frame 1 at 30000/1001 maps back to 33366667 ns, so it gets exactly 1001/30000 seconds, free
    // of nanosecond rounding. At 25/1 a buffer at 50 ms has index 1, whose time is 40 ms, so it
    // keeps its own 0.05 seconds.
    time = onFrame == running ? static_cast<double>(index) * (static_cast<double>(self->fpsD) / self->fpsN)
                              : static_cast<double>(running) / GST_SECOND;
  } else {
    // With a variable rate (0/1) the time is still real, but only counting can number the frames.
    index = self->counted;
    time = static_cast<double>(running) / GST_SECOND;
  }
  ++self->counted;

  QvFrameView view{};
  // BGR is a packed format, so plane 0 holds the whole picture.
  view.data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
  view.width = GST_VIDEO_FRAME_WIDTH(frame);
  view.height = GST_VIDEO_FRAME_HEIGHT(frame);
  view.stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
  view.bytes_per_pixel = 3;
  // The same view is source and destination, which makes the composition in place.
  std::string error = self->overlay->Process(view, view, index, time);
  if (!error.empty()) {
    QV_SETTINGS_ERROR(self, error);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

// The settings survive a stop; the next stream opens a new filter from them in set_info.
static gboolean gst_quorvane_overlay_stop(GstBaseTransform* trans) {
  gst_quorvane_overlay_close(GST_QUORVANE_OVERLAY(trans));
  return TRUE;
}

static gboolean gst_quorvane_overlay_start(GstBaseTransform* trans) {
  // The count restarts with the stream, not with a caps change, so numbering runs on across a size
  // change.
  GST_QUORVANE_OVERLAY(trans)->counted = 0;
  return TRUE;
}

// The parent's finalize comes last because it tears down the base object that this one is built
// on.
static void gst_quorvane_overlay_finalize(GObject* object) {
  GstQuorvaneOverlay* self = GST_QUORVANE_OVERLAY(object);
  delete self->overlay;
  delete self->settings;
  G_OBJECT_CLASS(gst_quorvane_overlay_parent_class)->finalize(object);
}

static void gst_quorvane_overlay_class_init(GstQuorvaneOverlayClass* klass) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* video = GST_VIDEO_FILTER_CLASS(klass);

  gobject->set_property = gst_quorvane_overlay_set_property;
  gobject->get_property = gst_quorvane_overlay_get_property;
  gobject->finalize = gst_quorvane_overlay_finalize;

  // G_PARAM_STATIC_STRINGS makes GLib keep the pointers to names and descriptions instead of
  // copying them, so they have to be literals. The GST_PARAM_MUTABLE flags added below inform
  // applications; the setter itself does not check the element's state.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      gobject, PROP_SCRIPT,
      g_param_spec_string("script", "Script",
                          "Settings script file: one setter call a line, as 'quorvane render -s FILE' reads it "
                          "(read when the stream starts)",
                          "", static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
  g_object_class_install_property(
      gobject, PROP_SET,
      g_param_spec_string("set", "Set",
                          "One script line, as 'quorvane render --set LINE'; may be set while PLAYING and "
                          "reaches the filter before the next buffer (reads back the last line given)",
                          "", static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      gobject, PROP_MODULE,
      g_param_spec_string("module", "Module",
                          "Filter module file (Quorvane.ax); empty: the registered class, else the installed module",
                          "", static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
  g_object_class_install_property(
      gobject, PROP_CLOCK,
      g_param_spec_string("clock", "Clock",
                          "Where the date stamp's clock starts, \"YYYY-MM-DD HH:MM:SS\" at running time 0, "
                          "as 'quorvane render --clock'; empty: real local time",
                          "", static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));

  gst_element_class_set_static_metadata(element, "Quorvane overlay", "Filter/Effect/Video",
                                        "Draws text, images and a date stamp over video, set by Quorvane "
                                        "settings scripts",
                                        "The Quorvane developers");
  GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR"));
  // GstBaseTransform looks the templates up by the names "sink" and "src". Both take their own
  // reference to the caps, so the local one is released afterwards.
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  trans->start = gst_quorvane_overlay_start;
  trans->stop = gst_quorvane_overlay_stop;
  video->set_info = gst_quorvane_overlay_set_info;
  // Setting just the in-place method makes the base class hand over one writable mapped frame
  // instead of an input and output pair.
  video->transform_frame_ip = gst_quorvane_overlay_transform_frame_ip;
}

static void gst_quorvane_overlay_init(GstQuorvaneOverlay* self) {
  // Instance init runs before any property is set, so the accessors can rely on settings being
  // there.
  self->settings = new Settings;
  self->overlay = nullptr;
  self->width = self->height = self->fpsN = self->fpsD = 0;
  self->counted = 0;
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(quorvane_debug, "quorvaneoverlay", 0, "Quorvane overlay");
  // Rank NONE keeps automatic element selection from picking the filter; a pipeline has to name
  // it.
  return gst_element_register(plugin, "quorvaneoverlay", GST_RANK_NONE, GST_TYPE_QUORVANE_OVERLAY);
}

// GST_PLUGIN_DEFINE reads PACKAGE as the plugin's source package, so it must be defined first.
#define PACKAGE "quorvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvane, "Quorvane video overlays", plugin_init,
                  PACKAGE_VERSION, "Proprietary", "quorvane", "Unknown package origin")
