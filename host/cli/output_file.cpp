/*
 * Decides which names an output may take, holds each output under a temporary name while it is
 * produced, and gives it the final name at the end. The checks compare device and inode numbers,
 * so an input is recognised under another name too. Create makes the temporary file, the caller
 * fills it through tempPath(), and Commit or CommitAll moves it; an empty m_temp means there is
 * nothing to move or remove. Temporary names carry the process id, by which RemoveStalePartFiles
 * tells leftovers of ended processes from files still being written.
 */
#include "host/cli/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv::cli {
namespace {

// Checking every frame name up front costs a stat each; beyond this many the rest are
// checked as each frame is written.
constexpr int64_t kMaxNamesCheckedUpFront = 100000;

// Follows symbolic links, so a link and its target give the same identity. On failure `id` keeps
// its old value.
bool Identify(const std::string& path, FileIdentity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

std::string WithDirectoryOf(const std::string& path, const std::string& name) {
  return path.find('/') == std::string::npos ? name : DirectoryOf(path) + "/" + name;
}

// A frame pattern's name split around its number: "f_%03d.png" -> "f_", ".png".
bool SplitPattern(const std::string& pattern, std::string* prefix, std::string* suffix) {
  // `part` points at the string being filled: the prefix until the number is met, the suffix after
  // it. Both are appended to, so they must come in empty. "a%%b%03d.png" gives "a%b" and ".png".
  std::string* part = prefix;
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
    // A second number, or a percent sign not ending in 'd', cannot be split into one prefix and
    // one suffix.
    if (found || j >= pattern.size() || pattern[j] != 'd') return false;
    found = true;
    part = suffix;
    i = j;
  }
  return found;
}

// Whether `name` (a file name without directory) is one of the names `output` gives.
bool IsOutputName(const std::string& output, const std::string& name) {
  std::string base = BaseNameOf(output);
  std::string probe;
  if (!FramePatternName(base, 0, &probe)) return name == base;
  std::string prefix, suffix;
  // The length test leaves room for at least one digit and keeps prefix and suffix from matching
  // the same characters.
  if (!SplitPattern(base, &prefix, &suffix) || name.size() <= prefix.size() + suffix.size() ||
      !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Nine digits at most, so the value fits the int range FramePatternName accepts.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Formatting the number again settles the padding: for "f_%03d.png", "f_7.png" yields
  // "f_007.png" and is refused, while "f_1000.png" comes back unchanged and matches.
  return FramePatternName(base, std::atoll(digits.c_str()), &probe) && probe == name;
}

// "out/f.png" in process 123 with ".part" gives "out/.f.png.123.part". Staying in the final
// directory matters because rename and link do not work across file systems.
std::string TempNameFor(const std::string& finalPath, const char* ending) {
  return WithDirectoryOf(finalPath, "." + BaseNameOf(finalPath) + "." + std::to_string(::getpid()) + ending);
}

}  // namespace

bool FramePatternName(const std::string& output, int64_t index, std::string* name) {
  // Checked before the cast to int below, which would otherwise change a larger index.
  if (index < 0 || index > INT32_MAX) return false;
  char buffer[4096];
  // Fails for a name without a frame number as well as for a result too long for the buffer;
  // `name` is then left alone.
  if (av_get_frame_filename2(buffer, sizeof buffer, output.c_str(), static_cast<int>(index), 0) != 0) return false;
  *name = buffer;
  return true;
}

std::vector<FileIdentity> InputFiles(const std::string& input) {
  std::vector<FileIdentity> files;
  FileIdentity id;
  // These two names stand for no file on disk, so there is nothing to protect from being
  // overwritten.
  if (input == "testsrc" || input == "-") return files;
  // An existing file of exactly this name wins, even if the name could also be read as a pattern.
  if (Identify(input, &id)) {
    files.push_back(id);
    return files;
  }
  // As the image2 reader: the first number found among 0..4, then on while files follow.
  std::string name;
  int64_t n = 0;
  while (n < 5 && !(FramePatternName(input, n, &name) && Identify(name, &id))) ++n;
  // Starts again at the number just found and ends at the first gap: with files 3, 4 and 6, only 3
  // and 4 are listed.
  while (FramePatternName(input, n, &name) && Identify(name, &id)) {
    files.push_back(id);
    ++n;
  }
  return files;
}

Status CheckReplaceable(const std::string& path, const ReplacePolicy& policy) {
  struct stat st {};
  FileIdentity id;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Status::Error(path + ": cannot write output: Is a directory");
  // Tested before the overwrite flag, so -y cannot get past it.
  if (Identify(path, &id) && std::find(policy.inputs.begin(), policy.inputs.end(), id) != policy.inputs.end())
    return Status::Error(path + ": is the input; an output never replaces its own input");
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
  // existing.
  if (!policy.overwrite && ::lstat(path.c_str(), &st) == 0) return Status::Error(path + ": exists (use -y to overwrite)");
  return Status::Ok();
}

Status CheckOutputNames(const std::string& output, int64_t frames, const ReplacePolicy& policy) {
  std::string first, second;
  if (!FramePatternName(output, 0, &first)) return CheckReplaceable(output, policy);
  // Two equal neighbouring names mean the number does not show in the result, and each frame would
  // replace the one before. A single frame cannot collide.
  if (frames != 1 && FramePatternName(output, 1, &second) && first == second)
    return Status::Error(output + ": every frame would get the name '" + first +
                         "' (a frame number is cut to 19 digits); use a narrower %d");
  // With 250 frames, 250 names are checked; with 250000, the first 100000; with an unknown count
  // (zero or less), just frame 0.
  int64_t count = std::min(frames > 0 ? frames : 1, kMaxNamesCheckedUpFront);
  for (int64_t i = 0; i < count; ++i) {
    std::string name;
    if (!FramePatternName(output, i, &name)) return Status::Error(output + ": frame file name too long");
    QV_RETURN_IF_ERROR(CheckReplaceable(name, policy));
  }
  return Status::Ok();
}

void RemoveStalePartFiles(const std::string& output) {
  const std::string dir = DirectoryOf(output);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const uid_t me = ::getuid();
  while (dirent* e = ::readdir(d)) {
    // ".NAME.PID.part"
    std::string entry = e->d_name;
    if (entry.size() < 8 || entry[0] != '.' || !entry.ends_with(".part")) continue;
    // Drops the leading dot and the five characters of ".part": ".f.png.123.part" becomes
    // "f.png.123", which the last dot splits into "f.png" and "123".
    std::string rest = entry.substr(1, entry.size() - 6);
    size_t dot = rest.find_last_of('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string pidText = rest.substr(dot + 1);
    // At most nine digits, so the conversion cannot overflow pid_t.
    if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    if (pid <= 0 || pid == ::getpid() || !IsOutputName(output, rest.substr(0, dot))) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Any error but ESRCH,
    // such as EPERM, leaves the file alone.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to ask about)
    std::string path = dir + "/" + entry;
    struct stat st {};
    // lstat keeps a symbolic link from passing as the regular file it points to.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me) ::unlink(path.c_str());
  }
  ::closedir(d);
}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed first, as its name is about to be overwritten and nobody
    // could delete it later.
    Discard();
    m_final = std::move(other.m_final);
    m_temp = std::move(other.m_temp);
    m_overwrite = other.m_overwrite;
    // A moved-from string has no guaranteed content; without this the other object's destructor
    // might delete the file now owned here.
    other.m_temp.clear();
  }
  return *this;
}

