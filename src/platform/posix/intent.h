// The intent record of an in-place write on POSIX systems
// (platform/intent_record.h): kept in the extended attribute
// "user.kvinit64.intent" of the file being written.  The kernel lets only a
// user who may write a file set a "user." attribute on it, and every hard
// link of the file sees it.  The new content's durable copy lies beside the
// name the writer used (the rewrite's temporary file) or, where none can be
// made there, in the spare folder (/var/tmp, else /tmp).
//
// The write: the copy made durable; the record set and flushed; the file
// written over, cut and flushed; the record removed and flushed; the copy
// removed.  A crash anywhere leaves either no record (the file is whole:
// old before the record, new after its removal) or a record whose copy
// finishes the write.
//
// File systems that keep no "user." attributes (tmpfs before Linux 6.6,
// NFS version 3, FAT) refuse the record: the rewrite then falls back to a
// redo copy beside the name (platform/posix/redo.h).
#pragma once

#include "platform/intent_record.h"

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

enum PlatIntentFound {
    PLAT_INTENT_NONE,        // no write of the file is unfinished
    PLAT_INTENT_FOUND,       // *intent holds the record
    PLAT_INTENT_INVALID,     // a record that is not one of ours: finishes nothing
    PLAT_INTENT_UNSUPPORTED, // the file system keeps no such records
};

// True when an extended attribute's name is the record's (it is never
// copied to another file).
bool platIsIntentAttribute(const char *name);

// Reads the record of the file that fd holds.
PlatIntentFound platReadIntent(int fd, PlatIntent *intent);

// Fills intent for the size bytes of source (read from its start): a fresh
// random nonce, the length and the hash (the location is the caller's).
// False when source cannot be read whole or no random nonce can be had.
bool platPrepareIntent(int source, off_t size, PlatIntent *intent);

// Sets the record on the file that fd holds and flushes it.  0, or -1 with
// errno (ENOTSUP: the file system keeps no records; nothing was set).
int platSetIntent(int fd, const PlatIntent &intent);

// Removes the record (if any) and flushes the file: 0, or -1 with errno.
int platClearIntent(int fd);

// Opens the copy that the record names when it is a regular file of the
// recorded length whose hash matches: its descriptor (at no particular
// offset) and *info its fstat, else -1 with errno (EACCES when the copy is
// there but this user may not read it; ENOENT for anything else).  Reads
// at most the recorded length.
int platOpenIntended(const PlatIntent &intent, struct stat *info);

// Removes the copy the record names, when that name still is the file
// described by info.
void platRemoveIntended(const PlatIntent &intent, const struct stat &info);

// The absolute path of name in folder, for a record's location: false when
// it cannot be had (no /proc) or is too long.
bool platLocationOf(int folder, const char *name, char (&location)[PLAT_INTENT_LOCATION_MAX + 1]);

// Sets the record (intent, its location filled in here) on the file that
// fd holds, then creates the new, empty file that it names in the spare
// folder, readable as the file described by info is: the file's
// descriptor (read-write), or -1 with errno (ENOTSUP: the file system keeps
// no records) and no record set.  Named first, created next, filled last
// (platFillSpare): a crash never leaves a copy that no record names.
int platCreateSpare(int fd, const struct stat &info, PlatIntent *intent);

// Copies the size bytes of source into the spare file and makes it durable
// (closes spare): 0, or -1.
int platFillSpare(int spare, int source, off_t size, const char *location);

// Removes a spare copy (before its record: a record whose copy is gone
// finishes nothing, and the file is whole by then).
void platRemoveSpare(const char *location);

// The update open's part: finishes the unfinished write that the file's
// record names (the copy written in place, then removed, the record
// last).  A record whose copy is gone or does not match is removed,
// with such a copy when its owner may write the file (a write that ended
// before its copy was whole had not touched the file yet; else the load
// shows what the file holds).  0 when there was none or it is
// done; 1 when the file system keeps no records (the caller looks for a
// redo copy instead); -1 with errno when the file could not be written, or
// the copy is there but this user may not read it (nothing changed).
int platFinishIntent(int fd);

// The reader's part: a stream at the start of the copy of the file's
// unfinished write, or null when there is none (or no usable one).
// *unsupported is set when the file system keeps no records.
FILE *platIntendedStream(int fd, bool *unsupported);
