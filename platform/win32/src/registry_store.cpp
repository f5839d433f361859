/*
 * Keeps the registry as a tree of keys in memory and as one text file on disk. Read returns a
 * shared tree that is not altered afterwards; Update clones the tree, applies the change to the
 * clone and, when something changed, writes the whole text to a temporary file that is renamed
 * over the old one. Writers are serialized by a process mutex and by a lock on a separate file,
 * taken before the tree is loaded and held until after the rename. A transaction keeps that lock
 * and its tree across many updates and writes once at the end.
 */
#include "registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "utf.h"

namespace qv::win32::reg {

// Maps one unit to its upper case for comparing names: 0x61 gives 0x41, 0xE9 gives 0xC9, 0x451
// gives 0x401. One unit always yields one unit, so folding keeps the length, which FoldEqual
// relies on; units outside these ranges, surrogates included, pass through unchanged.
char16_t FoldUnit(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? char16_t(u - 0x20) : u;
  // 0xF7 is the division sign, which lies among the letters but has no upper case.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return char16_t(u - 0x20);
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F) {
    // Pairs: upper case even below U+0138, odd from U+0139 to U+0148, even again up to
    // U+0177, odd from U+0179.
    if ((u < 0x138 || (u >= 0x14A && u < 0x178)) && (u & 1) && u != 0x131) return char16_t(u - 1);
    // In these two stretches the lower case is the even one: 0x13A gives 0x139 and 0x17A gives
    // 0x179.
    if (((u > 0x138 && u < 0x149) || (u > 0x178 && u < 0x17F)) && !(u & 1)) return char16_t(u - 1);
    return u;
  }
  if ((u >= 0x3B1 && u <= 0x3C1) || (u >= 0x3C3 && u <= 0x3CB)) return char16_t(u - 0x20);
  if (u == 0x3C2) return 0x3A3;  // final sigma
  if (u >= 0x430 && u <= 0x44F) return char16_t(u - 0x20);
  if (u >= 0x450 && u <= 0x45F) return char16_t(u - 0x50);
  return u;
}

std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& u : out) u = FoldUnit(u);
  return out;
}

bool FoldEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  return true;
}

namespace {

// Subkeys are kept sorted by `folded` in plain unit order. The binary search depends on that, so a
// key's folded name must not change while it sits in the list.
auto LowerBound(const std::vector<std::unique_ptr<Key>>& keys, const std::u16string& folded) {
  return std::lower_bound(keys.begin(), keys.end(), folded,
                          [](const std::unique_ptr<Key>& k, const std::u16string& f) { return k->folded < f; });
}

}  // namespace

Key* Key::Subkey(std::u16string_view name) const {
  const std::u16string folded = Fold(name);
  auto it = LowerBound(subkeys, folded);
  return it != subkeys.end() && (*it)->folded == folded ? it->get() : nullptr;
}

// Does not look for an existing key of that name; callers try Subkey first, as a duplicate would
// be hidden from lookups. Inserting at the lower bound keeps the list sorted.
Key* Key::AddSubkey(std::u16string name) {
  auto key = std::make_unique<Key>();
  key->folded = Fold(name);
  key->name = std::move(name);
  auto it = LowerBound(subkeys, key->folded);
  return subkeys.insert(it, std::move(key))->get();
}

bool Key::RemoveSubkey(std::u16string_view name) {
  const std::u16string folded = Fold(name);
  auto it = LowerBound(subkeys, folded);
  if (it == subkeys.end() || (*it)->folded != folded) return false;
  subkeys.erase(it);
  return true;
}

Value* Key::FindValue(std::u16string_view name) {
  for (auto& v : values)
    if (FoldEqual(v.name, name)) return &v;
  return nullptr;
}

const Value* Key::FindValue(std::u16string_view name) const {
  for (const auto& v : values)
    if (FoldEqual(v.name, name)) return &v;
  return nullptr;
}

// A deep copy, so changes to it cannot reach readers that still hold the original tree.
std::unique_ptr<Key> Key::Clone() const {
  auto copy = std::make_unique<Key>();
  copy->name = name;
  copy->folded = folded;
  copy->values = values;
  copy->subkeys.reserve(subkeys.size());
  for (const auto& k : subkeys) copy->subkeys.push_back(k->Clone());
  return copy;
}

