#include "host/cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" {
#include <libavutil/rational.h>
}

namespace qv::cli {
namespace {

constexpr int64_t kMaxFrames = int64_t{1} << 40;
constexpr double kMaxFps = 1000.0;

bool ParseWhole(const std::string& s, int64_t* value) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return false;
  *value = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

bool ParseDecimal(const std::string& s, double* value) {
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(*value);
}

}  // namespace

const char kMainHelp[] =
    "usage: quorvane <command> [options]\n"
    "\n"
    "Puts overlays on video through the Quorvane filter.\n"
    "\n"
    "commands:\n"
    "  render [options]      render an input through the filter to an output\n"
    "  register [MODULE]     register the filter module (DllRegisterServer)\n"
    "  unregister [MODULE]   remove the module's registration (DllUnregisterServer)\n"
    "  info [MODULE]         version information and registration state of the module\n"
    "  list                  the filters registered in the filter mapper\n"
    "  --help                this text; 'quorvane render --help' for the render options\n"
    "  --version             the program's version\n";

const char kRenderHelp[] =
    "usage: quorvane render [options]\n"
    "\n"
    "input and output:\n"
    "  -i, --input SRC     testsrc (default: a moving test pattern), an image file, a video\n"
    "                      file, or - for raw BGR24 frames on standard input\n"
    "  -o, --output DST    .mp4/.mov (H.264), .mkv (lossless FFV1), .png/.bmp (the last\n"
    "                      frame; with a %d pattern one file per frame, numbered from 0),\n"
    "                      - (raw BGR24 on standard output) or null (discard)\n"
    "  --size WxH          frame size (testsrc default 1280x720; scales image and video\n"
    "                      input; required for raw input)\n"
    "  --fps N             frame rate: 30, 29.97 or 30000/1001 (default 30; required for\n"
    "                      raw input; a video keeps its own)\n"
    "  --frames N          render at most N frames (default: all; testsrc 300, an image 1)\n"
    "  --start S           start S seconds into the input\n"
    "\n"
    "settings:\n"
    "  -s, --script FILE   a settings script (repeatable)\n"
    "  --set \"LINE\"        one script line (repeatable); scripts and lines apply in the\n"
    "                      order given\n"
    "  --clock \"YYYY-MM-DD HH:MM:SS\"\n"
    "                      the date stamp's clock starts at this local time and advances\n"
    "                      with the stream time (default: the real time)\n"
    "\n"
    "filter:\n"
    "  --top-down          hand the filter top-down frames (negative biHeight)\n"
    "  --module PATH       use this module file instead of the registered class\n"
    "\n"
    "messages:\n"
    "  -q, --quiet         no progress line, no notes\n"
    "  --progress          show the progress line even when standard error is not a terminal\n"
    "\n"
    "script lines: [@N | @Ts] SetterName arg ...   # comment\n"
    "  @N applies just before frame N (from 0), @Ts before the first frame at T seconds or\n"
    "  later; lines without one apply before frame 0. Arguments follow the setter's\n"
    "  parameters: integers (decimal, 0x hex, negative), BYTE 0..255, strings in double\n"
    "  quotes with \\\" \\\\ \\n \\t \\xNN. Example:\n"
    "    SetText 0 \"Hello, world\"\n"
    "    SetTextPosition 0 40 40\n"
    "    SetTextVisible 0 1\n"
    "    @30 SetFrameNegative 1\n"
    "    @2.5s SetDateFormat 7\n"
    "\n"
    "exit status: 0 done, 1 bad input or a refused setting, 2 script or usage mistakes,\n"
    "130 stopped by Ctrl-C (the output written so far is kept and playable)\n";

Status ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  int64_t w = 0, h = 0;
  if (x == std::string::npos || !ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h))
    return Status::Error("--size " + text + ": expected WxH, for example 1280x720");
  if (w < 1 || h < 1 || w > kMaxFrameDimension || h > kMaxFrameDimension)
    return Status::Error("--size " + text + ": width and height must be 1.." + std::to_string(kMaxFrameDimension));
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return Status::Ok();
}

