// A test double of IOverlaySettings and IOverlaySettings2 that records every call as text, "SetText(0, "Hi")",
// and answers with a policy (S_OK by default). Built from the interface's X-macro.
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quorvane/overlay.h"

namespace qv::cli::testing {

class RecordingSettings : public IOverlaySettings, public IOverlaySettings2 {
 public:
#define QV_RECORDING_MOCK(slot, name, params, names) MOCK_METHOD(HRESULT, name, params, (override));
  QV_OVERLAY_SETTERS(QV_RECORDING_MOCK)
  QV_OVERLAY_SETTERS2(QV_RECORDING_MOCK)
  // Scripts never call the queries: mocked, not recorded.
  QV_OVERLAY_QUERIES2(QV_RECORDING_MOCK)
#undef QV_RECORDING_MOCK

  RecordingSettings() {
#define QV_RECORDING_DEFAULT(slot, name, params, names) \
  ON_CALL(*this, name).WillByDefault([this](auto... args) { return Record(#name, args...); });
    QV_OVERLAY_SETTERS(QV_RECORDING_DEFAULT)
    QV_OVERLAY_SETTERS2(QV_RECORDING_DEFAULT)
#undef QV_RECORDING_DEFAULT
  }

  // Answers for IOverlaySettings2 unless `second` is off (a filter without it).
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (second && riid == IID_IOverlaySettings2) {
      *ppv = static_cast<IOverlaySettings2*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The updates are recorded too ("BeginUpdate()", "EndUpdate(-1)"); ids count from 1.
  HRESULT BeginUpdate() override { return Record("BeginUpdate"); }
  HRESULT EndUpdate(LONGLONG frame, ULONG* id) override {
    const HRESULT hr = Record("EndUpdate", static_cast<int>(frame));
    if (SUCCEEDED(hr) && id) *id = ++updates;
    return hr;
  }
  HRESULT GetLastUpdate(ULONG* id, LONGLONG* frame) override {
    *id = 0;
    *frame = -1;
    return S_FALSE;
  }
  HRESULT GetUpdateFrame(ULONG, LONGLONG* frame) override {
    *frame = -1;
    return S_FALSE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  bool second = true;
  ULONG updates = 0;
  std::vector<std::string> calls;
  // Decides the result of a call from its text; the call is recorded either way.
  std::function<HRESULT(const std::string& call)> policy;

 private:
  static std::string Format(int v) { return std::to_string(v); }
  static std::string Format(BYTE v) { return std::to_string(static_cast<int>(v)); }
  static std::string Format(const char* s) {
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

  template <class... A>
  HRESULT Record(const char* name, A... args) {
    std::string call = std::string(name) + "(";
    bool first = true;
    ((call += (first ? "" : ", ") + Format(args), first = false), ...);
    call += ")";
    calls.push_back(call);
    return policy ? policy(call) : S_OK;
  }
};

using NiceRecordingSettings = ::testing::NiceMock<RecordingSettings>;

}  // namespace qv::cli::testing
