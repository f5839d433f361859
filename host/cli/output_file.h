// Output files are written under a temporary name beside their final name and moved into
// place only when complete, so an error never leaves a half-written file under that name.
// An existing file under that name is kept unless the user allowed replacing it, and the
// input is never replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/embed/path_name.h"
#include "host/embed/status.h"

namespace qv::cli {

// Which file a name leads to, through symbolic and hard links alike.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What an output may do to files already there.
struct ReplacePolicy {
  bool overwrite = false;            // -y: an existing output may be replaced
  std::vector<FileIdentity> inputs;  // never replaced, even with -y
};

// The files an input name reads: the file itself, or every file of a %d sequence.
std::vector<FileIdentity> InputFiles(const std::string& input);

// "NAME: exists (use -y to overwrite)" and "NAME: is the input ..." refusals.
Status CheckReplaceable(const std::string& path, const ReplacePolicy& policy);

// Before anything is written: the output (every frame name of a %d pattern, for the first
// `frames` frames when that is known, else the first) may be written under `policy`, and a
// pattern gives every frame a name of its own.
Status CheckOutputNames(const std::string& output, int64_t frames, const ReplacePolicy& policy);

// Removes ".NAME.PID.part" files of this output (every frame name of a pattern) left by
// processes of this user that no longer run.
void RemoveStalePartFiles(const std::string& output);

class TempOutput {
 public:
  TempOutput() = default;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  TempOutput(TempOutput&& other) noexcept { *this = std::move(other); }
  TempOutput& operator=(TempOutput&& other) noexcept;
  ~TempOutput() { Discard(); }

  // Creates the empty temporary file ".NAME.PID.part" in the final file's directory; an
  // unwritable directory, a final name that is a directory, or one `policy` refuses fails
  // here, before any work.
  Status Create(const std::string& finalPath, const ReplacePolicy& policy);
  const std::string& tempPath() const { return m_temp; }
  const std::string& finalPath() const { return m_final; }

  // Moves the file into place; without -y never over a file that appeared meanwhile.
  Status Commit();
  // Removes the temporary file; nothing happens after Commit.
  void Discard();

 private:
  friend Status CommitAll(std::span<TempOutput> files);
  std::string m_final;
  std::string m_temp;
  bool m_overwrite = false;
};

// Commits every file or none: when one cannot be moved into place, those moved already are
// taken back and the files they replaced restored.
Status CommitAll(std::span<TempOutput> files);

// Whether `output` is a %d-style frame pattern (FFmpeg's image2 rule); `name` gets the
// name of frame `index`.
bool FramePatternName(const std::string& output, int64_t index, std::string* name);

}  // namespace qv::cli
