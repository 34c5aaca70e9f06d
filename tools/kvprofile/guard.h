// What a change would do to a file beyond what the operator asked for:
// protect with a checksum parts that none protects now (so that an edit
// made to them by hand would pass from then on), and leave out lines that
// the rewrite does not write back as they stand.  The changing commands
// refuse both unless told otherwise (--allow-unchecked, --normalize).
#pragma once

#include "session.h"
#include "state.h"

#include <cstdint>
#include <string>
#include <vector>

// An ordinary section that no checksum protects, in whole or in part.
struct UnprotectedPart {
    std::string name;
    std::string version;
    SectionState state = SectionState::Unchecked; // Unchecked or Uncovered
    std::string reason;                           // stateReason
    std::vector<std::string> keysAfter;           // Uncovered: the keys the checksum misses
};

// The UNCHECKED and UNCOVERED sections of the open file, in file order, but
// those in `except` (the sections the change is made to).  False (failure
// filled) when a walk fails.
bool findUnprotected(ProfileSession &session, const std::vector<const ProfileSection *> &except,
                     std::vector<UnprotectedPart> &parts, Failure &failure);

// A line of the stored file that the rewrite leaves out or writes in another
// form.
struct LineChange {
    uint32_t line = 0; // from 1, as the load counts them
    std::string text;  // the line as stored (its plain form for an encoded file), cut short
    std::string what;  // for people: "dropped: not a key line or ...", "written back as ..."
};

struct LineAudit {
    std::vector<LineChange> changes;
    uint32_t carriageReturns = 0; // lines ending in CR LF: written with LF alone
};

// Reads the open file's stored bytes again, line by line as the load read
// them, and notes each line that the rewrite would not write back as it
// stands: a byte order mark, free text (a comment, a line without "="), a
// key line before the first section or in a second S-y-S-t-E-m section, a
// section header in another form than the writer's.  Blank lines, the
// blanks the format normalises, line ends, the reserved section and the
// "CSUM" lines are the format's own and never noted.  The lines of the
// section named by exceptName and exceptVersion (the first that matches, as
// a lookup finds it; exceptName null for none) are not noted: the change
// removes it.  False (failure filled) when the file cannot be read again.
bool auditLines(ProfileSession &session, const char *exceptName, const char *exceptVersion,
                LineAudit &audit, Failure &failure);
