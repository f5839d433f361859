// The setters of IOverlaySettings and IOverlaySettings2 as data, for the settings script: names, parameter
// kinds and names, and a call through an interface pointer. Built from the interface's
// own X-macro list, so a script can never name or call a setter the interface lacks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/overlay.h"

namespace qv::cli {

enum class ArgKind { Int, Byte, String };

struct ArgValue {
  ArgKind kind = ArgKind::Int;
  int64_t number = 0;  // Int and Byte, already range-checked by the parser
  std::string text;    // String: the bytes as they go to the setter
};

struct ParamInfo {
  ArgKind kind;
  std::string name;
};

struct SetterInfo {
  // "IOverlaySettings" or "IOverlaySettings2"; `call` asks the first for the second.
  const char* interfaceName = "IOverlaySettings";
  int slot = 0;  // position in its interface's table after IUnknown's three methods
  std::string name;
  std::string parameterList;  // as declared: "(int index, int x, int y)"
  std::vector<ParamInfo> params;
  HRESULT (*call)(IOverlaySettings* target, std::span<const ArgValue> args) = nullptr;

  // "SetTextPosition index x y": how a script line calling it reads.
  std::string Usage() const;
};

// IOverlaySettings' 32 in table order, then IOverlaySettings2's in theirs.
const std::vector<SetterInfo>& OverlaySetters();
// Exact (case-sensitive) lookup; null when there is none.
const SetterInfo* FindSetter(std::string_view name);
// The known name closest to `name` (edit distance, ignoring case).
const SetterInfo& NearestSetter(std::string_view name);
// Levenshtein distance, ignoring ASCII case.
size_t EditDistance(std::string_view a, std::string_view b);

// "E_INVALIDARG", or "0x80004005"-style hex for codes without a name.
std::string HResultName(HRESULT hr);
// Why the interface refuses this call, as far as its documented rules tell ("index out of
// range 0..59", "text longer than 1023 bytes"); empty when no rule explains it.
std::string RefusalReason(const SetterInfo& setter, std::span<const ArgValue> args, HRESULT hr);

// The values an int parameter takes short of any int (QV_OVERLAY_RANGES2); false when
// it takes any (an index is 0..QV_MAX_OVERLAY_ITEMS - 1, not listed there).
bool ParamRange(const SetterInfo& setter, const ParamInfo& param, int* lowest, int* highest);

// Whether the parameter is a part of the timecode's frame rate (a fraction above 0 and at
// most QV_MAX_TIMECODE_RATE, or 0 0).
bool IsTimecodeRate(const SetterInfo& setter, const ParamInfo& param);

// Longest string the interface accepts for this parameter, in bytes.
size_t MaxStringLength(const SetterInfo& setter, const ParamInfo& param);

}  // namespace qv::cli
