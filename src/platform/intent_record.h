// The intent record of an in-place write: a few bytes kept on the file
// itself (an extended attribute on POSIX systems) while its content is
// being written over, so that every name of the file, every reader and
// every later updater finds the write unfinished, and only someone who may
// write the file can have put it there.
//
// It names the new content by its length and by a BLAKE2b hash of a fresh
// random nonce followed by the content, and says where a durable copy of
// that content lies (an absolute path).  The copy is accepted only when it
// matches the record, wherever it lies and whoever could write there; the
// record is removed once the content is in place and flushed, so a copy
// from an earlier write is never taken again.
//
// Stored as one line of text without a line end:
//   "kvinit64-intent-1 NONCE LENGTH HASH LOCATION"
// with NONCE 32 and HASH 64 lowercase hexadecimal digits, LENGTH 16, and
// LOCATION the rest of the record (it may hold blanks).
#pragma once

#include "platform/blake2b.h"

#include <cstddef>
#include <cstdint>

constexpr size_t PLAT_INTENT_NONCE_BYTES = 16;
// The longest location a record holds: a longer path goes to the spare
// folder instead (and keeps the record well inside what any file system
// allows an attribute).
constexpr size_t PLAT_INTENT_LOCATION_MAX = 1024;
// The longest record, in bytes.
constexpr size_t PLAT_INTENT_RECORD_MAX = 18 + 2 * PLAT_INTENT_NONCE_BYTES + 1 + 16 + 1 +
                                          2 * PLAT_HASH_BYTES + 1 + PLAT_INTENT_LOCATION_MAX;

struct PlatIntent {
    unsigned char nonce[PLAT_INTENT_NONCE_BYTES];
    uint64_t length;
    unsigned char hash[PLAT_HASH_BYTES];
    char location[PLAT_INTENT_LOCATION_MAX + 1];
};

// A hash of the record's content starts with its nonce: start, then add
// the content, then compare with platIntentMatches.
void platIntentHashStart(const PlatIntent &intent, PlatHash *h);
bool platIntentMatches(const PlatIntent &intent, PlatHash *h);

// Writes the record into out (PLAT_INTENT_RECORD_MAX bytes); its length,
// or 0 when the location is empty or too long.
size_t platIntentFormat(const PlatIntent &intent, char (&out)[PLAT_INTENT_RECORD_MAX]);

// True when bytes (n of them) are a whole, well-formed record: *intent
// holds it then.  Anything else (another version, a cut or padded record,
// an empty or relative location) is false.
bool platIntentParse(const char *bytes, size_t n, PlatIntent *intent);
