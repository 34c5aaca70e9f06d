// A small deterministic generator (splitmix64) for the tests, the fuzz
// targets and the benchmarks: fast and the same on every platform, so the
// data made from a seed never changes.  Not part of the library.
#pragma once

#include <cstdint>

struct SplitMix64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; n above 0.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // lo to hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
    // True `percent` times in a hundred.
    bool chance(uint32_t percent) { return below(100) < percent; }
};
