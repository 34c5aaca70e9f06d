// The rules of the profile file format in one table: the characters each
// rule names, the limits of the fields, every byte's classes built from
// them, the sets each part of the component refuses, the nibble tables of
// the line scan kernels, and the rules that a refused line breaks.  The
// line parser (format.cpp), the loader's words for a refused line, the
// saver, the key and section operations, the kernels and kvprofile's
// messages all ask here, so a refused character or a limit changes in this
// file alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The limits of the fields, in characters (each field holds one more byte,
// its terminating zero: limits.h).
inline constexpr uint32_t PROFILE_NAME_MAX = 76;     // section name
inline constexpr uint32_t PROFILE_VERSION_MAX = 20;  // section version
inline constexpr uint32_t PROFILE_KEY_NAME_MAX = 60; // key name
inline constexpr uint32_t PROFILE_VALUE_MAX = 4500;  // value
inline constexpr uint32_t PROFILE_LINE_MAX = 4565;   // raw line read; the rest is the next line

// The characters that no line may hold, but the line that begins with "L"
// and a digit right after a "CSUM" key line.
inline constexpr char PROFILE_REFUSED_CHARACTERS[] = "<>#@?";
inline constexpr char PROFILE_HEADER_OPEN = '[';  // a line holding it is a header
inline constexpr char PROFILE_HEADER_CLOSE = ']'; // ends the header's name and version
inline constexpr char PROFILE_KEY_SIGN = '=';     // a line holding it (and no "[") is a key line

// The classes of a byte, one bit each.  Whitespace is the blank and the
// breaks (tab to carriage return); bytes from 128 up are in no class.
enum ProfileByteClass : uint8_t {
    PROFILE_BYTE_BLANK = 0x01,   // " "
    PROFILE_BYTE_BREAK = 0x02,   // tab, line feed, vertical tab, form feed, carriage return
    PROFILE_BYTE_NUL = 0x04,     // the zero byte, which ends a text
    PROFILE_BYTE_CONTROL = 0x08, // the other control bytes: 1 to 31 and 127 but the breaks
    PROFILE_BYTE_REFUSED = 0x10, // PROFILE_REFUSED_CHARACTERS
    PROFILE_BYTE_OPEN = 0x20,    // PROFILE_HEADER_OPEN
    PROFILE_BYTE_CLOSE = 0x40,   // PROFILE_HEADER_CLOSE
    PROFILE_BYTE_SIGN = 0x80,    // PROFILE_KEY_SIGN
};

struct ProfileByteClasses {
    uint8_t of[256];
};
inline constexpr ProfileByteClasses PROFILE_BYTE_CLASSES = [] {
    ProfileByteClasses table{};
    for (int c = 0; c < 256; ++c) {
        uint8_t classes = 0;
        if (c == ' ') classes |= PROFILE_BYTE_BLANK;
        if (c >= '\t' && c <= '\r') classes |= PROFILE_BYTE_BREAK;
        if (c == 0) classes |= PROFILE_BYTE_NUL;
        if ((c < 32 || c == 127) && c != 0 && !(c >= '\t' && c <= '\r'))
            classes |= PROFILE_BYTE_CONTROL;
        for (const char *r = PROFILE_REFUSED_CHARACTERS; *r != '\0'; ++r)
            if (c == static_cast<unsigned char>(*r)) classes |= PROFILE_BYTE_REFUSED;
        if (c == static_cast<unsigned char>(PROFILE_HEADER_OPEN)) classes |= PROFILE_BYTE_OPEN;
        if (c == static_cast<unsigned char>(PROFILE_HEADER_CLOSE)) classes |= PROFILE_BYTE_CLOSE;
        if (c == static_cast<unsigned char>(PROFILE_KEY_SIGN)) classes |= PROFILE_BYTE_SIGN;
        table.of[c] = classes;
    }
    return table;
}();

// True when the byte is in any of the classes.
constexpr bool profileByteIn(char c, uint32_t classes) {
    return (PROFILE_BYTE_CLASSES.of[static_cast<unsigned char>(c)] & classes) != 0;
}

// Sets of classes, each named after who refuses (or skips) its bytes.
inline constexpr uint32_t PROFILE_WHITESPACE = PROFILE_BYTE_BLANK | PROFILE_BYTE_BREAK;
// Bytes below 32 and 127.
inline constexpr uint32_t PROFILE_CONTROL_BYTES =
    PROFILE_BYTE_NUL | PROFILE_BYTE_BREAK | PROFILE_BYTE_CONTROL;
