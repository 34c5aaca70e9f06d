/*
 * Carries out the tool's reading commands on a profile file (show, verify, find, get, sections,
 * keys, dump) and sends every command, reading or changing, to its handler. Each reading command
 * opens a ProfileSession read-only and adds its text or JSON to out.text(), calling lineDone on
 * the Printer as each piece is finished. It then reports a load that ended early through
 * printReadInPart. Failures end in failed, missing or openFailed, which print the failure and
 * return the exit code. runCommand is the entry point: any std::exception a command throws becomes
 * a tool error and KVP_EXIT_FAILED.
 */
#include "commands.h"

#include "json.h"
#include "profile/loadsave.h"
#include "shellquote.h"
#include "text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

// Prints the failure in the chosen format and returns KVP_EXIT_FAILED, so that a caller can print
// and return in one statement.
int failed(const ToolOptions &options, const Failure &failure, Printer &out) {
    printFailure(options, failure, out);
    return KVP_EXIT_FAILED;
}

// For example, name net and version 2 give: section "net" version "2". The texts are inserted as
// they stand.
std::string sectionText(const ToolOptions &options) {
    return "section \"" + options.name + "\" version \"" + options.version + "\"";
}

// These two statuses mean that what was asked for is absent, not that the file could not be read.
// get uses this to choose missing over failed.
bool isMissing(uint32_t status) {
    return status == PROFILE_STATUS_NO_SECTION || status == PROFILE_STATUS_NO_KEY;
}

int missing(const ToolOptions &options, const ProfileSession &session, const Failure &failure,
            Printer &out) {
    // NO_SECTION names only the section. Any other status, here NO_KEY, names the key within that
    // section.
    std::string what = failure.status == PROFILE_STATUS_NO_SECTION
                           ? "no " + sectionText(options)
                           : "no key \"" + options.key + "\" in " + sectionText(options);
    return missingThing(options, session, failure, what, out);
}

int missingThing(const ToolOptions &options, const ProfileSession &session, const Failure &failure,
                 const std::string &what, Printer &out) {
    uint32_t endedAt = session.file()->loadEndedAtLine;
    if (endedAt == 0) {
        printMissing(options, failure, what, out);
        return KVP_EXIT_MISSING;
    }
    if (!options.json)
        printToolError(out, options.file + ": " + what + " before line " + std::to_string(endedAt) +
                                ", where the load ended early: the line could not be decoded");
    else
        printFailure(options, failure, out);
    return KVP_EXIT_FAILED;
}

