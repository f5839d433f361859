/*
 * Turns a filter's pin descriptions into a flat byte block and back. SerializePins checks the
 * setup records and writes them through CWriter, while ParsePins reads the same fields in the same
 * order through CReader and treats the bytes as possibly damaged. Both sides apply the same caps
 * on pins, names and media types, so whatever is written can be read back. A change to the field
 * order or widths must be made on both sides, along with kPinDataVersion.
 */
#include "filter_data.h"

#include <cstring>

namespace qv::graph::detail {
namespace {

// These bits are part of the stored layout, so renumbering them would misread existing data. A
// rendered pin that allows many instances is stored as 1 | 8 = 9.
constexpr uint32_t kFlagRendered = 1;
constexpr uint32_t kFlagOutput = 2;
constexpr uint32_t kFlagZero = 4;
constexpr uint32_t kFlagMany = 8;

// ERROR_INVALID_DATA: the stored value is not what this layout allows.
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(13);

class CWriter {
 public:
  explicit CWriter(std::vector<BYTE>* out) : m_out(out) {}
  void U32(uint32_t v) {
    // Least significant byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) m_out->push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    m_out->insert(m_out->end(), g.Data4, g.Data4 + 8);
  }
  void Text(const std::u16string& s) {
    // The count is in UTF-16 units, not bytes, and no terminator is stored.
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) U16(c);
  }

 private:
  void U16(uint16_t v) {
    m_out->push_back(static_cast<BYTE>(v));
    m_out->push_back(static_cast<BYTE>(v >> 8));
  }
  std::vector<BYTE>* m_out;
};

// Bounds-checked cursor over borrowed bytes, which must outlive it. m_pos never passes m_size, so
// the unsigned m_size - m_pos cannot wrap.
class CReader {
 public:
  CReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
  bool U32(uint32_t* v) {
    if (m_size - m_pos < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 4;
    return true;
  }
  bool Guid(GUID* g) {
    uint16_t w2 = 0, w3 = 0;
    // Checking all 16 bytes here lets the reads below ignore their results.
    if (m_size - m_pos < 16) return false;
    U32(&g->Data1);
    U16(&w2);
    U16(&w3);
    g->Data2 = w2;
    g->Data3 = w3;
    std::memcpy(g->Data4, m_data + m_pos, 8);
    m_pos += 8;
    return true;
  }
  bool Text(std::u16string* s) {
    uint32_t units = 0;
    // Dividing the remaining bytes avoids overflow in units * 2, and the check precedes resize so
    // a damaged count cannot cause a huge allocation. With 7 bytes left, 3 units pass and 4 fail.
    if (!U32(&units) || units > kMaxNameUnits || (m_size - m_pos) / 2 < units) return false;
    s->resize(units);
    for (uint32_t i = 0; i < units; ++i) {
      uint16_t c = 0;
      U16(&c);
      (*s)[i] = static_cast<char16_t>(c);
    }
    return true;
  }
  bool AtEnd() const { return m_pos == m_size; }

 private:
  bool U16(uint16_t* v) {
    if (m_size - m_pos < 2) return false;
    *v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return true;
  }
  const BYTE* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// A setup record's name, or empty for none; false when it runs past the cap.
bool CopyName(LPCWSTR name, std::u16string* out) {
  out->clear();
  if (name == nullptr) return true;
  for (size_t n = 0; name[n] != 0; ++n) {
    // A name of exactly kMaxNameUnits units passes; one more unit fails.
    if (n >= kMaxNameUnits) return false;
  }
  *out = name;
  return true;
}

}  // namespace

HRESULT SerializePins(ULONG cPins, const REGFILTERPINS* pins, std::vector<BYTE>* out) {
  if (out == nullptr || (cPins > 0 && pins == nullptr)) return E_POINTER;
  if (cPins > kMaxPins) return E_INVALIDARG;
  // Built locally so that `out` stays untouched on every error return.
  std::vector<BYTE> data;
  CWriter w(&data);
  w.U32(kPinDataVersion);
  w.U32(cPins);
  for (ULONG i = 0; i < cPins; ++i) {
    const REGFILTERPINS& pin = pins[i];
    if (pin.nMediaTypes > kMaxPinMediaTypes) return E_INVALIDARG;
    if (pin.nMediaTypes > 0 && pin.lpMediaType == nullptr) return E_POINTER;
    std::u16string name, connectsToPin;
    if (!CopyName(pin.strName, &name) || !CopyName(pin.strConnectsToPin, &connectsToPin)) return E_INVALIDARG;
    uint32_t flags = (pin.bRendered ? kFlagRendered : 0) | (pin.bOutput ? kFlagOutput : 0) |
                     (pin.bZero ? kFlagZero : 0) | (pin.bMany ? kFlagMany : 0);
    w.U32(flags);
    w.Guid(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL);
    w.Text(name);
    w.Text(connectsToPin);
    w.U32(pin.nMediaTypes);
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      // A missing type pointer is the wildcard, as GUID_NULL is.
      const AMOVIESETUP_MEDIATYPE& mt = pin.lpMediaType[t];
      w.Guid(mt.clsMajorType ? *mt.clsMajorType : GUID_NULL);
      w.Guid(mt.clsMinorType ? *mt.clsMinorType : GUID_NULL);
    }
  }
  *out = std::move(data);
  return S_OK;
}

// On failure, `pins` keeps the pins fully read before the fault. Empty input is invalid, since
// even zero pins take 8 bytes of version and count.
HRESULT ParsePins(const BYTE* data, size_t size, std::vector<RegisteredPin>* pins) {
  pins->clear();
  if (data == nullptr && size > 0) return E_POINTER;
  CReader r(data, size);
  uint32_t version = 0, count = 0;
  if (!r.U32(&version) || version != kPinDataVersion || !r.U32(&count) || count > kMaxPins) return kInvalidData;
  for (uint32_t i = 0; i < count; ++i) {
    RegisteredPin pin;
    uint32_t flags = 0, types = 0;
    // Unknown bits are refused: 9 passes, 16 does not.
    if (!r.U32(&flags) || (flags & ~(kFlagRendered | kFlagOutput | kFlagZero | kFlagMany)) != 0) return kInvalidData;
    pin.rendered = (flags & kFlagRendered) != 0;
    pin.output = (flags & kFlagOutput) != 0;
    pin.zero = (flags & kFlagZero) != 0;
    pin.many = (flags & kFlagMany) != 0;
    if (!r.Guid(&pin.connectsToFilter) || !r.Text(&pin.name) || !r.Text(&pin.connectsToPin) || !r.U32(&types) ||
        types > kMaxPinMediaTypes) {
      return kInvalidData;
    }
    for (uint32_t t = 0; t < types; ++t) {
      RegisteredMediaType mt;
      if (!r.Guid(&mt.majorType) || !r.Guid(&mt.minorType)) return kInvalidData;
      pin.mediaTypes.push_back(mt);
    }
    pins->push_back(std::move(pin));
  }
  // Leftover bytes make the block invalid even though every pin was read.
  return r.AtEnd() ? S_OK : kInvalidData;
}

}  // namespace qv::graph::detail
