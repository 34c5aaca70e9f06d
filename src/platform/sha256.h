// SHA-256, for recovery data that must match what its writer recorded: a
// content that someone else made can pass only by breaking the hash.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PLAT_SHA256_BYTES = 32;

struct PlatSha256 {
    uint32_t state[8];
    uint64_t length; // bytes added so far
    unsigned char block[64];
    size_t used; // bytes of block filled
};

void platSha256Start(PlatSha256 *h);
void platSha256Add(PlatSha256 *h, const void *bytes, size_t n);
void platSha256End(PlatSha256 *h, unsigned char (&digest)[PLAT_SHA256_BYTES]);
