// The one owner of an interface reference in C++ code: the graph runtime, the host and
// every test hold interfaces through it. Not usable from C.
#ifndef QUORVANE_COM_PTR_H
#define QUORVANE_COM_PTR_H

#include <utility>

#include "quorvane/com.h"

namespace qv {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : m_p(p) {}  // takes over a reference
  ComPtr(const ComPtr& o) : m_p(o.m_p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // A new reference to `p`, which the caller keeps its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  void Reset() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }
  // For out parameters: drops what is held and hands out the slot.
  T** Out() {
    Reset();
    return &m_p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Gives up the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

  // QueryInterface into `out`.
  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(iid, out->OutVoid());
  }
  // The same, empty when the interface is not offered.
  template <typename U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> r;
    if (m_p) m_p->QueryInterface(iid, r.OutVoid());
    return r;
  }

 private:
  T* m_p = nullptr;
};

}  // namespace qv

#endif
