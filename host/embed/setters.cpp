/*
 * Turns the interfaces' X-macro lists into a table of setters that can be found by name and called
 * with parsed arguments. Each list entry is used twice: at build time to check it against the
 * declared method, and at run time to make a SetterInfo with its parameter kinds, names and a call
 * function. That function checks the argument count, obtains the right interface, converts the
 * values and invokes the method. The table is built on first use and then stays unchanged, so
 * lookups hand out pointers and references into it. The remaining functions suggest a near name
 * and explain a refused call.
 */
#include "host/embed/setters.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace qv::cli {
namespace {

// Left undefined on purpose for other types: a setter with a parameter that is not int, BYTE or
// const char* does not compile until its kind is added here and in Convert.
template <class T>
struct KindOf;
template <>
struct KindOf<int> {
  static constexpr ArgKind value = ArgKind::Int;
};
template <>
struct KindOf<BYTE> {
  static constexpr ArgKind value = ArgKind::Byte;
};
template <>
struct KindOf<const char*> {
  static constexpr ArgKind value = ArgKind::String;
};

template <class T>
T Convert(const ArgValue& v);
template <>
int Convert<int>(const ArgValue& v) {
  // Narrows from 64 bits without a check, relying on the parser having kept the value within the
  // type's range.
  return static_cast<int>(v.number);
}
template <>
BYTE Convert<BYTE>(const ArgValue& v) {
  return static_cast<BYTE>(v.number);
}
template <>
const char* Convert<const char*>(const ArgValue& v) {
  // The pointer refers to the caller's string and is valid only as long as that ArgValue lives
  // unchanged. The callee sees the text up to its first null byte.
  return v.text.c_str();
}

// The interface a setter belongs to, reached from the IOverlaySettings pointer a host holds.
template <class Interface>
struct Reach;
template <>
struct Reach<IOverlaySettings> {
  template <class F>
  static HRESULT With(IOverlaySettings* target, F&& f) {
    return f(target);
  }
};
template <>
struct Reach<IOverlaySettings2> {
  // Asked for at each call, so a filter without the interface answers E_NOINTERFACE.
  template <class F>
  static HRESULT With(IOverlaySettings* target, F&& f) {
    void* raw = nullptr;
    HRESULT hr = target->QueryInterface(IID_IOverlaySettings2, &raw);
    // Success with a null pointer also counts as a lack of the interface, so f never gets null.
    if (FAILED(hr) || raw == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
    auto* second = static_cast<IOverlaySettings2*>(raw);
    hr = f(second);
    // Gives back the reference that QueryInterface took, whether or not the setter succeeded. The
    // pointer must not outlive this call.
    second->Release();
    return hr;
  }
};

template <class Interface, class Signature>
struct SetterTraits;
// Takes the signature apart as a function type: HRESULT(int index, const char* text) gives A =
// int, const char*. Parameter names are not part of the type, which is why they are read from the
// list's text instead.
template <class Interface, class... A>
struct SetterTraits<Interface, HRESULT(A...)> {
  using Method = HRESULT (Interface::*)(A...);
  static constexpr size_t kArity = sizeof...(A);
  // Counts the string parameters: (int, const char*) adds up 0 + 1 + 0 = 1. The build check below
  // allows one at most, because a length limit is stored per setter and not per parameter.
  static constexpr size_t kStrings = (size_t{std::is_same_v<A, const char*>} + ... + 0);
  static std::vector<ArgKind> Kinds() { return {KindOf<A>::value...}; }

