// One entry function per harness, so a libFuzzer program and the regression test can
// both call it: the libFuzzer build (QV_FUZZ_LIBFUZZER, one harness per program) also
// gets LLVMFuzzerTestOneInput; the regression test links every harness at once.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(QV_FUZZ_LIBFUZZER)
#define QV_FUZZ_BRIDGE(name)                                                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {    \
    return name(data, size);                                                   \
  }
#else
#define QV_FUZZ_BRIDGE(name)
#endif

// Declares the entry `name` and, in a libFuzzer program, the libFuzzer entry around it.
#define QV_FUZZ_ENTRY(name)                     \
  int name(const uint8_t* data, size_t size);   \
  QV_FUZZ_BRIDGE(name)                          \
  int name(const uint8_t* data, size_t size)

// A broken promise of the code under test: reported like a crash, in either program.
#define QV_FUZZ_CHECK(cond)                                                          \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// Replaces what the file `fd` holds by `size` bytes of `data` (the harnesses' in-memory files).
inline void QvFuzzWriteFile(int fd, const uint8_t* data, size_t size) {
  QV_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    QV_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
}

int QvFuzzImage(const uint8_t* data, size_t size);
int QvFuzzScript(const uint8_t* data, size_t size);
int QvFuzzRegistry(const uint8_t* data, size_t size);
int QvFuzzVersion(const uint8_t* data, size_t size);
int QvFuzzPins(const uint8_t* data, size_t size);
int QvFuzzMedia(const uint8_t* data, size_t size);
int QvFuzzText(const uint8_t* data, size_t size);
int QvFuzzFrame(const uint8_t* data, size_t size);
int QvFuzzDemux(const uint8_t* data, size_t size);
