// The commands that change a file.  Each opens the file for update (which
// takes the updaters' lock), changes the records with the component's own
// checks, and saves at close; a refused change frees the file unwritten, so
// it stays as it was.  Success prints nothing unless --verbose or --json.
#include "commands.h"
#include "guard.h"
#include "json.h"
#include "profile/loadsave.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// A failure and, for people, what to do about it.
int failedWithHint(const ToolOptions &options, const Failure &failure, Printer &out) {
    bool keyCommand =
        options.command == ToolCommand::Set || options.command == ToolCommand::RemoveKey;
    std::string sentence;
    if (failure.status == PROFILE_STATUS_TAMPERED && failure.line == 0 && keyCommand)
        sentence = sectionText(options) +
                   " is damaged; --refresh changes it, accepting its keys as they are";
    if (failure.status == PROFILE_STATUS_NO_SECTION && options.command == ToolCommand::Set)
        sentence = "no " + sectionText(options) + "; --create makes it";
    printFailure(options, failure, out, sentence);
    return KVP_EXIT_FAILED;
}

// The save of the commands that change a file: with checksums, and encoded
// again when it was read with --decode.
uint32_t changeSaveFlags(const ToolOptions &options) {
    return PROFILE_SAVE_CHECKSUMS | (options.decode ? PROFILE_SAVE_ENCODE : 0u);
}

// What a change checks before it saves, beyond the change itself: the
// parts its checksums would protect anew and the lines its rewrite would
// not write back as they stand.
struct Guard {
    bool checksums = true;                      // the save writes "CSUM" lines
    bool protectAsked = false;                  // protecting every section is the command itself
    std::vector<const ProfileSection *> except; // the sections the change is made to
    std::string removedName, removedVersion;    // remove-section: its lines go with it
    bool removes = false;
    std::vector<UnprotectedPart> parts;
    LineAudit audit;
};

std::string partText(const UnprotectedPart &part) {
    std::string text = "section \"" + forPeople(part.name) + "\" version \"" +
                       forPeople(part.version) + "\": " + std::string(stateWord(part.state)) +
                       ": " + part.reason;
    for (size_t i = 0; i < part.keysAfter.size(); ++i)
        text += (i == 0 ? ": " : ", ") + forPeople(part.keysAfter[i]);
    return text;
}

std::string lineText(const LineChange &change) {
    std::string text = "line " + std::to_string(change.line) + ": ";
    if (!change.text.empty()) text += "\"" + forPeople(change.text) + "\": ";
    return text + change.what;
}

// The look before the save.  0 to go on; otherwise the refusal is printed
// and its exit code returned (3; 2 when the file cannot be looked at), and
// the caller leaves the file unwritten.
int checkChange(const ToolOptions &options, ProfileSession &session, Guard &guard, Printer &out) {
    Failure failure;
    if (guard.checksums && !findUnprotected(session, guard.except, guard.parts, failure))
        return failed(options, failure, out);
    if (!auditLines(session, guard.removes ? guard.removedName.c_str() : nullptr,
                    guard.removedVersion.c_str(), guard.audit, failure))
        return failed(options, failure, out);
    bool refuseParts = !guard.parts.empty() && !options.allowUnchecked && !guard.protectAsked;
    bool refuseLines = !guard.audit.changes.empty() && !options.normalize;
    if (!refuseParts && !refuseLines) return KVP_EXIT_OK;
    static const std::vector<UnprotectedPart> noParts;
    static const std::vector<LineChange> noLines;
    if (options.json) {
        out.print(jsonRefusal(refuseParts ? guard.parts : noParts,
                              refuseLines ? guard.audit.changes : noLines));
        return KVP_EXIT_UNCHECKED;
    }
    std::string file = forPeople(options.file);
    std::string text;
    if (refuseParts) {
        text += "kvprofile: " + file +
                ": refused: the change would protect with checksums parts that no checksum "
                "protects now, so that any edit made to them would pass unnoticed:\n";
        for (const UnprotectedPart &part : guard.parts) text += "  " + partText(part) + "\n";
    }
    if (refuseLines) {
        text += "kvprofile: " + file +
                ": refused: the change would drop or rewrite lines that the format does not "
                "keep:\n";
        for (const LineChange &change : guard.audit.changes) text += "  " + lineText(change) + "\n";
    }
    text += "kvprofile: nothing was changed; ";
    if (refuseParts)
        text += "check those sections ('kvprofile show " + file +
                " --keys'), then give --allow-unchecked to protect them";
    if (refuseParts && refuseLines) text += ", and ";
    if (refuseLines) text += "give --normalize to write the file without those lines";
    out.flush();
    (void)std::fputs((text + "\n").c_str(), stderr); // the exit code says it too
    return KVP_EXIT_UNCHECKED;
}

