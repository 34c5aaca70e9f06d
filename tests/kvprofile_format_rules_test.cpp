// The format's rules come from one table (profile/format_rules.h): the
// line parser, the loader's words for a refused line, the saver, the key
// and section operations and kvprofile's messages all ask it.  Each case
// here is built from the table's characters and limits, so a refused
// character or a limit changed there is followed, or these fail.
#include "kvprofile_run.h"
#include "profile/format.h"
#include "profile/loadsave.h"
#include "support/profile_io.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kvprofile_run::runTool;
using kvprofile_run::ToolRun;

std::string breachText(const ProfileLineBreach &breach) {
    char text[PROFILE_BREACH_TEXT_SIZE];
    return profileBreachText(breach, text, sizeof text);
}

std::string count(uint32_t n) {
    char text[16];
    profileWriteCount(n, text, sizeof text);
    return text;
}

struct LineCase {
    std::string line; // normal form
    ProfileLineRule rule;
    char character = '\0';
};

// A line for each rule of a line's own format, and the longest fields that
// break none.
std::vector<LineCase> lineCases() {
    std::vector<LineCase> cases;
    for (const char *c = PROFILE_REFUSED_CHARACTERS; *c != '\0'; ++c)
        cases.push_back({std::string("k = a") + *c + "b", PROFILE_RULE_REFUSED_CHARACTER, *c});
    cases.push_back({"[Main 1", PROFILE_RULE_HEADER_UNCLOSED});
    cases.push_back({"[Main 1 ]", PROFILE_RULE_VERSION_UNENDED});
    cases.push_back({"[" + std::string(PROFILE_NAME_MAX, 'n') + " 1]", PROFILE_RULE_NONE});
    cases.push_back(
        {"[" + std::string(PROFILE_NAME_MAX + 1, 'n') + " 1]", PROFILE_RULE_NAME_TOO_LONG});
    cases.push_back({"[Main " + std::string(PROFILE_VERSION_MAX, 'v') + "]", PROFILE_RULE_NONE});
    cases.push_back({"[Main " + std::string(PROFILE_VERSION_MAX + 1, 'v') + "]",
                     PROFILE_RULE_VERSION_TOO_LONG});
    cases.push_back({std::string(PROFILE_KEY_NAME_MAX, 'k') + " = v", PROFILE_RULE_NONE});
    cases.push_back(
        {std::string(PROFILE_KEY_NAME_MAX + 1, 'k') + " = v", PROFILE_RULE_KEY_NAME_TOO_LONG});
    cases.push_back({"= v", PROFILE_RULE_KEY_NAME_EMPTY});
    cases.push_back({"k =", PROFILE_RULE_VALUE_EMPTY});
    cases.push_back({"k = " + std::string(PROFILE_VALUE_MAX, 'v'), PROFILE_RULE_NONE});
    cases.push_back(
        {"k = " + std::string(PROFILE_VALUE_MAX + 1, 'v'), PROFILE_RULE_VALUE_TOO_LONG});
    return cases;
}

// The line is the third of the file.
std::string fileWith(const std::string &line) { return "[Main 1]\nk = v\n" + line + "\n"; }

