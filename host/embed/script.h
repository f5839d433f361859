// The settings script: one IOverlaySettings setter call per line.
//
//   [@N | @T s | @Ts]  SetterName  arg arg ...   # comment
//   [@N | @T s | @Ts]  {  SetterName arg ...;  SetterName arg ...   # a block, on one
//      SetterName arg ...                                          # line or on several
//   }
//
// Arguments follow the interface's parameter order: integers (decimal or 0x hex, negative
// allowed, 32-bit), BYTE values 0..255, strings in double quotes with \" \\ \n \t \xNN.
// A line without a trigger applies before frame 0. The lines of a block take its trigger
// and land together on one frame; inside a block ';' separates lines as a newline does.
// Blocks do not nest; '{', '}' and ';' outside strings are this punctuation only.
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
  bool stated = false;   // written in the script; a line without one is due before frame 0
};

struct ScriptLine {
  std::string file;
  int line = 0;
  int column = 0;  // of the setter's name
  int block = 0;   // the lines of one block share a number above 0; 0 outside blocks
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
// (all of them, not only the first). Line numbers start at `firstLine`. A block still open
// at the end is a mistake, unless `open` is given (a reader taking lines as they come):
// then *open says whether one is.
void ParseScript(std::string_view text, const std::string& file, std::vector<ScriptLine>* lines,
                 std::vector<ScriptError>* errors, int firstLine = 1, bool* open = nullptr);

// Reads a script file whole; a missing, unreadable or oversized file is a bad-input error
// naming the file.
Status ReadScriptFile(const std::string& path, std::string* text);

}  // namespace qv::cli