  template <Method M, size_t... I>
  static HRESULT CallAt(Interface* target, std::span<const ArgValue> args, std::index_sequence<I...>) {
    // Expands types and positions side by side: for SetText this is Convert<int>(args[0]),
    // Convert<const char*>(args[1]).
    return (target->*M)(Convert<A>(args[I])...);
  }
  // The method is a template argument, not a run-time one, so each setter gets a plain function of
  // the same type and all fit in SetterInfo::call.
  template <Method M>
  static HRESULT Call(IOverlaySettings* target, std::span<const ArgValue> args) {
    // Must come before the positions are read, as a span does not check its index. Only the count
    // is verified; that the kinds match is up to the caller.
    if (args.size() != kArity) return E_INVALIDARG;
    return Reach<Interface>::With(
        target, [&](Interface* t) { return CallAt<M>(t, args, std::index_sequence_for<A...>{}); });
  }
};

// "(int index, const char* text)" -> {"index", "text"}: the last identifier of each part.
std::vector<std::string> ParamNames(std::string_view list) {
  std::vector<std::string> names;
  // Without the outer parentheses "()" becomes empty and gives no names.
  if (list.size() >= 2 && list.front() == '(' && list.back() == ')') list = list.substr(1, list.size() - 2);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    // Walks back from the end past anything that cannot be in an identifier, then to the
    // identifier's start. In " const char* text" the scan stops at the blank before text, so types
    // and stars are ignored.
    size_t end = part.size();
    while (end > 0 && !(std::isalnum(static_cast<unsigned char>(part[end - 1])) || part[end - 1] == '_')) --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(part[begin - 1])) || part[begin - 1] == '_')) --begin;
    // A part without an identifier still adds an empty name, which keeps names and positions in
    // step.
    names.emplace_back(part.substr(begin, end - begin));
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  return names;
}

SetterInfo MakeSetter(const char* interfaceName, int slot, const char* name, const char* parameterList,
                      std::vector<ArgKind> kinds, HRESULT (*call)(IOverlaySettings*, std::span<const ArgValue>)) {
  SetterInfo info;
  info.interfaceName = interfaceName;
  info.slot = slot;
  info.name = name;
  info.parameterList = parameterList;
  std::vector<std::string> names = ParamNames(parameterList);
  // The kinds, taken from the compiled types, decide how many parameters there are; the names read
  // from text only label them.
  for (size_t i = 0; i < kinds.size(); ++i) info.params.push_back({kinds[i], i < names.size() ? names[i] : ""});
  info.call = call;
  return info;
}

