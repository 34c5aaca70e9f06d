#include "output.h"

#include "json.h"
#include "profile/format.h"
#include "profile/limits.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {
// An 8-bit text from the file or the command line, ready to be printed.
std::string cell(const std::string &bytes) { return forPeople(bytes); }

std::string quoted(const std::string &bytes) { return "\"" + cell(bytes) + "\""; }

std::string endedEarly(uint32_t line) {
    return "the load ended early at line " + std::to_string(line) +
           ", which could not be decoded: the sections after it are missing "
           "(wrong --decode or --transform, or a damaged line)";
}

constexpr int COLUMNS = 6; // of show's table
constexpr std::string_view HEADINGS[COLUMNS] = {"SECTION",  "VERSION", "KEYS",
                                                "CHECKSUM", "STORED",  "STATE"};

// What the first walk over the sections finds.
struct SectionCounts {
    StateCounts states;
    size_t widths[COLUMNS] = {}; // the widest cell of each column, headings included
};

// The first walk: counts the sections by state; with widths, the table's
// column widths; with keys, walks every key list too, so that any walk
// that can fail has failed before anything is printed.
bool countSections(ProfileSession &session, bool widths, bool keys, SectionCounts &counts,
                   Failure &failure) {
    if (widths)
        for (int c = 0; c < COLUMNS; ++c) counts.widths[c] = displayWidth(HEADINGS[c]);
    std::string nameScratch, versionScratch; // room kept from section to section (speed)
    return session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            SectionState state = sectionState(s);
            counts.states.add(state);
            if (widths) {
                std::string_view name = viewForPeople(s.name, nameScratch);
                std::string_view version = viewForPeople(s.version, versionScratch);
                size_t cells[COLUMNS] = {displayWidth(name),
                                         displayWidth(version),
                                         decimalWidth(s.keyCount),
                                         decimalWidth(s.checksum),
                                         decimalWidth(s.storedChecksum),
                                         stateWord(state).size()};
                for (int c = 0; c < COLUMNS; ++c)
                    counts.widths[c] = std::max(counts.widths[c], cells[c]);
            }
            return keys ? session.eachKey(s, [](const char *, const char *) {}) : 0u;
        },
        failure, widths);
}

// A cell of show's table: its text for people and that text's display width.
struct Cell {
    std::string_view text;
    size_t width = 0;
};

// The cell of a number, its digits made in digits.
Cell numberCell(uint32_t value, char (&digits)[16]) {
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    auto length = static_cast<size_t>(result.ptr - digits);
    return {std::string_view(digits, length), length};
}

// One row of show's table: the cells padded to the widths, numbers to the
// right, two blanks apart, no blanks at the end.  Written in place in the
// printer's text, a row per section (speed).
void appendRow(std::string &text, std::string_view mark, const Cell (&cells)[COLUMNS],
               const size_t (&widths)[COLUMNS]) {
    size_t start = text.size();
    size_t most = mark.size() + 2 * size_t{COLUMNS - 1} + 1;
    size_t padding[COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) {
        padding[c] = cells[c].width >= widths[c] ? 0 : widths[c] - cells[c].width;
        most += padding[c] + cells[c].text.size();
    }
    text.resize(start + most);
    char *const begin = text.data() + start;
    char *p = begin;
    auto put = [&p](std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    put(mark);
    for (int c = 0; c < COLUMNS; ++c) {
        bool number = c >= 2 && c <= 4;
        if (number) p = std::fill_n(p, padding[c], ' ');
        put(cells[c].text);
        if (!number) p = std::fill_n(p, padding[c], ' ');
        if (c < COLUMNS - 1) put("  ");
    }
    while (p > begin && p[-1] == ' ') --p;
    *p++ = '\n';
    text.resize(static_cast<size_t>(p - text.data()));
}

// A section's row; name and version already for people.  "!" marks a
// section that is not ok.
void appendSectionRow(std::string &text, const SectionView &s, SectionState state,
                      std::string_view name, std::string_view version,
                      const size_t (&widths)[COLUMNS]) {
    char keyDigits[16], checksumDigits[16], storedDigits[16];
    std::string_view word = stateWord(state);
    const Cell cells[COLUMNS] = {{name, displayWidth(name)},
                                 {version, displayWidth(version)},
                                 numberCell(s.keyCount, keyDigits),
                                 numberCell(s.checksum, checksumDigits),
                                 numberCell(s.storedChecksum, storedDigits),
                                 {word, word.size()}};
    bool marked = state != SectionState::Ok && state != SectionState::Reserved;
    appendRow(text, marked ? "! " : "  ", cells, widths);
}

// show and verify with --json: every section with its keys, written as it
// is walked.
bool printJson(const ToolOptions &options, ProfileSession &session, FileVerdict verdict,
               Printer &out, Failure &failure) {
    std::string &text = out.text();
    appendJsonSectionsHead(text, options.file, verdictWord(verdict),
                           session.file()->loadEndedAtLine);
    bool firstSection = true;
    bool ok = session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            appendJsonSection(text, s, stateWord(sectionState(s)), firstSection);
            firstSection = false;
            bool firstKey = true;
            uint32_t status = session.eachKey(s, [&](const char *name, const char *value) {
                appendJsonKey(text, name, value, firstKey);
                firstKey = false;
                out.lineDone();
            });
            appendJsonSectionEnd(text, !firstKey);
            out.lineDone();
            return status;
        },
        failure);
    appendJsonSectionsEnd(text, !firstSection);
    out.lineDone();
    return ok;
}