// An empty path gives the root. The const is cast away so that one function serves both uses: code
// that came with a const tree may only read through the result, and only the clone inside an
// update may be altered.
Key* Find(const Key& root, const Path& path) {
  const Key* key = &root;
  for (const auto& name : path) {
    key = key->Subkey(name);
    if (!key) return nullptr;
  }
  return const_cast<Key*>(key);
}

// ---- text form ----

namespace {

constexpr char kHeader[] = "QUORVANE-REGISTRY\t1";
constexpr char kTrailer[] = "END";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Keeps tabs, line breaks and other control characters out of the text, since the format uses them
// as separators: a tab becomes %09 and the percent sign %25. A surrogate without its partner has
// no UTF-8 form, so it is written as a unit, for instance %uD800, and survives the round trip.
void AppendEscaped(std::string& out, std::u16string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf16(s.data(), s.size(), i);
    if (!d.valid) {
      const unsigned u = s[i];
      out += "%u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(u >> shift) & 15];
    } else if (d.cp < 0x20 || d.cp == 0x7F || d.cp == '%') {
      out += '%';
      out += kHexDigits[d.cp >> 4];
      out += kHexDigits[d.cp & 15];
    } else {
      AppendUtf8(out, d.cp);
    }
    i += d.length;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ReadHex(std::string_view s, size_t pos, size_t digits, unsigned* value) {
  if (pos + digits > s.size()) return false;
  unsigned v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int h = Hex(s[pos + i]);
    if (h < 0) return false;
    v = v << 4 | unsigned(h);
  }
  *value = v;
  return true;
}

// Reverses AppendEscaped. Bare control characters and malformed UTF-8 are refused, so damaged text
// is reported instead of being read as something else.
bool Unescape(std::string_view s, std::u16string* out) {
  out->clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    unsigned unit;
    if (s[i] == '%') {
      if (i + 1 < s.size() && s[i + 1] == 'u') {
        if (!ReadHex(s, i + 2, 4, &unit)) return false;
        // Six characters are used up here: the percent sign, the u and four digits. The shorter
        // form takes three.
        i += 6;
      } else {
        if (!ReadHex(s, i + 1, 2, &unit)) return false;
        i += 3;
      }
      out->push_back(char16_t(unit));
      continue;
    }
    const Decoded d = DecodeUtf8(bytes, s.size(), i);
    if (!d.valid || d.cp < 0x20 || d.cp == 0x7F) return false;
    char16_t buf[2];
    EncodeUtf16(d.cp, buf);
    out->append(buf, Utf16Length(d.cp));
    i += d.length;
  }
  return true;
}

std::u16string StringOf(const Value& v) {
  std::u16string s(v.data.size() / 2, u'\0');
  if (!s.empty()) memcpy(s.data(), v.data.data(), s.size() * 2);
  return s;
}

// Writes a key, then its values, then its subkeys, so a V line belongs to the K line last seen. A
// DWORD of 1 named n under A\B gives the fields K, A\B and then V, 4, n, 01000000, parted by tabs.
void SerializeKey(const Key& key, std::string& pathSoFar, bool isRoot, std::string& out) {
  // The root gets a K line, with an empty path, only when it has values, which need a key line
  // before them. Other keys are written even when empty, or they would vanish on reload.
  if (!isRoot || !key.values.empty()) {
    out += "K\t";
    out += pathSoFar;
    out += '\n';
  }
  for (const auto& v : key.values) {
    out += "V\t";
    out += std::to_string(v.type);
    out += '\t';
    AppendEscaped(out, v.name);
    out += '\t';
    if (IsStringType(v.type)) {
      AppendEscaped(out, StringOf(v));
    } else {
      for (BYTE b : v.data) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
      }
    }
    out += '\n';
  }
  for (const auto& sub : key.subkeys) {
    const size_t mark = pathSoFar.size();
    if (!isRoot) pathSoFar += '\\';
    AppendEscaped(pathSoFar, sub->name);
    SerializeKey(*sub, pathSoFar, false, out);
    // One path buffer serves the whole walk, so it is cut back to its old length before the next
    // sibling.
    pathSoFar.resize(mark);
  }
}

bool ParseType(std::string_view s, DWORD* type) {
  // Ten digits are enough for 4294967295, the largest type, and cannot overflow the 64-bit sum;
  // 4294967296 is caught by the range check below.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *type = DWORD(v);
  return true;
}

// The same limits as the calls that store values, so no file can hold what no call could.
bool DataFits(DWORD type, size_t bytes) {
  if (bytes > QV_REG_MAX_VALUE_BYTES) return false;
  if (type == REG_DWORD) return bytes == 4;
  if (type == REG_QWORD) return bytes == 8;
  return true;
}

