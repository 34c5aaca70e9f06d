#include "profile/format.h"

#include "profile/fail.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 1 for whitespace, 0 for every other byte.
constexpr auto CHAR_CLASS = [] {
    struct Table {
        uint8_t of[256];
    } table{};
    for (int c = 0; c < 256; ++c) table.of[c] = profileIsWhitespace(static_cast<char>(c)) ? 1 : 0;
    return table;
}();

// The first character that no line may hold (outside the exception after
// "CSUM"), or null.
const char *refusedCharacter(const char *line) {
    return std::strpbrk(line, PROFILE_REFUSED_CHARACTERS);
}

// The bytes of a set of classes as runs of consecutive codes, so that a
// block of 16 bytes is classed with a compare or two per run.
struct ByteRuns {
    struct Run {
        uint8_t first;
        uint8_t span; // the last is first + span
    } run[128];
    size_t count;
};
constexpr ByteRuns runsOf(uint32_t classes) {
    ByteRuns runs{};
    for (int c = 0; c < 256; ++c) {
        if (!profileByteIn(static_cast<char>(c), classes)) continue;
        ByteRuns::Run &last = runs.run[runs.count == 0 ? 0 : runs.count - 1];
        if (runs.count != 0 && last.first + last.span + 1 == c)
            ++last.span;
        else
            runs.run[runs.count++] = {static_cast<uint8_t>(c), 0};
    }
    return runs;
}
[[maybe_unused]] constexpr ByteRuns WHITESPACE_RUNS = runsOf(PROFILE_WHITESPACE);
[[maybe_unused]] constexpr ByteRuns BLANK_RUNS = runsOf(PROFILE_BYTE_BLANK);
[[maybe_unused]] constexpr ByteRuns SIGN_RUNS = runsOf(PROFILE_BYTE_SIGN);
[[maybe_unused]] constexpr ByteRuns SPLIT_REFUSED_RUNS = runsOf(PROFILE_SPLIT_REFUSES);

#if defined(__SSE2__)
// 0xFF in each byte of x that lies in one of the runs, else 0.
template <const ByteRuns &RUNS, size_t... I>
[[gnu::always_inline]] inline __m128i inRuns(__m128i x, std::index_sequence<I...>) {
    __m128i in = _mm_setzero_si128();
    auto add = [&](const ByteRuns::Run &run) {
        if (run.span == 0) {
            in = _mm_or_si128(in, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(run.first))));
        } else {
            // x in [first, first + span], unsigned.
            __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(run.first)));
            in = _mm_or_si128(
                in, _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(run.span))), d));
        }
    };
    (add(RUNS.run[I]), ...);
    return in;
}
template <const ByteRuns &RUNS> [[gnu::always_inline]] inline __m128i inRuns(__m128i x) {
    return inRuns<RUNS>(x, std::make_index_sequence<RUNS.count>{});
}
#endif

const char *skipBlanks(const char *p) {
    while (profileIsWhitespace(*p)) ++p;
    return p;
}

