// The module's version resource, in the section that GetFileVersionInfoSizeW and
// friends read from the file.
#include "win32/version_block.h"

namespace {

using qv::win32::VersionInfo;
using qv::win32::VersionString;

constexpr VS_FIXEDFILEINFO kFixed = {
    VS_FFI_SIGNATURE,
    VS_FFI_STRUCVERSION,
    0x00020000,  // file version 2.0
    0x00000000,  //              .0.0
    0x00020000,  // product version 2.0
    0x00000000,  //                 .0.0
    VS_FFI_FILEFLAGSMASK,
    VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD,
    VOS__WINDOWS32,
    VFT_DLL,
    0,  // subtype
    0,  // date
    0,
};

// "Tranform" as it stands: hosts compare these strings byte for byte.
constexpr VersionString kStrings[] = {
    {u"ActiveMovie", u"Filter dll"},
    {u"Comment", u""},
    {u"Comments", u""},
    {u"CompanyName", u"Quorvane Project"},
    {u"FileDescription", u"Tranform Filter"},
    {u"FileVersion", u"2.0"},
    {u"InternalName", u"Quorvane"},
    {u"LegalCopyright", u"Copyright (C) Quorvane Project"},
    {u"LegalTrademarks", u""},
    {u"OLESelfRegister", u"AM20"},
    {u"OriginalFilename", u"Quorvane.ax"},
    {u"PrivateBuild", u""},
    {u"ProductName", u"Transform Filter"},
    {u"ProductVersion", u"1.0"},
    {u"SpecialBuild", u""},
};

// U.S. English, code page 1252.
constexpr VersionInfo kInfo = {kFixed, u"040904e4", kStrings, 0x04E40409};

[[gnu::section(QV_VERSION_SECTION), gnu::used, gnu::retain]] constexpr auto kVersionBlock =
    qv::win32::BuildVersionBlock<qv::win32::VersionBlockSize(kInfo)>(kInfo);

}  // namespace
