/*
 * Takes script text from socket clients, turns it into filter updates and sends back one answer
 * for each. Open makes the socket, and Start then launches Run, the thread that does all work on
 * the clients. Read cuts the bytes into lines, TakeLine gathers lines into units and parses them,
 * and Apply sends a unit to the filter. Answers queue in `owed`; Settle moves finished ones to
 * `out`, and Flush sends them. Other threads reach Run through the `stopping` flag and the `wake`
 * eventfd, which FrameComposed and Stop write.
 */
#include "host/cli/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/embed/script.h"
#include "host/embed/setters.h"

namespace qv::cli {
namespace {

// A file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  // The source is left with -1, so one owner closes the descriptor. A second close could hit a
  // number the process has since given to another file.
  Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor and leave -1 behind.
    if (this != &o) {
      Reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return m_fd; }
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

std::string Errno(int err) { return std::strerror(err); }

// The zero fill supplies the closing NUL, so the path must be shorter than the array: with 108
// bytes, 107 at most.
bool FillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Whether a process listens on the socket at `path` now.
bool SomeoneListens(const sockaddr_un& address) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return true;  // cannot tell: leave it alone
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Only a refused connection shows that nobody listens. Other errors count as a listener, so that
  // Open does not unlink a socket still in use.
  return errno != ECONNREFUSED;
}

// Quotes one mistake and counts the others: three errors give "7:3: message (and 2 more)".
std::string Answer(const ScriptError& e, size_t more) {
  std::string text = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message;
  if (more > 0) text += " (and " + std::to_string(more) + " more)";
  return text;
}

std::string Place(int line, int column) { return std::to_string(line) + ":" + std::to_string(column) + ": "; }

}  // namespace

struct ControlServer::State {
  // One answer owed to a client: ready text, or an update that has not landed yet.
  struct Owed {
    bool waiting = false;
    ULONG id = 0;
    // Kept so that Settle can name the frame that was never reached when the render ends first.
    LONGLONG stated = QV_UPDATE_NEXT_FRAME;
    int line = 0;
    std::string text;
  };
  struct Client {
    Fd fd;
    std::string partial;  // the line being received
    bool skipping = false;  // inside a line too long to take, until its newline
    std::string block;      // the lines of a block not closed yet
    int blockLine = 0;      // where it began
    int lines = 0;          // lines received
    std::deque<Owed> owed;
    size_t waiting = 0;     // entries of `owed` that wait for their frame
    std::string out;        // answered, not written yet
    bool eof = false;       // it sends no more; it stays while answers are owed
    bool gone = false;
  };

  std::string path;
  // With `inode`, the identity of the socket Open made; the destructor compares both before it
  // removes the name.
  dev_t device = 0;
  ino_t inode = 0;
  Fd listener;
  Fd wake;  // an eventfd: frames composed, or a stop
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Borrowed from the caller of Start. `second` is a counted reference to the same filter, which
  // Stop releases.
  IOverlaySettings* settings = nullptr;
  IOverlaySettings2* second = nullptr;
  std::vector<std::unique_ptr<Client>> clients;

  void Run();
  void Accept();
  void Read(Client& c);
  void TakeLine(Client& c, std::string_view line);
  void Apply(Client& c, const std::vector<ScriptLine>& lines, int firstLine);
  // A refusal joins the same queue as the updates, so it cannot overtake the answer to an earlier
  // one.
  void Refuse(Client& c, std::string text) { c.owed.push_back({false, 0, 0, 0, std::move(text)}); }
  void Settle(Client& c, bool ended);
  void Flush(Client& c);
};