namespace {
// A file that does not load for a reading command: the failure, and the
// hint to try --decode when the file loads with it (an encoded file's
// lines often hold characters that a plain line may not).
int openFailed(const ToolOptions &options, const ProfileSession &session, const Failure &failure,
               Printer &out) {
    // The second load with decoding is tried only for text output, only without --decode, and only
    // on PROFILE_STATUS_TAMPERED. In every other case sections stays 0.
    size_t sections = 0;
    if (!options.json && !options.decode && failure.status == PROFILE_STATUS_TAMPERED)
        sections = session.sectionsWhenDecoded(options);
    std::string sentence;
    // A count of 0 leaves the sentence empty, so no hint is printed. A count of 3 gives "... it
    // holds 3 sections: try --decode".
    if (sections != 0)
        sentence = "this file looks encoded: read with --decode it holds " +
                   std::to_string(sections) + (sections == 1 ? " section" : " sections") +
                   ": try --decode";
    printFailure(options, failure, out, sentence);
    return KVP_EXIT_FAILED;
}

// The reading commands print from the open file and close it afterwards: a
// read-only close only frees the file and cannot fail, so the output is the
// same as if it had been closed first.

// A walk that ended because standard output failed leaves failure empty:
// main reports the failed write.
int walkFailed(const ToolOptions &options, const Failure &failure, Printer &out) {
    // Printing the failure here would only write again to the output that has already failed.
    if (out.failed()) return KVP_EXIT_FAILED;
    return failed(options, failure, out);
}

// A failed stream counts as a failed walk even when printSections returned true. A true result
// from printReadInPart ends the command with KVP_EXIT_FAILED before the close.
int show(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    if (!printSections(options, session, out, failure) || out.failed())
        return walkFailed(options, failure, out);
    if (printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    if (!session.close(0, failure)) return failed(options, failure, out);
    return KVP_EXIT_OK;
}

// verdict starts at Ok and is set by printVerdict. The exit code comes from verdictExit only after
// a successful close, so a failed close overrides any verdict.
int verify(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    FileVerdict verdict = FileVerdict::Ok;
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    if (!printVerdict(options, session, out, verdict, failure) || out.failed())
        return walkFailed(options, failure, out);
    if (!session.close(0, failure)) return failed(options, failure, out);
    return verdictExit(verdict);
}

int find(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    ProfileSectionInfo info{};
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    // A nonzero status goes through session.fail to fill failure. Unlike get, an absent section
    // here is reported as a plain failure, not as missing.
    uint32_t status =
        profileFindSection(session.file(), options.name.c_str(), options.version.c_str(), &info);
    if (status != 0) {
        session.fail(status, failure);
        return failed(options, failure, out);
    }
    // Only a load that ended early gets the note from printReadInPart.
    bool partial = session.file()->loadEndedAtLine != 0;
    printSectionInfo(options, info, out);
    if (partial && printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    if (!session.close(0, failure)) return failed(options, failure, out);
    return KVP_EXIT_OK;
}

// get: the warning for a key that no checksum protects: its section has
// none, or the key comes after it.
void warnUnprotectedKey(const ToolOptions &options, ProfileSession &session, Printer &out) {
    ProfileFile *file = session.file();
    ProfileSection *record = nullptr;
    // When the lookup fails, no warning is printed.
    if (profileSearchSection(profileContextCollector(file->contextIndex), file,
                             options.name.c_str(), options.version.c_str(), &record) != 0)
        return;
    SectionView section = sectionView(record);
    // The first key of the name is the one get gives.
    uint32_t index = 0, at = UINT32_MAX;
    // index counts the keys in file order, and at keeps the position of the first key with the
    // asked-for name.
    session.eachKey(section, [&](const char *name, const char *) {
        if (at == UINT32_MAX && options.key == name) at = index;
        ++index;
    });
    std::vector<std::string> uncovered;
    // With keyCount 5 and keysAfterChecksum 2, the keys at positions 3 and 4 follow the checksum.
    // at 3 gives 3 + 2 >= 5, so the key is listed. at 2 gives 4 < 5, so it is not. A key that is
    // not found (at still UINT32_MAX) is skipped.
    if (at != UINT32_MAX && at + section.keysAfterChecksum >= section.keyCount)
        uncovered.push_back(options.key);
    printUnprotectedWarning(section, uncovered, out);
}

int get(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    ProfileSectionInfo info{};
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    // The buffer starts as PROFILE_VALUE_SIZE NUL bytes, which the library fills as a C string.
    std::string value(PROFILE_VALUE_SIZE, '\0');
    uint32_t status = profileGetKey(session.file(), options.name.c_str(), options.version.c_str(),
                                    options.key.c_str(), value.data(), value.size(), &info);
    if (status != 0) {
        session.fail(status, failure);
        // Absent statuses exit with MISSING, or with FAILED when the load ended early
        // (missingThing). Every other status is a plain failure.
        return isMissing(status) ? missing(options, session, failure, out)
                                 : failed(options, failure, out);
    }
    // Cut at the first NUL, the end of the text the library wrote.
    value.resize(value.find('\0'));
    printValue(options, info, value, out);
    warnUnprotectedKey(options, session, out);
    if (printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    if (!session.close(0, failure)) return failed(options, failure, out);
    return KVP_EXIT_OK;
}

// sections: every ordinary section, "name version" a line.
int sections(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    std::string &text = out.text();
    bool first = true;
    // The JSON head is written before the walk. Each section then adds one element.
    if (options.json) appendJsonNamesHead(text, options.file);
    bool ok = session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            // The reserved section is left out of both formats.
            if (std::strcmp(s.name, PROFILE_RESERVED_SECTION) == 0) return 0;
            if (options.json) {
                appendJsonName(text, s, first);
            } else {
                appendForPeople(text, s.name);
                text += ' ';
                appendForPeople(text, s.version);
                text += '\n';
            }
            // first changes only after a printed section, so the skipped reserved section never
            // causes a leading comma.
            first = false;
            // lineDone returning false means the write failed. The nonzero status stops the walk,
            // and walkFailed then sees out.failed().
            return out.lineDone() ? 0u : PROFILE_STATUS_CANNOT_OPEN;
        },
        failure);
    if (!ok) return walkFailed(options, failure, out);
    // !first tells the closing whether any element was written, so an empty list closes as "[]".
    if (options.json) appendJsonListEnd(text, !first);
    if (printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    return KVP_EXIT_OK;
}

// keys: the key names of one section; without VERSION the name must be
// that of one section only.
int keys(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    SectionView found;
    std::string versions;
    size_t matches = 0;
    // The walk gathers every section that matches. found keeps the first one. versions lists them
    // all, for example "1", "2", for the ambiguity error.
    bool walked = session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            if (options.name != s.name) return 0;
            if (options.hasVersion && options.version != s.version) return 0;
            if (matches++ == 0) found = s;
            versions += (versions.empty() ? "\"" : ", \"") + forPeople(s.version) + "\"";
            return 0;
        },
        failure);
    // Nothing has been printed yet, so a failed walk is reported directly.
    if (!walked) return failed(options, failure, out);
    if (matches == 0) {
        // The walk itself reports no absence, so the NO_SECTION failure is made here for
        // missingThing.
        failure = Failure{PROFILE_STATUS_NO_SECTION, {}, {}, 0};
        std::string what = options.hasVersion ? "no " + sectionText(options)
                                              : "no section \"" + options.name + "\"";
        return missingThing(options, session, failure, what, out);
    }
    // Without VERSION, a name shared by several sections is an error rather than a guess.
    if (matches > 1 && !options.hasVersion) {
        printToolError(out, options.file + ": section \"" + options.name + "\" has the versions " +
                                versions + ": give one");
        return KVP_EXIT_FAILED;
    }
    std::string &text = out.text();
    bool first = true;
    if (options.json) appendJsonKeysHead(text, options.file, found);
    std::vector<std::string> uncovered; // the keys after the checksum line
    uint32_t index = 0;
    // The min clamp keeps covered at 0 instead of wrapping when keysAfterChecksum exceeds
    // keyCount. With 4 keys and 1 after the checksum, covered is 3, so the key at index 3 is
    // uncovered.
    uint32_t covered = found.keyCount - std::min(found.keyCount, found.keysAfterChecksum);
    uint32_t status = session.eachKey(found, [&](const char *name, const char *) {
        // A key is listed only when the section's state is Uncovered.
        if (index++ >= covered && sectionState(found) == SectionState::Uncovered)
            uncovered.emplace_back(name);
        if (options.json) {
            appendJsonKeyName(text, name, first);
        } else {
            appendForPeople(text, name);
            text += '\n';
        }
        first = false;
        out.lineDone();
    });
    if (status != 0) {
        session.fail(status, failure);
        return failed(options, failure, out);
    }
    if (options.json) appendJsonListEnd(text, !first);
    printUnprotectedWarning(found, uncovered, out);
    if (printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    return KVP_EXIT_OK;
}

// dump: "section version key = value" a line, each word quoted for a
// POSIX shell where it needs it.
int dump(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_READ, failure))
        return openFailed(options, session, failure, out);
    // With --json, dump prints the same object as show --json.
    if (options.json) {
        // The object of show --json: every section with its version,
        // state, keys and values.
        if (!printSections(options, session, out, failure) || out.failed())
            return walkFailed(options, failure, out);
        return printReadInPart(options, session, out) ? KVP_EXIT_FAILED : KVP_EXIT_OK;
    }
    std::string &text = out.text();
    // prefix is built once per section and put in front of each of that section's key lines.
    // appendShellWord quotes each word where needed.
    std::string prefix;
    bool ok = session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            prefix.clear();
            appendShellWord(prefix, s.name);
            prefix += ' ';
            appendShellWord(prefix, s.version);
            prefix += ' ';
            uint32_t status = session.eachKey(s, [&](const char *name, const char *value) {
                text += prefix;
                appendShellWord(text, name);
                text += " = ";
                appendShellWord(text, value);
                text += '\n';
                out.lineDone();
            });
            // A failed write is turned into a nonzero status, which stops the section walk.
            // Otherwise the walk carries eachKey's status.
            return out.failed() ? PROFILE_STATUS_CANNOT_OPEN : status;
        },
        failure);
    if (!ok) return walkFailed(options, failure, out);
    if (printReadInPart(options, session, out)) return KVP_EXIT_FAILED;
    return KVP_EXIT_OK;
}

