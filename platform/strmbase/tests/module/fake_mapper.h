// The filter mapper stand-in the module tests load in place of the graph runtime: it keeps
// its entries in memory, logs every call and answers as the test tells it.
#pragma once

#include <string>
#include <vector>

#include "strmbase/dshow.h"

struct FakeMapperEntry {
  CLSID clsid;
  CLSID category;
  bool hasInstance;
  std::u16string name;
  DWORD merit;
  std::vector<std::u16string> pins;
  std::vector<bool> outputs;
};

struct FakeMapperState {
  std::vector<std::string> calls;  // "Unregister" / "Register", in order
  std::vector<FakeMapperEntry> entries;
  HRESULT forceUnregister = S_OK;  // a failure here is returned instead
  HRESULT forceRegister = S_OK;
  bool registerAnswersNotFound = false;
};

// Exported by the stand-in: its one state record.
typedef FakeMapperState* (*PFN_QvFakeMapperState)();