// What the reader refuses in a key line or reads as a header: a key named
// "L" and a digit that holds one reads back only right after a "CSUM" line.
inline constexpr uint32_t PROFILE_KEY_LINE_REFUSES = PROFILE_BYTE_REFUSED | PROFILE_BYTE_OPEN;
// What the key split of a common line (profileSplitPlainKey and the line
// scan kernels) leaves to the full way, which tells what the line is.
inline constexpr uint32_t PROFILE_SPLIT_REFUSES =
    PROFILE_BYTE_NUL | PROFILE_BYTE_BREAK | PROFILE_KEY_LINE_REFUSES;
// Bytes of a path that the saver writes as "_" in the "FILENAME" line.
inline constexpr uint32_t PROFILE_FILENAME_REFUSES =
    PROFILE_CONTROL_BYTES | PROFILE_KEY_LINE_REFUSES | PROFILE_BYTE_CLOSE;
// Bytes that a created section's name or version may not hold: each would
// make the header read back as something else, or not at all.
inline constexpr uint32_t PROFILE_VERSION_REFUSES =
    PROFILE_CONTROL_BYTES | PROFILE_BYTE_BLANK | PROFILE_BYTE_REFUSED | PROFILE_BYTE_CLOSE;
inline constexpr uint32_t PROFILE_SECTION_NAME_REFUSES =
    PROFILE_VERSION_REFUSES | PROFILE_BYTE_OPEN | PROFILE_BYTE_SIGN;

constexpr bool profileIsWhitespace(char c) { return profileByteIn(c, PROFILE_WHITESPACE); }

// The split's byte classes as the line scan kernels take them: two tables
// of bits, one indexed by a byte's low four bits and one by its high four;
// a byte is in a class when the entries of both its halves have the
// class's bit, so a block of bytes is classed with two byte shuffles.  The
// blank, the sign and the NUL byte have a bit each at a place the kernels
// know; the other bytes of PROFILE_SPLIT_REFUSES get the low five bits,
// one for each high half they share (halves with the same low halves share
// one).  Built from PROFILE_BYTE_CLASSES, and checked against it below.
inline constexpr uint8_t PROFILE_SCAN_BLANK = 0x80;   // " "
inline constexpr uint8_t PROFILE_SCAN_SIGN = 0x40;    // "="
inline constexpr uint8_t PROFILE_SCAN_NUL = 0x20;     // the NUL byte, which is refused too
inline constexpr uint8_t PROFILE_SCAN_REFUSED = 0x3F; // any of these bits: refused
struct ProfileScanNibbles {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
    bool fits; // every refused high half found a bit
};
inline constexpr ProfileScanNibbles PROFILE_SCAN_NIBBLES = [] {
    ProfileScanNibbles table{};
    table.fits = true;
    auto add = [&table](uint8_t bit, uint32_t highs, uint32_t lows) {
        for (int i = 0; i < 16; ++i) {
            if ((highs >> i) & 1u) table.high[i] |= bit;
            if ((lows >> i) & 1u) table.low[i] |= bit;
        }
    };
    auto only = [](char c) { return 1u << (static_cast<unsigned char>(c) & 0xF); };
    auto half = [](char c) { return 1u << (static_cast<unsigned char>(c) >> 4); };
    add(PROFILE_SCAN_BLANK, half(' '), only(' '));
    add(PROFILE_SCAN_SIGN, half(PROFILE_KEY_SIGN), only(PROFILE_KEY_SIGN));
    add(PROFILE_SCAN_NUL, half('\0'), only('\0'));
    // The refused bytes but NUL, as a set of low halves per high half.
    uint32_t lowsOf[16] = {};
    for (int c = 1; c < 256; ++c)
        if (PROFILE_BYTE_CLASSES.of[c] & PROFILE_SPLIT_REFUSES) lowsOf[c >> 4] |= 1u << (c & 0xF);
    uint8_t next = 0x01;
    for (int high = 0; high < 16; ++high) {
        if (lowsOf[high] == 0) continue;
        uint32_t highs = 0; // every high half with the same low halves
        for (int other = high; other < 16; ++other)
            if (lowsOf[other] == lowsOf[high]) highs |= 1u << other;
        if (next > 0x10) {
            table.fits = false;
            break;
        }
        add(next, highs, lowsOf[high]);
        next = static_cast<uint8_t>(next << 1);
        for (int other = high + 1; other < 16; ++other)
            if ((highs >> other) & 1u) lowsOf[other] = 0;
    }
    return table;
}();