Status ControlServer::Open(const std::string& path, std::unique_ptr<ControlServer>* server) {
  const std::string name = "--control " + path;
  sockaddr_un address;
  if (!FillAddress(path, &address))
    return Status::Error(name + ": a socket path is 1.." + std::to_string(sizeof address.sun_path - 1) + " bytes");

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // lstat does not follow links, so a symbolic link at the path is refused too, even if it leads
    // to a socket.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
      return Status::Error(name + ": exists and is not a socket of this user; not replaced");
    if (SomeoneListens(address)) return Status::Error(name + ": another process listens on this socket");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Status::Error(name + ": cannot remove the stale socket: " + Errno(errno));
  } else if (errno != ENOENT) {
    return Status::Error(name + ": " + Errno(errno));
  }

  // Bound in a private folder beside it, made owner-only there, then linked into place:
  // the name never exists with wider permissions, and link() replaces nothing.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string privateFolder = folder + "/.quorvane-control-XXXXXX";
  // mkdtemp replaces the X's in the string itself and makes a folder that only its owner can
  // enter.
  if (::mkdtemp(privateFolder.data()) == nullptr) return Status::Error(name + ": " + Errno(errno));
  const std::string staging = privateFolder + "/s";
  // The socket goes first, because rmdir removes only an empty folder.
  auto cleanup = [&] {
    ::unlink(staging.c_str());
    ::rmdir(privateFolder.c_str());
  };
  sockaddr_un stagingAddress;
  // The staging path is the folder plus 27 bytes, so it can be too long where the final path is
  // not: with a 90-byte folder, "/c" makes 92 bytes, but staging needs 117.
  if (!FillAddress(staging, &stagingAddress)) {
    cleanup();
    return Status::Error(name + ": the path is too long for a socket");
  }
  auto state = std::make_unique<State>();
  state->path = path;
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  state->wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (state->listener.get() < 0 || state->wake.get() < 0) {
    cleanup();
    return Status::Error(name + ": " + Errno(errno));
  }
  // The socket already listens when it is linked into place, so a client can connect as soon as
  // the name appears.
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&stagingAddress), sizeof stagingAddress) != 0 ||
      ::chmod(staging.c_str(), 0600) != 0 || ::listen(state->listener.get(), 16) != 0) {
    // Saved first, because the unlink and rmdir in cleanup may overwrite errno.
    const int err = errno;
    cleanup();
    return Status::Error(name + ": " + Errno(err));
  }
  if (::link(staging.c_str(), path.c_str()) != 0) {
    const int err = errno;
    cleanup();
    return Status::Error(name + (err == EEXIST ? ": appeared while the socket was made; not replaced" : ": " + Errno(err)));
  }
  cleanup();
  if (::lstat(path.c_str(), &st) == 0) {
    state->device = st.st_dev;
    state->inode = st.st_ino;
  }
  server->reset(new ControlServer(std::move(state)));
  return Status::Ok();
}

ControlServer::ControlServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Stop comes first: the thread works on *m_state, which is freed after this body.
ControlServer::~ControlServer() {
  Stop();
  struct stat st {};
  // Only the socket this server made: a later render may have taken the name since.
  if (::lstat(m_state->path.c_str(), &st) == 0 && st.st_dev == m_state->device && st.st_ino == m_state->inode)
    ::unlink(m_state->path.c_str());
}

// Call it once: assigning to a std::thread that still runs ends the program, and `stopping` stays
// set after Stop. QueryInterface adds a reference, which Stop gives back.
Status ControlServer::Start(IOverlaySettings* settings) {
  if (!settings) return Status::Error("--control: no overlay filter to control");
  void* second = nullptr;
  if (FAILED(settings->QueryInterface(IID_IOverlaySettings2, &second)) || !second)
    return Status::Error("--control: the filter has no IOverlaySettings2, so updates cannot land together");
  m_state->settings = settings;
  m_state->second = static_cast<IOverlaySettings2*>(second);
  m_state->thread = std::thread([s = m_state.get()] { s->Run(); });
  return Status::Ok();
}