// What the verdict means, for the line after the table or the headline.
std::string verdictNote(FileVerdict verdict, const ProfileFile &file, size_t decodedSections) {
    switch (verdict) {
    case FileVerdict::Incomplete:
        return endedEarly(file.loadEndedAtLine);
    case FileVerdict::NothingRecognised: {
        std::string note = "no section in " + std::to_string(file.linesRead) +
                           (file.linesRead == 1 ? " line" : " lines") +
                           ": this does not look like a profile file";
        if (decodedSections != 0)
            note += "; read with --decode it holds " + std::to_string(decodedSections) +
                    (decodedSections == 1 ? " section" : " sections") + ": try --decode";
        return note;
    }
    case FileVerdict::Damaged:
        return "DAMAGED: a stored checksum does not match its keys; "
               "'kvprofile rewrite FILE --refresh' stores the computed one";
    case FileVerdict::Uncovered:
    case FileVerdict::Unchecked:
        return "UNCHECKED and UNCOVERED sections are not protected by a checksum: an edit "
               "goes unnoticed; 'kvprofile rewrite FILE --checksums' protects them";
    default:
        return "";
    }
}

size_t decodedSectionsFor(const ToolOptions &options, const ProfileSession &session,
                          FileVerdict verdict) {
    if (verdict != FileVerdict::NothingRecognised || options.decode) return 0;
    return session.sectionsWhenDecoded(options);
}
} // namespace

bool printSections(const ToolOptions &options, ProfileSession &session, Printer &out,
                   Failure &failure) {
    out.reserve();
    bool withKeys = options.keys || options.json;
    SectionCounts counts;
    if (!countSections(session, !options.json, withKeys, counts, failure)) return false;
    const ProfileFile &file = *session.file();
    FileVerdict verdict = fileVerdict(counts.states, file, false);
    if (options.json) return printJson(options, session, verdict, out, failure);

    std::string summary = stateSummary(counts.states, file.loadEndedAtLine != 0);
    if (verdict == FileVerdict::Incomplete || verdict == FileVerdict::NothingRecognised)
        summary = std::string(verdictWord(verdict)) + ", " + summary;
    out.print("Profile file " + cell(options.file) + ": " + summary + "\n");
    Cell headings[COLUMNS];
    for (int c = 0; c < COLUMNS; ++c) headings[c] = {HEADINGS[c], displayWidth(HEADINGS[c])};
    appendRow(out.text(), "  ", headings, counts.widths);
    // The texts that need a change for people are made in these, whose
    // room is kept from row to row (speed).
    std::string name, version;
    std::string &text = out.text();
    bool ok = session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            appendSectionRow(text, s, sectionState(s), viewForPeople(s.name, name),
                             viewForPeople(s.version, version), counts.widths);
            uint32_t status = 0;
            if (options.keys)
                status = session.eachKey(s, [&](const char *key, const char *value) {
                    text += "      ";
                    appendForPeople(text, key);
                    text += " = ";
                    appendForPeople(text, value);
                    text += '\n';
                    out.lineDone();
                });
            // A failed write ends the walk: the rest would go nowhere.
            return out.lineDone() ? status : PROFILE_STATUS_CANNOT_OPEN;
        },
        failure);
    if (!ok) return out.failed(); // the caller reports the failed write
    if (verdict != FileVerdict::Ok)
        out.print("! " + verdictNote(verdict, file, decodedSectionsFor(options, session, verdict)) +
                  "\n");
    return true;
}