// The interface's limit for the string of setter `name`; 0 for a setter without one.
constexpr size_t StringLimitOf(std::string_view name) {
// Becomes one comparison per entry of the limits list. Being constexpr, it also serves the
// static_assert below, which relies on 0 meaning that the setter has no string.
#define QV_STRING_LIMIT(setter, longest) \
  if (name == #setter) return longest;
  QV_OVERLAY_STRING_LIMITS(QV_STRING_LIMIT)
#undef QV_STRING_LIMIT
  return 0;
}

// A drifted list (a renamed, retyped or reordered setter, or a string without its limit)
// stops the build here.
#define QV_CHECK_SETTER_OF(Interface, macro, name, params)                                                 \
  static_assert(std::is_same_v<decltype(&Interface::name), SetterTraits<Interface, HRESULT params>::Method>, \
                #name " in " macro " does not match " #Interface);                                         \
  static_assert(SetterTraits<Interface, HRESULT params>::kStrings <= 1 &&                                   \
                    (SetterTraits<Interface, HRESULT params>::kStrings == 1) == (StringLimitOf(#name) != 0), \
                #name ": one string and a limit in QV_OVERLAY_STRING_LIMITS, or neither");
// The list's params bring their own parentheses, so writing HRESULT in front of them forms a
// function type.
#define QV_CHECK_SETTER(slot, name, params, args) \
  QV_CHECK_SETTER_OF(IOverlaySettings, "QV_OVERLAY_SETTERS", name, params)
QV_OVERLAY_SETTERS(QV_CHECK_SETTER)
#undef QV_CHECK_SETTER
#define QV_CHECK_SETTER2(slot, name, params, args) \
  QV_CHECK_SETTER_OF(IOverlaySettings2, "QV_OVERLAY_SETTERS2", name, params)
QV_OVERLAY_SETTERS2(QV_CHECK_SETTER2)
#undef QV_CHECK_SETTER2
// Each list's slot numbers are the methods' places in the C view of the table.
#define QV_CHECK_SLOT(Vtbl, slot, name) \
  static_assert(offsetof(Vtbl, name) == (slot + 2) * sizeof(void*), #name ": the list's slot is not its place in " #Vtbl);
#define QV_CHECK_SLOT1(slot, name, params, args) QV_CHECK_SLOT(IOverlaySettingsVtbl, slot, name)
#define QV_CHECK_SLOT2(slot, name, params, args) QV_CHECK_SLOT(IOverlaySettings2Vtbl, slot, name)
QV_OVERLAY_SETTERS(QV_CHECK_SLOT1)
QV_OVERLAY_SETTERS2(QV_CHECK_SLOT2)
QV_OVERLAY_UPDATES2(QV_CHECK_SLOT2)
QV_OVERLAY_QUERIES2(QV_CHECK_SLOT2)
#undef QV_CHECK_SLOT2
#undef QV_CHECK_SLOT1
#undef QV_CHECK_SLOT
#undef QV_CHECK_SETTER_OF

std::vector<SetterInfo> BuildTable() {
  std::vector<SetterInfo> table;
// Slots count from 1: the check above puts slot n at pointer n + 2 of the table, so slot 1 comes
// right after the three methods of IUnknown.
#define QV_SETTER_ENTRY(slot, name, params, args)                                                           \
  table.push_back(MakeSetter("IOverlaySettings", slot, #name, #params,                                      \
                             SetterTraits<IOverlaySettings, HRESULT params>::Kinds(),                       \
                             &SetterTraits<IOverlaySettings, HRESULT params>::Call<&IOverlaySettings::name>));
  QV_OVERLAY_SETTERS(QV_SETTER_ENTRY)
#undef QV_SETTER_ENTRY
#define QV_SETTER_ENTRY2(slot, name, params, args)                                                          \
  table.push_back(MakeSetter("IOverlaySettings2", slot, #name, #params,                                     \
                             SetterTraits<IOverlaySettings2, HRESULT params>::Kinds(),                      \
                             &SetterTraits<IOverlaySettings2, HRESULT params>::Call<&IOverlaySettings2::name>));
  QV_OVERLAY_SETTERS2(QV_SETTER_ENTRY2)
#undef QV_SETTER_ENTRY2
  return table;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the usual distance table is enough. While row i is filled, row[j] still holds the
  // value from the row above, row[j - 1] is already new, and diagonal keeps the overwritten one.
  // "SetTxt" and "SetText" give 1, for the inserted e.
  std::vector<size_t> row(b.size() + 1);
  // Reaching j characters from nothing takes j insertions. With an empty b only row[0] is left,
  // and the result is the length of a.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // The casts are needed because tolower is undefined for negative char values, which bytes
      // above 127 can be.
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string SetterInfo::Usage() const {
  std::string usage = name;
  for (const ParamInfo& p : params) usage += " " + p.name;
  return usage;
}

const std::vector<SetterInfo>& OverlaySetters() {
  // Initialised once, even with several threads calling, and not changed afterwards, so pointers
  // to its entries stay valid while the program runs.
  static const std::vector<SetterInfo> table = BuildTable();
  return table;
}

const SetterInfo* FindSetter(std::string_view name) {
  for (const SetterInfo& s : OverlaySetters())
    if (s.name == name) return &s;
  return nullptr;
}

namespace {

// The edit distance when it is below `limit`, else `limit`: rows stop as soon as every
// cell has reached the limit, and no row is allocated (setter names are short). `b` is
// already in lower case. A fuzzing build leaves its comparisons untraced: they tell the
// fuzzer nothing about the script's paths and took most of its time.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
size_t EditDistanceBelow(std::string_view a, std::string_view b, size_t limit) {
  // Each character of difference in length costs at least one edit, so a gap that reaches the
  // limit settles the result without filling a row.
  const size_t lengthGap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (lengthGap >= limit) return limit;
  size_t row[64];
  // A row needs b.size() + 1 cells, so 63 characters is the longest b that fits; longer ones take
  // the allocating version, capped in the same way.
  if (b.size() >= std::size(row)) return std::min(limit, EditDistance(a, b));
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    // Starts at i, the value of the row's first cell, which the inner loop does not visit.
    size_t least = i;
    const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i - 1])));
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      size_t best = diagonal + (ca == b[j - 1] ? 0 : 1);
      if (above + 1 < best) best = above + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      row[j] = best;
      diagonal = above;
      if (best < least) least = best;
    }
    // Cells of later rows are built from this row by adding 0 or 1, so none can fall below its
    // smallest value.
    if (least >= limit) return limit;
  }
  return row[b.size()] < limit ? row[b.size()] : limit;
}

// Entry i belongs to entry i of OverlaySetters(); NearestSetter uses one index for both. Kept so
// that the names are not lowered again for each comparison.
const std::vector<std::string>& LowerCaseSetterNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const SetterInfo& s : OverlaySetters()) {
      std::string n = s.name;
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      v.push_back(std::move(n));
    }
    return v;
  }();
  return names;
}

}  // namespace