void ControlServer::FrameComposed() {
  // An eventfd takes an eight-byte integer and adds it to its counter, so several frames composed
  // before Run looks merge into one wake-up.
  const uint64_t one = 1;
  // A full counter already means "look again".
  [[maybe_unused]] ssize_t n = ::write(m_state->wake.get(), &one, sizeof one);
}

// Does nothing before Start or on a second call, since the thread is not joinable then. The flag
// is set before the wake-up so that the woken thread sees it, and the interface is released after
// the join because the thread calls it until then.
void ControlServer::Stop() {
  if (!m_state->thread.joinable()) return;
  m_state->stopping = true;
  FrameComposed();
  m_state->thread.join();
  if (m_state->second) m_state->second->Release();
  m_state->second = nullptr;
}

void ControlServer::State::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake.get(), POLLIN, 0});
    fds.push_back({listener.get(), POLLIN, 0});
    // Client i sits at fds[i + 2], after the eventfd and the listener. After end of input POLLIN
    // is left out, since poll would report it at once in each round; POLLOUT is asked for only
    // with output pending, since an idle socket is nearly always writable.
    for (const auto& c : clients)
      fds.push_back({c->fd.get(), static_cast<short>((c->eof ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT)), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    // Reading sets the counter back to zero. It has to happen before Settle looks at the updates:
    // a frame composed after this read raises the counter again and brings another round.
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
    }
    // Read once, so the whole round agrees on whether it is the last. In the last round no new
    // clients or input are taken.
    const bool ending = stopping.load();
    if (!ending && (fds[1].revents & POLLIN)) Accept();
    // Accept may just have added clients that have no pollfd yet. With three polled clients fds
    // holds 5 entries, so a fourth at index 3 fails 3 + 2 < 5 and waits for the next round.
    for (size_t i = 0; i < clients.size() && i + 2 < fds.size(); ++i) {
      Client& c = *clients[i];
      const short events = fds[i + 2].revents;
      // A client that has only stopped sending still gets its answers; a hang-up after that means
      // nobody is left to read them.
      if (c.eof && (events & (POLLHUP | POLLERR)))
        c.gone = true;
      else if (!ending && !c.eof && (events & (POLLIN | POLLHUP | POLLERR)))
        Read(c);
    }
    // Each client is visited whatever woke the poll, since a composed frame may have settled
    // updates of any of them.
    for (const auto& c : clients) {
      Settle(*c, ending);
      Flush(*c);
      if (c->eof && c->owed.empty() && c->out.empty()) c->gone = true;
    }
    // Removed only now, because an earlier erase would shift the clients against their entries in
    // fds.
    std::erase_if(clients, [](const std::unique_ptr<Client>& c) { return c->gone; });
    if (ending) break;
  }
  clients.clear();
}

void ControlServer::State::Accept() {
  for (;;) {
    Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) return;  // EAGAIN, or a client that went away already
    // Over the limit, the client gets one line, with 0:0 as it has sent none, and `fd` closes the
    // connection at the end of the pass.
    if (clients.size() >= kControlMaxClients) {
      static const char kFull[] = "0:0: too many clients\n";
      [[maybe_unused]] ssize_t n = ::send(fd.get(), kFull, sizeof kFull - 1, MSG_NOSIGNAL);
      continue;
    }
    auto c = std::make_unique<Client>();
    c->fd = std::move(fd);
    clients.push_back(std::move(c));
  }
}

