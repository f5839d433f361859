/* In-process COM: creating objects by class identifier, task memory.
 *
 * A class is found under HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32", whose default
 * value is the module's path. The module is loaded with dlopen and asked for the class
 * through its DllGetClassObject export. Modules stay loaded until
 * CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
 *
 * The platform's own classes (the filter mapper, the filter graph) need no registry
 * entry: they are served the same way by the graph runtime libqv_graph.so, looked up
 * in the directory that holds libqv_win32.so itself. */
#ifndef QV_WIN32_OBJBASE_H
#define QV_WIN32_OBJBASE_H

#include "win32/guid.h"
#include "win32/types.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

/* There are no apartments here; these exist so that hosts written for the platform run. */
QV_WIN32_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
QV_WIN32_API void CoUninitialize(void);

/* Results besides the factory's own:
 *   REGDB_E_CLASSNOTREG    no InprocServer32 entry for the class (or a context without
 *                          CLSCTX_INPROC_SERVER / CLSCTX_INPROC_HANDLER)
 *   REGDB_E_INVALIDVALUE   the entry's default value is not a non-empty string
 *   CO_E_DLLNOTFOUND       the module file does not exist
 *   CO_E_ERRORINDLL        the file exists but cannot be loaded
 *   HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)  the module has no DllGetClassObject
 *   HRESULT_FROM_WIN32(e)  the registry could not be read (e.g. ERROR_BADDB)
 * QvGetComLoadError tells more about the last failure on this thread. */
QV_WIN32_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
QV_WIN32_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      void** ppv);
/* Asks each loaded module's DllCanUnloadNow and unloads those that answer S_OK. A module
 * without that export stays loaded. Unloading is immediate (there is no grace period), so
 * call it when no other thread may still be returning from the module's code. */
QV_WIN32_API void CoFreeUnusedLibraries(void);

/* A text for the last failed load on this thread (the loader's message, the path), or
 * "" after a success. Valid until the thread's next CoGetClassObject. */
QV_WIN32_API const char* QvGetComLoadError(void);

/* Test switch: while set, the platform's own classes are reported as not registered
 * (REGDB_E_CLASSNOTREG), as on a system without the graph runtime. Process-wide. */
QV_WIN32_API void QvSimulateMissingBuiltinClasses(BOOL missing);

/* Task memory: any allocation handed between a module and its caller. A size of 0 still
 * gives a unique block; CoTaskMemFree accepts null. */
QV_WIN32_API void* CoTaskMemAlloc(size_t cb);
QV_WIN32_API void* CoTaskMemRealloc(void* pv, size_t cb);
QV_WIN32_API void CoTaskMemFree(void* pv);

#endif /* QV_WIN32_OBJBASE_H */
