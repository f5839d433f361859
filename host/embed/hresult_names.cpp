// Names for every status code the platform layer defines, so that nothing the program
// prints is a bare number. embed_script_test checks the table against the headers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "host/embed/setters.h"

namespace qv::cli {

// Looks the code up in the general table first, then takes it apart as a wrapped Win32 error, and
// at last falls back to the number in hexadecimal, so the result is not empty for any input. The
// order matters: 0x80070005 has the Win32 form too, but comes back as E_ACCESSDENIED because the
// first table lists it. Success codes such as S_FALSE are named as well, so a name alone does not
// mean failure.
std::string HResultName(HRESULT hr) {
  // Both tables are static, so they are not built anew on each call. They are searched from the
  // top and the first match wins, so a value listed twice would show the earlier name. Neither
  // search needs the entries sorted.
  static const std::pair<uint32_t, const char*> kNames[] = {
      {0x00000000u, "S_OK"},
      {0x00000001u, "S_FALSE"},
      {0x00040103u, "VFW_S_NO_MORE_ITEMS"},
      {0x0004022Du, "VFW_S_DUPLICATE_NAME"},
      {0x00040237u, "VFW_S_STATE_INTERMEDIATE"},
      {0x00040270u, "VFW_S_NO_STOP_TIME"},
      {0x80004001u, "E_NOTIMPL"},
      {0x80004002u, "E_NOINTERFACE"},
      {0x80004003u, "E_POINTER"},
      {0x80004004u, "E_ABORT"},
      {0x80004005u, "E_FAIL"},
      {0x8000FFFFu, "E_UNEXPECTED"},
      {0x80040110u, "CLASS_E_NOAGGREGATION"},
      {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE"},
      {0x80040150u, "REGDB_E_READREGDB"},
      {0x80040153u, "REGDB_E_INVALIDVALUE"},
      {0x80040154u, "REGDB_E_CLASSNOTREG"},
      {0x800401F3u, "CO_E_CLASSSTRING"},
      {0x800401F8u, "CO_E_DLLNOTFOUND"},
      {0x800401F9u, "CO_E_ERRORINDLL"},
      {0x80040200u, "VFW_E_INVALIDMEDIATYPE"},
      {0x80040203u, "VFW_E_ENUM_OUT_OF_SYNC"},
      {0x80040204u, "VFW_E_ALREADY_CONNECTED"},
      {0x80040207u, "VFW_E_NO_ACCEPTABLE_TYPES"},
      {0x80040208u, "VFW_E_INVALID_DIRECTION"},
      {0x80040209u, "VFW_E_NOT_CONNECTED"},
      {0x8004020Au, "VFW_E_NO_ALLOCATOR"},
      {0x8004020Bu, "VFW_E_RUNTIME_ERROR"},
      {0x8004020Cu, "VFW_E_BUFFER_NOTSET"},
      {0x8004020Du, "VFW_E_BUFFER_OVERFLOW"},
      {0x8004020Eu, "VFW_E_BADALIGN"},
      {0x8004020Fu, "VFW_E_ALREADY_COMMITTED"},
      {0x80040210u, "VFW_E_BUFFERS_OUTSTANDING"},
      {0x80040211u, "VFW_E_NOT_COMMITTED"},
      {0x80040212u, "VFW_E_SIZENOTSET"},
      {0x80040213u, "VFW_E_NO_CLOCK"},
      {0x80040214u, "VFW_E_NO_SINK"},
      {0x80040215u, "VFW_E_NO_INTERFACE"},
      {0x80040216u, "VFW_E_NOT_FOUND"},
      {0x80040217u, "VFW_E_CANNOT_CONNECT"},
      {0x80040218u, "VFW_E_CANNOT_RENDER"},
      {0x80040219u, "VFW_E_CHANGING_FORMAT"},
      {0x80040224u, "VFW_E_NOT_STOPPED"},
      {0x80040225u, "VFW_E_NOT_PAUSED"},
      {0x80040226u, "VFW_E_NOT_RUNNING"},
      {0x80040227u, "VFW_E_WRONG_STATE"},
      {0x80040228u, "VFW_E_START_TIME_AFTER_END"},
      {0x8004022Au, "VFW_E_TYPE_NOT_ACCEPTED"},
      {0x8004022Bu, "VFW_E_SAMPLE_REJECTED"},
      {0x8004022Eu, "VFW_E_TIMEOUT"},
      {0x80040249u, "VFW_E_SAMPLE_TIME_NOT_SET"},
      {0x80040251u, "VFW_E_MEDIA_TIME_NOT_SET"},
      {0x80040256u, "VFW_E_CIRCULAR_GRAPH"},
      {0x8004025Fu, "VFW_E_NOT_IN_GRAPH"},
      {0x80040300u, "QV_E_FRAME_PASSED"},
      {0x80040301u, "QV_E_UPDATE_REFUSED"},
      {0x80070005u, "E_ACCESSDENIED"},
      {0x8007000Eu, "E_OUTOFMEMORY"},
      {0x80070057u, "E_INVALIDARG"},
  };
  // Win32 errors carried as HRESULT_FROM_WIN32(e).
  static const std::pair<uint32_t, const char*> kWin32[] = {
      {1u, "ERROR_INVALID_FUNCTION"},
      {2u, "ERROR_FILE_NOT_FOUND"},
      {3u, "ERROR_PATH_NOT_FOUND"},
      {5u, "ERROR_ACCESS_DENIED"},
      {6u, "ERROR_INVALID_HANDLE"},
      {8u, "ERROR_NOT_ENOUGH_MEMORY"},
      {11u, "ERROR_BAD_FORMAT"},
      {13u, "ERROR_INVALID_DATA"},
      {14u, "ERROR_OUTOFMEMORY"},
      {29u, "ERROR_WRITE_FAULT"},
      {30u, "ERROR_READ_FAULT"},
      {50u, "ERROR_NOT_SUPPORTED"},
      {87u, "ERROR_INVALID_PARAMETER"},
      {112u, "ERROR_DISK_FULL"},
      {122u, "ERROR_INSUFFICIENT_BUFFER"},
      {126u, "ERROR_MOD_NOT_FOUND"},
      {127u, "ERROR_PROC_NOT_FOUND"},
      {161u, "ERROR_BAD_PATHNAME"},
      {170u, "ERROR_BUSY"},
      {206u, "ERROR_FILENAME_EXCED_RANGE"},
      {234u, "ERROR_MORE_DATA"},
      {259u, "ERROR_NO_MORE_ITEMS"},
      {1004u, "ERROR_INVALID_FLAGS"},
      {1009u, "ERROR_BADDB"},
      {1010u, "ERROR_BADKEY"},
      {1011u, "ERROR_CANTOPEN"},
      {1012u, "ERROR_CANTREAD"},
      {1013u, "ERROR_CANTWRITE"},
      {1016u, "ERROR_REGISTRY_IO_FAILED"},
      {1018u, "ERROR_KEY_DELETED"},
      {1113u, "ERROR_NO_UNICODE_TRANSLATION"},
      {1813u, "ERROR_RESOURCE_TYPE_NOT_FOUND"},
  };
  // HRESULT is signed and failure codes have the top bit set, so they are negative. The cast gives
  // the same bits as an unsigned value, which can be compared with the table and masked below.
  const uint32_t code = static_cast<uint32_t>(hr);
  for (const auto& [value, name] : kNames)
    if (code == value) return name;
  // The upper half 0x8007 marks a Win32 error, and the lower 16 bits are the error number:
  // 0x80070002 gives 2 and so "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)". A number that is not in
  // the table, such as 0x80070020 (32), goes on to the hexadecimal form.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    for (const auto& [value, name] : kWin32)
      if ((code & 0xFFFFu) == value) return std::string("HRESULT_FROM_WIN32(") + name + ")";
  }
  // "0x", eight digits and the closing zero take 11 bytes, so the 16 here are enough for any
  // 32-bit code. Zeros are filled in on the left to keep the width constant.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace qv::cli
