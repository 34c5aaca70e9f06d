// BLAKE2b with a 32-byte digest (RFC 7693), for recovery data that must
// match what its writer recorded: a content that someone else made can
// pass only by breaking the hash.  Chosen over SHA-256 for its speed in
// plain portable code (several times faster on 64-bit processors), since
// every in-place write hashes its whole new content.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PLAT_HASH_BYTES = 32;

struct PlatHash {
    uint64_t state[8];
    uint64_t count[2]; // bytes compressed so far
    unsigned char block[128];
    size_t used; // bytes of block filled
};

void platHashStart(PlatHash *h);
void platHashAdd(PlatHash *h, const void *bytes, size_t n);
void platHashEnd(PlatHash *h, unsigned char (&digest)[PLAT_HASH_BYTES]);