// After the save: what the change protected or normalised on being told
// to, and with --verbose the line ends it made its own.
void reportGuarded(const ToolOptions &options, const Guard &guard, Printer &out) {
    if (!guard.parts.empty() && options.allowUnchecked)
        for (const UnprotectedPart &part : guard.parts)
            printToolError(out, options.file + ": protected " + partText(part));
    else if (!guard.parts.empty() && options.verbose && !options.json)
        for (const UnprotectedPart &part : guard.parts)
            out.print("protected " + partText(part) + "\n");
    if (options.normalize)
        for (const LineChange &change : guard.audit.changes)
            printToolError(out, options.file + ": normalized " + lineText(change));
    if (options.verbose && !options.json && guard.audit.carriageReturns != 0)
        out.print(std::to_string(guard.audit.carriageReturns) +
                  (guard.audit.carriageReturns == 1 ? " line" : " lines") +
                  " ended in CR LF: written with LF alone\n");
}

// Checks the change, then closes (saves) the changed file and says what
// changed.
int saved(const ToolOptions &options, ProfileSession &session, uint32_t saveFlags, Guard &guard,
          const std::string &what, Printer &out) {
    guard.checksums = (saveFlags & PROFILE_SAVE_CHECKSUMS) != 0;
    int refused = checkChange(options, session, guard, out);
    if (refused != KVP_EXIT_OK) return refused;
    Failure failure;
    if (!session.close(saveFlags, failure)) return failed(options, failure, out);
    printDone(options, out, what);
    reportGuarded(options, guard, out);
    return KVP_EXIT_OK;
}

// The section the change was made to (the first that matches), or null.
const ProfileSection *targetSection(ProfileSession &session, const ToolOptions &options) {
    ProfileFile *file = session.file();
    ProfileSection *section = nullptr;
    profileSearchSection(profileContextCollector(file->contextIndex), file, options.name.c_str(),
                         options.version.c_str(), &section);
    return section;
}

// True when any ordinary section of the open file had a "CSUM" line: the
// file was protected, and a rewrite keeps it so.
bool hadChecksums(ProfileSession &session, Failure &failure) {
    bool found = false;
    session.eachSection(
        [&found](const SectionView &s) -> uint32_t {
            if (s.checksumLine != PROFILE_CSUM_NONE) found = true;
            return found ? 1u : 0u; // the first one ends the walk
        },
        failure, false);
    return found;
}

// Opens the file for the change, which change(file) makes to the records
// (0 or its status).  A missing file that --create makes anew is made only
// when the change works on an empty scratch file first: a refused change
// leaves no empty file behind.
template <class Change>
bool openAndChange(const ToolOptions &options, ProfileSession &session, Failure &failure,
                   Change &&change) {
    if (options.create) {
        ProfileSession probe;
        ToolOptions plain = options;
        plain.create = false;
        if (!probe.open(plain, PROFILE_OPEN_READ, failure) &&
            failure.status == PROFILE_STATUS_FILE_NOT_FOUND) {
            ProfileSession scratch;
            if (!scratch.openScratch(failure)) return false;
            uint32_t status = change(scratch.file());
            if (status != 0) {
                scratch.fail(status, failure);
                return false;
            }
        }
    }
    if (!session.openForChange(options, failure)) return false;
    uint32_t status = change(session.file());
    if (status == 0) return true;
    // The session frees the file unwritten: it stays as it was.
    session.fail(status, failure);
    return false;
}

uint32_t keyFlags(const ToolOptions &options) {
    return (options.create ? PROFILE_KEYS_CREATE_SECTION : 0u) |
           (options.refresh ? PROFILE_KEYS_ACCEPT_DAMAGE : 0u);
}

// What repair gathers of each key it drops: the words, and the section,
// which the repair changes.
struct DroppedKeys {
    std::string text;
    std::vector<const ProfileSection *> sections;
};

void reportDropped(const ProfileSection *section, const ProfileKey *key, void *user) {
    auto &dropped = *static_cast<DroppedKeys *>(user);
    if (std::find(dropped.sections.begin(), dropped.sections.end(), section) ==
        dropped.sections.end())
        dropped.sections.push_back(section);
    std::string &text = dropped.text;
    text += "dropped key \"";
    appendForPeople(text, profileKeyName(key));
    text += "\" = \"";
    appendForPeople(text, profileKeyValue(key));
    text += "\" of section \"";
    appendForPeople(text, profileSectionName(section));
    text += "\" version \"";
    appendForPeople(text, profileSectionVersion(section));
    text += "\": it holds a control character\n";
}
} // namespace

int addSection(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    ProfileSectionInfo info{};
    bool changed = openAndChange(options, session, failure, [&](ProfileFile *file) {
        return profileCreateSection(file, options.name.c_str(), options.version.c_str(), &info);
    });
    if (!changed) return failedWithHint(options, failure, out);
    Guard guard;
    guard.except.push_back(targetSection(session, options));
    // A file read with --decode is stored encoded: it is written back so.
    return saved(options, session, changeSaveFlags(options), guard,
                 "added section \"" + options.name + "\" version \"" + info.version + "\" to " +
                     options.file,
                 out);
}