int dispatch(const ToolOptions &options, Printer &out) {
    switch (options.command) {
    case ToolCommand::Show:
        return show(options, out);
    case ToolCommand::Verify:
        return verify(options, out);
    case ToolCommand::Sections:
        return sections(options, out);
    case ToolCommand::Keys:
        return keys(options, out);
    case ToolCommand::Find:
        return find(options, out);
    case ToolCommand::Get:
        return get(options, out);
    case ToolCommand::Dump:
        return dump(options, out);
    case ToolCommand::AddSection:
        return addSection(options, out);
    case ToolCommand::Set:
        return setKey(options, out);
    case ToolCommand::RemoveKey:
        return removeKey(options, out);
    case ToolCommand::RemoveSection:
        return removeSection(options, out);
    case ToolCommand::Rewrite:
        return rewrite(options, out);
    case ToolCommand::Repair:
        return repair(options, out);
    }
    // Reached only for a command value that none of the cases name.
    return KVP_EXIT_FAILED;
}
} // namespace

int runCommand(const ToolOptions &options, Printer &out) {
    // Only std::exception and the types derived from it are caught here. The exception's what()
    // text becomes the tool error.
    try {
        return dispatch(options, out);
    } catch (const std::exception &e) {
        printToolError(out, e.what());
    }
    return KVP_EXIT_FAILED;
}