// Sets a field to the first `length` characters of text, which the caller
// has measured against the field's size.  Not a bounded copy (that is
// QDMsafeCopy): chosen for speed, as every key line goes through here twice
// and the bounded copy's zero-filling and second reading cost a load 4 %.
void takeText(char *field, const char *text, size_t length) {
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// "[name version]": the name runs to the first "]" or whitespace; the version
// is every non-whitespace character up to the "]" that directly follows one
// of them.  Fills the name and version fields on success only.
ProfileLineRule parseHeader(const char *line, ProfileParseBuffers *out) {
    if (std::strchr(line, PROFILE_HEADER_CLOSE) == nullptr) return PROFILE_RULE_HEADER_UNCLOSED;
    const char *p = line;
    while (profileIsWhitespace(*p) || *p == PROFILE_HEADER_OPEN) ++p;
    const char *name = p;
    while (*p != '\0' && *p != PROFILE_HEADER_CLOSE && !profileIsWhitespace(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    if (nameLength > PROFILE_NAME_MAX) return PROFILE_RULE_NAME_TOO_LONG;
    if (*p == '\0') return PROFILE_RULE_HEADER_UNCLOSED; // cannot be: a "]" stops the name
    p = skipBlanks(p);
    char version[PROFILE_VERSION_SIZE] = {};
    size_t versionLength = 0;
    if (*p != PROFILE_HEADER_CLOSE) {
        // Copy one character after any whitespace, until the character right
        // after the copied one is "]"; a blank before the "]" therefore makes
        // the "]" itself part of the version, and the line runs out.
        bool closeCopied = false;
        for (;;) {
            p = skipBlanks(p);
            if (*p == '\0') return PROFILE_RULE_VERSION_UNENDED;
            if (versionLength == PROFILE_VERSION_MAX) {
                // Too long, unless a "]" ends it (after a blank) within the limit.
                return closeCopied || *p == PROFILE_HEADER_CLOSE ? PROFILE_RULE_VERSION_UNENDED
                                                                 : PROFILE_RULE_VERSION_TOO_LONG;
            }
            closeCopied = closeCopied || *p == PROFILE_HEADER_CLOSE;
            version[versionLength++] = *p++;
            if (*p == PROFILE_HEADER_CLOSE) break;
        }
    }
    takeText(out->sectionName, name, nameLength);
    if (versionLength == 0) {
        takeText(out->version, PROFILE_NO_VERSION, std::strlen(PROFILE_NO_VERSION));
    } else {
        takeText(out->version, version, versionLength);
    }
    return PROFILE_RULE_NONE;
}

// "name = value": the name runs to the first "=" or whitespace, the value
// starts after the whitespace and "=" signs that follow.  Fills the key name
// and value on success only, so the key name is always that of the last
// valid key line.
ProfileLineRule parseKey(const char *line, ProfileParseBuffers *out) {
    const char *p = skipBlanks(line);
    const char *name = p;
    while (*p != '\0' && *p != PROFILE_KEY_SIGN && !profileIsWhitespace(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    if (nameLength > PROFILE_KEY_NAME_MAX) return PROFILE_RULE_KEY_NAME_TOO_LONG;
    while (*p == PROFILE_KEY_SIGN || profileIsWhitespace(*p)) ++p;
    const char *value = p;
    const char *end = std::strchr(value, '\n');
    size_t valueLength = end != nullptr ? static_cast<size_t>(end - value) : std::strlen(value);
    if (nameLength == 0) return PROFILE_RULE_KEY_NAME_EMPTY;
    if (valueLength == 0) return PROFILE_RULE_VALUE_EMPTY;
    if (valueLength > PROFILE_VALUE_MAX) return PROFILE_RULE_VALUE_TOO_LONG;
    takeText(out->keyName, name, nameLength);
    takeText(out->value, value, valueLength);
    return PROFILE_RULE_NONE;
}

} // namespace

void profileWriteCount(uint32_t count, char *out, size_t size) {
    if (out == nullptr || size == 0) return;
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%u", count);
    size_t n = 0;
    for (int i = 0; i < length && n + 1 < size; ++i) {
        if (i > 0 && (length - i) % 3 == 0 && n + 2 < size) out[n++] = ',';
        out[n++] = digits[i];
    }
    out[n] = '\0';
}

namespace {
// True when, in the first line of the text (up to `length` bytes, its line
// feed as the wide encoding writes it), the NUL bytes sit where `width`
// bytes a character with the character's value in byte `at` put them: every
// other byte of each character NUL, and at least one character whole.
bool wideNulPattern(const unsigned char *bytes, size_t length, size_t width, size_t at) {
    size_t characters = 0;
    for (size_t i = 0; i + width <= length; i += width) {
        if (bytes[i + at] == '\n') return characters != 0; // the line's end
        if (bytes[i + at] == 0) return false;
        for (size_t k = 0; k < width; ++k)
            if (k != at && bytes[i + k] != 0) return false;
        ++characters;
    }
    return characters >= 2;
}
} // namespace

ProfileTextStart profileTextStart(const char *text, size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // The marks as bytes (those of UTF-32 hold NUL bytes), longest first.
    static constexpr struct {
        ProfileTextStart start;
        unsigned char bytes[4];
        unsigned char size;
    } MARKS[] = {
        {PROFILE_TEXT_UTF8_MARK, {0xEF, 0xBB, 0xBF}, 3},
        {PROFILE_TEXT_UTF32LE_MARK, {0xFF, 0xFE, 0x00, 0x00}, 4},
        {PROFILE_TEXT_UTF32BE_MARK, {0x00, 0x00, 0xFE, 0xFF}, 4},
        {PROFILE_TEXT_UTF16LE_MARK, {0xFF, 0xFE}, 2},
        {PROFILE_TEXT_UTF16BE_MARK, {0xFE, 0xFF}, 2},
    };
    for (const auto &mark : MARKS)
        if (length >= mark.size && std::memcmp(bytes, mark.bytes, mark.size) == 0)
            return mark.start;
    // Only a start that holds a NUL byte can be wide text; an 8-bit file
    // never pays for more than this look.
    constexpr size_t LOOK = 256; // bytes of the first line looked at
    size_t look = length < LOOK ? length : LOOK;
    if (look < 2 || std::memchr(bytes, 0, look) == nullptr) return PROFILE_TEXT_8BIT;
    if (wideNulPattern(bytes, look, 4, 0)) return PROFILE_TEXT_UTF32LE;
    if (wideNulPattern(bytes, look, 4, 3)) return PROFILE_TEXT_UTF32BE;
    if (wideNulPattern(bytes, look, 2, 0)) return PROFILE_TEXT_UTF16LE;
    if (wideNulPattern(bytes, look, 2, 1)) return PROFILE_TEXT_UTF16BE;
    return PROFILE_TEXT_8BIT;
}

const char *profileTextStartRule(ProfileTextStart start) {
    switch (start) {
    case PROFILE_TEXT_8BIT:
    case PROFILE_TEXT_UTF8_MARK:
        return nullptr;
    case PROFILE_TEXT_UTF16LE_MARK:
        return "the file is UTF-16 text (little-endian, with a byte order mark); profile files "
               "are 8-bit text";
    case PROFILE_TEXT_UTF16BE_MARK:
        return "the file is UTF-16 text (big-endian, with a byte order mark); profile files are "
               "8-bit text";
    case PROFILE_TEXT_UTF32LE_MARK:
        return "the file is UTF-32 text (little-endian, with a byte order mark); profile files "
               "are 8-bit text";
    case PROFILE_TEXT_UTF32BE_MARK:
        return "the file is UTF-32 text (big-endian, with a byte order mark); profile files are "
               "8-bit text";
    case PROFILE_TEXT_UTF16LE:
        return "the file is UTF-16 text (little-endian); profile files are 8-bit text";
    case PROFILE_TEXT_UTF16BE:
        return "the file is UTF-16 text (big-endian); profile files are 8-bit text";
    case PROFILE_TEXT_UTF32LE:
        return "the file is UTF-32 text (little-endian); profile files are 8-bit text";
    case PROFILE_TEXT_UTF32BE:
        return "the file is UTF-32 text (big-endian); profile files are 8-bit text";
    }
    return nullptr;
}

void normalizeBlanks(char *text) {
    if (text == nullptr) return;
    // Most lines are already normal: no whitespace at either end and none
    // next to other whitespace.  Chosen for speed: sixteen bytes at a time
    // tell, then the rest one by one, without branches per byte.
    size_t length = std::strlen(text);
    if (length == 0) return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    uint32_t run = CHAR_CLASS.of[bytes[0]] | CHAR_CLASS.of[bytes[length - 1]];
    uint32_t previous = 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length && run == 0; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(inRuns<WHITESPACE_RUNS>(block)));
        run |= (mask & ((mask << 1) | previous)) != 0 ? 1u : 0u;
        previous = mask >> 15;
    }
#endif
    for (; i < length && run == 0; ++i) {
        uint32_t current = CHAR_CLASS.of[bytes[i]];
        run |= previous & current;
        previous = current;
    }
    if (run == 0) return;

    const char *read = skipBlanks(text);
    if (*read == '\0') return; // only whitespace: unchanged
    char *write = text;
    while (*read != '\0') {
        if (profileIsWhitespace(*read)) {
            char first = *read;
            read = skipBlanks(read);
            if (*read == '\0') break; // trailing whitespace is dropped
            *write++ = first;
        } else {
            // Graphic characters, bytes 128 to 255 and the other control
            // characters are kept as they are.
            *write++ = *read++;
        }
    }
    *write = '\0';
}

ProfileLineBreach profileClassifyLine(const char *line, ProfileLineKind *kind,
                                      ProfileParseBuffers *out) {
    *kind = PROFILE_LINE_OTHER;
    // The continuation of a "CSUM" line, "L" and a digit, escapes the
    // character rules and cannot be a header.
    bool csumContinuation =
        std::strcmp(out->keyName, PROFILE_KEY_CSUM) == 0 && line[0] == 'L' && isDigit(line[1]);
    if (!csumContinuation) {
        const char *refused = refusedCharacter(line);
        if (refused != nullptr) return profileBreach(PROFILE_RULE_REFUSED_CHARACTER, *refused);
        if (std::strchr(line, PROFILE_HEADER_OPEN) != nullptr) {
            ProfileLineRule rule = parseHeader(line, out);
            if (rule == PROFILE_RULE_NONE) *kind = PROFILE_LINE_SECTION;
            return profileBreach(rule);
        }
    }
    if (std::strchr(line, PROFILE_KEY_SIGN) != nullptr) {
        ProfileLineRule rule = parseKey(line, out);
        if (rule == PROFILE_RULE_NONE) *kind = PROFILE_LINE_KEY;
        return profileBreach(rule);
    }
    return profileBreach(PROFILE_RULE_NONE);
}

uint32_t profileParseLine(ErrCollector *collector, const char *line, ProfileLineKind *kind,
                          ProfileParseBuffers *out) {
    if (kind != nullptr) *kind = PROFILE_LINE_OTHER;
    if (line == nullptr || kind == nullptr || out == nullptr) {
        return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    }
    if (profileClassifyLine(line, kind, out).rule != PROFILE_RULE_NONE)
        return profileFail(collector, PROFILE_STATUS_TAMPERED);
    return PROFILE_STATUS_OK;
}

const char *profileBreachText(const ProfileLineBreach &breach, char *out, size_t size) {
    if (out == nullptr || size == 0) return out;
    char limit[16];
    profileWriteCount(breach.limit, limit, sizeof limit);
    switch (breach.rule) {
    case PROFILE_RULE_NONE:
    case PROFILE_RULE_COUNT:
        out[0] = '\0';
        break;
    case PROFILE_RULE_REFUSED_CHARACTER: {
        char list[2 * sizeof PROFILE_REFUSED_CHARACTERS] = {};
        size_t n = 0;
        for (const char *r = PROFILE_REFUSED_CHARACTERS; *r != '\0'; ++r) {
            if (n != 0) list[n++] = ' ';
            list[n++] = *r;
        }
        (void)std::snprintf(out, size, "'%c' is not allowed in a line (refused: %s)",
                            breach.character, list);
        break;
    }
    case PROFILE_RULE_HEADER_UNCLOSED:
        (void)std::snprintf(out, size, "section header without '%c'", PROFILE_HEADER_CLOSE);
        break;
    case PROFILE_RULE_NAME_TOO_LONG:
        (void)std::snprintf(out, size, "section name longer than %s characters", limit);
        break;
    case PROFILE_RULE_VERSION_TOO_LONG:
        (void)std::snprintf(out, size, "section version longer than %s characters", limit);
        break;
    case PROFILE_RULE_VERSION_UNENDED:
        (void)std::snprintf(out, size, "section header whose version does not end right at '%c'",
                            PROFILE_HEADER_CLOSE);
        break;
    case PROFILE_RULE_KEY_NAME_TOO_LONG:
        (void)std::snprintf(out, size, "key name longer than %s characters", limit);
        break;
    case PROFILE_RULE_KEY_NAME_EMPTY:
        (void)std::snprintf(out, size, "key line without a key name");
        break;
    case PROFILE_RULE_VALUE_EMPTY:
        (void)std::snprintf(out, size, "key line without a value");
        break;
    case PROFILE_RULE_VALUE_TOO_LONG:
        (void)std::snprintf(out, size, "value longer than %s characters", limit);
        break;
    case PROFILE_RULE_RESERVED_KEY:
        (void)std::snprintf(out, size, "the section %s holds only the keys %s and %s",
                            PROFILE_RESERVED_SECTION, PROFILE_KEY_FILENAME, PROFILE_KEY_NUMSECTION);
        break;
    case PROFILE_RULE_NUL_BYTE:
        (void)std::snprintf(out, size, "the line holds a NUL byte");
        break;
    case PROFILE_RULE_CARRIAGE_RETURN:
        (void)std::snprintf(out, size,
                            "a carriage return with text after it inside the line, which "
                            "an update would not keep");
        break;
    case PROFILE_RULE_UNDECODABLE:
        (void)std::snprintf(out, size,
                            "the line cannot be decoded, and an update would drop it and "
                            "every line after it");
        break;
    }
    return out;
}

namespace {

// What one byte is to profileSplitPlainKey.
enum SplitClass : uint8_t {
    SPLIT_TEXT = 0,
    SPLIT_BLANK = 1,
    SPLIT_SIGN = 2,   // "="
    SPLIT_REFUSE = 4, // PROFILE_SPLIT_REFUSES
};

[[maybe_unused]] constexpr auto SPLIT_CLASS = [] {
    struct Table {
        uint8_t of[256];
    } table{};
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        if (profileByteIn(ch, PROFILE_SPLIT_REFUSES))
            table.of[c] = SPLIT_REFUSE;
        else if (profileByteIn(ch, PROFILE_BYTE_BLANK))
            table.of[c] = SPLIT_BLANK;
        else if (profileByteIn(ch, PROFILE_BYTE_SIGN))
            table.of[c] = SPLIT_SIGN;
    }
    return table;
}();

// Bit masks over up to 16 bytes of a line: blanks, "=" signs and refused
// bytes, bit i for byte i.
struct SplitMasks {
    uint32_t blank;
    uint32_t sign;
    uint32_t refuse;
};

[[gnu::always_inline]] inline SplitMasks splitMasks(const unsigned char *bytes) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    return {static_cast<uint32_t>(_mm_movemask_epi8(inRuns<BLANK_RUNS>(x))),
            static_cast<uint32_t>(_mm_movemask_epi8(inRuns<SIGN_RUNS>(x))),
            static_cast<uint32_t>(_mm_movemask_epi8(inRuns<SPLIT_REFUSED_RUNS>(x)))};
#else
    SplitMasks masks{0, 0, 0};
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t c = SPLIT_CLASS.of[bytes[i]];
        masks.blank |= static_cast<uint32_t>((c & SPLIT_BLANK) != 0) << i;
        masks.sign |= static_cast<uint32_t>((c & SPLIT_SIGN) != 0) << i;
        masks.refuse |= static_cast<uint32_t>((c & SPLIT_REFUSE) != 0) << i;
    }
    return masks;
#endif
}