bool ParseValueLine(std::string_view line, Key* key) {
  // "V\t" already matched.
  std::string_view rest = line.substr(2);
  const size_t t1 = rest.find('\t');
  if (t1 == std::string_view::npos) return false;
  const size_t t2 = rest.find('\t', t1 + 1);
  // Exactly two tabs must part the three fields. Tabs inside a name or string are escaped, so a
  // third one means damage.
  if (t2 == std::string_view::npos || rest.find('\t', t2 + 1) != std::string_view::npos) return false;
  Value v;
  if (!ParseType(rest.substr(0, t1), &v.type)) return false;
  if (!Unescape(rest.substr(t1 + 1, t2 - t1 - 1), &v.name) || v.name.size() > QV_REG_MAX_VALUE_NAME) return false;
  const std::string_view data = rest.substr(t2 + 1);
  if (IsStringType(v.type)) {
    std::u16string text;
    // Stored strings hold no NUL, because RegSetValueExW cuts at the first, so an escaped one is
    // refused here.
    if (!Unescape(data, &text) || text.find(u'\0') != std::u16string::npos) return false;
    v.data.resize(text.size() * 2);
    if (!text.empty()) memcpy(v.data.data(), text.data(), v.data.size());
  } else {
    if (data.size() % 2) return false;
    v.data.resize(data.size() / 2);
    for (size_t i = 0; i < v.data.size(); ++i) {
      unsigned b;
      if (!ReadHex(data, i * 2, 2, &b)) return false;
      v.data[i] = BYTE(b);
    }
  }
  if (!DataFits(v.type, v.data.size()) || key->FindValue(v.name)) return false;
  key->values.push_back(std::move(v));
  return true;
}

Key* ParseKeyLine(std::string_view line, Key* root, std::unordered_set<Key*>& declared) {
  const std::string_view path = line.substr(2);
  Key* key = root;
  if (!path.empty()) {
    size_t depth = 0;
    for (size_t start = 0;;) {
      const size_t end = std::min(path.find('\\', start), path.size());
      std::u16string name;
      if (!Unescape(path.substr(start, end - start), &name) || name.empty() || name.size() > QV_REG_MAX_KEY_NAME ||
          name.find(u'\\') != std::u16string::npos || ++depth > QV_REG_MAX_DEPTH)
        return nullptr;
      // Missing parents are created on the way without counting as declared, so a parent may still
      // get its own K line later.
      Key* sub = key->Subkey(name);
      key = sub ? sub : key->AddSubkey(std::move(name));
      if (end == path.size()) break;
      start = end + 1;
    }
  }
  // The set holds addresses, which stay valid as keys are added because each key is a separate
  // allocation owned by its parent.
  if (!declared.insert(key).second) return nullptr;  // the same key twice
  return key;
}

}  // namespace

// Accepts the header, then key and value lines, then the trailer, each ended by a newline. The
// trailer shows that the text is complete, so a file cut short is refused. An empty text is an
// error too, unlike a missing file. On failure `root` may be partly filled and must not be used.
LSTATUS Parse(std::string_view text, Key* root) {
  *root = Key{};
  std::unordered_set<Key*> declared;
  if (text.empty() || text.back() != '\n') return ERROR_BADDB;
  text.remove_suffix(1);
  size_t lineNo = 0;
  bool ended = false;
  Key* current = nullptr;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (ended) return ERROR_BADDB;  // nothing may follow the trailer
    if (lineNo++ == 0) {
      if (line != kHeader) return ERROR_BADDB;
      continue;
    }
    if (line == kTrailer) {
      ended = true;
    } else if (line.size() >= 2 && line[0] == 'K' && line[1] == '\t') {
      current = ParseKeyLine(line, root, declared);
      if (!current) return ERROR_BADDB;
    } else if (line.size() >= 2 && line[0] == 'V' && line[1] == '\t') {
      if (!current || !ParseValueLine(line, current)) return ERROR_BADDB;
    } else {
      return ERROR_BADDB;
    }
    if (end == text.size()) break;
  }
  return ended ? ERROR_SUCCESS : ERROR_BADDB;
}

std::string Serialize(const Key& root) {
  std::string out = kHeader;
  out += '\n';
  std::string path;
  SerializeKey(root, path, true, out);
  out += kTrailer;
  out += '\n';
  return out;
}

// ---- the file ----

