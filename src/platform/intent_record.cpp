// The intent record's text (platform/intent_record.h).
#include "platform/intent_record.h"

#include <cstring>

namespace {

// The magic text ends in the blank that separates it from the nonce digits. MAGIC_LEN leaves out
// the terminating zero.
constexpr char MAGIC[] = "kvinit64-intent-1 ";
constexpr size_t MAGIC_LEN = sizeof MAGIC - 1;
// Lowercase only; hexValue accepts exactly these digits.
constexpr char HEX[] = "0123456789abcdef";

// Writes 2n characters with no terminator and returns the position just past them.
char *putHex(char *out, const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        *out++ = HEX[bytes[i] >> 4];
        *out++ = HEX[bytes[i] & 15];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads n bytes as 2n lowercase hexadecimal digits at *at, then one blank.
bool takeHex(const char *&at, const char *end, unsigned char *bytes, size_t n) {
    // The bound covers the digits and the blank. For example, the 8-byte length needs 17
    // characters.
    if (static_cast<size_t>(end - at) < 2 * n + 1) return false;
    for (size_t i = 0; i < n; ++i) {
        int high = hexValue(at[2 * i]), low = hexValue(at[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    at += 2 * n;
    return *at++ == ' ';
}

} // namespace

// The nonce is hashed first. The caller then adds the content and checks it with
// platIntentMatches, which finishes h.
void platIntentHashStart(const PlatIntent &intent, PlatHash *h) {
    platHashStart(h);
    platHashAdd(h, intent.nonce, sizeof intent.nonce);
}

bool platIntentMatches(const PlatIntent &intent, PlatHash *h) {
    unsigned char digest[PLAT_HASH_BYTES];
    platHashEnd(h, digest);
    return std::memcmp(digest, intent.hash, sizeof digest) == 0;
}

// Layout: magic, nonce hex, blank, length as 16 hex digits, blank, hash hex, blank, location. No
// terminating zero is written. Returns the byte count, or 0 when the location is empty or too
// long; strnlen bounds the scan.
size_t platIntentFormat(const PlatIntent &intent, char (&out)[PLAT_INTENT_RECORD_MAX]) {
    size_t place = strnlen(intent.location, sizeof intent.location);
    if (place == 0 || place > PLAT_INTENT_LOCATION_MAX) return 0;
    char *at = out;
    std::memcpy(at, MAGIC, MAGIC_LEN);
    at = putHex(at + MAGIC_LEN, intent.nonce, sizeof intent.nonce);
    *at++ = ' ';
    unsigned char length[8];
    // Big-endian: the most significant byte is written first.
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(intent.length >> (56 - 8 * i));
    at = putHex(at, length, sizeof length);
    *at++ = ' ';
    at = putHex(at, intent.hash, sizeof intent.hash);
    *at++ = ' ';
    std::memcpy(at, intent.location, place);
    return static_cast<size_t>(at + place - out);
}

// The location is everything after the third blank up to n. It must be non-empty, within the
// limit, start with '/' and hold no zero byte.
bool platIntentParse(const char *bytes, size_t n, PlatIntent *intent) {
    if (bytes == nullptr || intent == nullptr || n < MAGIC_LEN ||
        std::memcmp(bytes, MAGIC, MAGIC_LEN) != 0)
        return false;
    const char *at = bytes + MAGIC_LEN, *end = bytes + n;
    unsigned char length[8];
    if (!takeHex(at, end, intent->nonce, sizeof intent->nonce) ||
        !takeHex(at, end, length, sizeof length) ||
        !takeHex(at, end, intent->hash, sizeof intent->hash))
        return false;
    intent->length = 0;
    // Rebuilds the length from its big-endian bytes.
    for (unsigned char b : length) intent->length = intent->length << 8 | b;
    size_t place = static_cast<size_t>(end - at);
    if (place == 0 || place > PLAT_INTENT_LOCATION_MAX || at[0] != '/' ||
        std::memchr(at, '\0', place) != nullptr)
        return false;
    std::memcpy(intent->location, at, place);
    // Terminated so the location reads as a C string.
    intent->location[place] = '\0';
    return true;
}
