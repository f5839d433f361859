// Settings scripts as the host takes a script file: read whole (which refuses what is no
// script, such as text with NUL bytes), parsed, then applied by the schedule against a
// real settings store, so every argument the parser lets through reaches a real setter.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "host/embed/schedule.h"
#include "host/embed/script.h"
#include "settings/overlay_settings.h"

namespace {

// The host's view of a filter, over the store the filter forwards its setters to.
class CStoreSettings final : public IOverlaySettings {
 public:
  // COM wants the out pointer null when an interface is refused, so that a caller never keeps a
  // stale one.
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the entry's stack, so the counts are fixed and Release deletes nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

// Parameters and arguments come as parenthesised lists, so their commas stay inside one macro
// argument. The store's HRESULT goes back unchanged, so a refused value is seen by the schedule.
#define QV_FORWARD(name, params, args) \
  HRESULT name params override { return m_store.name args; }
  QV_FORWARD(SetTextPosition, (int i, int x, int y), (i, x, y))
  QV_FORWARD(SetTextVisible, (int i, BYTE v), (i, v))
  QV_FORWARD(SetText, (int i, const char* s), (i, s))
  QV_FORWARD(SetTextFont, (int i, const char* s, int n), (i, s, n))
  QV_FORWARD(SetTextOption, (int v), (v))
  QV_FORWARD(SetTextColor, (int i, BYTE r, BYTE g, BYTE b), (i, r, g, b))
  QV_FORWARD(SetTextFillColor, (int i, BYTE r, BYTE g, BYTE b), (i, r, g, b))
  QV_FORWARD(SetTextOutlineColor, (int i, BYTE r, BYTE g, BYTE b), (i, r, g, b))
  QV_FORWARD(SetTextTextureFile, (int i, const char* s), (i, s))
  QV_FORWARD(SetTextHatch, (int i, int h, BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE f), (i, h, a, b, c, d, e, f))
  QV_FORWARD(SetTextEffect, (int i, int v), (i, v))
  QV_FORWARD(SetTextFontStyle, (int i, int v), (i, v))
  QV_FORWARD(SetImagePosition, (int i, int x, int y), (i, x, y))
  QV_FORWARD(SetImageVisible, (int i, BYTE v), (i, v))
  QV_FORWARD(SetImageFile, (int i, const char* s), (i, s))
  QV_FORWARD(SetImageTransparency, (int i, BYTE r, BYTE g, BYTE b, BYTE a), (i, r, g, b, a))
  QV_FORWARD(SetImageOption, (int i, BYTE v), (i, v))
  QV_FORWARD(SetImageStretch, (int i, BYTE v), (i, v))
  QV_FORWARD(SetTextAlpha, (int i, int v), (i, v))
  QV_FORWARD(SetFrameAdjustA, (int v), (v))
  QV_FORWARD(SetFrameAdjustB, (int v), (v))
  QV_FORWARD(SetFrameNegative, (BYTE v), (v))
  QV_FORWARD(SetFrameAdjustTripleA, (int a, int b, int c), (a, b, c))
  QV_FORWARD(SetFrameAdjustC, (int v), (v))
  QV_FORWARD(SetFrameAdjustTripleB, (int a, int b, int c), (a, b, c))
  QV_FORWARD(SetDateVisible, (BYTE v), (v))
  QV_FORWARD(SetDateFontStyle, (int v), (v))
  QV_FORWARD(SetDateFont, (const char* s, int n), (s, n))
  QV_FORWARD(SetDateColor, (BYTE r, BYTE g, BYTE b), (r, g, b))
  QV_FORWARD(SetDatePosition, (int x, int y), (x, y))
  QV_FORWARD(SetDateFormat, (int v), (v))
  QV_FORWARD(SetFrameOrientation, (int v), (v))
#undef QV_FORWARD

