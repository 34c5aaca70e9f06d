// The in-place write's intent record: its hash (BLAKE2b-256, against the
// RFC's reference values) and its text, read back only when whole and
// well-formed.
#include "platform/blake2b.h"
#include "platform/intent_record.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Each byte becomes two lower-case hex digits, so 32 digest bytes give 64 characters; `two` holds
// the two digits and their terminator.
std::string hex(const unsigned char *bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// The digest of text, fed in pieces of the given size (0: all at once).
std::string digest(const std::string &text, size_t piece) {
    PlatHash h;
    platHashStart(&h);
    // Empty text never enters the loop, so platHashAdd is not called and the result is the digest
    // of no input.
    for (size_t at = 0; at < text.size();) {
        // Piece 0 feeds the whole text in one call; otherwise the last piece is the remainder,
        // e.g. 129 bytes in pieces of 128 go in as 128 then 1.
        size_t n = piece == 0 ? text.size() : std::min(piece, text.size() - at);
        platHashAdd(&h, text.data() + at, n);
        at += n;
    }
    unsigned char out[PLAT_HASH_BYTES];
    platHashEnd(&h, out);
    return hex(out, sizeof out);
}

// 128 and 129 bytes sit on either side of BLAKE2b's 128-byte block, and long_ holds 4099 × 256 =
// 1,049,344 bytes, more than several 65536-byte pieces.
TEST(IntentRecord, HashIsBlake2b256WhateverThePieces) {
    std::string long_;
    for (int i = 0; i < 4099; ++i)
        for (int b = 0; b < 256; ++b) long_ += static_cast<char>(b);
    const struct {
        std::string text;
        const char *expected;
    } cases[] = {
        {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
        {"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
        {std::string(128, 'a'), "ae2aa48507885c4c950fb809b2076f959cde9f8ea6da260d9a3587df33dac450"},
        {std::string(129, 'a'), "2f64744a6de0d2c0b56e64cf6e29a5aaa255010d415d51c75ccc82f73dccd865"},
        {long_, "7940c30d0a5fa5a693cfcc0e88f8d1722240f8d361ecc284e6a006c2c5e82979"},
    };
    // Every case is fed in five piece sizes, and each must give the same expected digest, so
    // splitting input never changes the hash.
    for (const auto &c : cases)
        for (size_t piece : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{65536}}) {
            SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(digest(c.text, piece), c.expected);
        }
}

// Every field gets bytes that differ from one position to the next, so a swapped or shifted field
// would not round-trip unnoticed.
PlatIntent sample() {
    PlatIntent intent{};
    for (size_t i = 0; i < sizeof intent.nonce; ++i)
        intent.nonce[i] = static_cast<unsigned char>(i * 17);
    intent.length = 0x0123456789abcdefull;
    for (size_t i = 0; i < sizeof intent.hash; ++i)
        intent.hash[i] = static_cast<unsigned char>(255 - i);
    // The location holds a blank, so the parser must take it whole rather than stop at a space.
    std::strcpy(intent.location, "/var/tmp/a folder/kvinit64-redo.~0badf00d");
    return intent;
}

TEST(IntentRecord, ReadBackOnlyWhenWholeAndWellFormed) {
    char text[PLAT_INTENT_RECORD_MAX];
    const PlatIntent intent = sample();
    size_t n = platIntentFormat(intent, text);
    ASSERT_GT(n, 0u);
    const std::string good(text, n);
    PlatIntent back{};
    ASSERT_TRUE(platIntentParse(good.data(), good.size(), &back));
    EXPECT_EQ(std::memcmp(back.nonce, intent.nonce, sizeof back.nonce), 0);
    EXPECT_EQ(back.length, intent.length);
    EXPECT_EQ(std::memcmp(back.hash, intent.hash, sizeof back.hash), 0);
    EXPECT_STREQ(back.location, intent.location);

    std::string upper = good;
    // Upper-casing one hex letter keeps the value but must make the record refused.
    const size_t letter = upper.find_first_of("abcdef", 18); // in the nonce's digits
    upper[letter] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[letter])));
    // The record up to and including the blank before the location's leading "/"; the location
    // variants below are appended to it.
    const std::string at = good.substr(0, good.find(" /") + 1);
    const struct {
        const char *name;
        std::string text;
    } bad[] = {
        {"cut in its location", good.substr(0, at.size())},
        {"cut in its hash", good.substr(0, 100)},
        {"another version", "kvinit64-intent-2" + good.substr(17)},
        {"a relative location", at + "var/tmp/x"},
        {"a location with a NUL byte", at + std::string("/var\0/x", 7)},
        {"a location too long", at + "/" + std::string(PLAT_INTENT_LOCATION_MAX, 'x')},
        {"an upper-case digit", upper},
        {"no blank after a field", good.substr(0, 50) + good.substr(51)},
    };
    // Each variant, whether truncated, altered or malformed, must be refused.
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(platIntentParse(b.text.data(), b.text.size(), &back));
    }
}

} // namespace
