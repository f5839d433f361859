// Image, texture and text files named by the settings. The filter reads them on every frame it
// draws them and draws nothing when one is missing, so the host says so: once when the
// scripts are read, and at the end for every item that drew nothing on some frames.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/embed/script.h"
#include "host/embed/status.h"

namespace qv::cli {

// Whether `path` is a readable regular file now: empty when it is, else why not ("not
// found", "is not a regular file", "cannot be read: Permission denied").
std::string FileProblem(const std::string& path);

// For the lines of one script (`scriptPath`; empty for --set lines): file arguments that
// are relative are made relative to the script's folder (--set lines: the working
// directory, so unchanged). Every named file that is not readable now gets an entry
// ("image file 'x.png' not found", no column) in `problems`; a path that grows past what
// the setter accepts is a mistake in `errors`.
void ResolveFileArguments(const std::string& scriptPath, std::span<ScriptLine> lines,
                          std::vector<ScriptError>* problems, std::vector<ScriptError>* errors);

// Follows the settings as they reach the filter and, before each frame, checks the file
// of every image item that would be drawn and of every visible text item that tiles a
// texture or draws its text from a file. Runs on the thread that composes the frames.
class ItemFileWatch {
 public:
  void Applied(const ScriptLine& line);
  // The frame about to be composed; `*missing` gets the first item whose file is missing
  // ("image item 3: file 'x.png' not found"), empty when every file is there.
  void CheckFrame(std::string* missing);
  // "image item 3: file missing on 120 of 300 frames", one per item that missed any.
  std::vector<std::string> Notes() const;

 private:
  static constexpr int kItems = QV_MAX_OVERLAY_ITEMS;
  struct Item {
    bool imageVisible = false;
    std::string imageFile;
    bool textVisible = false;
    bool hasText = false;
    int effect = 0;
    std::string textureFile;
    std::string textFile;  // SetTextFile's: the item's text comes from it
    int64_t imageMissing = 0;
    int64_t textureMissing = 0;
    int64_t textFileMissing = 0;
  };
  std::array<Item, kItems> m_items;
  int64_t m_frames = 0;
};

}  // namespace qv::cli