 private:
  // Each input makes its own store, so no setting carries over to the next.
  COverlaySettingsStore m_store;
};

// The script's lines as the parser numbers them, for checking the places it reports.
std::vector<std::string_view> Lines(std::string_view text) {
  // A byte order mark takes no column: the first line is measured from the byte after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  // Cuts at each newline and keeps what follows the last one, so empty text gives one empty line
  // and "a\r\nb\n" gives "a", "b" and "". The views point into the caller's text, which has to
  // outlive them.
  for (;;) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// The script file, in memory and named through /proc.
const std::string& ScriptFile(const uint8_t* data, size_t size) {
  // One memory file serves every input; path comes second because its initialiser reads fd.
  static const int fd = memfd_create("qv-fuzz-script", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Without the cut to zero, a short input would keep the tail of a longer one before it.
  QV_FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < size) {
    // pwrite may take fewer bytes than asked, so the loop goes on from done; the check on n keeps
    // it from spinning without progress.
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    QV_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  return path;
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzScript) {
  std::string text;
  const qv::cli::Status read = qv::cli::ReadScriptFile(ScriptFile(data, size), &text);
  if (!read.ok()) {
    // A refusal is right only for input that holds a NUL byte. Empty input has none, so it has to
    // be read as an empty script.
    QV_FUZZ_CHECK(size > 0 && std::memchr(data, 0, size) != nullptr);
    return 0;
  }
  QV_FUZZ_CHECK(text == std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<qv::cli::ScriptLine> parsed;
  std::vector<qv::cli::ScriptError> errors;
  qv::cli::ParseScript(text, "fuzz.qvs", &parsed, &errors);

  const std::vector<std::string_view> lines = Lines(text);
  for (const qv::cli::ScriptError& e : errors) {
    QV_FUZZ_CHECK(e.file == "fuzz.qvs");
    QV_FUZZ_CHECK(e.line >= 1 && static_cast<size_t>(e.line) <= lines.size());
    // The column may stand one past the end, for an error at the point where the line stops: 1 to
    // 6 on a line of 5 bytes. The line check comes first because it guards the index.
    QV_FUZZ_CHECK(e.column >= 1 && static_cast<size_t>(e.column) <= lines[e.line - 1].size() + 1);
    QV_FUZZ_CHECK(!e.message.empty());
    QV_FUZZ_CHECK(e.ToString().starts_with("fuzz.qvs:"));
  }
  for (const qv::cli::ScriptLine& l : parsed) {
    QV_FUZZ_CHECK(l.setter != nullptr);
    QV_FUZZ_CHECK(l.line >= 1 && static_cast<size_t>(l.line) <= lines.size());
    QV_FUZZ_CHECK(l.args.size() == l.setter->params.size());
    for (size_t i = 0; i < l.args.size(); ++i) {
      const qv::cli::ArgValue& a = l.args[i];
      QV_FUZZ_CHECK(a.kind == l.setter->params[i].kind);
      if (a.kind == qv::cli::ArgKind::Int) QV_FUZZ_CHECK(a.number >= INT32_MIN && a.number <= INT32_MAX);
      if (a.kind == qv::cli::ArgKind::Byte) QV_FUZZ_CHECK(a.number >= 0 && a.number <= 255);
      // The setters take zero-terminated strings: an inner NUL would cut the text.
      if (a.kind == qv::cli::ArgKind::String) QV_FUZZ_CHECK(a.text.find('\0') == std::string::npos);
    }
    if (l.when.kind == qv::cli::ScriptTrigger::Kind::Frame) QV_FUZZ_CHECK(l.when.frame >= 0);
    if (l.when.kind == qv::cli::ScriptTrigger::Kind::Time) QV_FUZZ_CHECK(l.when.seconds >= 0);
  }

  // Frames as a stream brings them, then one far past every trigger.
  CStoreSettings settings;
  // Counted before the move, which leaves parsed unspecified. Lines that parsed are applied even
  // when others gave errors.
  const size_t total = parsed.size();
  qv::cli::SettingsSchedule schedule(std::move(parsed));
  QV_FUZZ_CHECK(schedule.size() == total && schedule.pending() == total);
  // Frame and time both rise from step to step. The early ones keep 0.04 s a frame, so frame 250
  // falls at 10 s.
  const struct {
    int64_t frame;
    double seconds;
  } steps[] = {{0, 0.0}, {1, 0.04}, {2, 0.08}, {250, 10.0}, {INT64_MAX, 1e18}};
  size_t pending = schedule.pending();
  for (const auto& step : steps) {
    const qv::cli::Status status = schedule.ApplyDue(step.frame, step.seconds, &settings);
    QV_FUZZ_CHECK(schedule.pending() <= pending);
    pending = schedule.pending();
    // A setter may refuse a value the parser let through. That ends the run, provided the message
    // names the place in the script.
    if (!status.ok()) {
      QV_FUZZ_CHECK(status.located() && status.message().starts_with("fuzz.qvs:"));
      return 0;
    }
  }
  // Reached only when every step succeeded, so no line may still be waiting.
  QV_FUZZ_CHECK(schedule.pending() == 0);
  return 0;
}
