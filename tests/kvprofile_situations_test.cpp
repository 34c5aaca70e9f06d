// kvprofile on the files operators really have: parts that no checksum
// protects, lines the format does not keep, byte order marks and wide
// text, files read in part, values that look like options.  One table: each
// situation with its exit code, the file's bytes after it and the first
// line of the message.
#include "kvprofile_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>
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
    "kvprofile: FILE: refused: the change would drop or rewrite lines that the format does not "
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
const std::string WIDE_TEXT = "kvprofile: FILE: the file is UTF-16 text; profile files are 8-bit "
                              "text (convert it with iconv -f UTF-16 -t UTF-8)";

const std::string COMMENTED = replaced(GOOD, "[Main 1.0]\n", "[Main 1.0]\n; main settings\n");

struct Situation {
    const char *name;
    std::string before;            // the file's bytes
    std::vector<std::string> args; // "FILE" stands for the file's path
    int exit;
    std::string has;    // empty: the file stays byte for byte as it was; else a text it holds
    std::string lacks;  // a text it no longer holds ("" for none)
    std::string stderr; // the first line of standard error, FILE standing for the path ("": none)
};
} // namespace

TEST(KvprofileSituations, EachSituationWithItsExitFileAndMessage) {
    ScratchDir dir;
    const Situation situations[] = {
        // No silent blessing: a change protects only what it changes.
        {"unchecked section elsewhere",
         UNCHECKED_EXTRA,
         {"set", "FILE", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"unchecked section elsewhere, allowed",
         UNCHECKED_EXTRA,
         {"set", "FILE", "Main", "1.0", "port", "81", "--allow-unchecked"},
         0,
         "[Extra 1]\nk = v\nCSUM = " + csum(sectionSum({"k=v"})) + "\n",
         "",
         "kvprofile: FILE: protected section \"Extra\" version \"1\": UNCHECKED: no checksum "
         "line"},
        {"uncovered key elsewhere",
         UNCOVERED_OTHER,
         {"remove-key", "FILE", "Main", "1.0", "host"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"the unchecked section changed itself",
         UNCHECKED_EXTRA,
         {"set", "FILE", "Extra", "1", "k", "w"},
         0,
         "[Extra 1]\nk = w\nCSUM = " + csum(sectionSum({"k=w"})) + "\n",
         "",
         ""},
        {"a new section beside an unchecked one",
         UNCHECKED_EXTRA,
         {"add-section", "FILE", "New", "1"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"rewrite keeps the protection it had",
         UNCHECKED_EXTRA,
         {"rewrite", "FILE"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would protect with checksums parts that no "
         "checksum protects now, so that any edit made to them would pass unnoticed:"},
        {"rewrite --checksums protects on purpose",
         UNCHECKED_EXTRA,
         {"rewrite", "FILE", "--checksums"},
         0,
         "[Extra 1]\nk = v\nCSUM = ",
         "",
         ""},
        // No silent dropping: lines the rewrite does not keep are named.
        {"comment line",
         COMMENTED,
         {"set", "FILE", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would drop or rewrite lines that the format does "
         "not keep:"},
        {"comment line, normalized",
         COMMENTED,
         {"set", "FILE", "Main", "1.0", "port", "81", "--normalize"},
         0,
         "port = 81\n",
         "; main",
         "kvprofile: FILE: normalized line 6: \"; main settings\": dropped: not a key line or a "
         "section header"},
        {"headers in another form",
         GOOD + "\n[My Section 1]\nCSUM = 0\n\n[Other]\nCSUM = 0\n",
         {"set", "FILE", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         "kvprofile: FILE: refused: the change would drop or rewrite lines that the format does "
         "not keep:"},
        {"lines of a removed section go with it",
         COMMENTED + section("Other 2", {"k = v"}),
         {"remove-section", "FILE", "Main", "1.0"},
         0,
         "[Other 2]\n",
         "[Main 1.0]",
         ""},
        {"line ends are the format's own",
         replaced(GOOD, "\n", "\r\n"),
         {"set", "FILE", "Main", "1.0", "port", "81"},
         0,
         "[Main 1.0]\nport = 81\n",
         "\r",
         ""},
        {"a file the library wrote",
         GOOD + section("KTRDIST ", {}) + section("Empty *", {}),
         {"set", "FILE", "Main", "1.0", "port", "81"},
         0,
         "port = 81\n",
         "",
         ""},
        // Byte order marks and wide text.
        {"byte order mark: read as the text after it", MARKED, {"verify", "FILE"}, 0, "", "", ""},
        {"byte order mark: a change names it",
         MARKED,
         {"set", "FILE", "Main", "1.0", "port", "81"},
         3,
         "",
         "",
         REFUSED_LINES},
        {"byte order mark, normalized",
         MARKED,
         {"set", "FILE", "Main", "1.0", "port", "81", "--normalize"},
         0,
         "[Main 1.0]\nport = 81\n",
         "\xEF\xBB\xBF",
         "kvprofile: FILE: normalized line 1: dropped: a UTF-8 byte order mark before the first "
         "line"},
        {"UTF-16 as Notepad writes it",
         notepadUnicode(GOOD),
         {"verify", "FILE"},
         2,
         "",
         "",
         WIDE_TEXT},
        {"UTF-16: a change leaves it as it is",
         notepadUnicode(GOOD),
         {"set", "FILE", "Main", "1.0", "port", "81"},
         2,
         "",
         "",
         WIDE_TEXT},
        // Reading commands: warnings and files read in part.
        {"get of a key after the checksum line",
         UNCOVERED_OTHER,
         {"get", "FILE", "Other", "2", "late"},
         0,
         "",
         "",
         "kvprofile: warning: key \"late\" of section \"Other\" version \"2\" comes after its "
         "checksum line, which does not cover it: an edit goes unnoticed (UNCOVERED)"},
        {"keys of an unchecked section",
         UNCHECKED_EXTRA,
         {"keys", "FILE", "Extra"},
         0,
         "",
         "",
         "kvprofile: warning: section \"Extra\" version \"1\" is UNCHECKED (no checksum line): "
         "no checksum protects its keys, so an edit goes unnoticed"},
        {"read in part",
         GOOD,
         {"sections", "FILE", "--decode"},
         2,
         "",
         "",
         "kvprofile: FILE: the load ended early at line 1, which could not be decoded: the "
         "sections after it are missing (wrong --decode or --transform, or a damaged line)"},
    };
    std::string file = dir.file("app.ini");
    for (const Situation &s : situations) {
        ASSERT_TRUE(writeFile(file, s.before)) << s.name;
        std::vector<std::string> args = s.args;
        for (std::string &a : args)
            if (a == "FILE") a = file;
        ToolRun run = runTool(dir, args);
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
        EXPECT_EQ(firstLine, replaced(s.stderr, "FILE", file)) << s.name << "\n" << run.err;
    }
}