// The classes that the nibble tables give a byte.
constexpr uint8_t profileScanClasses(unsigned char c) {
    return PROFILE_SCAN_NIBBLES.low[c & 0xF] & PROFILE_SCAN_NIBBLES.high[c >> 4];
}
// The nibble tables agree with the byte classes for every byte.
constexpr bool profileScanNibblesAgree() {
    if (!PROFILE_SCAN_NIBBLES.fits) return false;
    for (int c = 0; c < 256; ++c) {
        const uint8_t classes = profileScanClasses(static_cast<unsigned char>(c));
        const uint8_t of = PROFILE_BYTE_CLASSES.of[c];
        if (((classes & PROFILE_SCAN_BLANK) != 0) != ((of & PROFILE_BYTE_BLANK) != 0) ||
            ((classes & PROFILE_SCAN_SIGN) != 0) != ((of & PROFILE_BYTE_SIGN) != 0) ||
            ((classes & PROFILE_SCAN_NUL) != 0) != ((of & PROFILE_BYTE_NUL) != 0) ||
            ((classes & PROFILE_SCAN_REFUSED) != 0) != ((of & PROFILE_SPLIT_REFUSES) != 0))
            return false;
    }
    return true;
}
static_assert(profileScanNibblesAgree(),
              "the refused bytes need more than five shared high halves: the line scan "
              "kernels' nibble tables cannot class them");
// The kernels class only bytes below 0x80 by the tables (the AVX-512 line
// decoder by a table of 128 entries): bytes from 0x80 up are in no class.
constexpr bool profileHighBytesClassless() {
    for (int c = 0x80; c < 256; ++c)
        if (PROFILE_BYTE_CLASSES.of[c] != 0) return false;
    return true;
}
static_assert(profileHighBytesClassless(), "the line scan kernels class bytes below 0x80 only");

// The rules a refused line breaks, each with the limit it names (0 for
// none).  The first are the line's own format (profileClassifyLine); the
// others the file's around it, which the loader applies.
enum ProfileLineRule : uint32_t {
    PROFILE_RULE_NONE = 0,
    PROFILE_RULE_REFUSED_CHARACTER, // a character of PROFILE_REFUSED_CHARACTERS
    PROFILE_RULE_HEADER_UNCLOSED,   // "[" without "]"
    PROFILE_RULE_NAME_TOO_LONG,     // a section name beyond PROFILE_NAME_MAX
    PROFILE_RULE_VERSION_TOO_LONG,  // a version beyond PROFILE_VERSION_MAX
    PROFILE_RULE_VERSION_UNENDED,   // a version that does not end right at "]"
    PROFILE_RULE_KEY_NAME_TOO_LONG, // a key name beyond PROFILE_KEY_NAME_MAX
    PROFILE_RULE_KEY_NAME_EMPTY,
    PROFILE_RULE_VALUE_EMPTY,
    PROFILE_RULE_VALUE_TOO_LONG, // a value beyond PROFILE_VALUE_MAX
    PROFILE_RULE_RESERVED_KEY,   // a key other than FILENAME and NUMSECTION in S-y-S-t-E-m
    PROFILE_RULE_NUL_BYTE,
    PROFILE_RULE_CARRIAGE_RETURN, // text after a carriage return, which an update would lose
    PROFILE_RULE_UNDECODABLE,     // an update would drop the line and every line after it
    PROFILE_RULE_COUNT
};

constexpr uint32_t profileRuleLimit(ProfileLineRule rule) {
    switch (rule) {
    case PROFILE_RULE_NAME_TOO_LONG:
        return PROFILE_NAME_MAX;
    case PROFILE_RULE_VERSION_TOO_LONG:
        return PROFILE_VERSION_MAX;
    case PROFILE_RULE_KEY_NAME_TOO_LONG:
        return PROFILE_KEY_NAME_MAX;
    case PROFILE_RULE_VALUE_TOO_LONG:
        return PROFILE_VALUE_MAX;
    default:
        return 0;
    }
}

// The rule a line broke: PROFILE_RULE_NONE for a line that broke none;
// the limit it names; the refused character that broke it.
struct ProfileLineBreach {
    ProfileLineRule rule;
    uint32_t limit;
    char character;
};

constexpr ProfileLineBreach profileBreach(ProfileLineRule rule, char character = '\0') {
    return ProfileLineBreach{rule, profileRuleLimit(rule), character};
}
