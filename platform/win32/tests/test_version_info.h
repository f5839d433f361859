// The version data of the tests: the module's entries, empty ones included.
#pragma once

#include "win32/version_block.h"

namespace qv_test {

// The order matters, because the enumeration test compares entries by index. The empty values
// check that a present but empty string differs from a missing key.
inline constexpr qv::win32::VersionString kVersionStrings[] = {
    {u"ActiveMovie", u"Filter dll"},
    {u"Comment", u""},
    {u"Comments", u""},
    {u"CompanyName", u"Test company"},
    {u"FileDescription", u"Tranform Filter"},
    {u"FileVersion", u"2.0"},
    {u"InternalName", u"versioned"},
    {u"LegalCopyright", u"\u00A9 nobody"},
    {u"OLESelfRegister", u"AM20"},
    {u"ProductName", u"Transform Filter"},
};

inline constexpr VS_FIXEDFILEINFO kFixed = {
    VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00020000, 0, 0x00020000, 0, 0x3F, VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD,
    VOS__WINDOWS32,   VFT_DLL,             0,          0, 0};

// The number holds the same pair as the table key: in little-endian memory its low word 0x0409
// comes first and 0x04E4 second, which is how the translation query is read back.
inline constexpr qv::win32::VersionInfo kVersionInfo = {kFixed, u"040904e4", kVersionStrings, 0x04E40409};

inline constexpr size_t kVersionBlockSize = qv::win32::VersionBlockSize(kVersionInfo);

}  // namespace qv_test
