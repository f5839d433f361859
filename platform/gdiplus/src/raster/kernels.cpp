// The tables of every tier, the processor test (once) and the choice of tier.
#include "kernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gp::raster {
namespace {

struct Tables {
  Kernels tier[kTiers];
};

// Each tier starts from the one below: a slot a tier does not fill keeps the lower
// tier's kernel, down to the plain C one.
const Tables& Built() {
  static const Tables tables = [] {
    Tables t{};
    InitC(&t.tier[0]);
    t.tier[1] = t.tier[0];
    InitSsse3(&t.tier[1]);
    t.tier[2] = t.tier[1];
    InitAvx2(&t.tier[2]);
    return t;
  }();
  return tables;
}

Tier Detect() {
#if defined(__x86_64__) || defined(__i386__)
  // A plain check on first use, not an ifunc: resolvers run before the sanitizer
  // runtimes are ready.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Tier::Avx2;
  if (__builtin_cpu_supports("ssse3")) return Tier::Ssse3;
#endif
  return Tier::C;
}

Tier Lower(Tier a, Tier b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

std::atomic<int> g_allowed{static_cast<int>(Tier::Avx2)};
std::atomic<const Kernels*> g_active{nullptr};

void Select() {
  const Tier tier = Lower(DetectedTier(), static_cast<Tier>(g_allowed.load(std::memory_order_relaxed)));
  g_active.store(&Built().tier[static_cast<int>(tier)], std::memory_order_release);
}

// QUORVANE_CPU caps the tier for the whole process (to run or time a lower tier on a
// machine that has a higher one); read once, before the first kernel runs.
void ReadEnvironment() {
  const char* value = std::getenv("QUORVANE_CPU");
  if (value && *value) {
    Tier tier;
    if (ParseTier(value, &tier)) {
      g_allowed.store(static_cast<int>(tier), std::memory_order_relaxed);
    } else {
      std::fprintf(stderr, "QUORVANE_CPU=%s: not a processor tier (c, ssse3, avx2); using all the processor has\n",
                   value);
    }
  }
  Select();
}

void EnsureStarted() {
  static const bool started = (ReadEnvironment(), true);
  (void)started;
}

}  // namespace

const Kernels& Active() {
  const Kernels* k = g_active.load(std::memory_order_acquire);
  if (!k) {
    EnsureStarted();
    k = g_active.load(std::memory_order_acquire);
  }
  return *k;
}

const Kernels& ForTier(Tier tier) { return Built().tier[static_cast<int>(Lower(tier, DetectedTier()))]; }

Tier DetectedTier() {
  static const Tier detected = Detect();
  return detected;
}

Tier AllowedTier() {
  EnsureStarted();
  return static_cast<Tier>(g_allowed.load(std::memory_order_relaxed));
}

void SetAllowedTier(Tier tier) {
  EnsureStarted();
  g_allowed.store(static_cast<int>(tier), std::memory_order_relaxed);
  Select();
}

Tier ActiveTier() { return Lower(DetectedTier(), AllowedTier()); }

const char* TierName(Tier tier) {
  switch (tier) {
    case Tier::C: return "c";
    case Tier::Ssse3: return "ssse3";
    case Tier::Avx2: return "avx2";
  }
  return "?";
}

bool ParseTier(const char* name, Tier* tier) {
  if (!name) return false;
  for (int t = 0; t < kTiers; ++t) {
    if (std::strcmp(name, TierName(static_cast<Tier>(t))) == 0) {
      *tier = static_cast<Tier>(t);
      return true;
    }
  }
  return false;
}

}  // namespace gp::raster
