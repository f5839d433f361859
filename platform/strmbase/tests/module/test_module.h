// What the module tests know of the test module: its classes and its test-only exports.
#pragma once

#include "quorvane/com.h"

// The filter class: a transform filter with pins "In" and "Out" and setup data.
// {6B1F5E24-8A0D-4E8B-9C77-2E5D0C1B7A01}
QV_DEFINE_GUID(kCLSID_ModuleFilter, 0x6B1F5E24, 0x8A0D, 0x4E8B, 0x9C, 0x77, 0x2E, 0x5D, 0x0C, 0x1B, 0x7A, 0x01);
// A class whose construction leaves E_ACCESSDENIED behind; no setup data.
// {6B1F5E24-8A0D-4E8B-9C77-2E5D0C1B7A02}
QV_DEFINE_GUID(kCLSID_ModuleFailing, 0x6B1F5E24, 0x8A0D, 0x4E8B, 0x9C, 0x77, 0x2E, 0x5D, 0x0C, 0x1B, 0x7A, 0x02);

#define kModuleFilterName u"Strmbase Test Filter"
#define kModuleFilterSetupName u"Strmbase Test Filter (mapper)"
#define kModuleFailingName u"Strmbase Failing Object"

// How often the init routine ran with TRUE and with FALSE.
typedef void (*PFN_QvTestModuleInitCalls)(int* loads, int* unloads);
// The next `count` nothrow allocations of the module after the next `skip` ones fail.
typedef void (*PFN_QvTestModuleFailAllocations)(int skip, int count);
