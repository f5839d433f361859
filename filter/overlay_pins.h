// The filter's two pins, "In" and "Out": the framework's transform pins, built with
// the filter's lock as their own.
#pragma once

#include "strmbase/streams.h"

class COverlayInputPin : public CTransformInputPin {
 public:
  COverlayInputPin(HRESULT* phr, CTransformFilter* pFilter, LPCWSTR pName);
  ~COverlayInputPin() override;
};

class COverlayOutputPin : public CTransformOutputPin {
 public:
  COverlayOutputPin(HRESULT* phr, CTransformFilter* pFilter, LPCWSTR pName);
  ~COverlayOutputPin() override;
};
