#include "host/cli/mapped_input.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace qv::cli {
namespace {

// The mappings a fault may land in, read by the signal handler: lock-free slots.
struct Slot {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> shrank{false};
};
constexpr int kSlots = 16;
Slot g_slots[kSlots];
std::mutex g_slotsLock;  // taken only to claim or free a slot, never in the handler
struct sigaction g_previous {};
uintptr_t g_pageSize = 4096;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    const uintptr_t begin = s.begin.load(std::memory_order_acquire), end = s.end.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= end) continue;
    // The page past the file's new end reads as zeros from now on; the render refuses the
    // frame it lies in (intact()).
    void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
    if (mmap(page, g_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      s.shrank.store(true, std::memory_order_release);
      return;
    }
  }
  // Not a mapped input's page: what would have happened without us.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    signal(SIGBUS, SIG_DFL);  // the faulting read runs again and ends the process as it would have
  }
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

std::unique_ptr<MappedInput> MappedInput::Map(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || st.st_size <= offset) return nullptr;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = static_cast<uint64_t>(offset) / page * page;
  const uint64_t length = static_cast<uint64_t>(st.st_size) - start;
  if (length > SIZE_MAX / 2) return nullptr;
  InstallHandler();
  int slot = -1;
  {
    std::lock_guard<std::mutex> guard(g_slotsLock);
    for (int i = 0; i < kSlots && slot < 0; ++i)
      if (g_slots[i].begin.load(std::memory_order_relaxed) == 0) slot = i;
    if (slot < 0) return nullptr;
    // Claimed before the mapping exists; filled in below.
    g_slots[slot].begin.store(1, std::memory_order_relaxed);
    g_slots[slot].end.store(1, std::memory_order_relaxed);
  }
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    std::lock_guard<std::mutex> guard(g_slotsLock);
    g_slots[slot].begin.store(0, std::memory_order_relaxed);
    return nullptr;
  }
  madvise(base, length, MADV_SEQUENTIAL);
  Slot& s = g_slots[slot];
  s.shrank.store(false, std::memory_order_relaxed);
  s.end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
  s.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  return std::unique_ptr<MappedInput>(new MappedInput(static_cast<uint8_t*>(base), length,
                                                      static_cast<size_t>(offset - start), st.st_size - offset, slot));
}

MappedInput::~MappedInput() {
  munmap(m_base, m_length);
  std::lock_guard<std::mutex> guard(g_slotsLock);
  g_slots[m_slot].end.store(0, std::memory_order_release);
  g_slots[m_slot].begin.store(0, std::memory_order_release);
}

void MappedInput::Prefault(uint64_t offset, uint64_t length) const {
#ifdef MADV_POPULATE_READ
  const uintptr_t from = reinterpret_cast<uintptr_t>(at(offset)) & ~(g_pageSize - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(at(std::min(offset + length, m_size)));
  // A kernel without it, or a file that shrank, refuses: the pages then fault one by one.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
#else
  (void)offset;
  (void)length;
#endif
}

void MappedInput::ReleaseBefore(uint64_t offset) {
  const size_t upTo = static_cast<size_t>(std::min<uint64_t>(m_lead + offset, m_length)) / g_pageSize * g_pageSize;
  if (upTo <= m_released) return;
  madvise(m_base + m_released, upTo - m_released, MADV_DONTNEED);
  m_released = upTo;
}

bool MappedInput::intact() const { return !g_slots[m_slot].shrank.load(std::memory_order_acquire); }

}  // namespace qv::cli