bool printVerdict(const ToolOptions &options, ProfileSession &session, Printer &out,
                  FileVerdict &verdict, Failure &failure) {
    out.reserve();
    SectionCounts counts;
    if (!countSections(session, false, options.json, counts, failure)) return false;
    const ProfileFile &file = *session.file();
    verdict = fileVerdict(counts.states, file, options.allowUnchecked);
    if (options.json) return printJson(options, session, verdict, out, failure);

    std::string summary = stateSummary(counts.states, file.loadEndedAtLine != 0);
    out.print(std::string(verdictWord(verdict)) + ": " + cell(options.file) + ": " + summary +
              "\n");
    if (verdict == FileVerdict::Incomplete || verdict == FileVerdict::NothingRecognised)
        out.print("  " + verdictNote(verdict, file, decodedSectionsFor(options, session, verdict)) +
                  "\n");
    if (counts.states.damaged + counts.states.unchecked + counts.states.uncovered == 0) return true;
    std::string &text = out.text();
    return session.eachSection(
               [&](const SectionView &s) -> uint32_t {
                   SectionState state = sectionState(s);
                   if (state == SectionState::Ok || state == SectionState::Reserved) return 0;
                   text += "  section \"";
                   appendForPeople(text, s.name);
                   text += "\" version \"";
                   appendForPeople(text, s.version);
                   text += "\": ";
                   text += stateWord(state);
                   if (state == SectionState::Unchecked && options.allowUnchecked)
                       text += " (allowed)";
                   text += ": ";
                   text += stateReason(s, state);
                   text += '\n';
                   return out.lineDone() ? 0u : PROFILE_STATUS_CANNOT_OPEN;
               },
               failure) ||
           out.failed();
}

void printSectionInfo(const ToolOptions &options, const ProfileSectionInfo &info, Printer &out) {
    if (options.json) {
        out.print(jsonSectionInfo(info));
        return;
    }
    out.print("Section   " + cell(info.name) + "\n");
    out.print("Version   " + cell(info.version) + "\n");
    out.print("Keys      " + std::to_string(info.keyCount) + "\n");
    out.print("Checksum  " + std::to_string(info.checksum) + "\n");
    out.print("Stored    " + std::to_string(info.storedChecksum) + "\n");
    out.print(std::string("Damaged   ") + (info.damaged != 0 ? "yes" : "no") + "\n");
}

void printValue(const ToolOptions &options, const ProfileSectionInfo &info,
                const std::string &value, Printer &out) {
    if (options.json) {
        out.print(jsonKey(info, options.key, value));
        return;
    }
    if (options.raw) {
        out.print(value + "\n"); // a value holds no line feed
    } else if (std::string shown = forPeople(value); shown == toUtf8(value)) {
        out.print(shown + "\n"); // no escape in it
    } else {
        // Escaped, every backslash of the value doubled: "a\\tb" is the
        // text a\tb, "a\tb" a tab.  Said on standard error, so that a value
        // printed as it is stored is told from one shown with escapes.
        std::string doubled;
        for (char c : value) doubled += c == '\\' ? std::string(2, c) : std::string(1, c);
        out.print(cell(doubled) + "\n");
        printToolError(out, "note: the value holds control characters, shown as escapes, "
                            "each backslash of it doubled; --raw prints its bytes as stored");
    }
    if (info.damaged != 0)
        printToolError(out, "warning: section " + quoted(info.name) + " version " +
                                quoted(info.version) +
                                " is damaged: its stored checksum does not match its keys");
}

