// The interface and classes of the test servers.
#pragma once

#include "quorvane/com.h"

// {3F1C2A10-5B6D-4E7F-8091-A2B3C4D5E6F7}
QV_DEFINE_GUID(CLSID_QvTestObject, 0x3F1C2A10, 0x5B6D, 0x4E7F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);
// {3F1C2A11-5B6D-4E7F-8091-A2B3C4D5E6F7}
QV_DEFINE_GUID(IID_IQvTestObject, 0x3F1C2A11, 0x5B6D, 0x4E7F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);
// The filter mapper's class, which the server also answers for when it stands in for
// the graph runtime.
QV_DEFINE_GUID(CLSID_QvTestFilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

constexpr int kTestObjectValue = 42;
constexpr int kTestMapperValue = 7;

struct IQvTestObject : IUnknown {
  virtual int Value() = 0;
};