Status ParseFps(const std::string& text, AVRational* fps) {
  auto bad = [&] { return Status::Error("--fps " + text + ": expected a frame rate above 0 and at most 1000"); };
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int64_t num = 0, den = 0;
    if (!ParseWhole(text.substr(0, slash), &num) || !ParseWhole(text.substr(slash + 1), &den) || num <= 0 || den <= 0 ||
        num > std::numeric_limits<int>::max() || den > std::numeric_limits<int>::max() ||
        static_cast<double>(num) / static_cast<double>(den) > kMaxFps)
      return bad();
    *fps = av_make_q(static_cast<int>(num), static_cast<int>(den));
    return Status::Ok();
  }
  double value = 0;
  if (!ParseDecimal(text, &value) || value <= 0 || value > kMaxFps) return bad();
  *fps = av_d2q(value, 1001000);
  return Status::Ok();
}

Status ParseRenderOptions(std::span<const std::string> args, RenderOptions* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      inlineValue = true;
    }
    auto takeValue = [&]() -> Status {
      if (inlineValue) return Status::Ok();
      if (i + 1 >= args.size()) return Status::Error("render: option " + arg + " needs a value", kExitUsage);
      value = args[++i];
      return Status::Ok();
    };
    auto flag = [&]() -> Status {
      if (inlineValue) return Status::Error("render: option " + arg + " takes no value", kExitUsage);
      return Status::Ok();
    };

    if (arg == "-h" || arg == "--help") {
      QV_RETURN_IF_ERROR(flag());
      o->help = true;
    } else if (arg == "-i" || arg == "--input") {
      QV_RETURN_IF_ERROR(takeValue());
      if (value.empty()) return Status::Error("render: --input needs a file name, testsrc or -", kExitUsage);
      o->source.input = value;
    } else if (arg == "-o" || arg == "--output") {
      QV_RETURN_IF_ERROR(takeValue());
      if (value.empty()) return Status::Error("render: --output needs a file name, - or null", kExitUsage);
      o->output = value;
    } else if (arg == "-s" || arg == "--script") {
      QV_RETURN_IF_ERROR(takeValue());
      o->scripts.push_back({true, value});
    } else if (arg == "--set") {
      QV_RETURN_IF_ERROR(takeValue());
      o->scripts.push_back({false, value});
    } else if (arg == "--size") {
      QV_RETURN_IF_ERROR(takeValue());
      int w = 0, h = 0;
      QV_RETURN_IF_ERROR(ParseSize(value, &w, &h));
      o->source.width = w;
      o->source.height = h;
    } else if (arg == "--fps") {
      QV_RETURN_IF_ERROR(takeValue());
      AVRational fps;
      QV_RETURN_IF_ERROR(ParseFps(value, &fps));
      o->source.fps = fps;
    } else if (arg == "--frames") {
      QV_RETURN_IF_ERROR(takeValue());
      int64_t n = 0;
      if (!ParseWhole(value, &n) || n < 1 || n > kMaxFrames)
        return Status::Error("--frames " + value + ": expected a whole number of frames, at least 1");
      o->source.frames = n;
    } else if (arg == "--start") {
      QV_RETURN_IF_ERROR(takeValue());
      double s = 0;
      if (!ParseDecimal(value, &s) || s > 1e9) return Status::Error("--start " + value + ": expected seconds, 0 or more");
      o->source.start = s;
    } else if (arg == "--clock") {
      QV_RETURN_IF_ERROR(takeValue());
      LocalClockTime t;
      QV_RETURN_IF_ERROR(ParseClock(value, &t));
      o->clock = t;
    } else if (arg == "--top-down") {
      QV_RETURN_IF_ERROR(flag());
      o->topDown = true;
    } else if (arg == "--module") {
      QV_RETURN_IF_ERROR(takeValue());
      if (value.empty()) return Status::Error("render: --module needs a file name", kExitUsage);
      o->modulePath = value;
    } else if (arg == "-q" || arg == "--quiet") {
      QV_RETURN_IF_ERROR(flag());
      o->quiet = true;
    } else if (arg == "--progress") {
      QV_RETURN_IF_ERROR(flag());
      o->progress = true;
    } else {
      return Status::Error("render: unknown option '" + args[i] + "' (see 'quorvane render --help')", kExitUsage);
    }
  }
  if (!o->help && o->output.empty())
    return Status::Error("render: no output given: -o FILE, - or null (see 'quorvane render --help')", kExitUsage);
  return Status::Ok();
}

}  // namespace qv::cli