const SetterInfo& NearestSetter(std::string_view name) {
  const std::vector<SetterInfo>& table = OverlaySetters();
  const SetterInfo* best = &table.front();
  const std::vector<std::string>& lower = LowerCaseSetterNames();
  // The first setter sets the distance to beat, and the limit shrinks with each better match. Only
  // a strictly smaller distance replaces the current best, so among equally near names the
  // earliest in the table wins. There is always an answer, however far off it is.
  size_t bestDistance = EditDistance(name, best->name);
  for (size_t i = 0; i < table.size(); ++i) {
    const size_t d = EditDistanceBelow(name, lower[i], bestDistance);
    if (d < bestDistance) {
      best = &table[i];
      bestDistance = d;
    }
  }
  return *best;
}

bool ParamRange(const SetterInfo& setter, const ParamInfo& param, int* lowest, int* highest) {
// Each entry of the list becomes a test on both names that returns at once. Without a match the
// two outputs are left untouched, so they may be read only after true.
#define QV_PARAM_RANGE(setterName, paramName, low, high)                 \
  if (setter.name == #setterName && param.name == #paramName) {         \
    *lowest = (low);                                                    \
    *highest = (high);                                                  \
    return true;                                                        \
  }
  QV_OVERLAY_RANGES2(QV_PARAM_RANGE)
#undef QV_PARAM_RANGE
  return false;
}

bool IsTimecodeRate(const SetterInfo& setter, const ParamInfo&) { return setter.name == "SetTimecodeRate"; }

// Gives 0 for a setter without a string, which means no limit is known and not that the text must
// be empty; ask only for string parameters.
size_t MaxStringLength(const SetterInfo& setter, const ParamInfo&) { return StringLimitOf(setter.name); }

// Rules are tried in a fixed order: index, listed ranges, frame rate, string length. The first
// that explains the refusal is the one reported. Any other result code gives an empty reason.
std::string RefusalReason(const SetterInfo& setter, std::span<const ArgValue> args, HRESULT hr) {
  if (hr != E_INVALIDARG) return {};
  // Both sizes bound the loop, so a call with the wrong number of arguments can be looked at too.
  for (size_t i = 0; i < setter.params.size() && i < args.size(); ++i) {
    const ParamInfo& p = setter.params[i];
    if (p.name == "index" && (args[i].number < 0 || args[i].number >= QV_MAX_OVERLAY_ITEMS))
      return "index out of range 0.." + std::to_string(QV_MAX_OVERLAY_ITEMS - 1);
  }
  for (size_t i = 0; i < setter.params.size() && i < args.size(); ++i) {
    const ParamInfo& p = setter.params[i];
    int lowest = 0, highest = 0;
    if (ParamRange(setter, p, &lowest, &highest) && (args[i].number < lowest || args[i].number > highest))
      return p.name + " out of range " + std::to_string(lowest) + ".." + std::to_string(highest);
  }
  // The fraction itself is not tested here. A refused rate that broke none of the rules above gets
  // the full rule, together with the numbers that were given.
  if (IsTimecodeRate(setter, setter.params[0]) && args.size() == 2)
    return "a frame rate of " + std::to_string(args[0].number) + "/" + std::to_string(args[1].number) +
           ": numerator and denominator above 0, at most " + std::to_string(QV_MAX_TIMECODE_RATE) +
           " frames a second, or 0 0 for the input's rate";
  for (size_t i = 0; i < setter.params.size() && i < args.size(); ++i) {
    const ParamInfo& p = setter.params[i];
    if (p.kind != ArgKind::String) continue;
    size_t max = MaxStringLength(setter, p);
    // Counts bytes, not characters, so a letter that takes two bytes in UTF-8 counts twice. A text
    // of exactly max bytes is within the limit.
    if (args[i].text.size() > max) return p.name + " longer than " + std::to_string(max) + " bytes";
  }
  return {};
}

}  // namespace qv::cli
