// Limits of the profile file format, named after what they bound.
#pragma once

#include "profile/format_rules.h"

#include <cstddef>
#include <cstdint>

// The fields of the format's texts: their limits (format_rules.h) and a zero.
constexpr size_t PROFILE_LINE_SIZE = PROFILE_LINE_MAX + 1;         // raw line
constexpr size_t PROFILE_NAME_SIZE = PROFILE_NAME_MAX + 1;         // section name
constexpr size_t PROFILE_VERSION_SIZE = PROFILE_VERSION_MAX + 1;   // section version
constexpr size_t PROFILE_KEY_NAME_SIZE = PROFILE_KEY_NAME_MAX + 1; // key name
constexpr size_t PROFILE_VALUE_SIZE = PROFILE_VALUE_MAX + 1;       // value
// The longest written line, "name = value" and its line feed, and a zero.
constexpr size_t PROFILE_WRITE_LINE_SIZE = PROFILE_KEY_NAME_MAX + 3 + PROFILE_VALUE_MAX + 1 + 1;
constexpr size_t PROFILE_ENCODE_SIZE = 4500; // output capacity handed to encodeLine
constexpr size_t PROFILE_PATH_SIZE = 1040;   // path: 1,039 characters
constexpr size_t PROFILE_DETAIL_SIZE = 1200; // a failure's reason: a path and some words
// The buffer of an open file's stream, inside the file record: eight times
// the usual 4 KiB, so a large file is read in far fewer system calls, and
// small enough that the record stays below the 64 KiB whose release makes
// glibc's heap consolidate and give memory back to the system.
constexpr size_t PROFILE_STREAM_BUFFER_SIZE = 32768;

constexpr char PROFILE_RESERVED_SECTION[] = "S-y-S-t-E-m";
constexpr char PROFILE_RESERVED_VERSION[] = "1";
constexpr char PROFILE_KEY_FILENAME[] = "FILENAME";
constexpr char PROFILE_KEY_NUMSECTION[] = "NUMSECTION";
constexpr char PROFILE_KEY_CSUM[] = "CSUM";
constexpr char PROFILE_SECTION_KTRDIST[] = "KTRDIST";
constexpr char PROFILE_NO_VERSION[] = "*"; // the version of a header that gives none

constexpr int32_t PROFILE_CONTEXT_COUNT = 100;
