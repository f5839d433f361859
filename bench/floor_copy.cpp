// The floor of a raw passthrough in this design: each frame of a raw file copied once out
// of the file's mapping into one output buffer, the way `quorvane render` maps standard
// input (faulted in ahead, given back a few frames behind) and the filter copies the frame
// into its output sample. bench/compare.py times it like the programs it compares.
//
//   qv_floor_copy FILE FRAME_BYTES FRAMES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/cli/mapped_input.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_floor_copy FILE FRAME_BYTES FRAMES\n");
    return 2;
  }
  const long long frame = std::atoll(argv[2]), frames = std::atoll(argv[3]);
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  auto map = fd >= 0 ? qv::cli::MappedInput::Map(fd) : nullptr;
  if (!map || frame <= 0 || frames < 0) {
    std::fprintf(stderr, "qv_floor_copy: %s: cannot map it\n", argv[1]);
    return 1;
  }
  // A sample's buffer: one frame, on a page.
  std::unique_ptr<void, decltype(&std::free)> out(std::aligned_alloc(4096, (frame + 4095) / 4096 * 4096), &std::free);
  for (long long i = 0; i < frames && static_cast<uint64_t>((i + 1) * frame) <= map->size(); ++i) {
    map->Prefault(static_cast<uint64_t>(i * frame), static_cast<uint64_t>(frame));
    std::memcpy(out.get(), map->at(static_cast<uint64_t>(i * frame)), static_cast<size_t>(frame));
    asm volatile("" : : "r"(out.get()) : "memory");  // the copy is the work measured
    if (i >= 5) map->ReleaseBefore(static_cast<uint64_t>((i - 4) * frame));
  }
  close(fd);
  return map->intact() ? 0 : 1;
}
