// The embedding library's C++ interface (the C one, quorvane/embed.h, wraps it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvane/embed.h"

namespace qv::embed {

// Every call returns an empty string on success, else the error for the user (script
// mistakes as "FILE:LINE:COLUMN: message", one per line).
class QV_EMBED_API Overlay {
 public:
  Overlay();
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  std::string SetClock(const std::string& clock);
  std::string Open(const std::string& modulePath, int width, int height, int fpsNum, int fpsDen);
  std::string LoadScript(const std::string& path);
  std::string Set(const std::string& line);
  std::string Process(const QvFrameView& in, const QvFrameView& out, int64_t index, double time);

  // Where the filter came from: a module path or "the registered class"; empty before Open.
  std::string FilterSource() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qv::embed
