/*
 * Turns the arguments of the render command into a RenderOptions, using a table that pairs option
 * names with a function storing the option's effect. The parse loop splits off an inline value,
 * looks the name up, fetches a separate value if one is due and calls the row's function. The
 * first error ends the parse and travels up as a Status with its text and exit code. Checks that
 * involve two options wait until the loop is done. Unknown names are matched against FFmpeg's
 * spellings and then against the table, to suggest a replacement.
 */
#include "host/cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "host/embed/setters.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace qv::cli {
namespace {

// The largest accepted --frames value, 1099511627776. A larger count gets the same message as a
// malformed one.
constexpr int64_t kMaxFrames = int64_t{1} << 40;
// Inclusive limit for both the fraction and the decimal form. The error text in ParseFps spells
// out 1000 by hand, so the two have to change together.
constexpr double kMaxFps = 1000.0;

// Accepts digits only, so a sign, a space, an exponent or an empty string fails and the result is
// never negative. On failure *value is left as it was.
bool ParseWhole(const std::string& s, int64_t* value) {
  // Eighteen digits reach at most 999999999999999999, which fits int64_t, so strtoll cannot
  // overflow and needs no errno check. Leading zeros count towards the eighteen.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return false;
  *value = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// Reads an unsigned decimal number. *value may already be overwritten when this returns false, so
// callers pass a local and copy it only on success.
bool ParseDecimal(const std::string& s, double* value) {
  // strtod by itself would also take signs, exponents, hex, "inf" and "nan"; the character list
  // keeps them out.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value has to be
  // wiped first.
  errno = 0;
  *value = std::strtod(s.c_str(), &end);
  // The end check catches what the character list lets through: for "1.2.3" strtod stops at the
  // second dot, and for "." it converts nothing, so *end is a dot in both cases.
  return errno == 0 && end && *end == '\0' && std::isfinite(*value);
}

}  // namespace

// The extern declarations in options.h give this array and kRenderHelp external linkage; a const
// array at namespace scope would otherwise be private to its source file.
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
    "  setters [NAME]        the settings script's setters: arguments, types, ranges\n"
    "  farm render [options] one render cut into ranges on a Dask cluster ('quorvane farm --help')\n"
    "  --help                this text; 'quorvane render --help' for the render options\n"
    "  --version             the program's version\n";

// OptionRow has no field for help text, so a new option or a changed default has to be written
// here by hand as well. The text contains %04d and %d and must be printed as data, not used as a
// printf format.
const char kRenderHelp[] =
    "usage: quorvane render [options]\n"
    "\n"
    "input and output:\n"
    "  -i, --input SRC     testsrc (default: a moving test pattern), an image file, a video\n"
    "                      file, numbered pictures (img_%04d.png, when no file has that\n"
    "                      very name), or - for raw BGR24 frames on standard input\n"
    "  -o, --output DST    .mp4/.mov (H.264), .mkv (lossless FFV1), .png/.bmp (the last\n"
    "                      frame; with a %d pattern one file per frame, numbered from 0),\n"
    "                      - (raw BGR24 on standard output), null (discard), or a URL\n"
    "                      (udp://, rtp://, srt://, rtmp://, http://; H.264 by default)\n"
    "  --size WxH          frame size (testsrc default 1280x720; scales image and video\n"
    "                      input; required for raw input)\n"
    "  --fps N             frame rate: 30, 29.97 or 30000/1001 (default 30, numbered\n"
    "                      pictures 25 as in FFmpeg; required for raw input; a video\n"
    "                      keeps its own)\n"
    "  --frames N          render at most N frames (default: all; testsrc 300, an image 1)\n"
    "  --start S           start S seconds into the input\n"
    "  -an, --no-audio     leave the input's audio out of the output\n"
    "  -f FORMAT           before -i: the input's format or capture device (v4l2); after\n"
    "                      it: the output's container, for a URL (udp://, rtp://, srt://,\n"
    "                      rtmp://, http://) without an extension (-f mpegts, -f flv)\n"
    "  -re, --realtime     read a file input at its frame rate (to feed a live output)\n"
    "  --no-autorotate     keep the coded picture of a video whose display matrix turns or\n"
    "                      flips it (default: upright, as players show it)\n"
    "  -y, --overwrite     replace an existing output (default: refuse, as with -n)\n"
    "  -n, --no-overwrite  never replace an existing output (the default)\n"
    "\n"
    "encoding (.mp4, .mov, .mkv):\n"
    "  --codec NAME        h264, hevc, vp9 or ffv1 (default: h264 for .mp4/.mov, lossless\n"
    "                      ffv1 for .mkv)\n"
    "  --crf N             quality of the lossy codecs, lower is better (default: h264 18,\n"
    "                      hevc 20, vp9 31)\n"
    "  --preset NAME       h264 and hevc speed preset (default medium)\n"
    "  --pix-fmt FMT       yuv420p (default) or yuv444p, for the lossy codecs\n"
    "\n"
    "settings:\n"
    "  -s, --script FILE   a settings script (repeatable)\n"
    "  --set \"LINE\"        one script line (repeatable); scripts and lines apply in the\n"
    "                      order given\n"
    "  --clock \"YYYY-MM-DD HH:MM:SS\"\n"
    "                      the date stamp's clock starts at this local time and advances\n"
    "                      with the stream time (default: the real time)\n"
    "  --strict            a missing image, texture or text file is an error, not a note\n"
    "  --control PATH      take script lines and blocks on a Unix socket at PATH (owner\n"
    "                      only) while rendering; each is answered \"ok FRAME\" or with\n"
    "                      its LINE:COLUMN error\n"
    "\n"
    "filter:\n"
    "  --bottom-up         hand the filter bottom-up frames (positive biHeight); the\n"
    "                      output is the same\n"
    "  --top-down          hand the filter top-down frames (negative biHeight; the default)\n"
    "  --module PATH       use this module file instead of the registered class\n"
    "\n"
    "messages:\n"
    "  -q, --quiet         no progress line, no notes\n"
    "  --progress          show the progress line even when standard error is not a terminal\n"
    "  --progress-fd N     key=value progress blocks (frame=, fps=, out_time_us=, speed=,\n"
    "                      progress=continue|end) on file descriptor N, twice a second\n"
    "\n"
    "script lines: [@N | @Ts] SetterName arg ...   # comment\n"
    "              [@N | @Ts] { SetterName arg ...; SetterName arg ... }\n"
    "  @N applies just before frame N (from 0), @Ts before the first frame at T seconds or\n"
    "  later; lines without one apply before frame 0. A block's lines, on one line or\n"
    "  several, land together on one frame. Arguments follow the setter's\n"
    "  parameters: integers (decimal, 0x hex, negative), BYTE 0..255, strings in double\n"
    "  quotes with \\\" \\\\ \\n \\t \\xNN. Example:\n"
    "    SetText 0 \"Hello, world\"\n"
    "    SetTextPosition 0 40 40\n"
    "    SetTextVisible 0 1\n"
    "    @30 SetFrameNegative 1\n"
    "    @2.5s SetDateFormat 7\n"
    "\n"
    "exit status:\n"
    "  0    done\n"
    "  1    failure: bad input, an output that exists (without -y) or is the input, a\n"
    "       refused setting, no filter module while settings are given\n"
    "  2    usage or script mistakes (nothing is rendered or written)\n"
    "  130  interrupted (Ctrl-C, SIGTERM or SIGHUP): the output written so far is kept\n"
    "       and playable\n";

// Splits at the first x or X and writes *width and *height only when both sides pass. Malformed
// text and out-of-range numbers get different messages: "640" fails the first check, "0x10" parses
// as 0 by 10 and fails the second.
Status ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  int64_t w = 0, h = 0;
  // The npos test has to come first, because npos + 1 wraps to 0 and the second substr would then
  // return the whole text. A missing side, as in "640x", becomes an empty string, which ParseWhole
  // refuses.
  if (x == std::string::npos || !ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h))
    return Status::Error("--size " + text + ": expected WxH, for example 1280x720");
  // This runs on the 64-bit values, before the casts below, so nothing is cut off when they become
  // int.
  if (w < 1 || h < 1 || w > kMaxFrameDimension || h > kMaxFrameDimension)
    return Status::Error("--size " + text + ": width and height must be 1.." + std::to_string(kMaxFrameDimension));
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return Status::Ok();
}

