// One line of a profile file: normalising and splitting it.
#pragma once

#include "diag/collector.h"
#include "profile/format_rules.h"
#include "profile/limits.h"

#include <cstddef>
#include <cstdint>

enum ProfileLineKind : int32_t {
    PROFILE_LINE_OTHER = 0,   // blank lines, free text: ignored
    PROFILE_LINE_SECTION = 1, // contains "["
    PROFILE_LINE_KEY = 2,     // contains "=" and no "["
};

// How a file's text begins, as far as the format cares: 8-bit text, which
// it reads; a UTF-8 byte order mark, which the load skips (it is no part of
// the first line); or UTF-16 or UTF-32 text, which it cannot read.
enum ProfileTextStart : uint32_t {
    PROFILE_TEXT_8BIT = 0,
    PROFILE_TEXT_UTF8_MARK,    // EF BB BF
    PROFILE_TEXT_UTF16LE_MARK, // FF FE
    PROFILE_TEXT_UTF16BE_MARK, // FE FF
    PROFILE_TEXT_UTF32LE_MARK, // FF FE 00 00
    PROFILE_TEXT_UTF32BE_MARK, // 00 00 FE FF
    PROFILE_TEXT_UTF16LE,      // no mark; NUL bytes as UTF-16 puts them in its first line
    PROFILE_TEXT_UTF16BE,
    PROFILE_TEXT_UTF32LE,
    PROFILE_TEXT_UTF32BE,
};
// The length of the UTF-8 byte order mark.
constexpr size_t PROFILE_UTF8_MARK_SIZE = 3;

// Tells how the text of `length` bytes, the start of a file (as much of it
// as is at hand), begins: by its byte order mark, or, without one, by the
// NUL bytes of its first line, every second (UTF-16) or three of every four
// (UTF-32) of them, the characters of plain text being below U+0100.  Any
// other start is 8-bit text.
ProfileTextStart profileTextStart(const char *bytes, size_t length);

// Why a file that starts so cannot be read, for the detail of its failed
// load: "the file is UTF-16 text (little-endian, with a byte order mark);
// profile files are 8-bit text".  Null for 8-bit text and the UTF-8 mark.
const char *profileTextStartRule(ProfileTextStart start);

// In place: drops leading and trailing whitespace and replaces each inner run
// of whitespace by its first character.  Text made only of whitespace, and
// the empty text, stay as they are.
void normalizeBlanks(char *text);

// The outputs of profileParseLine.  The key name carries over from call to
// call: after a "CSUM" key line, a line beginning with "L" and a digit is
// exempt from the character rules.  Zero it when a load starts.
struct ProfileParseBuffers {
    char sectionName[PROFILE_NAME_SIZE];
    char version[PROFILE_VERSION_SIZE];
    char keyName[PROFILE_KEY_NAME_SIZE];
    char value[PROFILE_VALUE_SIZE];
};

// The one parser of a line: classifies one normalised line and splits it
// into the buffers.  Returns the rule the line broke (PROFILE_RULE_NONE:
// none; *kind then tells what it is), with the limit it names and the
// refused character; the buffers change only for a line that breaks none.
// Records nothing.  No line is the caller's to refuse.
ProfileLineBreach profileClassifyLine(const char *line, ProfileLineKind *kind,
                                      ProfileParseBuffers *out);

// profileClassifyLine for callers that want a status.  Returns
// PROFILE_STATUS_OK; PROFILE_STATUS_TAMPERED (recorded) for a line that
// breaks the format; PROFILE_STATUS_BAD_PARAMS (recorded) for no line.
uint32_t profileParseLine(ErrCollector *collector, const char *line, ProfileLineKind *kind,
                          ProfileParseBuffers *out);

// The rule in words, for a person: "'#' is not allowed in a line (refused:
// < > # @ ?)", "section name longer than 76 characters".  Writes at most
// size bytes and a terminating zero into out, and returns out.
const char *profileBreachText(const ProfileLineBreach &breach, char *out, size_t size);
// Room for every text of profileBreachText.
constexpr size_t PROFILE_BREACH_TEXT_SIZE = 128;

// A count as people write it, 4500 as "4,500", into out (size bytes with
// the terminating zero; 16 hold every count).
void profileWriteCount(uint32_t count, char *out, size_t size);

// A key line split without copying: its name and value as spans of the line.
struct ProfileKeySpan {
    const char *name;
    size_t nameLength;
    const char *value;
    size_t valueLength;
    // One "=" parts them (with blanks): the line without its blanks reads
    // "name=value", so its checksum is the key's.
    bool oneSign;
};

// Splits the common key line, "name = value" already in normal form, where
// it stands.  `line` holds `length` bytes without the line feed.  True only
// when normalizeBlanks would leave the line as it is and profileParseLine
// would take it as a key line with this name and value, and the name is not
// "CSUM"; every other line (a header, free text, a tab or carriage return,
// blanks at either end or doubled, a rejected character, a NUL byte, a field
// that is empty or over its limit) gives false and goes the full way, which
// tells what it is.  Not for the line after a "CSUM" key line, which the
// character rules treat apart.  Chosen for speed: one pass over the line
// stands for normalising, classifying and splitting it.
bool profileSplitPlainKey(const char *line, size_t length, ProfileKeySpan *out);

// What a reader that looks at every byte of a line anyway (the built-in
// decoding) gathers for profileSplitScannedKey on the way, so that the split
// need not read the line again.  Positions count from the line's start.
struct ProfileLineScan {
    bool whole;       // the scan covers the line; false: the split reads the line itself
    size_t nameEnd;   // the first blank or "=", SIZE_MAX when none
    size_t refusedAt; // the first byte the split refuses, SIZE_MAX when none
    uint32_t doubled; // nonzero when two blanks follow each other
    uint32_t signs;   // nonzero when the line holds an "="
};

// profileSplitPlainKey of a line whose scan came with it: the same answer,
// without reading the line again but for its first and last bytes and the
// blanks and signs between name and value.  The scan may cover one byte
// more than `length` (the line feed the caller strips).  A scan that is not
// whole leaves the work to profileSplitPlainKey.
bool profileSplitScannedKey(const char *line, size_t length, const ProfileLineScan &scan,
                            ProfileKeySpan *out);
