/* Basic component-model types shared by the Quorvane module and its hosts.
 *
 * Defined once, here: the platform layer builds on these. Usable from C and C++;
 * interfaces are C++ abstract classes without virtual destructors, so a C host
 * can call them through a table of function pointers in declaration order. */
#ifndef QUORVANE_COM_H
#define QUORVANE_COM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
/* Turns off C++ name mangling, so a host can look up exports by their plain names. */
#define QV_EXTERN_C extern "C"
#define QV_EXTERN_C_BEGIN extern "C" {
#define QV_EXTERN_C_END }
#else
#include <uchar.h>
#define QV_EXTERN_C
#define QV_EXTERN_C_BEGIN
#define QV_EXTERN_C_END
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
/* 32 bits on every platform, unlike C's long, which has 64 on 64-bit Linux. */
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint32_t UINT32;
/* A four-byte integer, not C++ bool; the two are not interchangeable in a call table. */
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef int32_t HRESULT;
typedef int64_t REFERENCE_TIME; /* 100 ns units */
/* A 16-bit unit, while wchar_t has 32 bits on Linux: literals need the u prefix, not L. */
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The fields add up to 16 bytes (4 + 2 + 2 + 8) without padding, which is what lets IsEqualGUID
   compare raw memory. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
/* A reference in C++ and a pointer in C: both pass an address, so the two views can call each
   other, but C callers write &IID_IUnknown. */
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
/* inline gives one shared object per identifier across a C++ program. The C form below makes a
   copy in each source file, so identifiers are compared by value, not by address. */
#define QV_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
static inline int IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(a, b, sizeof(GUID)) == 0; }
#define QV_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
#define IsEqualIID IsEqualGUID
#define IsEqualCLSID IsEqualGUID

/* Tests the sign bit: S_FALSE (1) counts as success, and E_FAIL (0x80004005) is negative as a
   32-bit integer. Compare with S_OK where the two successes differ. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0x00000000L)
#define S_FALSE ((HRESULT)0x00000001L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_READREGDB ((HRESULT)0x80040150L)
#define REGDB_E_INVALIDVALUE ((HRESULT)0x80040153L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)

#define FACILITY_WIN32 7
/* Zero and values already negative pass through unchanged. Error 5 becomes 0x80070005, which is
   E_ACCESSDENIED. The argument is evaluated more than once, so it should have no side effects. */
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

QV_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QV_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QV_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

#ifdef __cplusplus

/* The declaration order fixes the table slots: 0, 1 and 2 here, with derived interfaces continuing
   at 3. Objects are let go through Release, not delete. */
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;
};

#else /* C view */

typedef struct IUnknown IUnknown;
/* Must list the methods in the same order as the C++ class. The explicit This takes the place of
   C++'s hidden this argument. */
typedef struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IUnknown* This);
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  /* The table pointer is the first word of the object, where C++ compilers with this layout put
     theirs. */
  const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
/* C has no inheritance, so the three IUnknown entries are repeated at the front, which keeps the
   slots the same for either interface. */
typedef struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* This, REFIID riid, void** ppv);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppv);
  HRESULT (*LockServer)(IClassFactory* This, BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

#endif

typedef IUnknown* LPUNKNOWN;

/* The four exports of an in-process server module. */
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);
/* By COM convention S_OK means the module may be unloaded and S_FALSE that it is still in use.
   SUCCEEDED accepts both, so test for S_OK. */
typedef HRESULT (*PFN_DllCanUnloadNow)(void);
typedef HRESULT (*PFN_DllRegisterServer)(void);
typedef HRESULT (*PFN_DllUnregisterServer)(void);

#endif /* QUORVANE_COM_H */