// The parser, the loader (its status, its detail and the rule beside it)
// and kvprofile's message name the same rule, with the table's limit.
TEST(FormatRules, ParserLoaderAndToolNameTheSameRule) {
    ScratchDir dir;
    const std::string path = dir.file("rules.ini");
    for (const LineCase &c : lineCases()) {
        SCOPED_TRACE(c.line.substr(0, 90));
        ProfileParseBuffers parsed{};
        ProfileLineKind kind = PROFILE_LINE_OTHER;
        ProfileLineBreach breach = profileClassifyLine(c.line.c_str(), &kind, &parsed);
        EXPECT_EQ(breach.rule, c.rule);
        EXPECT_EQ(breach.limit, profileRuleLimit(c.rule));
        EXPECT_EQ(breach.character, c.character);

        TestContext ctx{PROFILE_IO_CALLER};
        MemoryFile memory{fileWith(c.line)};
        uint32_t status = 0;
        ProfileFile *file = openMemory(ctx, memory, &status, PROFILE_OPEN_READ);
        if (file != nullptr) profileFreeFile(ctx.collector(), file);
        ProfileLineBreach loaded = profileContextBreach(ctx.index);
        if (c.rule == PROFILE_RULE_NONE) {
            EXPECT_EQ(status, PROFILE_STATUS_OK);
            EXPECT_EQ(loaded.rule, PROFILE_RULE_NONE);
            continue;
        }
        EXPECT_EQ(status, PROFILE_STATUS_TAMPERED);
        EXPECT_EQ(loaded.rule, c.rule);
        EXPECT_EQ(loaded.limit, breach.limit);
        EXPECT_EQ(std::string(profileContextDetail(ctx.index)), "line 3: " + breachText(breach));

        ASSERT_TRUE(writeFile(path, fileWith(c.line)));
        ToolRun run = runTool(dir, {"verify", path});
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find(path + ":3: " + breachText(breach)), std::string::npos) << run.err;
    }
}

// The limits in words carry the table's numbers.
TEST(FormatRules, TheWordsCarryTheLimits) {
    EXPECT_EQ(breachText(profileBreach(PROFILE_RULE_NAME_TOO_LONG)),
              "section name longer than " + count(PROFILE_NAME_MAX) + " characters");
    EXPECT_EQ(breachText(profileBreach(PROFILE_RULE_VERSION_TOO_LONG)),
              "section version longer than " + count(PROFILE_VERSION_MAX) + " characters");
    EXPECT_EQ(breachText(profileBreach(PROFILE_RULE_KEY_NAME_TOO_LONG)),
              "key name longer than " + count(PROFILE_KEY_NAME_MAX) + " characters");
    EXPECT_EQ(breachText(profileBreach(PROFILE_RULE_VALUE_TOO_LONG)),
              "value longer than " + count(PROFILE_VALUE_MAX) + " characters");
    EXPECT_EQ(count(4500), "4,500");
    EXPECT_EQ(count(76), "76");
    EXPECT_EQ(count(1234567), "1,234,567");
    for (uint32_t r = PROFILE_RULE_NONE + 1; r < PROFILE_RULE_COUNT; ++r)
        EXPECT_FALSE(breachText(profileBreach(static_cast<ProfileLineRule>(r))).empty()) << r;
}

struct RulesFile : testing::Test {
    TestContext ctx{PROFILE_IO_CALLER};
    MemoryFile memory;
    ProfileFile *file = nullptr;

    uint32_t open(const std::string &text, const char *path = "mem/profile.ini") {
        memory = MemoryFile{text};
        uint32_t status = 0;
        file = openMemory(ctx, memory, &status, PROFILE_OPEN_UPDATE, 0, path);
        return status;
    }
    // Saves with checksums and loads what was written: describe() of it.
    std::string savedAndReloaded() {
        EXPECT_EQ(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, memory.user()), 0u);
        MemoryFile again{memory.output};
        uint32_t status = 0;
        ProfileFile *reloaded = openMemory(ctx, again, &status, PROFILE_OPEN_READ);
        if (status != 0) return "status " + std::to_string(status);
        std::string d = describe(reloaded, false);
        profileFreeFile(ctx.collector(), reloaded);
        return d;
    }
    void TearDown() override {
        if (file != nullptr) profileFreeFile(ctx.collector(), file);
    }
    std::string detail() const { return profileContextDetail(ctx.index); }
};

