// Output files are written under a temporary name beside their final name and moved into
// place only when complete, so an error never leaves a half-written file under that name.
#pragma once

#include <string>

#include "host/cli/status.h"

namespace qv::cli {

class TempOutput {
 public:
  TempOutput() = default;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  TempOutput(TempOutput&& other) noexcept { *this = std::move(other); }
  TempOutput& operator=(TempOutput&& other) noexcept;
  ~TempOutput() { Discard(); }

  // Creates the empty temporary file ".NAME.PID.part" in the final file's directory; an
  // unwritable directory or a final name that is a directory fails here, before any work.
  Status Create(const std::string& finalPath);
  const std::string& tempPath() const { return m_temp; }
  const std::string& finalPath() const { return m_final; }

  // Moves the file into place (replacing an older file of that name).
  Status Commit();
  // Removes the temporary file; nothing happens after Commit.
  void Discard();

 private:
  std::string m_final;
  std::string m_temp;
};

// The directory part and the name part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

}  // namespace qv::cli