// Text with a slash is kept as the exact fraction given; anything else is read as a decimal and
// turned into a nearby fraction. *fps is written only on success.
Status ParseFps(const std::string& text, AVRational* fps) {
  // One message serves the malformed, zero, negative and too large cases, so both branches share
  // it.
  auto bad = [&] { return Status::Error("--fps " + text + ": expected a frame rate above 0 and at most 1000"); };
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int64_t num = 0, den = 0;
    // The order matters: both parts must have parsed and den must be above 0 before the division,
    // and both must fit int because AVRational stores ints. 30000/1001 gives about 29.97 and
    // passes; 30/0 stops at the den test.
    if (!ParseWhole(text.substr(0, slash), &num) || !ParseWhole(text.substr(slash + 1), &den) || num <= 0 || den <= 0 ||
        num > std::numeric_limits<int>::max() || den > std::numeric_limits<int>::max() ||
        static_cast<double>(num) / static_cast<double>(den) > kMaxFps)
      return bad();
    *fps = av_make_q(static_cast<int>(num), static_cast<int>(den));
    return Status::Ok();
  }
  double value = 0;
  // Zero passes ParseDecimal, since it is a valid --start, so a rate has to exclude it here. The
  // second argument of av_d2q below bounds the numerator and denominator of the fraction it finds:
  // 29.97 becomes 2997/100, not 30000/1001.
  if (!ParseDecimal(text, &value) || value <= 0 || value > kMaxFps) return bad();
  *fps = av_d2q(value, 1001000);
  return Status::Ok();
}