Status TempOutput::Create(const std::string& finalPath, const ReplacePolicy& policy) {
  // Lets one object be used again: an uncommitted file from an earlier Create goes first.
  Discard();
  QV_RETURN_IF_ERROR(CheckReplaceable(finalPath, policy));
  std::string base = BaseNameOf(finalPath);
  if (base.empty()) return Status::Error(finalPath + ": cannot write output: no file name");
  std::string temp = TempNameFor(finalPath, ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status::Error(finalPath + ": cannot write output: " + std::strerror(errno));
  ::close(fd);
  // Members are set only once the file exists, so after a failed Create m_temp is empty and
  // Discard touches nothing.
  m_final = finalPath;
  m_temp = std::move(temp);
  m_overwrite = policy.overwrite;
  return Status::Ok();
}

Status TempOutput::Commit() {
  if (m_temp.empty()) return Status::Ok();
  int moved = 0;
  if (m_overwrite) {
    moved = ::rename(m_temp.c_str(), m_final.c_str());
  } else {
    // A file that appeared under the name since the start is kept as well.
    moved = ::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_final.c_str(), RENAME_NOREPLACE);
    // link also refuses an existing name, so the promise not to replace holds here too. Afterwards
    // the file has two names, and the temporary one is dropped.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
      moved = ::link(m_temp.c_str(), m_final.c_str());
      if (moved == 0) ::unlink(m_temp.c_str());
    }
  }
  if (moved != 0) {
    // The message is built before Discard, whose unlink may change errno.
    Status s = errno == EEXIST && !m_overwrite
                   ? Status::Error(m_final + ": exists (use -y to overwrite)")
                   : Status::Error(m_final + ": cannot move the finished output into place: " + std::strerror(errno));
    Discard();
    return s;
  }
  // Marks the file as handed over, so the destructor and a second Commit do nothing.
  m_temp.clear();
  return Status::Ok();
}