int setKey(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    ProfileSectionInfo info{};
    bool changed = openAndChange(options, session, failure, [&](ProfileFile *file) {
        return profileSetKey(file, options.name.c_str(), options.version.c_str(),
                             options.key.c_str(), options.value.c_str(), keyFlags(options), &info);
    });
    if (!changed) return failedWithHint(options, failure, out);
    Guard guard;
    guard.except.push_back(targetSection(session, options));
    return saved(
        options, session, changeSaveFlags(options), guard,
        "set key \"" + options.key + "\" in " + sectionText(options) + " of " + options.file, out);
}

int removeKey(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    ProfileSectionInfo info{};
    uint32_t removed = 0;
    if (!session.openForChange(options, failure)) return failedWithHint(options, failure, out);
    uint32_t status =
        profileRemoveKey(session.file(), options.name.c_str(), options.version.c_str(),
                         options.key.c_str(), keyFlags(options), &info, &removed);
    if (status != 0) {
        session.fail(status, failure);
        return isMissing(status) ? missing(options, session, failure, out)
                                 : failedWithHint(options, failure, out);
    }
    std::string count = removed == 1 ? "" : " (" + std::to_string(removed) + " keys)";
    Guard guard;
    guard.except.push_back(targetSection(session, options));
    return saved(options, session, changeSaveFlags(options), guard,
                 "removed key \"" + options.key + "\"" + count + " from " + sectionText(options) +
                     " of " + options.file,
                 out);
}

int removeSection(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.openForChange(options, failure)) return failedWithHint(options, failure, out);
    ProfileFile *file = session.file();
    ErrCollector *collector = profileContextCollector(file->contextIndex);
    ProfileSectionInfo info{};
    ProfileSection *section = nullptr;
    uint32_t status =
        std::strcmp(options.name.c_str(), PROFILE_RESERVED_SECTION) == 0
            ? profileFail(collector, PROFILE_STATUS_BAD_SECTION_NAME)
            : profileFindSection(file, options.name.c_str(), options.version.c_str(), &info);
    if (status == 0)
        status = profileSearchSection(collector, file, options.name.c_str(),
                                      options.version.c_str(), &section);
    if (status == 0) status = profileRemoveSection(collector, file, section);
    if (status != 0) {
        session.fail(status, failure);
        return isMissing(status) ? missing(options, session, failure, out)
                                 : failed(options, failure, out);
    }
    Guard guard;
    guard.removes = true;
    guard.removedName = options.name;
    guard.removedVersion = options.version;
    return saved(options, session, changeSaveFlags(options), guard,
                 "removed " + sectionText(options) + " with its " + std::to_string(info.keyCount) +
                     (info.keyCount == 1 ? " key" : " keys") + " from " + options.file,
                 out);
}

int rewrite(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_UPDATE, failure))
        return failedWithHint(options, failure, out);
    // The protection the file had is kept unless it is dropped on purpose.
    bool checksums = options.checksums || (!options.noChecksums && hadChecksums(session, failure));
    uint32_t flags = (options.encode ? PROFILE_SAVE_ENCODE : 0u) |
                     (checksums ? PROFILE_SAVE_CHECKSUMS : 0u) |
                     (options.refresh ? PROFILE_SAVE_REFRESH : 0u);
    std::string how = checksums ? " with checksums" : " without checksums";
    if (options.refresh) how += ", damaged sections refreshed";
    if (options.encode) how += ", encoded";
    Guard guard;
    guard.protectAsked = options.checksums; // protecting every section is what was asked
    return saved(options, session, flags, guard, "rewrote " + options.file + how, out);
}

int repair(const ToolOptions &options, Printer &out) {
    ProfileSession session;
    Failure failure;
    if (!session.open(options, PROFILE_OPEN_UPDATE, failure, PROFILE_OPEN_FLAG_KEEP_RETURNS))
        return failed(options, failure, out);
    bool checksums = hadChecksums(session, failure);
    // Said once the file is written: until then nothing is dropped.
    DroppedKeys report;
    uint32_t dropped = 0;
    uint32_t status = profileDropRefusedKeys(session.file(), reportDropped, &report, &dropped);
    if (status != 0) {
        session.fail(status, failure);
        return failed(options, failure, out);
    }
    // Written back even with nothing dropped: the rewrite keeps of each line
    // only what the format keeps.
    uint32_t flags =
        (checksums ? PROFILE_SAVE_CHECKSUMS : 0u) | (options.decode ? PROFILE_SAVE_ENCODE : 0u);
    Guard guard;
    guard.checksums = checksums;
    guard.except = report.sections; // the sections that lost a key are what it changes
    int refused = checkChange(options, session, guard, out);
    if (refused != KVP_EXIT_OK) return refused;
    if (!session.close(flags, failure)) return failed(options, failure, out);
    if (options.json)
        out.print("{\n  \"status\": 0,\n  \"dropped\": " + std::to_string(dropped) + "\n}\n");
    else
        out.print(report.text + "repaired " + forPeople(options.file) + ": " +
                  std::to_string(dropped) + (dropped == 1 ? " key" : " keys") + " dropped\n");
    reportGuarded(options, guard, out);
    return KVP_EXIT_OK;
}