void ControlServer::State::Read(Client& c) {
  // A bounded share per turn, so one client sending without pause cannot hold the others.
  char buffer[16384];
  // At most 4 x 16384 = 65536 bytes per call. What is left makes poll report the socket again in
  // the next round.
  for (int turn = 0; turn < 4 && !c.gone; ++turn) {
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n == 0) {
      c.eof = true;  // a line or block left unfinished is dropped; what it sent before stays
      return;
    }
    if (n < 0) {
      c.gone = true;
      return;
    }
    std::string_view data(buffer, static_cast<size_t>(n));
    while (!data.empty()) {
      const size_t newline = data.find('\n');
      // Without a newline the count is npos, and substr then gives all that is left; the piece
      // waits in `partial` for the next recv.
      const std::string_view piece = data.substr(0, newline);
      if (!c.skipping) {
        // Tested before the append, so `partial` stays within the limit even if the newline never
        // comes. A line of exactly kControlMaxLine bytes still passes.
        if (c.partial.size() + piece.size() > kControlMaxLine) {
          c.skipping = true;
          c.partial.clear();
          // Counted here because TakeLine, which counts the other lines, is not called for this
          // one.
          ++c.lines;
          if (!c.block.empty()) c.block.clear();
          Refuse(c, Place(c.lines, 1) + "line longer than " + std::to_string(kControlMaxLine) + " bytes; dropped");
        } else {
          c.partial.append(piece);
        }
      }
      if (newline == std::string_view::npos) break;
      data.remove_prefix(newline + 1);
      // The newline ends the dropped line, which was refused when it passed the limit, so it gets
      // no second answer.
      if (c.skipping) {
        c.skipping = false;
        continue;
      }
      std::string line = std::move(c.partial);
      // A moved-from string has no specified content, so it is emptied before the next line is
      // gathered in it.
      c.partial.clear();
      TakeLine(c, line);
    }
  }
}

void ControlServer::State::TakeLine(Client& c, std::string_view line) {
  ++c.lines;
  // Lets clients end their lines with CRLF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
    c.block.clear();
    Refuse(c, Place(c.lines, static_cast<int>(nul) + 1) + "a NUL byte in a line");
    return;
  }
  const bool inBlock = !c.block.empty();
  if (!inBlock) c.blockLine = c.lines;
  // The 1 is for the newline added below, so the stored block never passes the limit.
  if (c.block.size() + line.size() + 1 > kControlMaxBlock) {
    c.block.clear();
    Refuse(c, Place(c.blockLine, 1) + "block longer than " + std::to_string(kControlMaxBlock) + " bytes; dropped");
    return;
  }
  c.block.append(line).push_back('\n');
  // A line without a '}' cannot close the block it is in: no need to read it all again.
  if (inBlock && line.find('}') == std::string_view::npos) return;
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  bool open = false;
  ParseScript(c.block, "control", &lines, &errors, c.blockLine, &open);
  // Even with mistakes in it, a block is answered once, when it closes: its lines must
  // never be taken one by one.
  if (open) return;
  const int first = c.blockLine;
  const std::string unit = std::move(c.block);
  c.block.clear();
  if (!errors.empty()) {
    Refuse(c, Answer(errors.front(), errors.size() - 1));
    return;
  }
  if (!lines.empty()) {
    Apply(c, lines, first);
    return;
  }
  // Blank and comment lines are no updates, but an empty block is a unit its client waits
  // to have answered. With no call in it, a '{' before any '#' can only be a block's.
  std::string_view rest = unit;
  while (!rest.empty()) {
    const std::string_view one = rest.substr(0, rest.find('\n'));
    // Whichever mark comes first decides: "{ # note" opens a block, while "# {" is a comment and
    // gets no answer.
    const size_t mark = one.find_first_of("{#");
    if (mark != std::string_view::npos && one[mark] == '{') {
      Refuse(c, Place(first, 1) + "an empty block changes nothing");
      return;
    }
    rest.remove_prefix(std::min(rest.size(), one.size() + 1));
  }
}

