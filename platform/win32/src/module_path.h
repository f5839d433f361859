// Module lookup shared by GetModuleFileNameW and the COM stand-in (which finds the
// graph runtime beside its own file).
#pragma once

#include <string>

namespace qv::win32 {

// The module holding `address`: its absolute file path (the program's real path for the
// program itself) and its base address. False when no loaded module holds it.
bool ModulePathOf(const void* address, std::string* path, void** base);

}  // namespace qv::win32
