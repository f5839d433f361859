/*
 * Exercises the registry functions against a text file in a scratch directory: keys and values,
 * enumeration, deletion, refused arguments, damaged files, permissions, transactions, and writers
 * racing in threads and processes. The Registry fixture points QUORVANE_REGISTRY at that file for
 * each test, and Env restores the variable afterwards. Tests work through Create, Open, SetString
 * and GetString, with Key owning the handles, and often read the file itself to see what was
 * written. Tests that fork learn each child's result from its exit status.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "win32/registry.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

using qv_test::W;

// The size is in bytes and counts the terminator: "Both" goes in as (4 + 1) * 2 = 10 bytes. An
// empty name is passed as null, which means the key's default value.
LSTATUS SetString(HKEY key, const std::u16string& name, const std::u16string& value, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR)));
}

// Asks twice, first with no buffer for the type and size, then for the data. A registry error is
// returned unchanged so tests can compare it, a type that is not a string gives
// ERROR_INVALID_DATA, and `*value` is set only on success.
LSTATUS GetString(HKEY key, const std::u16string& name, std::u16string* value) {
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // `size` is in bytes, the buffer in 2-byte units. The '#' fill keeps a terminator that was not
  // written from looking as if it were there.
  std::u16string buf(size / sizeof(WCHAR), u'#');
  status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (status != ERROR_SUCCESS) return status;
  EXPECT_EQ(size, (buf.size()) * sizeof(WCHAR));
  EXPECT_EQ(buf.back(), u'\0');  // always terminated
  buf.pop_back();
  *value = buf;
  return ERROR_SUCCESS;
}

// Counts the index up until ERROR_NO_MORE_ITEMS. Another error is recorded and also ends the loop,
// which has no other way out.
std::vector<std::u16string> Subkeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[QV_REG_MAX_KEY_NAME + 1];
    // Goes in as the capacity with the terminator and comes back as the length without it, so it
    // must be set again for each name.
    DWORD cch = QV_REG_MAX_KEY_NAME + 1;
    const LSTATUS status = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  return names;
}

// An owned key handle.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : m_h(h) {}
  // Two owners would close the same handle twice, and the second close fails with
  // ERROR_INVALID_HANDLE.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { Reset(); }
  // Does nothing on an empty Key, so it may be called repeatedly. Closing must succeed even when
  // the key behind the handle has been deleted, which DeletesKeysAndTrees relies on.
  void Reset() {
    if (m_h) {
      EXPECT_EQ(RegCloseKey(m_h), ERROR_SUCCESS);
    }
    m_h = nullptr;
  }
  HKEY get() const { return m_h; }
  // Closes the old handle before the call that fills the new one, so a failed call that writes
  // nothing leaves the Key empty. Don't pass get() and out() of the same Key to one call: the
  // order of arguments is unspecified, and the handle may already be closed.
  HKEY* out() {
    Reset();
    return &m_h;
  }

 private:
  HKEY m_h = nullptr;
};

// The path starts at HKEY_CLASSES_ROOT, and missing parents are created on the way: tests make
// "CLSID\Dropped" in an empty registry with one call.
LSTATUS Create(const std::u16string& path, Key* key, DWORD* disposition = nullptr) {
  return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         key->out(), disposition);
}

// Asks for KEY_READ, yet DeletesKeysAndTrees also sets values through a handle opened here, so the
// tests count on the access mask not blocking writes.
LSTATUS Open(const std::u16string& path, Key* key) {
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key->out());
}

// A file that is missing or cannot be opened gives an empty string, so comparing with earlier
// contents also notices a file that has vanished.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole contents. The stream closes on return, so the text is in the file before the
// next registry call reads it.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets a variable, or unsets it for nullopt, while the object lives, then restores the old state,
// including "not set". Nested objects for one variable unwind correctly because they are destroyed
// in reverse order. Only the pointer to the name is kept, so the name must outlive the object, as
// a literal does.
class Env {
 public:
  Env(const char* name, const std::optional<std::string>& value) : m_name(name) {
    // Copied into a string, since the setenv below may change the storage that getenv points to.
    if (const char* old = getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

class Registry : public qv_test::ScratchDirTest {
 protected:
  Registry() : ScratchDirTest("qv-registry") {}
  void SetUp() override {
    // The macro leaves SetUp if the base setup fails, so no path is built on a directory that was
    // not made.
    ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    m_file = m_dir / "registry";
    m_env.emplace("QUORVANE_REGISTRY", m_file.string());
  }
  void TearDown() override {
    m_env.reset();
    // Gives the owner back any rights on the directory that a test took away, even if it stopped
    // halfway, before the base class tears down.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
    ScratchDirTest::TearDown();
  }

  fs::path m_file;
  // Optional so that a test can end the override early, as FindsItsFileUnderTheConfigDirectory
  // does.
  std::optional<Env> m_env;
};

const std::u16string kFilterKey = u"CLSID\\{7E8ED8B4-16A3-430D-8270-C871AB63B4B0}";

TEST_F(Registry, WritesTheServerKeysAndReadsThemBack) {
  Key clsid, server;
  DWORD disposition = 0;
  ASSERT_EQ(Create(kFilterKey, &clsid, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetString(clsid.get(), u"", u"Quorvane Filter"), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(clsid.get(), u"InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, server.out(),
                            &disposition),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(server.get(), u"", u"/opt/quorvane/Quorvane.ax"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(server.get(), u"ThreadingModel", u"Both"), ERROR_SUCCESS);
  // Has zero bytes in the middle, so data treated as a terminated string would come back short.
  const BYTE pins[] = {1, 0, 0, 0, 0xFF, 0x00, 0x7F};
  ASSERT_EQ(RegSetValueExW(server.get(), u"Pins", 0, REG_BINARY, pins, sizeof pins), ERROR_SUCCESS);
  const DWORD merit = 0x00200000;
  ASSERT_EQ(RegSetValueExW(server.get(), u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4),
            ERROR_SUCCESS);

  // The same call on an existing key opens it and keeps its contents; only the disposition tells
  // the difference.
  ASSERT_EQ(Create(kFilterKey, &clsid, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  Key reopened;
  ASSERT_EQ(Open(kFilterKey + u"\\InprocServer32", &reopened), ERROR_SUCCESS);
  std::u16string text;
  ASSERT_EQ(GetString(reopened.get(), u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"/opt/quorvane/Quorvane.ax");
  ASSERT_EQ(GetString(reopened.get(), u"ThreadingModel", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Both");

  BYTE data[16];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(reopened.get(), u"Pins", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(pins, pins + sizeof pins));
  DWORD readMerit = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExW(reopened.get(), u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&readMerit), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(readMerit, merit);

  // Too small: the size needed, and the buffer untouched.
  BYTE small[4] = {9, 9, 9, 9};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(reopened.get(), u"ThreadingModel", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);  // "Both" and its terminator
  EXPECT_EQ(small[0], 9);
  EXPECT_EQ(RegQueryValueExW(reopened.get(), u"Absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A null name means the default value, and without any output pointers the call only tells
  // whether it exists.
  EXPECT_EQ(RegQueryValueExW(reopened.get(), nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  // The file is text with our header, readable by a person.
  const std::string file = ReadFile(m_file);
  EXPECT_EQ(file.rfind("QUORVANE-REGISTRY\t1\n", 0), 0u);
  // The fields are separated by tabs: record kind, type number (1 is REG_SZ), name and data. The
  // line ends right after the text, so the terminator is not written out.
  EXPECT_NE(file.find("V\t1\tThreadingModel\tBoth\n"), std::string::npos);
  // The closing line is how a reader notices a file that was cut short.
  EXPECT_EQ(file.substr(file.size() - 4), "END\n");
}

TEST_F(Registry, AnyNameOrValueRoundTripsThroughTheFile) {
  // Names that could break the text format: tabs and line ends that separate fields and records,
  // percent signs that start an escape, text that looks like records, a lone surrogate that has no
  // valid UTF-8 form, and the empty default name.
  const std::u16string names[] = {
      u"plain",     u"with space",      u"tab\there", u"new\nline\r", u"100% %41 %u0041", u"back\\slash=\"q\"",
      u"\u00E9t\u00E9 \u20AC", u"\U0001F600 emoji", std::u16string(u"lone \xD800 high"), std::u16string(u"\x7F\x01"),
      u"K\tV\tEND", u"",
  };
  {
    Key root;
    ASSERT_EQ(Create(u"Odd", &root), ERROR_SUCCESS);
    for (const auto& n : names) {
      ASSERT_EQ(SetString(root.get(), n, u"value of " + n), ERROR_SUCCESS);
      if (n.empty() || n.find(u'\\') != std::u16string::npos) continue;  // key names cannot hold '\'
      Key sub;
      ASSERT_EQ(RegCreateKeyExW(root.get(), n.c_str(), 0, nullptr, 0, 0, nullptr, sub.out(), nullptr), ERROR_SUCCESS);
      ASSERT_EQ(SetString(sub.get(), n, n), ERROR_SUCCESS);
    }
  }
  // Read through a copy at another path, so the tree is parsed from the text.
  const fs::path copy = m_dir / "copy";
  fs::copy_file(m_file, copy);
  Env other("QUORVANE_REGISTRY", copy.string());
  Key root;
  ASSERT_EQ(Open(u"Odd", &root), ERROR_SUCCESS);
  for (const auto& n : names) {
    // Traces the name as code unit numbers, since several of them do not print.
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(n.begin(), n.end())));
    std::u16string got;
    ASSERT_EQ(GetString(root.get(), n, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, u"value of " + n);
    if (n.empty() || n.find(u'\\') != std::u16string::npos) continue;
    Key sub;
    ASSERT_EQ(RegOpenKeyExW(root.get(), n.c_str(), 0, KEY_READ, sub.out()), ERROR_SUCCESS);
    ASSERT_EQ(GetString(sub.get(), n, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, n);
  }
  // Values enumerate in the order they were set, with their names exactly.
  for (DWORD i = 0; i < std::size(names); ++i) {
    WCHAR name[64];
    DWORD cch = 64, type = 0;
    ASSERT_EQ(RegEnumValueW(root.get(), i, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), names[i]);
    EXPECT_EQ(type, REG_SZ);
  }
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirOwn) {
  Key a;
  ASSERT_EQ(Create(u"Media\\\u00C9t\u00E9 \u0393\u0416 \u0100", &a), ERROR_SUCCESS);
  ASSERT_EQ(SetString(a.get(), u"ThreadingModel", u"Both"), ERROR_SUCCESS);
  // Another case of the same name replaces the value; it does not add a second one.
  ASSERT_EQ(SetString(a.get(), u"THREADINGMODEL", u"Apartment"), ERROR_SUCCESS);
  Key b;
  DWORD disposition = 0;
  // The case is flipped beyond ASCII too: É and é, Γ and γ, Ж and ж, Ā and ā. Folding only A to Z
  // would create a second key here instead of opening the first.
  ASSERT_EQ(Create(u"MEDIA\\\u00E9T\u00C9 \u03B3\u0436 \u0101", &b, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  std::u16string text;
  ASSERT_EQ(GetString(b.get(), u"threadingmodel", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Apartment");
  WCHAR name[32];
  DWORD cch = 32;
  // The name keeps its first spelling although the value was later replaced as THREADINGMODEL, and
  // index 1 being past the end shows that no second value was added.
  ASSERT_EQ(RegEnumValueW(b.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"ThreadingModel");
  EXPECT_EQ(RegEnumValueW(b.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  Key media;
  ASSERT_EQ(Open(u"media", &media), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(media.get()), std::vector<std::u16string>{u"\u00C9t\u00E9 \u0393\u0416 \u0100"});
  // Letters that only look alike stay apart.
  EXPECT_EQ(Open(u"Medi\u0430", &media), ERROR_FILE_NOT_FOUND);  // Cyrillic a
}

TEST_F(Registry, EnumeratesSubkeysInNameOrder) {
  Key root;
  ASSERT_EQ(Create(u"Cat", &root), ERROR_SUCCESS);
  for (const char16_t* n : {u"delta", u"Alpha", u"charlie", u"Bravo"}) {
    Key sub;
    ASSERT_EQ(RegCreateKeyExW(root.get(), n, 0, nullptr, 0, 0, nullptr, sub.out(), nullptr), ERROR_SUCCESS);
  }
  // Sub-keys come back sorted by name whatever order they were made in, while values come back in
  // the order they were set.
  EXPECT_EQ(Subkeys(root.get()), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));
  WCHAR name[8] = {u'#'};
  DWORD cch = 7;  // "charlie" needs 8 with its terminator
  EXPECT_EQ(RegEnumKeyExW(root.get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(name[0], u'#');
  // The count is not raised to the size needed, unlike in RegQueryValueExW, so a caller must
  // choose a larger buffer by itself.
  EXPECT_EQ(cch, 7u);
  cch = 8;
  FILETIME when{1, 1};
  WCHAR cls[4] = {u'x'};
  DWORD cchClass = 4;
  EXPECT_EQ(RegEnumKeyExW(root.get(), 2, name, &cch, nullptr, cls, &cchClass, &when), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"charlie");
  // The class comes back as an empty string: a terminator over the 'x' marker, and a length of 0
  // in place of the capacity.
  EXPECT_EQ(cls[0], 0);
  EXPECT_EQ(cchClass, 0u);
  EXPECT_EQ(RegEnumKeyExW(root.get(), 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, DeletesKeysAndTrees) {
  Key leaf, top;
  ASSERT_EQ(Create(kFilterKey + u"\\InprocServer32", &leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetString(leaf.get(), u"", u"x"), ERROR_SUCCESS);
  // Moves `leaf` on to Deeper. The handle stays open while that key is deleted below, which sets
  // up the ERROR_KEY_DELETED checks.
  ASSERT_EQ(Create(kFilterKey + u"\\Other\\Deeper", &leaf), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, kFilterKey.c_str()), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, (kFilterKey + u"\\Other\\Deeper").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, (kFilterKey + u"\\Other\\Deeper").c_str()), ERROR_FILE_NOT_FOUND);

  // A handle to a key that is gone says so.
  EXPECT_EQ(SetString(leaf.get(), u"", u"y"), ERROR_KEY_DELETED);
  std::u16string text;
  EXPECT_EQ(GetString(leaf.get(), u"", &text), ERROR_KEY_DELETED);
  Key under;
  EXPECT_EQ(RegCreateKeyExW(leaf.get(), u"x", 0, nullptr, 0, 0, nullptr, under.out(), nullptr), ERROR_KEY_DELETED);

  ASSERT_EQ(Create(u"CLSID\\Neighbour", &top), ERROR_SUCCESS);
  // InprocServer32 and Other are still under this key, so RegDeleteKeyW would refuse it. The
  // lower-case path shows that deletion ignores case as well.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"clsid\\{7e8ed8b4-16a3-430d-8270-c871ab63b4b0}"), ERROR_SUCCESS);
  EXPECT_EQ(Open(kFilterKey, &leaf), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, kFilterKey.c_str()), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Open(u"CLSID", &top), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(top.get()), std::vector<std::u16string>{u"Neighbour"});

  // A null sub-key empties the key itself and keeps it.
  ASSERT_EQ(SetString(top.get(), u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(top.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(top.get()).empty());
  EXPECT_EQ(GetString(top.get(), u"v", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(u"CLSID", &leaf), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValueW(top.get(), u"v"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetString(top.get(), u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(top.get(), u"V"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(top.get(), u"v", &text), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);  // the root stays
  // Null is an error here, whereas RegDeleteTreeW takes it to mean the contents of the key itself.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, RefusesBadArgumentsWithoutWriting) {
  Key key;
  ASSERT_EQ(Create(u"Base", &key), ERROR_SUCCESS);
  const std::string before = ReadFile(m_file);
  std::u16string deep;
  // 513 one-letter names. The separator left at the end is allowed, as the last checks of this
  // test show, so only the depth is wrong.
  for (int i = 0; i < 513; ++i) deep += u"d\\";
  const std::u16string longName(256, u'n');
  // A plain handle and not a Key, because the "closed handle" case closes it; the destructor of a
  // Key would close it again and record a failure.
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Base", 0, 0, &closed), ERROR_SUCCESS);
  Key scratch;
  DWORD dword = 1, cb = 4, reserved = 0;
  const BYTE odd[3] = {1, 2, 3};
  const struct {
    const char* name;
    std::function<LSTATUS()> call;
    LSTATUS error;
  } cases[] = {
      {"leading separator", [&] { return Create(u"\\Base\\x", &scratch); }, ERROR_BAD_PATHNAME},
      {"empty name inside", [&] { return Create(u"Base\\\\x", &scratch); }, ERROR_BAD_PATHNAME},
      {"too deep", [&] { return Create(deep, &scratch); }, ERROR_BAD_PATHNAME},
      {"name too long", [&] { return Create(u"Base\\" + longName, &scratch); }, ERROR_FILENAME_EXCED_RANGE},
      {"value name too long",
       [&] { return SetString(key.get(), std::u16string(QV_REG_MAX_VALUE_NAME + 1, u'v'), u"x"); },
       ERROR_FILENAME_EXCED_RANGE},
      {"no result", [&] { return RegCreateKeyExW(HKEY_CLASSES_ROOT, u"x", 0, nullptr, 0, 0, nullptr, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"no open result", [&] { return RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Base", 0, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"odd string size", [&] { return RegSetValueExW(key.get(), u"s", 0, REG_SZ, odd, 3); }, ERROR_INVALID_PARAMETER},
      {"short dword", [&] { return RegSetValueExW(key.get(), u"d", 0, REG_DWORD, odd, 3); }, ERROR_INVALID_PARAMETER},
      {"null data", [&] { return RegSetValueExW(key.get(), u"d", 0, REG_BINARY, nullptr, 3); },
       ERROR_INVALID_PARAMETER},
      {"too much data",
       [&] {
         std::vector<BYTE> big(QV_REG_MAX_VALUE_BYTES + 1);
         return RegSetValueExW(key.get(), u"b", 0, REG_BINARY, big.data(), DWORD(big.size()));
       },
       ERROR_INVALID_PARAMETER},
      {"reserved set", [&] { return RegQueryValueExW(key.get(), u"x", &reserved, nullptr, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"data without size",
       [&] { return RegQueryValueExW(key.get(), u"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&dword), nullptr); },
       ERROR_INVALID_PARAMETER},
      {"not a handle",
       [&] { return RegQueryValueExW(reinterpret_cast<HKEY>(&cb), u"x", nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"null handle", [&] { return RegOpenKeyExW(nullptr, u"Base", 0, 0, scratch.out()); }, ERROR_INVALID_HANDLE},
      {"closed handle",
       [&] {
         // The cases run in table order, and "closed twice" depends on this close having happened.
         RegCloseKey(closed);
         return RegSetValueExW(closed, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4);
       },
       ERROR_INVALID_HANDLE},
      {"closed twice", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"missing key", [&] { return Open(u"Base\\Nope", &scratch); }, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.error);
    // Key::out has already emptied `scratch` where a case uses it, so a handle here would mean
    // that a failed call wrote one.
    EXPECT_EQ(scratch.get(), nullptr);
  }
  EXPECT_EQ(ReadFile(m_file), before);
  // A trailing separator and an empty sub-key are fine.
  EXPECT_EQ(Create(u"Base\\", &scratch), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(key.get(), u"", 0, 0, scratch.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(Registry, AMissingFileIsEmptyAndTheFirstChangeCreatesItAndItsDirectories) {
  // Neither "a" nor "b" exists yet, so the first write has two directories to make.
  const fs::path nested = m_dir / "a" / "b" / "registry";
  Env env("QUORVANE_REGISTRY", nested.string());
  Key key;
  EXPECT_EQ(Open(u"CLSID", &key), ERROR_FILE_NOT_FOUND);
  WCHAR name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(fs::exists(nested.parent_path()));  // reading writes nothing
  ASSERT_EQ(Create(u"CLSID", &key), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(nested));
  // Only the file and its lock remain: no temporary files.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(nested.parent_path())) entries.push_back(e.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(Registry, ACorruptFileIsAnErrorAndIsNeverReplaced) {
  // A K record starts a key, and the V records after it belong to that key. The V record here has
  // an empty name, so it sets the default value, of type 1, to "ok".
  const std::string good = "QUORVANE-REGISTRY\t1\nK\tCLSID\nV\t1\t\tok\nEND\n";
  WriteFile(m_file, good);
  Key key;
  // Shows that the sound text is accepted, so the errors below come from the damage and not from
  // the setup.
  ASSERT_EQ(Open(u"CLSID", &key), ERROR_SUCCESS);
  key.Reset();
  // Some limits behind the cases: 4294967296 is 2^32, one more than a DWORD holds; "ABC" is three
  // hex digits, which is not a whole number of bytes; 010203 is three bytes where type 4, a
  // REG_DWORD, needs four. "A" and "a" count as the same key because names ignore case.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"other header", "REGEDIT4\nEND\n"},
      {"newer version", "QUORVANE-REGISTRY\t2\nEND\n"},
      {"cut short", "QUORVANE-REGISTRY\t1\nK\tCLSID\n"},
      {"no final newline", "QUORVANE-REGISTRY\t1\nK\tCLSID\nEND"},
      {"text after the end", "QUORVANE-REGISTRY\t1\nEND\nK\tx\n"},
      {"windows line ends", "QUORVANE-REGISTRY\t1\r\nEND\r\n"},
      {"empty line", "QUORVANE-REGISTRY\t1\n\nEND\n"},
      {"unknown record", "QUORVANE-REGISTRY\t1\nX\tfoo\nEND\n"},
      {"value before any key", "QUORVANE-REGISTRY\t1\nV\t1\tn\tv\nEND\n"},
      {"bad escape", "QUORVANE-REGISTRY\t1\nK\ta%G1\nEND\n"},
      {"cut escape", "QUORVANE-REGISTRY\t1\nK\ta%4\nEND\n"},
      {"invalid UTF-8", "QUORVANE-REGISTRY\t1\nK\ta\xC3\nEND\n"},
      {"raw control character", "QUORVANE-REGISTRY\t1\nK\ta\x01\nEND\n"},
      {"empty key name", "QUORVANE-REGISTRY\t1\nK\ta\\\\b\nEND\n"},
      {"escaped separator", "QUORVANE-REGISTRY\t1\nK\ta%5Cb\nEND\n"},
      {"key name too long", "QUORVANE-REGISTRY\t1\nK\t" + std::string(256, 'k') + "\nEND\n"},
      {"same key twice", "QUORVANE-REGISTRY\t1\nK\tA\nK\ta\nEND\n"},
      {"same value twice", "QUORVANE-REGISTRY\t1\nK\tA\nV\t1\tn\tx\nV\t1\tN\ty\nEND\n"},
      {"missing field", "QUORVANE-REGISTRY\t1\nK\tA\nV\t1\tn\nEND\n"},
      {"extra field", "QUORVANE-REGISTRY\t1\nK\tA\nV\t1\tn\tx\ty\nEND\n"},
      {"type not a number", "QUORVANE-REGISTRY\t1\nK\tA\nV\tsz\tn\tx\nEND\n"},
      {"type too large", "QUORVANE-REGISTRY\t1\nK\tA\nV\t4294967296\tn\t00\nEND\n"},
      {"odd hex", "QUORVANE-REGISTRY\t1\nK\tA\nV\t3\tn\tABC\nEND\n"},
      {"not hex", "QUORVANE-REGISTRY\t1\nK\tA\nV\t3\tn\tZZ\nEND\n"},
      {"short dword", "QUORVANE-REGISTRY\t1\nK\tA\nV\t4\tn\t010203\nEND\n"},
      {"terminator in a string", "QUORVANE-REGISTRY\t1\nK\tA\nV\t1\tn\ta%00b\nEND\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file changes without the registry functions being told, so each round relies on them
    // noticing the new text instead of using a tree read earlier.
    WriteFile(m_file, c.text);
    EXPECT_EQ(Open(u"CLSID", &key), ERROR_BADDB);
    // Changes must fail like reads: saving a tree that was only partly understood would lose the
    // rest of the file.
    EXPECT_EQ(Create(u"CLSID\\New", &key), ERROR_BADDB);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_BADDB);
    EXPECT_EQ(ReadFile(m_file), c.text);  // left exactly as found
  }
  // Not a file at all.
  fs::remove(m_file);
  fs::create_directory(m_file);
  EXPECT_EQ(Open(u"CLSID", &key), ERROR_BADDB);
  EXPECT_EQ(Create(u"CLSID", &key), ERROR_BADDB);
}

TEST_F(Registry, AFailedWriteLeavesTheFileAsItWas) {
  Key key;
  ASSERT_EQ(Create(u"CLSID", &key), ERROR_SUCCESS);
  const std::string before = ReadFile(m_file);
  // The lock cannot be taken: a directory stands where the lock file goes.
  fs::remove(m_dir / "registry.lock");
  fs::create_directory(m_dir / "registry.lock");
  EXPECT_NE(Create(u"CLSID\\New", &key), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(m_file), before);
  fs::remove(m_dir / "registry.lock");
  // With the lock usable again, the refused key is still absent, so it was not kept in memory
  // either.
  EXPECT_EQ(Open(u"CLSID\\New", &key), ERROR_FILE_NOT_FOUND);

  // The directory cannot be made: a file stands in its place.
  std::ofstream(m_dir / "plain") << "x";
  Env blocked("QUORVANE_REGISTRY", (m_dir / "plain" / "registry").string());
  EXPECT_EQ(Create(u"CLSID", &key), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadFile(m_dir / "plain"), "x");
}

TEST_F(Registry, UnreadableOrUnwritablePlacesAreErrorsAndLoseNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads and writes everything";
  Key key;
  ASSERT_EQ(Create(u"CLSID", &key), ERROR_SUCCESS);
  const std::string before = ReadFile(m_file);

  fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);  // no new files here
  // The registry file itself is still writable; losing the right to create files beside it is
  // enough to refuse the change.
  EXPECT_EQ(Create(u"CLSID\\New", &key), ERROR_ACCESS_DENIED);
  fs::permissions(m_dir, fs::perms::owner_all);
  EXPECT_EQ(ReadFile(m_file), before);
  EXPECT_EQ(Open(u"CLSID\\New", &key), ERROR_FILE_NOT_FOUND);

  fs::permissions(m_file, fs::perms::none);
  EXPECT_EQ(Open(u"CLSID", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(u"CLSID\\New", &key), ERROR_ACCESS_DENIED);
  // Must come before the comparison, as ReadFile gives an empty string for a file it cannot open.
  fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(m_file), before);
}

TEST_F(Registry, WritesThroughASymbolicLinkToItsTarget) {
  const fs::path target = m_dir / "real";
  WriteFile(target, "QUORVANE-REGISTRY\t1\nEND\n");
  fs::create_symlink(target, m_file);
  Key key;
  ASSERT_EQ(Create(u"CLSID", &key), ERROR_SUCCESS);
  // Renaming a new file over the link's own name would replace the link and leave the target with
  // the old contents.
  EXPECT_TRUE(fs::is_symlink(m_file));
  EXPECT_NE(ReadFile(target).find("K\tCLSID\n"), std::string::npos);
}

TEST_F(Registry, FindsItsFileUnderTheConfigDirectory) {
  // Must come before `noFile`: ending the fixture's override afterwards would put the outer value
  // back in place of the unset variable.
  m_env.reset();
  Env noFile("QUORVANE_REGISTRY", std::nullopt);
  char buf[4096];
  const auto path = [&]() -> std::string {
    // Both the capacity going in and the size coming out, so it is set again for each call.
    DWORD cb = sizeof buf;
    return QvGetRegistryPath(buf, &cb) == ERROR_SUCCESS ? buf : "<error>";
  };
  {
    Env xdg("XDG_CONFIG_HOME", (m_dir / "xdg").string());
    EXPECT_EQ(path(), (m_dir / "xdg" / "quorvane" / "registry").string());
    Key key;
    ASSERT_EQ(Create(u"CLSID", &key), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(m_dir / "xdg" / "quorvane" / "registry"));
  }
  {
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
    Env xdg("XDG_CONFIG_HOME", "relative/ignored");
    Env home("HOME", (m_dir / "home").string());
    EXPECT_EQ(path(), (m_dir / "home" / ".config" / "quorvane" / "registry").string());
    DWORD cb = 4;
    EXPECT_EQ(QvGetRegistryPath(buf, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, path().size() + 1);
  }
  // Taken exactly as given, with no "quorvane/registry" added.
  Env named("QUORVANE_REGISTRY", "/some/where/else");
  EXPECT_EQ(path(), "/some/where/else");
}

// Each writer adds its own keys, one change at a time, while the other does the same.
void Register(const std::string& who, int count) {
  for (int i = 0; i < count; ++i) {
    Key key;
    const std::u16string name = W("CLSID\\" + who + "-" + std::to_string(i) + "\\InprocServer32");
    // Two separate changes, between which other writers may come in. A failure is recorded without
    // stopping, so the remaining keys are still tried.
    if (Create(name, &key) != ERROR_SUCCESS || SetString(key.get(), u"", W("/lib/" + who + ".ax")) != ERROR_SUCCESS)
      ADD_FAILURE() << who << " " << i;
  }
}

// Callers must have created CLSID\Before: two writers with 30 keys each make 2 * 30 + 1 = 61
// sub-keys. Looking up each key by name then tells which writer lost an entry.
void ExpectAllRegistered(const std::vector<std::string>& writers, int count) {
  Key clsid;
  ASSERT_EQ(Open(u"CLSID", &clsid), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(clsid.get()).size(), writers.size() * size_t(count) + 1);  // and "Before"
  for (const auto& who : writers) {
    for (int i = 0; i < count; ++i) {
      Key key;
      ASSERT_EQ(Open(W("CLSID\\" + who + "-" + std::to_string(i) + "\\InprocServer32"), &key), ERROR_SUCCESS)
          << who << " " << i;
      std::u16string path;
      ASSERT_EQ(GetString(key.get(), u"", &path), ERROR_SUCCESS);
      EXPECT_EQ(path, W("/lib/" + who + ".ax"));
    }
  }
}

TEST_F(Registry, TwoProcessesRegisteringAtOnceKeepBothEntries) {
  constexpr int kCount = 30;
  Key before;
  ASSERT_EQ(Create(u"CLSID\\Before", &before), ERROR_SUCCESS);
  Key clsid;
  ASSERT_EQ(Open(u"CLSID", &clsid), ERROR_SUCCESS);  // held across the other processes' changes

  // Holds the children back: a read on the pipe blocks until every copy of its write end is
  // closed, then returns 0.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const std::vector<std::string> writers = {"first", "second"};
  std::vector<pid_t> children;
  for (const auto& who : writers) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits its own copy of the write end; left open, it would keep the child's
      // read waiting forever.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // both start when the gate closes
      Register(who, kCount);
      // Ends the child here, without running the rest of the test or the teardown of the directory
      // it shares with the parent. Failures recorded in the child reach the parent only through
      // this status.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllRegistered(writers, kCount);
  // The handle was opened before the children ran and still sees their keys, so a handle follows
  // the file and is not a snapshot.
  EXPECT_EQ(Subkeys(clsid.get()).size(), writers.size() * kCount + 1);
}

// Threads share one process, so a lock that only keeps processes apart would not be enough here;
// this covers what the fork test cannot.
TEST_F(Registry, ThreadsRegisteringAtOnceKeepEveryEntry) {
  constexpr int kCount = 15;
  Key before;
  ASSERT_EQ(Create(u"CLSID\\Before", &before), ERROR_SUCCESS);
  const std::vector<std::string> writers = {"t0", "t1", "t2", "t3"};
  std::vector<std::thread> threads;
  for (const auto& who : writers) threads.emplace_back([who] { Register(who, kCount); });
  for (auto& t : threads) t.join();
  ExpectAllRegistered(writers, kCount);
}

TEST_F(Registry, AFifoInTheFilesPlaceIsAnErrorNotAWait) {
  Key key;
  // A plain blocking open of a FIFO waits for the other end, so without care the calls below would
  // hang instead of failing.
  ASSERT_EQ(mkfifo(m_file.c_str(), 0600), 0);
  EXPECT_EQ(Open(u"CLSID", &key), ERROR_BADDB);
  EXPECT_EQ(Create(u"CLSID", &key), ERROR_BADDB);
  fs::remove(m_file);
  // The lock file beside it too: opened without waiting, refused.
  const fs::path lock = m_file.string() + ".lock";
  // Makes room for mkfifo, which fails if the name exists; removing a file that is not there is no
  // error.
  fs::remove(lock);
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  // A different code from the ERROR_BADDB above, so trouble with the lock can be told from a bad
  // registry file.
  EXPECT_EQ(Create(u"CLSID", &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_FALSE(fs::exists(m_file));
}

// Runs `body` as an ordinary user: in a child process that gives up root when the tests
// run as root (root may write any file, so the rule is only seen by others).
int AsOrdinaryUser(const fs::path& dir, const std::function<bool()>& body) {
  // The result is the child's exit status: 0 if `body` returned true, 1 if false, 3 if root could
  // not be given up, and -1 if the child did not exit normally.
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0) {
      // Done while still root, so that the new user can create files in the directory.
      fs::permissions(dir, fs::perms::all);
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Registry, AFileTheCallerMayNotWriteIsNeverReplaced) {
  Key key;
  ASSERT_EQ(Create(u"CLSID\\Old", &key), ERROR_SUCCESS);
  key.Reset();
  const std::string before = ReadFile(m_file);
  // As root, the file is handed to the id the child switches to, so the child owns it and only the
  // missing write permission stands in its way.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(m_file.c_str(), 65534, 65534), 0);
  }
  // The directory stays writable, so the file system alone would let a new file take this one's
  // place.
  fs::permissions(m_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The child inherits QUORVANE_REGISTRY through fork and so works on the same file.
  EXPECT_EQ(AsOrdinaryUser(m_dir, [] {
              Key k;
              // Reading is allowed; changing is refused, by name, before the file is touched.
              return Open(u"CLSID\\Old", &k) == ERROR_SUCCESS && Create(u"CLSID\\New", &k) == ERROR_ACCESS_DENIED &&
                     RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID") == ERROR_ACCESS_DENIED;
            }),
            0);
  EXPECT_EQ(ReadFile(m_file), before);
}

TEST_F(Registry, ATransactionReadsItsOwnChangesAndWritesOnceOrNotAtAll) {
  ASSERT_EQ(QvRegEndTransaction(TRUE), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(QvRegBeginTransaction(), ERROR_SUCCESS);
  // Transactions do not nest, and the refused call leaves the first one in force: the changes
  // below still stay out of the file.
  EXPECT_EQ(QvRegBeginTransaction(), ERROR_BUSY);
  Key key;
  ASSERT_EQ(Create(u"CLSID\\Dropped", &key), ERROR_SUCCESS);
  EXPECT_EQ(Open(u"CLSID\\Dropped", &key), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(m_file));  // nothing written before the end
  // FALSE drops the changes, so the key that could be opened a moment ago is gone; TRUE below
  // keeps them.
  ASSERT_EQ(QvRegEndTransaction(FALSE), ERROR_SUCCESS);
  EXPECT_EQ(Open(u"CLSID\\Dropped", &key), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(QvRegBeginTransaction(), ERROR_SUCCESS);
  ASSERT_EQ(Create(u"CLSID\\Kept", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), u"", u"/lib/kept.ax"), ERROR_SUCCESS);
  ASSERT_EQ(QvRegEndTransaction(TRUE), ERROR_SUCCESS);
  std::u16string value;
  ASSERT_EQ(Open(u"CLSID\\Kept", &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key.get(), u"", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"/lib/kept.ax");
}

// Registrations (a key and two values) and removals of the same class in 8 other
// processes, each one transaction: every call succeeds, and the class is always whole or
// absent. QV_REGISTRY_SOAK_SECONDS=30 makes each process go on for that long.
TEST_F(Registry, RegistrationsAndRemovalsAtOnceNeverMeetHalfDone) {
  constexpr int kRounds = 30;
  const char* soak = getenv("QV_REGISTRY_SOAK_SECONDS");
  // Without the variable this is the present moment, so the round count alone ends the loop. With
  // it, each process does at least kRounds rounds and goes on until the time is up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(soak ? atoi(soak) : 0);
  const std::u16string server = kFilterKey + u"\\InprocServer32";
  std::vector<pid_t> children;
  for (int p = 0; p < 8; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0, rounds = 0;
      for (; rounds < kRounds || std::chrono::steady_clock::now() < until; ++rounds) {
        if (QvRegBeginTransaction() != ERROR_SUCCESS) ++failures;
        // Even-numbered processes register and odd ones remove, four of each.
        if (p % 2 == 0) {
          Key key;
          if (Create(server, &key) != ERROR_SUCCESS || SetString(key.get(), u"", u"/lib/q.ax") != ERROR_SUCCESS ||
              SetString(key.get(), u"ThreadingModel", u"Both") != ERROR_SUCCESS)
            ++failures;
        } else {
          const LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, kFilterKey.c_str());
          // Finding nothing to remove is normal: another process may have removed the class
          // already, or none has registered it yet.
          if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) ++failures;
        }
        if (QvRegEndTransaction(TRUE) != ERROR_SUCCESS) ++failures;
        // What the file holds between transactions, read in one of its own.
        if (QvRegBeginTransaction() != ERROR_SUCCESS) ++failures;
        Key seen;
        // An absent key is fine, but one that opens must have both values. Without the transaction
        // around them, a removal could fall between the open and the two reads and look like a
        // half-done registration.
        if (Open(server, &seen) == ERROR_SUCCESS) {
          std::u16string a, b;
          if (GetString(seen.get(), u"", &a) != ERROR_SUCCESS || GetString(seen.get(), u"ThreadingModel", &b) != ERROR_SUCCESS)
            ++failures;  // a half-done registration
        }
        // Nothing was changed, so there is nothing to write back.
        if (QvRegEndTransaction(FALSE) != ERROR_SUCCESS) ++failures;
      }
      // stderr is unbuffered, so the line gets out even though _exit flushes no stdio buffers.
      if (soak) fprintf(stderr, "process %d: %d rounds, %d failures\n", p, rounds, failures);
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
