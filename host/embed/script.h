// The settings script: one IOverlaySettings setter call per line.
//
//   [@N | @T s | @Ts]  SetterName  arg arg ...   # comment
//
// Arguments follow the interface's parameter order: integers (decimal or 0x hex, negative
// allowed, 32-bit), BYTE values 0..255, strings in double quotes with \" \\ \n \t \xNN.
// A line without a trigger applies before frame 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/embed/setters.h"
#include "host/embed/status.h"

namespace qv::cli {

struct ScriptTrigger {
  enum class Kind { Frame, Time };
  Kind kind = Kind::Frame;
  int64_t frame = 0;     // Kind::Frame: before this frame, counting from 0
  double seconds = 0.0;  // Kind::Time: before the first frame whose stream time is at least this
};

struct ScriptLine {
  std::string file;
  int line = 0;
  ScriptTrigger when;
  const SetterInfo* setter = nullptr;
  std::vector<ArgValue> args;
};

struct ScriptError {
  std::string file;
  int line = 0;
  int column = 0;  // 1-based byte column
  std::string message;
  std::string ToString() const;  // "FILE:LINE:COLUMN: message"
};

// Parses every line of `text`, appending the calls to `lines` and every mistake to `errors`
// (all of them, not only the first). Line numbers start at `firstLine`.
void ParseScript(std::string_view text, const std::string& file, std::vector<ScriptLine>* lines,
                 std::vector<ScriptError>* errors, int firstLine = 1);

// Reads a script file whole; a missing, unreadable or oversized file is a bad-input error
// naming the file.
Status ReadScriptFile(const std::string& path, std::string* text);

}  // namespace qv::cli