namespace {

// Larger than any registry our calls can build in practice; a bigger file is not ours.
constexpr off_t kMaxFileBytes = off_t(256) << 20;

LSTATUS FromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Owns a descriptor and closes it on scope exit. It can be neither copied nor moved, so Held keeps
// it behind a pointer and can itself be moved into g_transaction.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The last tree parsed, reused while the file holds exactly the same text. (Comparing
// the text, not the inode and times: inode numbers are reused and file times are coarse.)
struct Cache {
  std::string path;
  std::string text;
  std::shared_ptr<const Key> root;
};

std::mutex g_mutex;  // the cache and the transaction; one writer at a time within the process
Cache g_cache;

// The file lock and the tree of an update in progress: one Change, or every change of a
// transaction, read and written under one hold of the lock.
struct Held {
  std::string target;
  std::unique_ptr<Fd> lockFile;
  // The state as of the latest change. Apply swaps in a new tree and never edits this one, because
  // a reader may be sharing it.
  std::shared_ptr<const Key> tree;
  // The permissions of the file being replaced, or 0644 for a new one; Replace gives them to the
  // new file.
  mode_t mode = 0644;
  bool dirty = false;
};

std::optional<Held> g_transaction;

std::shared_ptr<const Key> EmptyRoot() { return std::make_shared<const Key>(); }

// Loads the file at `path`; a missing file is an empty registry.
LSTATUS Load(const std::string& path, std::shared_ptr<const Key>* root, mode_t* mode) {
  // Non-blocking, so a FIFO put in the file's place is refused instead of waited on.
  Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      *root = EmptyRoot();
      if (mode) *mode = 0644;
      return ERROR_SUCCESS;
    }
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) return ERROR_REGISTRY_IO_FAILED;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) return ERROR_BADDB;
  if (mode) *mode = st.st_mode & 07777;
  std::string text;
  text.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERROR_REGISTRY_IO_FAILED;
    if (n == 0) return ERROR_BADDB;  // shorter than it said: changed in place under us
    got += size_t(n);
  }
  // The file is read in full each time; what a match saves is the parsing.
  if (g_cache.root && g_cache.path == path && g_cache.text == text) {
    *root = g_cache.root;
    return ERROR_SUCCESS;
  }
  auto parsed = std::make_shared<Key>();
  const LSTATUS status = Parse(text, parsed.get());
  if (status != ERROR_SUCCESS) return status;
  g_cache = Cache{path, std::move(text), parsed};
  *root = parsed;
  return ERROR_SUCCESS;
}

LSTATUS MakeParents(const std::string& path) {
  // Starts at index 1 to pass over a leading slash: "/a/b/c" makes "/a" and then "/a/b". The last
  // part is the file and is not created. A directory that already exists is no error.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// Writes go to the file a symbolic link points at, so the link stays a link.
LSTATUS WriteTarget(const std::string& path, std::string* target) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return ERROR_PATH_NOT_FOUND;
    *target = resolved;
    free(resolved);
    return ERROR_SUCCESS;
  }
  *target = path;
  return ERROR_SUCCESS;
}

LSTATUS WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    done += size_t(n);
  }
  return ERROR_SUCCESS;
}

LSTATUS Replace(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary file lies in the target's own directory, because rename cannot cross file
  // systems.
  std::string temp = path + ".tmp.XXXXXX";
  Fd file(mkostemp(temp.data(), O_CLOEXEC));
  if (file.fd < 0) return FromErrno(errno);
  LSTATUS status = WriteAll(file.fd, text);
  // mkostemp creates the file for its owner alone, so the old permissions are set here. The data
  // must reach the disk before the rename, or a crash could leave the new name on an incomplete
  // file.
  if (status == ERROR_SUCCESS && (fchmod(file.fd, mode) != 0 || fsync(file.fd) != 0))
    status = FromErrno(errno);
  if (status == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0) status = FromErrno(errno);
  if (status != ERROR_SUCCESS) {
    unlink(temp.c_str());
    return status;
  }
  // The rename itself is made durable through the directory.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd >= 0) fsync(dirFd.fd);
  return ERROR_SUCCESS;
}

}  // namespace