// The end of profileSplitPlainKey, once the line is known to hold an "="
// and neither a refused byte nor two blanks in a row: the name ends at
// nameEnd (the first blank or sign), the value starts after the blanks and
// signs that follow it.
bool splitAt(const char *line, size_t length, size_t nameEnd, ProfileKeySpan *out) {
    if (nameEnd == 0 || nameEnd > PROFILE_KEY_NAME_MAX) return false;
    size_t valueStart = nameEnd;
    uint32_t signs = 0;
    for (; valueStart < length && (line[valueStart] == PROFILE_KEY_SIGN || line[valueStart] == ' ');
         ++valueStart)
        signs += line[valueStart] == PROFILE_KEY_SIGN ? 1u : 0u;
    size_t valueLength = length - valueStart;
    if (valueLength == 0 || valueLength > PROFILE_VALUE_MAX) return false;
    if (nameEnd == sizeof PROFILE_KEY_CSUM - 1 && std::memcmp(line, PROFILE_KEY_CSUM, nameEnd) == 0)
        return false;
    *out = ProfileKeySpan{line, nameEnd, line + valueStart, valueLength, signs == 1};
    return true;
}

} // namespace

bool profileSplitPlainKey(const char *line, size_t length, ProfileKeySpan *out) {
    if (line == nullptr || out == nullptr || length == 0 || line[0] == ' ' ||
        line[length - 1] == ' ')
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(line);
    size_t nameEnd = SIZE_MAX; // the first blank or sign
    bool signSeen = false;
    uint32_t blankBefore = 0; // the last byte of the previous chunk was a blank
    for (size_t i = 0; i < length; i += 16) {
        SplitMasks masks;
        size_t valid = length - i;
        if (valid >= 16) {
            masks = splitMasks(bytes + i);
        } else if (length >= 16) {
            // The line's last 16 bytes, less those already looked at: no
            // read passes the line, and no copy.
            masks = splitMasks(bytes + length - 16);
            const auto shift = static_cast<uint32_t>(16 - valid);
            masks = SplitMasks{masks.blank >> shift, masks.sign >> shift, masks.refuse >> shift};
        } else {
            // The tail is padded with text bytes, which add nothing.
            unsigned char tail[16];
            std::memset(tail, 'x', sizeof tail);
            std::memcpy(tail, bytes + i, valid);
            masks = splitMasks(tail);
        }
        if (masks.refuse != 0 || (masks.blank & ((masks.blank << 1) | blankBefore)) != 0)
            return false;
        blankBefore = (masks.blank >> 15) & 1u;
        signSeen = signSeen || masks.sign != 0;
        uint32_t stops = masks.blank | masks.sign;
        if (nameEnd == SIZE_MAX && stops != 0)
            nameEnd = i + static_cast<size_t>(std::countr_zero(stops));
    }
    return signSeen && splitAt(line, length, nameEnd, out);
}

bool profileSplitScannedKey(const char *line, size_t length, const ProfileLineScan &scan,
                            ProfileKeySpan *out) {
    if (!scan.whole) return profileSplitPlainKey(line, length, out);
    if (line == nullptr || out == nullptr || length == 0 || line[0] == ' ' ||
        line[length - 1] == ' ' || scan.refusedAt < length || scan.doubled != 0 || scan.signs == 0)
        return false;
    return splitAt(line, length, scan.nameEnd, out);
}
