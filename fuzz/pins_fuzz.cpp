// The filter mapper's "Pins" value: the binary reader on its own (what it accepts
// writes back byte for byte), then the same bytes as a registered filter's value,
// read by the mapper's enumeration the way a host lists filters.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filter_data.h"
#include "fuzz/fuzz_entry.h"
#include "graph/filter_mapper.h"
#include "strmbase/dshow.h"
#include "win32/guid.h"
#include "win32/registry.h"

namespace gd = qv::graph::detail;

namespace {

bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

bool SamePins(const std::vector<qv::graph::RegisteredPin>& a, const std::vector<qv::graph::RegisteredPin>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto &x = a[i], &y = b[i];
    if (x.name != y.name || x.connectsToPin != y.connectsToPin || x.rendered != y.rendered || x.output != y.output ||
        x.zero != y.zero || x.many != y.many || !SameGuid(x.connectsToFilter, y.connectsToFilter) ||
        x.mediaTypes.size() != y.mediaTypes.size())
      return false;
    for (size_t t = 0; t < x.mediaTypes.size(); ++t) {
      if (!SameGuid(x.mediaTypes[t].majorType, y.mediaTypes[t].majorType) ||
          !SameGuid(x.mediaTypes[t].minorType, y.mediaTypes[t].minorType))
        return false;
    }
  }
  return true;
}

// Back to setup records and through the writer; the records point into `pins`.
std::vector<BYTE> Rewrite(const std::vector<qv::graph::RegisteredPin>& pins) {
  std::vector<std::vector<AMOVIESETUP_MEDIATYPE>> types(pins.size());
  std::vector<REGFILTERPINS> records(pins.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    const qv::graph::RegisteredPin& p = pins[i];
    for (const auto& mt : p.mediaTypes) types[i].push_back({&mt.majorType, &mt.minorType});
    records[i] = {p.name.c_str(), p.rendered, p.output, p.zero, p.many, &p.connectsToFilter,
                  p.connectsToPin.c_str(), static_cast<UINT>(types[i].size()), types[i].data()};
  }
  std::vector<BYTE> out;
  QV_FUZZ_CHECK(gd::SerializePins(static_cast<ULONG>(records.size()), records.data(), &out) == S_OK);
  return out;
}

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }  // ASCII only

// A registry file of one filter whose "Pins" value holds the input.
std::string RegistryText(const uint8_t* data, size_t size) {
  WCHAR category[QV_GUID_STRING_CHARS];
  StringFromGUID2(CLSID_LegacyAmFilterCategory, category, QV_GUID_STRING_CHARS);
  const std::string filter = "{6B6F6F51-0000-4000-8000-000000000001}";
  std::string text = "QUORVANE-REGISTRY\t1\nK\tCLSID\\" + Utf8(category) + "\\Instance\\" + filter + "\n";
  text += "V\t1\tCLSID\t" + filter + "\n";
  text += "V\t1\tFriendlyName\tFuzz filter\n";
  text += "V\t4\tMerit\t00002000\n";
  text += "V\t3\tPins\t";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
  }
  text += "\nEND\n";
  return text;
}

void WriteRegistry(const std::string& text) {
  static const int fd = memfd_create("qv-fuzz-pins-registry", MFD_CLOEXEC);
  QV_FUZZ_CHECK(fd >= 0);
  // Set on every call: another harness in the same program may point it elsewhere.
  setenv("QUORVANE_REGISTRY", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
  QV_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    QV_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzPins) {
  std::vector<qv::graph::RegisteredPin> pins;
  const HRESULT hr = gd::ParsePins(data, size, &pins);
  QV_FUZZ_CHECK(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  QV_FUZZ_CHECK(pins.size() <= gd::kMaxPins);
  if (hr == S_OK) {
    bool innerNul = false;
    for (const auto& p : pins) {
      QV_FUZZ_CHECK(p.name.size() <= gd::kMaxNameUnits && p.connectsToPin.size() <= gd::kMaxNameUnits);
      QV_FUZZ_CHECK(p.mediaTypes.size() <= gd::kMaxPinMediaTypes);
      innerNul = innerNul || p.name.find(u'\0') != std::u16string::npos ||
                 p.connectsToPin.find(u'\0') != std::u16string::npos;
    }
    // Setup records carry names as terminated strings, so only names without a NUL
    // inside can come back unchanged.
    if (!innerNul) QV_FUZZ_CHECK(Rewrite(pins) == std::vector<BYTE>(data, data + size));
  }

  // The registry keeps binary values of at most 1 MiB; a longer one is no stored value.
  if (size > QV_REG_MAX_VALUE_BYTES) return 0;
  WriteRegistry(RegistryText(data, size));
  std::vector<qv::graph::RegisteredFilter> filters;
  QV_FUZZ_CHECK(qv::graph::EnumRegisteredFilters(nullptr, &filters) == S_OK);
  QV_FUZZ_CHECK(filters.size() == 1);
  QV_FUZZ_CHECK(filters[0].status == hr);
  if (hr == S_OK) QV_FUZZ_CHECK(SamePins(filters[0].pins, pins) && filters[0].merit == 0x00200000);
  return 0;
}