void ControlServer::State::Apply(Client& c, const std::vector<ScriptLine>& lines, int firstLine) {
  // The first line's trigger speaks for the whole unit.
  const ScriptTrigger& when = lines.front().when;
  if (when.kind == ScriptTrigger::Kind::Time) {
    Refuse(c, Place(firstLine, 1) + "a time (@Ts) cannot be taken here; state the frame (@N)");
    return;
  }
  if (c.waiting >= kControlMaxWaiting) {
    Refuse(c, Place(firstLine, 1) + "too many updates waiting to land (" + std::to_string(kControlMaxWaiting) + ")");
    return;
  }
  const LONGLONG frame = when.stated ? when.frame : QV_UPDATE_NEXT_FRAME;
  if (FAILED(second->BeginUpdate())) {
    Refuse(c, Place(firstLine, 1) + "the filter refused to begin an update");
    return;
  }
  // The loop goes on after a refusal so that the update begun above still reaches EndUpdate; the
  // first refusal is kept as the one to report.
  const ScriptLine* refused = nullptr;
  HRESULT refusal = S_OK;
  for (const ScriptLine& l : lines) {
    const HRESULT hr = l.setter->call(settings, l.args);
    if (FAILED(hr) && !refused) {
      refused = &l;
      refusal = hr;
    }
  }
  ULONG id = 0;
  const HRESULT hr = second->EndUpdate(frame, &id);
  // The answer is not known yet: the id is queued, and Settle asks for its frame after later
  // wake-ups.
  if (hr == S_OK) {
    c.owed.push_back({true, id, frame, firstLine, {}});
    ++c.waiting;
    return;
  }
  // A refused setter can be named with its line and column, so it is reported ahead of the code
  // from EndUpdate.
  if (refused) {
    const std::string reason = RefusalReason(*refused->setter, refused->args, refusal);
    Refuse(c, Place(refused->line, refused->column) + refused->setter->name + " refused: " + HResultName(refusal) +
                  (reason.empty() ? "" : " (" + reason + ")"));
  } else if (hr == QV_E_FRAME_PASSED) {
    Refuse(c, Place(firstLine, 1) + "frame " + std::to_string(frame) + " is already composed");
  } else if (hr == E_OUTOFMEMORY) {
    Refuse(c, Place(firstLine, 1) + "too many updates waiting to land in the filter");
  } else {
    Refuse(c, Place(firstLine, 1) + "the filter refused the update: " + HResultName(hr));
  }
}

// Works from the front and stops at the first update that has not landed, so a refusal ready
// behind it waits too. With `ended` set nothing waits: such an update is answered as not reached.
void ControlServer::State::Settle(Client& c, bool ended) {
  while (!c.owed.empty()) {
    Owed& o = c.owed.front();
    if (o.waiting) {
      LONGLONG at = -1;
      const HRESULT hr = second->GetUpdateFrame(o.id, &at);
      if (hr == S_OK) {
        o.text = "ok " + std::to_string(at);
      } else if (hr == S_FALSE && !ended) {
        return;  // answers go out in the order asked
      } else if (hr == S_FALSE) {
        o.text = Place(o.line, 1) + "the render ended before " +
                 (o.stated == QV_UPDATE_NEXT_FRAME ? std::string("the next frame") : "frame " + std::to_string(o.stated));
      } else {
        o.text = Place(o.line, 1) + "the filter no longer knows where this update landed";
      }
      --c.waiting;
    }
    // Sends first and measures again, so a client is dropped only when its socket takes no more,
    // not because answers piled up within one round.
    if (c.out.size() + o.text.size() + 1 > kControlMaxOutput) Flush(c);
    if (c.out.size() + o.text.size() + 1 > kControlMaxOutput) {
      c.gone = true;  // it does not read its answers
      return;
    }
    c.out.append(o.text).push_back('\n');
    c.owed.pop_front();
  }
}

void ControlServer::State::Flush(Client& c) {
  while (!c.gone && !c.out.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error from send; otherwise SIGPIPE could end the
    // whole render.
    const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The rest stays in `out`, for which Run asks poll for POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c.gone = true;
      return;
    }
    // send may take only part of the data: after 100 of 300 bytes, the other 200 go out in the
    // next pass.
    c.out.erase(0, static_cast<size_t>(n));
  }
}

}  // namespace qv::cli
