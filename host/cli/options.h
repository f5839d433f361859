// The command line of `quorvane render`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/embed/clock_time.h"
#include "host/cli/sink.h"
#include "host/cli/source.h"
#include "host/embed/status.h"

namespace qv::cli {

// A -s FILE or a --set "LINE", in command-line order (their lines apply in that order).
struct ScriptSource {
  bool isFile = true;
  std::string text;  // the file name, or the line itself
};

struct RenderOptions {
  SourceOptions source;
  std::string output;
  bool overwrite = false;       // -y: an existing output may be replaced
  bool neverOverwrite = false;  // -n, the default said out loud (with -y: a usage error)
  EncoderChoice encoder;
  std::vector<ScriptSource> scripts;
  std::optional<LocalClockTime> clock;
  bool topDown = true;  // the row order of the frames handed to the filter
  std::string modulePath;
  bool quiet = false;
  bool noAudio = false;   // -an: the output carries no audio (the video alone, as FFmpeg's -an)
  bool progress = false;  // forced on, even when standard error is not a terminal
  int progressFd = -1;    // key=value progress blocks for job runners, or -1
  bool strict = false;    // notes about missing image files are errors
  std::string control;    // --control: the socket path for live settings, or empty
  bool realtime = false;  // -re: a file input read at its frame rate (to feed a live output)
  bool inputGiven = false;  // -i seen: a later -f names the output's container
  bool help = false;
};

// Unknown options and missing values are usage errors (exit 2); values that do not make
// sense (a size of 0, a frame rate of -1) are bad input (exit 1).
Status ParseRenderOptions(std::span<const std::string> args, RenderOptions* options);

// "WxH", each side 1..16384.
Status ParseSize(const std::string& text, int* width, int* height);
// "30", "29.97" or "30000/1001"; 0 < fps <= 1000.
Status ParseFps(const std::string& text, AVRational* fps);

extern const char kRenderHelp[];
extern const char kMainHelp[];

}  // namespace qv::cli
