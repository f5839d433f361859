// quorvane.so: the overlay filter as a frei0r filter, for FFmpeg (-vf frei0r), MLT and
// GStreamer's frei0r bridge. Frames are BGRA8888, the model nearest the filter's BGR: the
// colour bytes go in and out as they are, the alpha byte is the input's.
extern "C" {
#include <frei0r.h>
}
#include <unistd.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/embed.hpp"

namespace {

enum Param { kScript, kSet, kClock, kParams };

struct ParamInfo {
  const char* name;
  const char* explanation;
};
constexpr ParamInfo kParamInfo[kParams] = {
    {"script", "Settings script file, as 'quorvane render -s FILE'"},
    {"set", "Script lines separated by ';' (a ';' inside a quoted string or a block '@N { ... }' belongs to it)"},
    {"clock", "Where the date stamp's clock starts, YYYY-MM-DD HH:MM:SS at time 0; empty: real local time"},
};

// FFmpeg's frei0r filter passes the frame time in milliseconds, the other hosts in seconds
// as frei0r documents.
double TimeScale() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1.0;
  exe[n] = '\0';
  const char* base = std::strrchr(exe, '/');
  base = base ? base + 1 : exe;
  return std::strncmp(base, "ffmpeg", 6) == 0 || std::strncmp(base, "ffplay", 6) == 0 ? 1e-3 : 1.0;
}

// `text` split at each ';' outside double quotes (a \" inside quotes does not end them)
// and outside blocks ("@N { A; B }" stays one line, which the script reader takes whole);
// blank pieces are dropped.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      current += c;
      current += text[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '{') ++depth;
    if (!quoted && c == '}' && depth > 0) --depth;
    if (c == ';' && !quoted && depth == 0) {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(current);
  std::vector<std::string> kept;
  for (std::string& l : lines)
    if (l.find_first_not_of(" \t") != std::string::npos) kept.push_back(std::move(l));
  return kept;
}

struct Instance {
  Instance(unsigned w, unsigned h) : width(w), height(h) {}
  unsigned width, height;
  std::string params[kParams];
  // Rebuilt from the parameters whenever one changes (MLT sets them all before every frame,
  // mostly unchanged); the frame count goes on.
  std::unique_ptr<qv::embed::Overlay> overlay;
  bool dirty = true;
  std::string error;
  bool reported = false;
  int64_t frames = 0;
  double timeScale = TimeScale();
  double lastTime = 0, lastStep = 0;

  // A frame without a time (FFmpeg passes its "no timestamp" value through, scaled) is
  // one step after the last.
  double StreamTime(double hostTime) {
    double t = hostTime * timeScale;
    if (!std::isfinite(t) || t < 0 || t > 1e9) t = frames == 0 ? 0.0 : lastTime + lastStep;
    if (frames > 0) lastStep = t - lastTime;
    lastTime = t;
    return t;
  }

  void Rebuild() {
    dirty = false;
    overlay = std::make_unique<qv::embed::Overlay>();
    error = FitsFfmpeg();
    if (error.empty()) error = overlay->SetClock(params[kClock]);
    if (error.empty())
      error = overlay->Open({}, static_cast<int>(width), static_cast<int>(height), 0, 1);
    if (error.empty() && !params[kScript].empty()) error = overlay->LoadScript(params[kScript]);
    for (const std::string& line : SplitLines(params[kSet]))
      if (error.empty()) error = overlay->Set(line);
    reported = false;
  }

  // FFmpeg's frei0r filter hands over frames of a width that is not a multiple of 32 without
  // their times, and every frame's first row without its stride (rows are padded to 64
  // bytes): such a frame would be composed mistimed, or read and written sheared, so it is
  // refused, with the way round it.
  std::string FitsFfmpeg() const {
    if (timeScale == 1.0 || width % 32 == 0) return {};
    const std::string w = std::to_string(width);
    return "FFmpeg hands frei0r filters frames of a width that is not a multiple of 32 without their times and "
           "with rows padded to 64 bytes, so a width of " + w + " would come out mistimed or sheared; pad the "
           "frames first: -vf \"pad=ceil(iw/32)*32:ih,frei0r=...,crop=" + w + ":ih:0:0\"";
  }

  // frei0r has no way to refuse parameters or a frame: the mistake goes to standard error,
  // and FFmpeg, which would otherwise write a video without the overlays, ends with it.
  void Report() {
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "quorvane (frei0r): %s\n", error.c_str());
    std::fflush(stderr);
    if (timeScale != 1.0) ::_exit(1);
  }
};

}  // namespace

extern "C" {

QV_EMBED_API int f0r_init() { return 1; }
QV_EMBED_API void f0r_deinit() {}

QV_EMBED_API void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "quorvane";
  info->author = "The Quorvane developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_BGRA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 2;
  info->minor_version = 0;
  info->num_params = kParams;
  info->explanation = "Text, images and a date stamp over video, set by Quorvane settings scripts";
}

QV_EMBED_API void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kParams) return;
  info->name = kParamInfo[index].name;
  info->type = F0R_PARAM_STRING;
  info->explanation = kParamInfo[index].explanation;
}

QV_EMBED_API f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
  return new (std::nothrow) Instance(width, height);
}

QV_EMBED_API void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

QV_EMBED_API void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* in = static_cast<Instance*>(instance);
  if (!in || !param || index < 0 || index >= kParams) return;
  const char* value = *static_cast<f0r_param_string*>(param);
  std::string text = value ? value : "";
  if (text != in->params[index]) {
    in->params[index] = std::move(text);
    in->dirty = true;
  }
}

QV_EMBED_API void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* in = static_cast<Instance*>(instance);
  if (!in || !param || index < 0 || index >= kParams) return;
  *static_cast<f0r_param_string*>(param) = const_cast<char*>(in->params[index].c_str());
}

QV_EMBED_API void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  auto* in = static_cast<Instance*>(instance);
  if (!in || !inframe || !outframe) return;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(in->width) * 4;
  if (in->dirty) in->Rebuild();
  if (in->error.empty()) {
    // Composed from the host's frame into the host's output: the library reads the one and
    // writes the other (alpha bytes the input's).
    const int w = static_cast<int>(in->width), h = static_cast<int>(in->height);
    QvFrameView from{const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(inframe)), w, h, stride, 4, 0};
    QvFrameView to{reinterpret_cast<uint8_t*>(outframe), w, h, stride, 4, 0};
    in->error = in->overlay->Process(from, to, in->frames, in->StreamTime(time));
  }
  // A frame the filter did not compose goes through unchanged.
  if (!in->error.empty() && inframe != outframe)
    std::memcpy(outframe, inframe, static_cast<size_t>(stride) * in->height);
  ++in->frames;
  if (!in->error.empty()) in->Report();
}

}  // extern "C"
