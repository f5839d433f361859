// The registry's tree, its text file and the file's locking.
//
// File format (UTF-8, '\n' line ends, fields separated by one tab):
//   QUORVANE-REGISTRY<TAB>1          header with the format version
//   K<TAB>path                        a key; names joined by '\'; an empty path is the root
//   V<TAB>type<TAB>name<TAB>data      a value of the key above; type in decimal;
//                                     strings (REG_SZ, REG_EXPAND_SZ) as escaped text,
//                                     everything else as hex bytes
//   END                               last line: a file cut short is told apart
// Names and strings are escaped: '%', control characters and DEL as %XX, an unpaired
// surrogate as %uXXXX, everything else as UTF-8. Parents come before their subkeys.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/registry.h"

namespace qv::win32::reg {

// Case folding for names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters.
char16_t FoldUnit(char16_t u);
std::u16string Fold(std::u16string_view s);
bool FoldEqual(std::u16string_view a, std::u16string_view b);

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // strings: UTF-16 units without terminator
};

struct Key {
  std::u16string name;
  std::u16string folded;
  std::vector<Value> values;                  // in the order first set
  std::vector<std::unique_ptr<Key>> subkeys;  // sorted by `folded`

  Key* Subkey(std::u16string_view name) const;
  Key* AddSubkey(std::u16string name);  // the name must not be there yet
  bool RemoveSubkey(std::u16string_view name);
  Value* FindValue(std::u16string_view name);
  const Value* FindValue(std::u16string_view name) const;
  std::unique_ptr<Key> Clone() const;
};

using Path = std::vector<std::u16string>;

// The key at `path` below `root`, or null.
Key* Find(const Key& root, const Path& path);

// ERROR_BADDB for anything that is not a well-formed file of our version.
LSTATUS Parse(std::string_view text, Key* root);
std::string Serialize(const Key& root);

// Where the registry file lives now (see registry.h); false when no place can be made out.
bool RegistryPath(std::string* path);

// A consistent view of the file as it is now.
LSTATUS Read(std::shared_ptr<const Key>* root);

// Read-modify-write under the exclusive file lock. `change` works on a copy and says
// whether it changed anything; the file is rewritten only then, and never when
// `change` fails.
using Change = std::function<LSTATUS(Key& root, bool& changed)>;
LSTATUS Update(const Change& change);

// A process-wide transaction: Read and Update work on a copy held under the file lock
// until EndTransaction writes it (commit) or drops it.
LSTATUS BeginTransaction();
LSTATUS EndTransaction(bool commit);

}  // namespace qv::win32::reg