// Each refused character: the key and section operations refuse it, naming
// it; the saver writes what the loader would refuse so that it reads back
// (a path's as "_", a key after a "CSUM" line behind a "CSUM = 0" line).
TEST_F(RulesFile, TheOperationsAndTheSaverFollowTheRefusedCharacters) {
    for (const char *c = PROFILE_REFUSED_CHARACTERS; *c != '\0'; ++c) {
        SCOPED_TRACE(std::string("character ") + *c);
        const std::string with = std::string("a") + *c + "b";
        ASSERT_EQ(open("[Main 1]\nk = v\nCSUM = 0\nL1 = " + with + "\nz = 1\n",
                       ("mem/" + with + ".ini").c_str()),
                  0u);
        EXPECT_EQ(profileSetKey(file, "Main", "1", "k", with.c_str(), 0, nullptr),
                  PROFILE_STATUS_BAD_VALUE);
        EXPECT_EQ(detail(), std::string("value refused: it contains '") + *c + "'");
        EXPECT_EQ(profileSetKey(file, "Main", "1", with.c_str(), "v", 0, nullptr),
                  PROFILE_STATUS_BAD_KEY_NAME);
        ProfileSectionInfo info{};
        EXPECT_EQ(profileCreateSection(file, with.c_str(), "1", &info),
                  PROFILE_STATUS_BAD_SECTION_NAME);
        EXPECT_EQ(profileCreateSection(file, "New", with.c_str(), &info),
                  PROFILE_STATUS_BAD_VERSION);
        EXPECT_EQ(savedAndReloaded(), "Main/1{k=v,L1=" + with + ",z=1}");
        EXPECT_EQ(memory.output.find(*c), memory.output.find("L1 = ") + 6) << memory.output;
    }
}

// Each limit: the operations take a field of the limit and refuse one more
// character, in words that carry the table's number; the saver writes the
// longest fields so that they read back.
TEST_F(RulesFile, TheOperationsAndTheSaverFollowTheLimits) {
    ASSERT_EQ(open("[Main 1]\nk = v\n"), 0u);
    const std::string value(PROFILE_VALUE_MAX, 'v'), key(PROFILE_KEY_NAME_MAX, 'k'),
        name(PROFILE_NAME_MAX, 'n'), version(PROFILE_VERSION_MAX, '9');
    EXPECT_EQ(profileSetKey(file, "Main", "1", "k", (value + "v").c_str(), 0, nullptr),
              PROFILE_STATUS_BAD_VALUE);
    EXPECT_EQ(detail(), "value refused: it is longer than " + count(PROFILE_VALUE_MAX) +
                            " characters, the limit");
    EXPECT_EQ(profileSetKey(file, "Main", "1", (key + "k").c_str(), "v", 0, nullptr),
              PROFILE_STATUS_BAD_KEY_NAME);
    EXPECT_EQ(detail(), "key name refused: it is longer than " + count(PROFILE_KEY_NAME_MAX) +
                            " characters, the limit");
    ProfileSectionInfo info{};
    EXPECT_EQ(profileCreateSection(file, (name + "n").c_str(), "1", &info),
              PROFILE_STATUS_BAD_SECTION_NAME);
    EXPECT_EQ(profileCreateSection(file, "New", (version + "9").c_str(), &info),
              PROFILE_STATUS_BAD_VERSION);
    ASSERT_EQ(profileSetKey(file, "Main", "1", "k", value.c_str(), 0, nullptr), 0u);
    ASSERT_EQ(profileSetKey(file, "Main", "1", key.c_str(), "v", 0, nullptr), 0u);
    ASSERT_EQ(profileCreateSection(file, name.c_str(), version.c_str(), &info), 0u);
    EXPECT_EQ(savedAndReloaded(),
              "Main/1{k=" + value + "," + key + "=v} " + name + "/" + version + "{}");
}

// kvprofile's words for a refused section name or version carry the limits.
TEST(FormatRules, TheToolsSectionWordsCarryTheLimits) {
    ScratchDir dir;
    const std::string path = dir.file("app.ini");
    ASSERT_TRUE(writeFile(path, "[Main 1]\nk = v\n"));
    struct Case {
        std::string name, version, words;
    } cases[] = {
        {std::string(PROFILE_NAME_MAX + 1, 'n'), "1",
         "the section name is longer than " + count(PROFILE_NAME_MAX) + " characters, the limit"},
        {"New", std::string(PROFILE_VERSION_MAX + 1, '9'),
         "the section version is longer than " + count(PROFILE_VERSION_MAX) +
             " characters, the limit"},
    };
    for (const Case &c : cases) {
        ToolRun run = runTool(dir, {"add-section", path, c.name, c.version});
        EXPECT_EQ(run.exit, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "kvprofile: " + path + ": " + c.words);
    }
}

} // namespace
