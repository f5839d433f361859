// What the filter mapper stand-in has recorded: the filters registered in a category,
// read back from the registry stand-in, for hosts such as `quorvane list`.
//
// The mapper itself is reached as any platform host reaches it:
// CoCreateInstance(CLSID_FilterMapper2, nullptr, 1, IID_IFilterMapper2, ...).
// Entries live under HKEY_CLASSES_ROOT "CLSID\{category}\Instance\{instance}", with the
// values "FriendlyName", "CLSID", "Merit" and "Pins" (the pins, serialised).
#pragma once

#include <string>
#include <vector>

#include "graph/graph_api.h"
#include "strmbase/dshow.h"

namespace qv::graph {

struct RegisteredMediaType {
  GUID majorType{};
  GUID minorType{};
};

struct RegisteredPin {
  std::u16string name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  CLSID connectsToFilter{};
  std::u16string connectsToPin;
  std::vector<RegisteredMediaType> mediaTypes;
};

struct RegisteredFilter {
  std::u16string instance;  // the key name under "Instance"
  CLSID clsid{};
  std::u16string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
  // S_OK, or why this entry could not be read whole (the fields read before the fault are kept).
  HRESULT status = S_OK;
};

// Names and GUIDs print with the stand-in's WideCharToMultiByte and QvGuidToStringA.

// Every filter registered in `category` (null: the default filter category), in key
// order. A category that has no entries gives S_OK and an empty list; a registry that
// cannot be read gives its error. A damaged entry is listed with its `status` set.
QV_GRAPH_API HRESULT EnumRegisteredFilters(const CLSID* category, std::vector<RegisteredFilter>* filters);

}  // namespace qv::graph
