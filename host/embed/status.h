// The result of a host operation: success, or one line for the user and the exit status
// the program should end with.
#pragma once

#include <string>
#include <utility>

namespace qv::cli {

// Exit statuses of the `quorvane` program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // bad input, refused call, I/O error
inline constexpr int kExitUsage = 2;        // script mistakes, unknown options
inline constexpr int kExitInterrupted = 130;

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message, int exitCode = kExitFailure) {
    Status s;
    s.m_message = std::move(message);
    s.m_exitCode = exitCode;
    return s;
  }

  // An error whose message already starts with its place ("FILE:LINE: ..."), shown as it is.
  static Status Located(std::string message, int exitCode) {
    Status s = Error(std::move(message), exitCode);
    s.m_located = true;
    return s;
  }

  bool ok() const { return m_exitCode == kExitOk; }
  bool located() const { return m_located; }
  int exitCode() const { return m_exitCode; }
  const std::string& message() const { return m_message; }

 private:
  std::string m_message;
  int m_exitCode = kExitOk;
  bool m_located = false;
};

#define QV_RETURN_IF_ERROR(expr)               \
  do {                                         \
    ::qv::cli::Status qvStatus_ = (expr);      \
    if (!qvStatus_.ok()) return qvStatus_;     \
  } while (0)

}  // namespace qv::cli
