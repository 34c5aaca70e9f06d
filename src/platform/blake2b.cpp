// BLAKE2b-256 (platform/blake2b.h), as RFC 7693 defines it: no key.
#include "platform/blake2b.h"

#include <cstring>
#include <utility>

namespace {

// The initial state words; platHashStart copies them into the state before folding in the
// parameter block, and compress loads them into v[8..15] for every block.
constexpr uint64_t IV[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                            0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                            0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// The message word order for each of the 12 rounds. Rows 10 and 11 repeat rows 0 and 1, so round R
// reads row R directly and needs no index wrap.
constexpr unsigned char SIGMA[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                         {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                         {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                         {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                         {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                         {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                         {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                         {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                         {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// Rotates right by n bits. Here n is only 16, 24, 32 or 63, never 0 or 64, so neither shift
// reaches the full 64-bit width.
constexpr uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads 8 bytes as a little-endian word whatever the host byte order: p[0] ends in the low 8 bits,
// so bytes 01 02 00 … give 0x0201.
uint64_t load64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// One round: its message schedule is a constant, so every index below is
// one too and the round compiles to plain register arithmetic.
template <int R> inline void round(uint64_t (&v)[16], const uint64_t (&m)[16]) {
    // A compile-time pointer to this round's row, so each m[s[i]] below has a constant index.
    constexpr const unsigned char *s = SIGMA[R];
    // The mixing step: two add-xor-rotate pairs with rotations 32, 24, 16 and 63, all arithmetic
    // modulo 2^64.
    auto mix = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 32);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 24);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 63);
    };
    // The first four calls mix the columns of v seen as a 4x4 grid, and the last four mix its
    // diagonals. Each call takes the next two schedule entries.
    mix(0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// The fold over the comma operator runs round<0> through round<11> strictly in order.
template <int... R>
inline void rounds(uint64_t (&v)[16], const uint64_t (&m)[16], std::integer_sequence<int, R...>) {
    (round<R>(v, m), ...);
}

void compress(PlatHash *h, const unsigned char *block, bool last) {
    uint64_t m[16], v[16];
    // block is either h->block or 128 bytes of caller memory passed straight from platHashAdd.
    for (size_t i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = h->state[i];
        v[i + 8] = IV[i];
    }
    // The counter includes this block's bytes. count[0] holds the low word.
    v[12] ^= h->count[0];
    v[13] ^= h->count[1];
    // Only platHashEnd passes last, and it does so exactly once.
    if (last) v[14] = ~v[14];
    rounds(v, m, std::make_integer_sequence<int, 12>{});
    // Feed-forward: both halves of v are folded back into the chaining state.
    for (int i = 0; i < 8; ++i) h->state[i] ^= v[i] ^ v[i + 8];
}

// Adds n to the 128-bit byte counter. The low word has wrapped exactly when its new value is below
// n, and then the high word gets the carry.
void count(PlatHash *h, size_t n) {
    h->count[0] += n;
    if (h->count[0] < n) ++h->count[1];
}

} // namespace

void platHashStart(PlatHash *h) {
    std::memcpy(h->state, IV, sizeof h->state);
    // The parameter block: a 32-byte digest, no key, fan-out and depth 1.
    h->state[0] ^= 0x01010000ull | PLAT_HASH_BYTES;
    h->count[0] = h->count[1] = 0;
    h->used = 0;
}

// Can be called any number of times between start and end. When n is 0 nothing happens.
void platHashAdd(PlatHash *h, const void *bytes, size_t n) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    // A full block is compressed only once more bytes follow: the last one
    // is compressed at the end, marked as the last.
    while (n > 0) {
        // A buffered full block is compressed only now, because more input is known to follow.
        if (h->used == sizeof h->block) {
            count(h, sizeof h->block);
            compress(h, h->block, false);
            h->used = 0;
        }
        // The fast path compresses straight from the caller's memory. It needs strictly more than
        // one block, so an input of exactly 128 bytes is buffered and left for platHashEnd.
        if (h->used == 0 && n > sizeof h->block) {
            count(h, sizeof h->block);
            compress(h, p, false);
            p += sizeof h->block;
            n -= sizeof h->block;
            continue;
        }
        // Takes the smaller of the free room and the remaining input.
        size_t take = sizeof h->block - h->used < n ? sizeof h->block - h->used : n;
        std::memcpy(h->block + h->used, p, take);
        h->used += take;
        p += take;
        n -= take;
    }
}

void platHashEnd(PlatHash *h, unsigned char (&digest)[PLAT_HASH_BYTES]) {
    // Counts only the buffered bytes. For empty input the count stays 0 and one all-zero block is
    // compressed as the last.
    count(h, h->used);
    std::memset(h->block + h->used, 0, sizeof h->block - h->used);
    compress(h, h->block, true);
    // The digest is the first 32 bytes of state[0..3], each word written little-endian.
    for (size_t i = 0; i < PLAT_HASH_BYTES; ++i)
        digest[i] = static_cast<unsigned char>(h->state[i / 8] >> (8 * (i % 8)));
}