namespace {

using ApplyOption = Status (*)(const std::string& value, RenderOptions* o);

// One row per option: the names it answers to, whether it takes a value, and what it does
// with it. The parser, the did-you-mean and the tests all read this table.
struct OptionRow {
  // Compared with its dash included. Names such as "-an" and "-re" count as short ones here, since
  // they have a single dash.
  const char* shortName;  // "-i", or nullptr
  // Set in every row; FindOption and NearestOption use it without a null check.
  const char* longName;   // "--input"
  // When false, apply is called with an empty string and ignores it, and "--name=value" is
  // refused.
  bool takesValue;
  // A plain function pointer, which works because the lambdas in the table capture nothing. It
  // reports a bad value through its Status, and the parser passes that on unchanged.
  ApplyOption apply;
};

// True for digits, one x or X, and digits again. In "1280x720" the first non-digit is the x at
// index 4 and none follows it; "1280x720.qvs" has a later dot and stays a script name. The range
// is not checked.
bool LooksLikeSize(const std::string& s) {
  size_t x = s.find_first_of("xX");
  return x != std::string::npos && x > 0 && x + 1 < s.size() &&
         s.find_first_not_of("0123456789") == x && s.find_first_not_of("0123456789", x + 1) == std::string::npos;
}

// A row added here is parsed and offered as a suggestion with no further change. Most functions
// overwrite their field, so the last use of a repeated option wins, while --script and --set
// append. Errors made without an exit code end as kExitFailure; those about usage name kExitUsage.
const OptionRow kOptionTable[] = {
    {"-h", "--help", false, [](const std::string&, RenderOptions* o) { o->help = true; return Status::Ok(); }},
    {"-i", "--input", true,
     [](const std::string& v, RenderOptions* o) {
       if (v.empty()) return Status::Error("render: --input needs a file name, testsrc or -", kExitUsage);
       o->source.input = v;
       // Remembered for -f, whose meaning depends on whether an input was named before it.
       o->inputGiven = true;
       return Status::Ok();
     }},
    {"-o", "--output", true,
     [](const std::string& v, RenderOptions* o) {
       if (v.empty()) return Status::Error("render: --output needs a file name, - or null", kExitUsage);
       o->output = v;
       return Status::Ok();
     }},
    {"-y", "--overwrite", false, [](const std::string&, RenderOptions* o) { o->overwrite = true; return Status::Ok(); }},
    {"-n", "--no-overwrite", false,
     [](const std::string&, RenderOptions* o) { o->neverOverwrite = true; return Status::Ok(); }},
    {"-s", "--script", true,
     [](const std::string& v, RenderOptions* o) {
       // FFmpeg's -s is the frame size; here it is a script, and "1280x720" is never one.
       if (LooksLikeSize(v))
         return Status::Error("render: -s " + v + " is a frame size, but -s reads a script (did you mean --size " + v +
                                  "?)",
                              kExitUsage);
       // The flag marks a file name, and --set pushes false for a literal line. Both go into one
       // vector, which is what keeps files and lines in command-line order.
       o->scripts.push_back({true, v});
       return Status::Ok();
     }},
    {nullptr, "--set", true,
     [](const std::string& v, RenderOptions* o) {
       o->scripts.push_back({false, v});
       return Status::Ok();
     }},
    {nullptr, "--strict", false, [](const std::string&, RenderOptions* o) { o->strict = true; return Status::Ok(); }},
    {nullptr, "--size", true,
     [](const std::string& v, RenderOptions* o) {
       int w = 0, h = 0;
       // Parsing into locals means that a refused size leaves the source's optional width and
       // height unset, or at their earlier values.
       QV_RETURN_IF_ERROR(ParseSize(v, &w, &h));
       o->source.width = w;
       o->source.height = h;
       return Status::Ok();
     }},
    {nullptr, "--fps", true,
     [](const std::string& v, RenderOptions* o) {
       AVRational fps;
       QV_RETURN_IF_ERROR(ParseFps(v, &fps));
       o->source.fps = fps;
       return Status::Ok();
     }},
    {nullptr, "--frames", true,
     [](const std::string& v, RenderOptions* o) {
       int64_t n = 0;
       // The n < 1 test is for zero alone, as ParseWhole yields no negative number.
       if (!ParseWhole(v, &n) || n < 1 || n > kMaxFrames)
         return Status::Error("--frames " + v + ": expected a whole number of frames, at least 1");
       o->source.frames = n;
       return Status::Ok();
     }},
    {nullptr, "--start", true,
     [](const std::string& v, RenderOptions* o) {
       double s = 0;
       // Zero is accepted and means the beginning. A minus sign already fails in ParseDecimal, so
       // only the upper bound is tested here.
       if (!ParseDecimal(v, &s) || s > 1e9) return Status::Error("--start " + v + ": expected seconds, 0 or more");
       o->source.start = s;
       return Status::Ok();
     }},
    {nullptr, "--codec", true,
     [](const std::string& v, RenderOptions* o) {
       if (!VideoCodecFor(v, &o->encoder.codec))
         return Status::Error("--codec " + v + ": expected h264, hevc, vp9 or ffv1", kExitUsage);
       return Status::Ok();
     }},
    {nullptr, "--crf", true,
     [](const std::string& v, RenderOptions* o) {
       int64_t n = 0;
       // ParseWhole rules out negatives, so 63 is the only bound to test. The check does not
       // depend on the codec, which may be named later on the command line.
       if (!ParseWhole(v, &n) || n > 63) return Status::Error("--crf " + v + ": expected a whole number 0..63");
       o->encoder.crf = static_cast<int>(n);
       return Status::Ok();
     }},
    {nullptr, "--preset", true,
     [](const std::string& v, RenderOptions* o) {
       // Only the spelling is checked, lower-case letters and nothing else; whether an encoder
       // knows the preset is not decided here.
       if (v.empty() || v.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
         return Status::Error("--preset " + v + ": expected a preset name such as medium or slow");
       o->encoder.preset = v;
       return Status::Ok();
     }},
    {nullptr, "--pix-fmt", true,
     [](const std::string& v, RenderOptions* o) {
       if (v != "yuv420p" && v != "yuv444p") return Status::Error("--pix-fmt " + v + ": expected yuv420p or yuv444p");
       o->encoder.pixelFormat = v;
       return Status::Ok();
     }},
    {nullptr, "--clock", true,
     [](const std::string& v, RenderOptions* o) {
       LocalClockTime t;
       QV_RETURN_IF_ERROR(ParseClock(v, &t));
       o->clock = t;
       return Status::Ok();
     }},
    // As in FFmpeg: -f before -i names the input's format (a device such as v4l2), after
    // it the output's container (mpegts, flv: for a URL without an extension).
    {"-f", "--format", true,
     [](const std::string& v, RenderOptions* o) {
       // Digits, underscores and commas are allowed because FFmpeg format names use them, as in
       // "v4l2" or "mov,mp4". With no -i before it the value goes to source.format, even when -o
       // has already been given.
       if (v.empty() || v.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_,") != std::string::npos)
         return Status::Error("-f " + v + ": expected a format name such as mpegts, flv or v4l2", kExitUsage);
       (o->inputGiven ? o->encoder.container : o->source.format) = v;
       return Status::Ok();
     }},
    {"-re", "--realtime", false, [](const std::string&, RenderOptions* o) { o->realtime = true; return Status::Ok(); }},
    {nullptr, "--no-autorotate", false,
     [](const std::string&, RenderOptions* o) { o->source.autorotate = false; return Status::Ok(); }},
    {nullptr, "--top-down", false, [](const std::string&, RenderOptions* o) { o->topDown = true; return Status::Ok(); }},
    {nullptr, "--bottom-up", false, [](const std::string&, RenderOptions* o) { o->topDown = false; return Status::Ok(); }},
    {nullptr, "--module", true,
     [](const std::string& v, RenderOptions* o) {
       if (v.empty()) return Status::Error("render: --module needs a file name", kExitUsage);
       o->modulePath = v;
       return Status::Ok();
     }},
    {nullptr, "--control", true,
     [](const std::string& v, RenderOptions* o) {
       if (v.empty()) return Status::Error("render: --control needs a socket path", kExitUsage);
       o->control = v;
       return Status::Ok();
     }},
    {"-q", "--quiet", false, [](const std::string&, RenderOptions* o) { o->quiet = true; return Status::Ok(); }},
    {"-an", "--no-audio", false, [](const std::string&, RenderOptions* o) { o->noAudio = true; return Status::Ok(); }},
    {nullptr, "--progress", false, [](const std::string&, RenderOptions* o) { o->progress = true; return Status::Ok(); }},
    {nullptr, "--progress-fd", true,
     [](const std::string& v, RenderOptions* o) {
       int64_t fd = 0;
       // The upper bound keeps the cast to int exact. As a minus sign is refused, -1 cannot come
       // from the command line and keeps its meaning of no descriptor.
       if (!ParseWhole(v, &fd) || fd > std::numeric_limits<int>::max())
         return Status::Error("--progress-fd " + v + ": expected a file descriptor number, 0 or more");
       o->progressFd = static_cast<int>(fd);
       return Status::Ok();
     }},
};

// What FFmpeg users type, and ours for it.
const std::pair<const char*, const char*> kFfmpegNames[] = {
    {"-r", "--fps"},         {"-framerate", "--fps"}, {"-ss", "--start"},        {"-vframes", "--frames"},
    {"-frames:v", "--frames"}, {"-video_size", "--size"}, {"-c:v", "--codec"},   {"-vcodec", "--codec"},
    {"-pix_fmt", "--pix-fmt"}, {"-progress", "--progress-fd"},
};

// Matches whole names only, with no abbreviations. The null test guards rows without a short name,
// since comparing a std::string with a null pointer is undefined. The pointer returned refers to
// the static table and stays valid.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptionTable)
    if ((row.shortName && name == row.shortName) || name == row.longName) return &row;
  return nullptr;
}

// Removes any number of leading dashes, so "-frames" and "--frames" compare as equal. The view
// points into the caller's text and must not outlive it.
std::string_view WithoutDashes(std::string_view s) {
  while (s.starts_with('-')) s.remove_prefix(1);
  return s;
}

// The option a mistyped name most likely meant, or empty when none is close.
std::string NearestOption(const std::string& name) {
  // These come before the distance search because spelling says nothing about them: "-r" is not
  // close to "--fps". The FindOption test keeps a name that has no row in the table from being
  // suggested.
  for (const auto& [theirs, ours] : kFfmpegNames)
    if (name == theirs && FindOption(ours)) return ours;
  std::string_view bare = WithoutDashes(name);
  // A bare "-" or "--" has nothing left to compare, and a name above 64 characters is not worth
  // the search.
  if (bare.empty() || bare.size() > 64) return {};
  const char* best = nullptr;
  size_t bestDistance = 0;
  for (const OptionRow& row : kOptionTable) {
    size_t d = EditDistance(bare, WithoutDashes(row.longName));
    // The strict comparison keeps the earlier row on a tie, so the order of the table can decide
    // which name is suggested.
    if (!best || d < bestDistance) {
      best = row.longName;
      bestDistance = d;
    }
  }
  // Closer than a third of the name: "--frame" and "-frames" find "--frames", "--colour" finds nothing.
  return best && bestDistance * 3 <= bare.size() ? best : std::string();
}

}  // namespace

// Fills *o as it goes. After an error it still holds the options that came before the failing one,
// so it is meant for use only when Ok is returned.
Status ParseRenderOptions(std::span<const std::string> args, RenderOptions* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    // Only names with two dashes take an inline value. The split is at the first '=', so
    // "--set=a=b" gives the value "a=b".
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      // Needed besides the value itself: "--output=" has an empty inline value and must reach its
      // row's own check, not swallow the next argument.
      inlineValue = true;
    }
    const OptionRow* row = FindOption(arg);
    if (!row && !arg.starts_with("-"))
      return Status::Error("render: unexpected argument '" + args[i] + "' (name the input with -i and the output with -o)",
                           kExitUsage);
    if (!row) {
      // Quotes the argument as typed, including any "=value", while the search below uses the name
      // alone.
      std::string message = "render: unknown option '" + args[i] + "'";
      std::string nearest = NearestOption(arg);
      message += nearest.empty() ? " (see 'quorvane render --help')" : " (did you mean " + nearest + "?)";
      return Status::Error(message, kExitUsage);
    }
    if (row->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) return Status::Error("render: option " + arg + " needs a value", kExitUsage);
      // The next argument is taken whatever it looks like, which is how "-i -" selects standard
      // input. The increment stops the loop from reading the value again as an option.
      value = args[++i];
    } else if (!row->takesValue && inlineValue) {
      return Status::Error("render: option " + arg + " takes no value", kExitUsage);
    }
    QV_RETURN_IF_ERROR(row->apply(value, o));
  }
  // As FFmpeg: replacing and never replacing cannot both be meant.
  if (o->neverOverwrite && o->overwrite)
    return Status::Error("render: -y (overwrite) and -n (never overwrite) both given; choose one", kExitUsage);
  // With --help the output may be missing, but help does not end the loop: a bad option before or
  // after it is still an error.
  if (!o->help && o->output.empty())
    return Status::Error("render: no output given: -o FILE, - or null (see 'quorvane render --help')", kExitUsage);
  return Status::Ok();
}

}  // namespace qv::cli
