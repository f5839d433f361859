// Live control of a render: `quorvane render --control PATH`.
//
// A Unix stream socket at PATH takes script lines and blocks from any number of clients
// while the render runs. Each line or block is one update of the filter (IOverlaySettings2's
// BeginUpdate/EndUpdate): it lands whole on the next frame, or on frame N for `@N`. Each
// is answered with one line, in the order they were sent: "ok FRAME" once it has landed, or
// the script reader's "LINE:COLUMN: message" (LINE counting the client's own lines from 1).
//
// One thread runs a poll loop over non-blocking sockets; a client's input line, its block
// and its unanswered output are bounded, and a client that breaks a bound, sends garbage or
// goes away mid-line affects itself only.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "host/embed/status.h"
#include "quorvane/overlay.h"

namespace qv::cli {

// Bounds on one client.
inline constexpr size_t kControlMaxLine = 16384;         // bytes in one line, newline excluded
inline constexpr size_t kControlMaxBlock = 1 << 16;      // bytes in one block, its lines together
inline constexpr size_t kControlMaxOutput = 1 << 16;     // answers it has not read yet
inline constexpr size_t kControlMaxWaiting = 64;         // its updates waiting to land
inline constexpr size_t kControlMaxClients = 64;

class ControlServer {
 public:
  // Creates the socket at `path`, readable and writable by its owner only (0600, made so
  // before it has a name). Something at `path` is replaced only when it is a socket of
  // this user that no one listens on (left by a render that died); anything else is an
  // error naming it.
  static Status Open(const std::string& path, std::unique_ptr<ControlServer>* server);
  ~ControlServer();  // Stop(), then removes the socket it made

  // Serves clients on a thread of its own, calling `settings` (which must outlive Stop).
  Status Start(IOverlaySettings* settings);
  // A frame has been composed: waiting updates may have landed. Any thread, never blocks.
  void FrameComposed();
  // Answers what is still waiting ("the render ended before frame N"), closes every
  // client and ends the thread.
  void Stop();

 private:
  struct State;
  explicit ControlServer(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace qv::cli