// Tries QUORVANE_REGISTRY as given, then XDG_CONFIG_HOME, then .config in the home directory,
// which comes from HOME or else from the user database. The last three count only if absolute, so
// the place does not shift with the working directory. False means that no home directory was
// found.
bool RegistryPath(std::string* path) {
  if (const char* env = getenv("QUORVANE_REGISTRY"); env && *env) {
    *path = env;
    return true;
  }
  std::string config;
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    std::string home;
    if (const char* h = getenv("HOME"); h && h[0] == '/') {
      home = h;
    } else {
      passwd pw;
      passwd* found = nullptr;
      char buf[4096];
      if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
          found->pw_dir[0] == '/')
        home = found->pw_dir;
    }
    if (home.empty()) return false;
    config = home + "/.config";
  }
  *path = config + "/quorvane/registry";
  return true;
}

LSTATUS Read(std::shared_ptr<const Key>* root) {
  std::string path;
  if (!RegistryPath(&path)) return ERROR_PATH_NOT_FOUND;
  std::lock_guard lock(g_mutex);
  // The transaction belongs to the process, so reads on other threads also see its changes before
  // they are committed.
  if (g_transaction) {
    *root = g_transaction->tree;  // a transaction reads its own changes
    return ERROR_SUCCESS;
  }
  return Load(path, root, nullptr);
}

namespace {


LSTATUS Acquire(Held* held) {
  std::string path;
  if (!RegistryPath(&path)) return ERROR_PATH_NOT_FOUND;
  LSTATUS status = WriteTarget(path, &held->target);
  if (status != ERROR_SUCCESS) return status;
  const std::string& target = held->target;
  if (target.find('/') != std::string::npos && (status = MakeParents(target)) != ERROR_SUCCESS) return status;

  // A file the caller may not write is not replaced behind its back by the rename.
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;

  // The lock sits on a file of its own because the rename gives the registry a new inode: a lock
  // on the old one would not stop a writer that opens the new one.
  held->lockFile = std::make_unique<Fd>(open((target + ".lock").c_str(),
                                             O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  const int fd = held->lockFile->fd;
  if (fd < 0) return FromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_REGISTRY_IO_FAILED;
  // Waits as long as another holder keeps the lock. The tree is loaded only afterwards, so the
  // update builds on what the previous writer left.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_REGISTRY_IO_FAILED;
  }
  // Closing the lock file's descriptor releases the lock, after the rename.
  return Load(target, &held->tree, &held->mode);
}

LSTATUS Apply(Held* held, const Change& change) {
  // Working on a clone makes each change all or nothing: if it fails halfway, the clone is
  // dropped, and an open transaction goes on with its earlier tree.
  auto next = held->tree->Clone();
  bool changed = false;
  LSTATUS status = change(*next, changed);
  if (status != ERROR_SUCCESS || !changed) return status;
  held->tree = std::shared_ptr<const Key>(std::move(next));
  held->dirty = true;
  return ERROR_SUCCESS;
}

LSTATUS Commit(Held* held) {
  // Nothing changed, so the file keeps its contents and is not created if it was absent.
  if (!held->dirty) return ERROR_SUCCESS;
  std::string text = Serialize(*held->tree);
  const LSTATUS status = Replace(held->target, text, held->mode);
  if (status != ERROR_SUCCESS) return status;
  // The text just written goes with its tree into the cache, so the next load of this path need
  // not parse it. It is set only after the replacement succeeded.
  g_cache = Cache{held->target, std::move(text), std::const_pointer_cast<Key>(held->tree)};
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS Update(const Change& change) {
  std::lock_guard lock(g_mutex);
  // Inside a transaction the change stays in memory, so success here does not yet mean it is on
  // disk; a write error shows up in EndTransaction.
  if (g_transaction) return Apply(&*g_transaction, change);
  Held held;
  LSTATUS status = Acquire(&held);
  if (status != ERROR_SUCCESS) return status;
  if ((status = Apply(&held, change)) != ERROR_SUCCESS) return status;
  return Commit(&held);
}

LSTATUS BeginTransaction() {
  std::lock_guard lock(g_mutex);
  if (g_transaction) return ERROR_BUSY;
  Held held;
  const LSTATUS status = Acquire(&held);
  if (status != ERROR_SUCCESS) return status;
  g_transaction = std::move(held);
  return ERROR_SUCCESS;
}

LSTATUS EndTransaction(bool commit) {
  std::lock_guard lock(g_mutex);
  if (!g_transaction) return ERROR_INVALID_FUNCTION;
  // The transaction ends even if the commit fails. Its changes are then lost, and the caller has
  // to begin again to retry.
  const LSTATUS status = commit ? Commit(&*g_transaction) : ERROR_SUCCESS;
  g_transaction.reset();  // releases the file lock
  return status;
}

}  // namespace qv::win32::reg
