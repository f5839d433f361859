// `quorvane render --control PATH`: script lines and blocks from many clients while the
// real filter renders, each answered with the frame it landed on; the render's pictures
// are exactly what the answered lines say, and the socket is its owner's only.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "cli_support.h"

namespace qv::cli::e2e {
namespace {

std::string Module() { return QV_REAL_MODULE; }

// A render of testsrc at 25 fps in real time (so clients act while it runs).
std::vector<std::string> RenderArgs(int frames, const std::string& output) {
  return {QuorvanePath(), "render", "--module", Module(), "-q", "-i", "testsrc", "--size", "96x64", "--fps", "25",
          "--frames", std::to_string(frames), "--set", "SetDateVisible 0", "-o", output};
}

bool WaitForSocket(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Connection {
 public:
  explicit Connection(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { ::close(m_fd); }
  bool ok() const { return m_ok; }
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void EndSending() { ::shutdown(m_fd, SHUT_WR); }
  // The next answer line, or nullopt when the server closed (or 20 s passed).
  std::optional<std::string> Answer() {
    for (;;) {
      if (size_t nl = m_in.find('\n'); nl != std::string::npos) {
        std::string line = m_in.substr(0, nl);
        m_in.erase(0, nl + 1);
        return line;
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      m_in.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int m_fd;
  bool m_ok = false;
  std::string m_in;
};

// One unit a client sends: its lines (without a trigger) and the frame it states, or -1.
struct Unit {
  std::vector<std::string> lines;
  int64_t stated = -1;
  bool oneLine = false;
  std::string Text() const {
    std::string trigger = stated >= 0 ? "@" + std::to_string(stated) + " " : "";
    if (lines.size() == 1 && !oneLine && stated < 0) return lines[0] + "\n";
    std::string text = trigger + "{";
    for (size_t i = 0; i < lines.size(); ++i)
      text += oneLine ? (i ? "; " : " ") + lines[i] : "\n  " + lines[i];
    return text + (oneLine ? " }\n" : "\n}\n");
  }
};

// Client k's units: all on its own text item, so clients never change each other's.
std::vector<Unit> UnitsOf(int k) {
  const std::string i = std::to_string(k);
  std::vector<Unit> units;
  units.push_back({{"SetTextFont " + i + " \"DejaVu Sans\" 9", "SetTextVisible " + i + " 1"}, -1, true});
  for (int n = 0; n < 8; ++n) {
    const std::string v = std::to_string(n);
    if (n % 2 == 0)
      units.push_back({{"SetText " + i + " \"c" + i + "n" + v + "\""}});
    else
      units.push_back({{"SetTextPosition " + i + " " + std::to_string(n * 5) + " " + std::to_string(k * 7),
                        "SetTextColor " + i + " " + std::to_string(30 * k) + " 255 " + std::to_string(n * 30)}});
  }
  // Stated ahead of the render, which is at about frame 30 by now (it has 100).
  units.push_back({{"SetText " + i + " \"at " + std::to_string(88 + k) + "\"", "SetTextPosition " + i + " 1 1"}, 88 + k, true});
  return units;
}

TEST(ControlSocket, EightClientsAndGarbageAndThePicturesAreWhatTheAnswersSay) {
  TempDir dir;
  const std::string socket = dir / "ctl";
  constexpr int kFrames = 100;
  std::vector<std::string> live = RenderArgs(kFrames, "live_%03d.png");
  live.insert(live.end(), {"-re", "--control", socket});
  Child render(live, dir.path());
  ASSERT_TRUE(WaitForSocket(socket));

  constexpr int kClients = 8;
  std::vector<std::vector<std::string>> answers(kClients);
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&, k] {
      Connection c(socket);
      ASSERT_TRUE(c.ok());
      for (const Unit& u : UnitsOf(k)) {
        ASSERT_TRUE(c.Send(u.Text()));
        std::optional<std::string> a = c.Answer();
        ASSERT_TRUE(a) << "client " << k;
        answers[k].push_back(*a);
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * k));
      }
    });
  }
  // Random bytes, a line far too long, and a line cut off by going away: answered with
  // errors, never accepted, and nothing to do with the others' pictures.
  std::vector<std::string> garbageAnswers;
  std::thread garbage([&] {
    Connection c(socket);
    ASSERT_TRUE(c.ok());
    std::mt19937 random(20);
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(random() % 7 == 0 ? '\n' : random() % 256);
    bytes += "\n" + std::string(40000, 'x') + "\nSetText 0 \"never";
    std::thread reader([&] {
      while (std::optional<std::string> a = c.Answer()) garbageAnswers.push_back(*a);
    });
    EXPECT_TRUE(c.Send(bytes));
    c.EndSending();
    reader.join();
  });
  for (std::thread& t : clients) t.join();
  garbage.join();
  const RunResult r = render.Communicate("");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_GT(garbageAnswers.size(), 100u);
  for (const std::string& a : garbageAnswers) EXPECT_EQ(a.rfind("ok", 0), std::string::npos) << a;
  EXPECT_NE(std::find_if(garbageAnswers.begin(), garbageAnswers.end(),
                         [](const std::string& a) { return a.find("line longer than 16384 bytes") != std::string::npos; }),
            garbageAnswers.end());

  // The same render from a script made of the answers: every frame byte for byte.
  std::string script;
  for (int k = 0; k < kClients; ++k) {
    const std::vector<Unit> units = UnitsOf(k);
    ASSERT_EQ(answers[k].size(), units.size()) << "client " << k;
    for (size_t u = 0; u < units.size(); ++u) {
      const std::string& a = answers[k][u];
      ASSERT_EQ(a.rfind("ok ", 0), 0u) << "client " << k << ": " << a;
      const int64_t frame = std::stoll(a.substr(3));
      if (units[u].stated >= 0) {
        EXPECT_EQ(frame, units[u].stated) << "client " << k;
      }
      Unit replay = units[u];
      replay.stated = frame;
      replay.oneLine = true;
      script += replay.Text();
    }
  }
  WriteFile(dir / "replay.qvs", script);
  std::vector<std::string> again = RenderArgs(kFrames, "again_%03d.png");
  again.insert(again.end(), {"-s", "replay.qvs"});
  again.erase(again.begin());
  const RunResult replayed = Quorvane(again, dir.path());
  ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
  for (int f = 0; f < kFrames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.png", f);
    const std::string a = ReadFile(dir / (std::string("live_") + name));
    ASSERT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == ReadFile(dir / (std::string("again_") + name))) << "frame " << f;
  }
  // And the texts did appear: the last frame is not the first.
  EXPECT_NE(ReadFile(dir / "live_000.png"), ReadFile(dir / "live_099.png"));
  EXPECT_FALSE(std::filesystem::exists(socket));  // removed when the render ended
}

// Answers in order, an update stated for a frame that is composed already, and a block
// whose frame the render never reaches.
TEST(ControlSocket, AnswersInOrderAndFramesPassedOrNeverReached) {
  TempDir dir;
  const std::string socket = dir / "ctl";
  std::vector<std::string> args = RenderArgs(40, "null");
  args.insert(args.end(), {"-re", "--control", socket});
  Child render(args, dir.path());
  ASSERT_TRUE(WaitForSocket(socket));
  Connection c(socket);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Send("SetTextVisible 0 1\n"));  // once answered, frame 0 is composed
  std::optional<std::string> first = c.Answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind("ok ", 0), 0u) << *first;
  ASSERT_TRUE(c.Send("@1000 {\nSetFrameNegative 1\n}\n@0 SetFrameNegative 1\n@30 { SetTextFont 0 \"x\" 10; SetFrameNegative 300 }\n"
                     "# a comment is not answered\n\nSetTextVisible 0 1\n@5s SetFrameNegative 1\n"
                     // A mistake inside a block: one answer when it closes, and none of its lines taken.
                     "{\nSetFrameNegative 1\nSetTxt 0 \"x\"\nSetFrameOrientation 2\n}\n"
                     // An empty block is answered too; a comment with a brace is not one.
                     "@40 {\n}\n# {\n"));
  c.EndSending();
  std::vector<std::string> got;
  while (std::optional<std::string> a = c.Answer()) got.push_back(*a);
  const RunResult r = render.Communicate("");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], "2:1: the render ended before frame 1000");
  EXPECT_EQ(got[1], "5:1: frame 0 is already composed");
  EXPECT_EQ(got[2], "6:46: value 300 out of range for argument 'negative' of SetFrameNegative (BYTE: 0..255)");
  EXPECT_EQ(got[3].rfind("ok ", 0), 0u) << got[3];
  EXPECT_EQ(got[4], "10:1: a time (@Ts) cannot be taken here; state the frame (@N)");
  EXPECT_EQ(got[5], "13:1: unknown setter 'SetTxt' (did you mean 'SetText'?)");
  EXPECT_EQ(got[6], "16:1: an empty block changes nothing");
}

