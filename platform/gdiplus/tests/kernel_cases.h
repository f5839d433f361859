// Every slot of the raster kernel table with inputs of its own, for the kernel test
// (each tier against the C table) and the benchmarks (each tier timed). A new slot
// gets one entry in kernel_cases.cpp and is then tested and timed on every tier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/kernels.h"

namespace gptest {

// One call's geometry: a destination block of width x height pixels; the rows of
// every buffer lie `pad` bytes apart beyond their pixels, top-down or bottom-up, and
// start `misalign` bytes (source: `srcMisalign`) past a 16-byte boundary. Each buffer
// ends where its last row's pixels end, so a read or write past them is caught by
// the address sanitizer.
struct KernelShape {
  int width = 1;
  int height = 1;
  int misalign = 0;
  int srcMisalign = 0;
  int pad = 0;
  bool bottomUp = false;
};

std::string Describe(const KernelShape& shape);

// The buffers of one case at one shape, filled from a seed.
class KernelRun {
 public:
  virtual ~KernelRun() = default;
  // The kernel of `k` over every row (or the whole block, for a turn).
  virtual void Run(const gp::raster::Kernels& k) = 0;
  // Every byte of the buffers the kernel writes, padding included.
  virtual std::vector<uint8_t> Output() const = 0;
  // Empty when no byte outside the pixels changed; else where one did.
  virtual std::string OutsideWritten() const = 0;
};

struct KernelCase {
  const char* name;
  bool turn;  // the source block is the destination's turned a quarter (height x width)
  std::unique_ptr<KernelRun> (*make)(const KernelShape& shape, uint32_t seed);
};

// Every slot of gp::raster::Kernels, once.
const std::vector<KernelCase>& KernelCases();

}  // namespace gptest