void printDone(const ToolOptions &options, Printer &out, const std::string &what) {
    if (options.json)
        out.print(jsonDone());
    else if (options.verbose)
        out.print(cell(what) + "\n");
}

void printMissing(const ToolOptions &options, const Failure &failure, const std::string &what,
                  Printer &out) {
    if (options.json) {
        out.print(jsonFailure(failure));
        return;
    }
    printToolError(out, cell(options.file) + ": " + what);
}

bool printReadInPart(const ToolOptions &options, const ProfileSession &session, Printer &out) {
    uint32_t line = session.file() != nullptr ? session.file()->loadEndedAtLine : 0;
    if (line == 0) return false;
    printToolError(out, options.file + ": " + endedEarly(line));
    return true;
}

void printUnprotectedWarning(const SectionView &section, const std::vector<std::string> &uncovered,
                             Printer &out) {
    SectionState state = sectionState(section);
    std::string which = "section " + quoted(section.name) + " version " + quoted(section.version);
    if (state == SectionState::Unchecked) {
        printToolError(out, "warning: " + which + " is UNCHECKED (" + stateReason(section, state) +
                                "): no checksum protects its keys, so an edit goes unnoticed");
        return;
    }
    if (state != SectionState::Uncovered || uncovered.empty()) return;
    std::string names;
    for (const std::string &name : uncovered) names += (names.empty() ? "" : ", ") + quoted(name);
    printToolError(out, "warning: " + std::string(uncovered.size() == 1 ? "key " : "keys ") +
                            names + " of " + which + (uncovered.size() == 1 ? " comes" : " come") +
                            " after its checksum line, which does not cover " +
                            (uncovered.size() == 1 ? "it" : "them") +
                            ": an edit goes unnoticed (UNCOVERED)");
}

void printVersion(const char *toolVersion, const char *libraryVersion, Printer &out) {
    out.print("kvprofile " + cell(toolVersion) + "\nkvinit64 library " + cell(libraryVersion) +
              "\n");
}

void printToolError(Printer &out, const std::string &text) {
    out.flush();
    (void)std::fputs(("kvprofile: " + cell(text) + "\n").c_str(),
                     stderr); // the exit code says it too
}

namespace {
// The next step after a line that the load refused for the rule it broke,
// said after it; "" when the rule is the whole story.
std::string nextStepForLine(const ProfileLineBreach &breach) {
    switch (breach.rule) {
    case PROFILE_RULE_REFUSED_CHARACTER:
        if (breach.character == '#')
            return "a profile file has no comment lines: take the '#' out, or the whole line";
        return "there is no escaping: take the character out of the line";
    case PROFILE_RULE_VERSION_UNENDED:
        return "a header is [NAME VERSION] or [NAME], with no blank inside the brackets but the "
               "one between name and version";
    case PROFILE_RULE_HEADER_UNCLOSED:
        return std::string("close the header with '") + PROFILE_HEADER_CLOSE + "'";
    case PROFILE_RULE_CARRIAGE_RETURN:
        return "'kvprofile repair FILE' drops the keys that hold control characters";
    case PROFILE_RULE_UNDECODABLE:
        return "check --decode and --transform";
    case PROFILE_RULE_NUL_BYTE:
        return "profile files are 8-bit text without NUL bytes";
    default:
        return "";
    }
}

// "the section name is longer than 76 characters, the limit", for the limit
// of the rule.
std::string longerThan(const char *what, ProfileLineRule rule) {
    char limit[16];
    profileWriteCount(profileRuleLimit(rule), limit, sizeof limit);
    return std::string("the ") + what + " is longer than " + limit + " characters, the limit";
}

// Why the section name or version of the command was refused, by the one
// rule it broke; "" when the tool cannot tell.
std::string sectionRule(const ToolOptions &options, uint32_t status) {
    if (status == PROFILE_STATUS_BAD_VERSION) {
        if (options.version.size() > PROFILE_VERSION_MAX)
            return longerThan("section version", PROFILE_RULE_VERSION_TOO_LONG);
        if (options.version.empty()) return "the empty section version reads back as '*'";
        return "";
    }
    const std::string &name = options.name;
    if (name == PROFILE_RESERVED_SECTION) return "S-y-S-t-E-m is the file's own section";
    if (name.empty()) return "the section name is empty";
    if (name.find(' ') != std::string::npos)
        return "the section name holds a blank (a name holds no blank, tab, '=' or line break)";
    if (name.find('\t') != std::string::npos) return "the section name holds a tab";
    if (name.find('=') != std::string::npos) return "the section name holds '='";
    if (name.find('\n') != std::string::npos) return "the section name holds a line break";
    if (name.size() > PROFILE_NAME_MAX)
        return longerThan("section name", PROFILE_RULE_NAME_TOO_LONG);
    return "";
}

// The folder of the path, or "" for a path without one.
std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

bool folderExists(const std::string &folder) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(folder), error);
}