// The socket is its owner's only, and only a stale socket of this user is ever replaced.
TEST(ControlSocket, OwnerOnlyAndReplacesNothingButAStaleSocket) {
  TempDir dir;
  const std::string path = dir / "ctl";
  {
    std::vector<std::string> args = RenderArgs(100, "null");  // 4 s: time for a second render to try
    args.insert(args.end(), {"-re", "--control", path});
    Child render(args, dir.path());
    ASSERT_TRUE(WaitForSocket(path));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A second render on a socket someone listens on.
    std::vector<std::string> second = RenderArgs(1, "null");
    second.insert(second.end(), {"--control", path});
    second.erase(second.begin());
    const RunResult busy = Quorvane(second, dir.path());
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.err, "quorvane: --control " + path + ": another process listens on this socket\n");
    EXPECT_EQ(render.Communicate("").exitCode, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  std::vector<std::string> args = RenderArgs(1, "null");
  args.insert(args.end(), {"--control", path});
  args.erase(args.begin());
  const std::string refused = "quorvane: --control " + path + ": exists and is not a socket of this user; not replaced\n";
  WriteFile(path, "precious");
  RunResult r = Quorvane(args, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(ReadFile(path), "precious");
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
  r = Quorvane(args, dir.path());
  EXPECT_EQ(r.err, refused);
  ::unlink(path.c_str());

  // A socket left by a render that died: bound, never unlinked, no one listening.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  r = Quorvane(args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(dir.Files(), std::set<std::string>{});  // nothing left beside it either
}

}  // namespace
}  // namespace qv::cli::e2e
