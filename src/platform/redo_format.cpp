// The redo copy's format and name (platform/redo_format.h).
#include "platform/redo_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char MAGIC[] = "kvinit64-redo-1 "; // 16 characters
constexpr char REDO_INFIX[] = ".~redo.";
constexpr char HEX_DIGITS[] = "0123456789abcdef";

} // namespace

uint64_t platRedoChecksum(uint64_t hash, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) { // FNV-1a
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// MAGIC and four 16-digit hexadecimal numbers, each followed by one blank
// but the last, which a line feed ends.
void platRedoFormatHeader(char (&out)[PLAT_REDO_HEADER_BYTES], uint64_t id1, uint64_t id2,
                          uint64_t length, uint64_t checksum) {
    char text[PLAT_REDO_HEADER_BYTES + 1];
    (void)std::snprintf(text, sizeof text, // fits: the header's size is fixed
                        "%s%016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", MAGIC,
                        id1, id2, length, checksum);
    std::memcpy(out, text, sizeof out);
}

bool platRedoParseHeader(const char (&header)[PLAT_REDO_HEADER_BYTES], uint64_t id1, uint64_t id2,
                         uint64_t *length, uint64_t *checksum) {
    // Exactly as written: MAGIC, then four fields of 16 lowercase digits,
    // each followed by a blank but the last, which a line feed ends.
    if (std::memcmp(header, MAGIC, sizeof MAGIC - 1) != 0) return false;
    uint64_t fields[4] = {};
    const char *at = header + sizeof MAGIC - 1;
    for (uint64_t &field : fields) {
        for (int digit = 0; digit < 16; ++digit, ++at) {
            const char *place = std::strchr(HEX_DIGITS, *at);
            if (*at == '\0' || place == nullptr) return false;
            field = field << 4 | static_cast<uint64_t>(place - HEX_DIGITS);
        }
        if (*at++ != (&field == &fields[3] ? '\n' : ' ')) return false;
    }
    if (fields[0] != id1 || fields[1] != id2) return false;
    *length = fields[2];
    *checksum = fields[3];
    return true;
}

bool platRedoFormatName(const char *name, uint64_t id1, uint64_t id2, char *out, size_t capacity) {
    int n = std::snprintf(out, capacity, "%s%s%" PRIx64 ".%" PRIx64, name, REDO_INFIX, id1, id2);
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return false;
    }
    return true;
}