// True when something (a file, a folder) is at the path.
bool pathExists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}
} // namespace

std::string operatorSentence(const ToolOptions &options, const Failure &failure) {
    for (const char *encoding : {"UTF-16", "UTF-32"})
        if (failure.detail.rfind(std::string("the file is ") + encoding + " text", 0) == 0)
            return std::string("the file is ") + encoding +
                   " text; profile files are 8-bit text (convert it with iconv -f " + encoding +
                   " -t UTF-8)";
    switch (failure.status) {
    case PROFILE_STATUS_BAD_SECTION_NAME:
    case PROFILE_STATUS_BAD_VERSION:
        return sectionRule(options, failure.status);
    case PROFILE_STATUS_BAD_KEY_NAME:
    case PROFILE_STATUS_BAD_VALUE:
        return failure.detail; // the library names the rule that the key or value broke
    case PROFILE_STATUS_FILE_NOT_FOUND: {
        // The status of every open that the system refused: its reason
        // ("Permission denied", "Not a directory") is the cause, not a
        // missing file.  Without one the file or a folder is missing.
        if (!failure.detail.empty()) return failure.detail;
        std::string folder = folderOf(options.file);
        if (!folder.empty() && !folderExists(folder))
            return pathExists(folder)
                       ? folder + " is not a folder: the path goes through a file"
                       : "the folder " + folder +
                             " does not exist: make it first (--create makes the file, not its "
                             "folder)";
        bool creates =
            options.command == ToolCommand::Set || options.command == ToolCommand::AddSection;
        return std::string("the file does not exist") +
               (creates && !options.create ? "; --create makes it" : "");
    }
    default:
        // A reason the library gave without a line (the system's, a path
        // over its limit, a rewrite that did not finish) is the cause.
        return failure.line == 0 ? failure.detail : "";
    }
}

void printFailure(const ToolOptions &options, const Failure &failure, Printer &out,
                  std::string sentence) {
    if (options.json) {
        out.print(jsonFailure(failure));
        return;
    }
    out.flush();
    std::string file = cell(options.file);
    if (sentence.empty()) sentence = operatorSentence(options, failure);
    std::string text;
    // The tool's sentence leads; then a refused line, as a compiler names
    // one, with the next step; then the library's status and texts, and any
    // other reason it gave (the system's, a refused value's rule).
    if (!sentence.empty()) text = "kvprofile: " + file + ": " + cell(sentence) + "\n";
    bool leads = !failure.detail.empty() && failure.line != 0;
    if (leads) {
        std::string step = nextStepForLine(failure.breach);
        text += "kvprofile: " + file + ":" + std::to_string(failure.line) + ": " +
                cell(failure.detail) + (step.empty() ? "" : "; " + step) + "\n";
    }
    text += "kvprofile: " + file + ": failed with status " + std::to_string(failure.status) + "\n";
    for (const std::string &m : failure.messages) text += cell(m) + "\n";
    if (!failure.detail.empty() && !leads && failure.detail != sentence)
        text += cell(failure.detail) + "\n";
    (void)std::fputs(text.c_str(), stderr); // the exit code says it too
}
