// Pixel memory: plain allocations, with a small pool of frame-sized blocks.
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

#include "gp_internal.h"

namespace gp {
namespace {

constexpr size_t kPooledMin = size_t{1} << 20;  // smaller blocks are cheap to get anyway
constexpr size_t kPoolBlocks = 4;
constexpr size_t kPoolBytes = size_t{96} << 20;

struct Block {
  void* data;
  size_t capacity;
};

std::mutex g_poolMutex;
std::deque<Block> g_pool;  // oldest first
// The sum of the capacities in g_pool; both change together under g_poolMutex.
size_t g_poolBytes = 0;

}  // namespace

// Returns uninitialised memory. The capacity may exceed the size asked for, and it is the value
// FreePixels needs back to keep the pool's accounting right.
void* AllocPixels(size_t size, size_t* capacity) {
  if (size == 0) size = 1;
  if (size >= kPooledMin) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Close fits only, so a small request never pins a big block.
    for (auto it = g_pool.rbegin(); it != g_pool.rend(); ++it) {
      // At most a quarter of the request may go to waste: 4 MiB accepts a block of up to 5 MiB.
      if (it->capacity >= size && it->capacity - size <= size / 4) {
        void* data = it->data;
        *capacity = it->capacity;
        g_poolBytes -= it->capacity;
        // A reverse iterator's base() is one element further on, so next(it).base() is the block
        // itself.
        g_pool.erase(std::next(it).base());
        return data;
      }
    }
  }
  *capacity = size;
  return std::malloc(size);
}

void FreePixels(void* data, size_t capacity) {
  if (capacity >= kPooledMin && capacity <= kPoolBytes) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    // Drops the oldest blocks until count and bytes both fit. It ends at the latest with an empty
    // pool, since capacity is within kPoolBytes.
    while (!g_pool.empty() && (g_pool.size() >= kPoolBlocks || g_poolBytes + capacity > kPoolBytes)) {
      std::free(g_pool.front().data);
      g_poolBytes -= g_pool.front().capacity;
      g_pool.pop_front();
    }
    g_pool.push_back(Block{data, capacity});
    g_poolBytes += capacity;
    return;
  }
  std::free(data);
}

// Frees idle blocks only; those in use are not in the pool and may refill it later.
void ReleasePixelPool() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  for (const Block& b : g_pool) std::free(b.data);
  g_pool.clear();
  g_poolBytes = 0;
}

std::shared_ptr<PixelStore> NewStore(size_t size, ptrdiff_t stride) {
  auto store = std::shared_ptr<PixelStore>(new (std::nothrow) PixelStore);
  if (!store) return nullptr;
  store->data = static_cast<uint8_t*>(AllocPixels(size, &store->capacity));
  if (!store->data) return nullptr;
  store->size = size;
  store->stride = stride;
  return store;
}

}  // namespace gp