void TempOutput::Discard() {
  if (m_temp.empty()) return;
  ::unlink(m_temp.c_str());
  m_temp.clear();
}

Status CommitAll(std::span<TempOutput> files) {
  struct Placed {
    std::string final;
    std::string backup;  // the file it replaced, kept aside until all are placed; empty: none
  };
  std::vector<Placed> placed;
  // Undoes the placed files, newest first: a file that replaced nothing is deleted, otherwise the
  // backup is renamed over it.
  auto rollBack = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (it->backup.empty())
        ::unlink(it->final.c_str());
      else
        ::rename(it->backup.c_str(), it->final.c_str());
    }
  };
  for (TempOutput& f : files) {
    if (f.m_temp.empty()) continue;
    // A backup is made only when overwriting; without -y, Commit itself refuses an existing name.
    Placed p{f.m_final, {}};
    struct stat st {};
    // A directory under the name is never moved aside: the move into place fails on it.
    if (f.m_overwrite && ::lstat(f.m_final.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      p.backup = TempNameFor(f.m_final, ".old");
      ::unlink(p.backup.c_str());
      // A hard link keeps the older file visible under its name until the new one replaces it.
      // Where linking fails, it is renamed, and the name is briefly absent.
      if (::link(f.m_final.c_str(), p.backup.c_str()) != 0 && ::rename(f.m_final.c_str(), p.backup.c_str()) != 0) {
        Status s = Status::Error(f.m_final + ": cannot keep the older file aside: " + std::strerror(errno));
        rollBack();
        return s;
      }
    }
    Status s = f.Commit();
    // Commit has already removed its own temporary file. Whether the final name still exists tells
    // the two kinds of backup apart: present after a link, absent after a rename.
    if (!s.ok()) {
      // A hard-linked copy goes; a file moved aside comes back.
      if (!p.backup.empty() && ::lstat(p.final.c_str(), &st) == 0)
        ::unlink(p.backup.c_str());
      else if (!p.backup.empty())
        ::rename(p.backup.c_str(), p.final.c_str());
      rollBack();
      return s;
    }
    placed.push_back(std::move(p));
  }
  // Every file is in place, so no rollback can need the backups any more.
  for (const Placed& p : placed)
    if (!p.backup.empty()) ::unlink(p.backup.c_str());
  return Status::Ok();
}

}  // namespace qv::cli
