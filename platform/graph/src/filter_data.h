// The binary form of a registered filter's pins, stored in the "Pins" value.
//
// Little-endian, versioned so a later layout can be told apart:
//   u32 version (1), u32 pin count, then per pin:
//   u32 flags (1 rendered, 2 output, 4 zero, 8 many), GUID connects-to filter,
//   u32 name length + UTF-16 units, u32 connects-to-pin length + UTF-16 units,
//   u32 media type count, then per type GUID major, GUID minor.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/filter_mapper.h"

namespace qv::graph::detail {

inline constexpr uint32_t kPinDataVersion = 1;
// Caps that keep a damaged or hostile value from asking for huge allocations.
inline constexpr uint32_t kMaxPins = 256;
inline constexpr uint32_t kMaxPinMediaTypes = 256;
inline constexpr uint32_t kMaxNameUnits = 1024;

// Checks the setup records before anything is written: E_POINTER for a missing array,
// E_INVALIDARG for counts or names beyond the caps.
HRESULT SerializePins(ULONG cPins, const REGFILTERPINS* pins, std::vector<BYTE>* out);

// E_INVALIDARG (with `pins` holding what was read) for a truncated, over-long or
// otherwise malformed value.
HRESULT ParsePins(const BYTE* data, size_t size, std::vector<RegisteredPin>* pins);

}  // namespace qv::graph::detail
