// kvprofile on the files operators really have: parts that no checksum
// protects, lines the format does not keep, byte order marks and wide
// text, files read in part, values that look like options, opens that the
// system refuses.  One table: each situation with its exit code, the file's
// bytes after it and the first line of the message.
#include "kvprofile_run.h"
#include "support/child.h"
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

using namespace kvprofile_run;

namespace {
// "\n[NAME VERSION]\n", the key lines ("k = v") and, when `protect`, the
// matching "CSUM" line.
std::string section(const std::string &header, const std::vector<std::string> &keys,
                    bool protect = true) {
    std::string text = "\n[" + header + "]\n";
    std::vector<std::string> sums;
    for (const std::string &k : keys) {
        text += k + "\n";
        sums.push_back(k.substr(0, k.find(" = ")) + "=" + k.substr(k.find(" = ") + 3));
    }
    return protect ? text + "CSUM = " + csum(sectionSum(sums)) + "\n" : text;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string MAIN = section("Main 1.0", {"port = 80", "host = alpha"});
const std::string GOOD = std::string(RESERVED) + MAIN;
const std::string UNCHECKED_EXTRA = GOOD + section("Extra 1", {"k = v"}, false);
const std::string UNCOVERED_OTHER = GOOD + section("Other 2", {"k = v"}) + "late = 1\n";
const std::string MARKED = "\xEF\xBB\xBF" + GOOD;
const std::string REFUSED_LINES =
    "kvprofile: $F: refused: the change would drop or rewrite lines that the format does not "
    "keep:";

// The text as Windows Notepad saves "Unicode": UTF-16, little-endian, with
// its byte order mark and CR LF line ends.
std::string notepadUnicode(const std::string &text) {
    std::string out = "\xFF\xFE";
    for (char c : replaced(text, "\n", "\r\n")) {
        out += c;
        out += '\0';
    }
    return out;
}
const std::string WIDE_TEXT = "kvprofile: $F: the file is UTF-16 text; profile files are 8-bit "
                              "text (convert it with iconv -f UTF-16 -t UTF-8)";

const std::string COMMENTED = replaced(GOOD, "[Main 1.0]\n", "[Main 1.0]\n; main settings\n");

// A path one byte over the library's limit (1,039 bytes).
const std::string LONG_PATH(1040, 'x');

struct Situation {
    const char *name;
    std::string before;            // the file's bytes
    std::vector<std::string> args; // "$F" stands for the file's path
    int exit;
    std::string has;     // empty: the file stays byte for byte as it was; else a text it holds
    std::string lacks;   // a text it no longer holds ("" for none)
    std::string message; // the first line of standard error, "$F" standing for the path ("": none)
    bool readOnly = false; // the file may only be read, and the tool runs as another user
};

// The exit code of a child that could not give up its privileges.
constexpr int NOT_DROPPED = 101;

#ifndef _WIN32
// argv: the paths for standard output and standard error, then kvprofile's
// arguments.  Runs kvprofile as an unprivileged user (the superuser may
// write any file) and returns its exit code.
KV_CHILD_ROLE(unprivileged_tool) {
    if (argc < 3 || platDropPrivileges() != 0) return NOT_DROPPED;
    std::string tool = (fs::path(platSelfPath()).parent_path() / KV_TOOL_FILE).string();
    std::vector<const char *> args(argv + 2, argv + argc);
    args.push_back(nullptr);
    PlatProcess child = platSpawnCaptured(tool.c_str(), args.data(), argv[0], argv[1]);
    return child == nullptr ? NOT_DROPPED : platWaitProcess(child);
}
#endif

// Runs kvprofile as runTool does, as a user that the permission bits of
// the read-only `file` refuse: on Windows every user (the read-only
// attribute refuses writes to all, but Wine run by the superuser lets them
// through); elsewhere through a child that gives up the superuser's
// privileges first.  Exit NOT_DROPPED when it cannot.
ToolRun runUnprivileged(const ScratchDir &dir, [[maybe_unused]] const std::string &file,
                        const std::vector<std::string> &args) {
#ifdef _WIN32
    if (std::fstream(fs::u8path(file), std::ios::in | std::ios::out).is_open()) {
        ToolRun notRefused;
        notRefused.exit = NOT_DROPPED;
        return notRefused;
    }
    return runTool(dir, args);
#else
    // Made here, writable by all: the unprivileged child cannot make files
    // in the scratch folder.
    std::string outPath = dir.file("unprivileged.out"), errPath = dir.file("unprivileged.err");
    const auto everyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    for (const std::string &path : {outPath, errPath}) {
        writeFile(path, "");
        fs::permissions(fs::u8path(path), everyone);
    }
    std::vector<std::string> childArgs = {outPath, errPath};
    childArgs.insert(childArgs.end(), args.begin(), args.end());
    ToolRun run;
    PlatProcess child = startChild("unprivileged_tool", childArgs);
    if (child == nullptr) {
        ADD_FAILURE() << "cannot start the unprivileged child";
        return run;
    }
    run.exit = platWaitProcess(child);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
#endif
}
} // namespace

TEST(KvprofileSituations, EachSituationWithItsExitFileAndMessage) {
    ScratchDir dir;
    const Situation situations[] = {
        // No silent blessing: a change protects only what it changes.
        {"unchecked section elsewhere",
         UNCHECKED_EXTRA,
         {"set", "$F", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"unchecked section elsewhere, allowed",
         UNCHECKED_EXTRA,
         {"set", "$F", "Main", "1.0", "port", "81", "--allow-unchecked"},
         0,
         "[Extra 1]\nk = v\nCSUM = " + csum(sectionSum({"k=v"})) + "\n",
         "",
         "kvprofile: $F: protected section \"Extra\" version \"1\": UNCHECKED: no checksum "
         "line"},
        {"uncovered key elsewhere",
         UNCOVERED_OTHER,
         {"remove-key", "$F", "Main", "1.0", "host"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"the unchecked section changed itself",
         UNCHECKED_EXTRA,
         {"set", "$F", "Extra", "1", "k", "w"},
         0,
         "[Extra 1]\nk = w\nCSUM = " + csum(sectionSum({"k=w"})) + "\n",
         "",
         ""},
        {"a new section beside an unchecked one",
         UNCHECKED_EXTRA,
         {"add-section", "$F", "New", "1"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"rewrite keeps the protection it had",
         UNCHECKED_EXTRA,
         {"rewrite", "$F"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"rewrite --checksums protects on purpose",
         UNCHECKED_EXTRA,
         {"rewrite", "$F", "--checksums"},
         0,
         "[Extra 1]\nk = v\nCSUM = ",
         "",
         ""},
        // No silent dropping: lines the rewrite does not keep are named.
        {"comment line",
         COMMENTED,
         {"set", "$F", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would drop or rewrite lines that the format does "
         "not keep:"},
        {"comment line, normalized",
         COMMENTED,
         {"set", "$F", "Main", "1.0", "port", "81", "--normalize"},
         0,
         "port = 81\n",
         "; main",
         "kvprofile: $F: normalized line 6: \"; main settings\": dropped: not a key line or a "
         "section header"},
        {"headers in another form",
         GOOD + "\n[My Section 1]\nCSUM = 0\n\n[Other]\nCSUM = 0\n",
         {"set", "$F", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: $F: refused: the change would drop or rewrite lines that the format does "
         "not keep:"},
        {"lines of a removed section go with it",
         COMMENTED + section("Other 2", {"k = v"}),
         {"remove-section", "$F", "Main", "1.0"},
         0,
         "[Other 2]\n",
         "[Main 1.0]",
         ""},
        {"line ends are the format's own",
         replaced(GOOD, "\n", "\r\n"),
         {"set", "$F", "Main", "1.0", "port", "81"},
         0,
         "[Main 1.0]\nport = 81\n",
         "\r",
         ""},
        {"a file the library wrote",
         GOOD + section("KTRDIST ", {}) + section("Empty *", {}),
         {"set", "$F", "Main", "1.0", "port", "81"},
         0,
         "port = 81\n",
         "",
         ""},
        // Byte order marks and wide text.
        {"byte order mark: read as the text after it", MARKED, {"verify", "$F"}, 0, "", "", ""},
        {"byte order mark: a change names it",
         MARKED,
         {"set", "$F", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         REFUSED_LINES},
        {"byte order mark, normalized",
         MARKED,
         {"set", "$F", "Main", "1.0", "port", "81", "--normalize"},
         0,
         "[Main 1.0]\nport = 81\n",
         "\xEF\xBB\xBF",
         "kvprofile: $F: normalized line 1: dropped: a UTF-8 byte order mark before the first "
         "line"},
        {"UTF-16 as Notepad writes it",
         notepadUnicode(GOOD),
         {"verify", "$F"},
         2,
         "",
         "",
         WIDE_TEXT},
        {"UTF-16: a change leaves it as it is",
         notepadUnicode(GOOD),
         {"set", "$F", "Main", "1.0", "port", "81"},
         2,
         "",
         "",
         WIDE_TEXT},
        // Reading commands: warnings and files read in part.
        {"get of a key after the checksum line",
         UNCOVERED_OTHER,
         {"get", "$F", "Other", "2", "late"},
         0,
         "",
         "",
         "kvprofile: warning: key \"late\" of section \"Other\" version \"2\" comes after its "
         "checksum line, which does not cover it: an edit goes unnoticed (UNCOVERED)"},
        {"keys of an unchecked section",
         UNCHECKED_EXTRA,
         {"keys", "$F", "Extra"},
         0,
         "",
         "",
         "kvprofile: warning: section \"Extra\" version \"1\" is UNCHECKED (no checksum line): "
         "no checksum protects its keys, so an edit goes unnoticed"},
        {"read in part",
         GOOD,
         {"sections", "$F", "--decode"},
         2,
         "",
         "",
         "kvprofile: $F: the load ended early at line 1, which could not be decoded: the "
         "sections after it are missing (wrong --decode or --transform, or a damaged line)"},
        // Messages: the tool's sentence first, by the rule that was broken.
        {"a section name with a blank",
         GOOD,
         {"add-section", "$F", "My Section", "1"},
         2,
         "",
         "",
         "kvprofile: $F: the section name holds a blank (a name holds no blank, tab, '=' or line "
         "break)"},
        {"a comment line that the load refuses",
         GOOD + "# a comment\n",
         {"verify", "$F"},
         2,
         "",
         "",
         "kvprofile: $F:9: '#' is not allowed in a line (refused: < > # @ ?); a profile file has "
         "no comment lines: take the '#' out, or the whole line"},
        // Arguments: the command's positional words are taken as written.
        {"a value that starts with '-'",
         GOOD,
         {"set", "$F", "Main", "1.0", "port", "-x"},
         0,
         "port = -x\n",
         "",
         ""},
        {"a value that is a path",
         GOOD,
         {"set", "$F", "Main", "1.0", "log", "/var/log/app.log", "-v"},
         0,
         "log = /var/log/app.log\n",
         "",
         ""},
        {"a value that starts with '--', after '--'",
         GOOD,
         {"set", "$F", "Main", "1.0", "-v", "port", "--", "--x"},
         0,
         "port = --x\n",
         "",
         ""},
        {"a long option misspelt is not taken for a value",
         GOOD,
         {"set", "$F", "Main", "1.0", "port", "--verbos"},
         64,
         "",
         "",
         "kvprofile: '--verbos' is not an option of set (see kvprofile help set); a word that "
         "starts with '--' goes after '--'"},
        // Opens that the system refuses: its reason first, then the status.
        {"an update through a path that goes through a file",
         GOOD,
         {"set", "$F/app.ini", "Main", "1.0", "port", "81"},
         2,
         "",
         "",
#ifdef _WIN32
         "kvprofile: $F/app.ini: $F is not a folder: the path goes through a file"},
#else
         "kvprofile: $F/app.ini: Not a directory"},
#endif
        {"a read through a path that goes through a file",
         GOOD,
         {"get", "$F/app.ini", "Main", "1.0", "port"},
         2,
         "",
         "",
#ifdef _WIN32
         "kvprofile: $F/app.ini: $F is not a folder: the path goes through a file"},
#else
         "kvprofile: $F/app.ini: Not a directory"},
#endif
        {"a path over the limit",
         GOOD,
         {"set", LONG_PATH, "Main", "1.0", "port", "81", "--create"},
         2,
         "",
         "",
         "kvprofile: " + LONG_PATH + ": the path is longer than 1,039 bytes"},
        {"a file that may only be read",
         GOOD,
         {"set", "$F", "Main", "1.0", "port", "81"},
         2,
         "",
         "",
         "kvprofile: $F: Permission denied",
         true},
        {"the version forgotten",
         GOOD,
         {"get", "$F", "Main", "port"},
         64,
         "",
         "",
         "kvprofile: get needs FILE SECTION VERSION KEY; 3 words given: '$F' 'Main' 'port' (the "
         "versions of a section: kvprofile sections FILE)"},
    };
    std::string file = dir.file("app.ini");
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const Situation &s : situations) {
        ASSERT_TRUE(writeFile(file, s.before)) << s.name;
        std::vector<std::string> args = s.args;
        for (std::string &a : args) a = replaced(a, "$F", file);
        if (s.readOnly) fs::permissions(fs::u8path(file), readOnly);
        ToolRun run = s.readOnly ? runUnprivileged(dir, file, args) : runTool(dir, args);
        if (s.readOnly) fs::permissions(fs::u8path(file), readOnly | fs::perms::owner_write);
        if (run.exit == NOT_DROPPED) {
            std::cout << "skipped \"" << s.name << "\": no user here that the file refuses\n";
            continue;
        }
        EXPECT_EQ(run.exit, s.exit) << s.name << "\n" << run.out << run.err;
        std::string after = readFile(file);
        if (s.has.empty()) {
            EXPECT_EQ(after, s.before) << s.name;
        } else {
            EXPECT_NE(after.find(s.has), std::string::npos) << s.name << ": " << after;
            if (!s.lacks.empty()) {
                EXPECT_EQ(after.find(s.lacks), std::string::npos) << s.name << ": " << after;
            }
        }
        std::string firstLine = run.err.substr(0, run.err.find('\n'));
        EXPECT_EQ(firstLine, replaced(s.message, "$F", file)) << s.name << "\n" << run.err;
    }
}

// dump --json prints one JSON object: every section with its version and
// state, and its keys with their values.
TEST(KvprofileSituations, DumpJsonIsOneObject) {
    ScratchDir dir;
    std::string file = dir.file("app.ini");
    ASSERT_TRUE(writeFile(file, UNCHECKED_EXTRA));
    ToolRun run = runTool(dir, {"dump", file, "--json"});
    ASSERT_EQ(run.exit, 0) << run.err;
    json j = parsed(run);
    ASSERT_EQ(j["sections"].size(), 3u) << run.out;
    EXPECT_EQ(j["sections"][1]["name"], "Main");
    EXPECT_EQ(j["sections"][1]["version"], "1.0");
    EXPECT_EQ(j["sections"][1]["state"], "ok");
    EXPECT_EQ(j["sections"][1]["keys"][0], json({{"name", "port"}, {"value", "80"}}));
    EXPECT_EQ(j["sections"][2]["state"], "UNCHECKED");
#ifndef _WIN32
    // As a script reads it, where Python is at hand.
    if (std::system("python3 -c '' 2>/dev/null") == 0) {
        std::string json = dir.file("dump.json");
        ASSERT_TRUE(writeFile(json, run.out));
        EXPECT_EQ(
            std::system(
                ("python3 -c 'import json, sys; json.load(open(sys.argv[1]))' " + json).c_str()),
            0);
    }
#endif
}

// set --create into a folder that does not exist names the folder.
TEST(KvprofileSituations, MissingFolderIsNamed) {
    ScratchDir dir;
    std::string folder = dir.file("missing");
    ToolRun run = runTool(dir, {"set", folder + "/app.ini", "Main", "1", "k", "v", "--create"});
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "kvprofile: " + folder + "/app.ini: the folder " + folder +
                  " does not exist: make it first (--create makes the file, not its folder)");
    EXPECT_FALSE(fileExists(folder));
}

// get prints a value without control characters as it is stored, and one
// with them escaped, each backslash of it doubled, with a note; --raw the
// bytes as stored.
TEST(KvprofileSituations, GetEscapesUnambiguously) {
    ScratchDir dir;
    std::string file = dir.file("app.ini");
    ASSERT_TRUE(writeFile(file, std::string(RESERVED) +
                                    section("Main 1", {"path = C:\\temp\\new", "tab = C:\\t\tx"})));
    struct Case {
        std::vector<std::string> args; // after FILE
        std::string out;
        bool note; // standard error says the value is shown with escapes
    } cases[] = {
        {{"Main", "1", "path"}, "C:\\temp\\new\n", false},
        {{"Main", "1", "tab"}, "C:\\\\t\\tx\n", true},
        {{"Main", "1", "tab", "--raw"}, "C:\\t\tx\n", false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"get", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = runTool(dir, args);
        EXPECT_EQ(run.exit, 0) << c.out << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.find("shown as escapes") != std::string::npos, c.note) << run.err;
    }
}
