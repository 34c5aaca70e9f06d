// The file operations: open, close with its rewrite on disk, find and
// create sections; their statuses, recorded texts and failure behaviour.
#include "frame/alloc.h"
#include "platform/fault.h"
#include "profile/checksum.h"
#include "profile/loadsave.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/profile_io.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string TEXT_2 = profileErrorText(2, "Error : The given file does not exist");
const std::string TEXT_3 =
    profileErrorText(3, "Error : The user is not authorized to perform specified operation");
const std::string TEXT_6 = profileErrorText(6, "Error : No matching section found");
const std::string TEXT_8 = profileErrorText(8, "Error : File is found to be tampered");
const std::string TEXT_11 = profileErrorText(11, "Error : Check the calling parameters");
const std::string TEXT_19 = profileErrorText(19, "Error : Section already exists");

const char STORED[] = "; kept byte for byte\r\n[S-y-S-t-E-m 1]\nFILENAME = old\nNUMSECTION = 5\n"
                      "\n[Main 1.0]\n  a  =  x\nb = y\nCSUM = 1\n[Other]\nc = 3";

std::string listing(const ScratchDir &dir) { return listFolder(dir.path()); }

// Each test starts from a fresh scratch folder holding only p.ini with the STORED bytes, read and
// written through a context in stream I/O mode.
struct DiskTest : testing::Test {
    TestContext ctx{PROFILE_IO_STREAM};
    ScratchDir dir;
    std::string path = dir.file("p.ini");
    void SetUp() override { ASSERT_TRUE(writeFile(path, STORED)); }
    // Clears any armed platform fault and allocation failure, so a test that stops early on a
    // failed assertion cannot leave one firing in the next test.
    void TearDown() override {
        platFaultReset();
        qdmAllocFailReset();
    }
    // With no status pointer, any nonzero status fails the test. The returned handle is whatever
    // the open produced, which is null on failure.
    ProfileFile *open(uint32_t mode, uint32_t *status = nullptr) {
        ProfileFile *file = nullptr;
        uint32_t s = profileOpenFile(ctx.index, path.c_str(), mode, &file, 0, 0);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0u);
        return file;
    }
    // Reopens the file read-only and describes its sections as "Name/version{key=value,...}", with
    // "*" for a missing version. It returns the text "open failed" instead when the open fails, so
    // a comparison then fails visibly.
    std::string reloaded() {
        ProfileFile *file = open(PROFILE_OPEN_READ);
        if (file == nullptr) return "open failed";
        std::string d = describe(file, false);
        profileCloseFile(&file, 0, 0);
        return d;
    }
};

// Context indexes 100, -1 and one past the test's own are all refused as BAD_LIB. The handle
// preset to 8 shows the out pointer is nulled. No text is recorded in the context for these.
TEST_F(DiskTest, OpenStatusesAndRecordedTexts) {
    ProfileFile *file = reinterpret_cast<ProfileFile *>(8);
    EXPECT_EQ(profileOpenFile(100, path.c_str(), 0, &file, 0, 0), PROFILE_STATUS_BAD_LIB);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(profileOpenFile(-1, path.c_str(), 0, &file, 0, 0), PROFILE_STATUS_BAD_LIB);
    EXPECT_EQ(profileOpenFile(ctx.index + 1, path.c_str(), 0, &file, 0, 0), PROFILE_STATUS_BAD_LIB);
    EXPECT_EQ(ctx.texts(), "");

    // Mode 3, a null path and a null out pointer are bad parameters; the first records text 11.
    EXPECT_EQ(profileOpenFile(ctx.index, path.c_str(), 3, &file, 0, 0), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(ctx.texts(), TEXT_11 + "\n");
    EXPECT_EQ(profileOpenFile(ctx.index, nullptr, 0, &file, 0, 0), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(profileOpenFile(ctx.index, path.c_str(), 0, nullptr, 0, 0),
              PROFILE_STATUS_BAD_PARAMS);

    // A missing file gives not-found in both read and update mode, and neither mode creates it.
    for (uint32_t mode : {PROFILE_OPEN_READ, PROFILE_OPEN_UPDATE}) {
        std::string missing = dir.file("missing.ini");
        EXPECT_EQ(profileOpenFile(ctx.index, missing.c_str(), mode, &file, 0, 0),
                  PROFILE_STATUS_FILE_NOT_FOUND);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(fileExists(missing));
    }
    EXPECT_TRUE(ctx.recorded(TEXT_2));

    // Opened with mode 1, this content is refused as tampered, and its bytes stay as they were.
    ASSERT_TRUE(writeFile(path, "[A]\nk = <x>\n"));
    EXPECT_EQ(profileOpenFile(ctx.index, path.c_str(), 1, &file, 0, 0), PROFILE_STATUS_TAMPERED);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(ctx.recorded(TEXT_8));
    EXPECT_EQ(readFile(path), "[A]\nk = <x>\n");
}

TEST_F(DiskTest, PathLongerThanTheFieldIsRefused) {
    // It would be loaded from one file and rewritten into another, its
    // first 1,039 characters.
    std::string longPath = dir.file(std::string(1040, 'x'));
    // The scratch path plus the long name is cut to exactly 1,040 characters, one past the limit
    // the detail text names.
    longPath = longPath.substr(0, 1040);
    ProfileFile *file = nullptr;
    EXPECT_EQ(profileOpenFile(ctx.index, longPath.c_str(), PROFILE_OPEN_WRITE, &file, 0, 0),
              PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ctx.texts(), TEXT_11 + "\n");
    EXPECT_STREQ(profileContextDetail(ctx.index), "the path is longer than 1,039 bytes");
    // The refusal creates no file in the folder.
    EXPECT_EQ(listing(dir), "p.ini");

    // In I/O mode 1 no file is opened: 1,039 characters are taken whole.
    TestContext mem{PROFILE_IO_CALLER};
    MemoryFile m;
    EXPECT_EQ(profileOpenFile(mem.index, std::string(1040, 'y').c_str(), 0, &file, 0, m.user()),
              PROFILE_STATUS_BAD_PARAMS);
    std::string longest(1039, 'y');
    ASSERT_EQ(profileOpenFile(mem.index, longest.c_str(), 0, &file, 0, m.user()), 0u);
    ASSERT_EQ(profileCloseFile(&file, 0, m.user()), 0u);
    EXPECT_NE(m.output.find("FILENAME = " + longest + "\n"), std::string::npos);
}

// A read-only close writes nothing, even after a section was created and with save flags 7. The
// file keeps its exact bytes and no temporary file appears.
TEST_F(DiskTest, ReadOnlyCloseLeavesTheFileByteForByte) {
    ProfileFile *file = open(PROFILE_OPEN_READ);
    ASSERT_NE(file, nullptr);
    ProfileSectionInfo info;
    ASSERT_EQ(profileCreateSection(file, "New", "1", &info), 0u);
    EXPECT_EQ(profileCloseFile(&file, 7, 0), 0u);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(readFile(path), STORED);
    EXPECT_EQ(listing(dir), "p.ini");
}

// An update close rewrites the reserved header with the real path and NUMSECTION = 3: Main, Other
// and New, replacing the stale "old" and 5. The comment line that began STORED is not kept before
// the header; rfind(..., 0) == 0 checks that the text is a prefix.
TEST_F(DiskTest, UpdateRewritesTheFile) {
    ProfileFile *file = open(PROFILE_OPEN_UPDATE);
    ProfileSectionInfo info;
    ASSERT_EQ(profileCreateSection(file, "New", "1", &info), 0u);
    ASSERT_EQ(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, 0), 0u);
    EXPECT_EQ(file, nullptr);
    std::string saved = readFile(path);
    EXPECT_EQ(saved.rfind("[S-y-S-t-E-m 1]\nFILENAME = " + path + "\nNUMSECTION = 3\n", 0), 0u)
        << saved;
    EXPECT_EQ(reloaded(), "Main/1.0!{a=x,b=y} Other/*{c=3} New/1{}");
    EXPECT_EQ(listing(dir), "p.ini");
}

TEST_F(DiskTest, UndecodableLineRefusesUpdateButNotReading) {
    // The stored file is plain: opened with the decode flag its first line
    // decodes to nothing.  Read-only, that is an empty file; for update it
    // would be rewritten empty, so it is refused and left as it is.
    ProfileFile *file = nullptr;
    ASSERT_EQ(profileOpenFile(ctx.index, path.c_str(), PROFILE_OPEN_READ, &file,
                              PROFILE_OPEN_FLAG_DECODE, 0),
              0u);
    // Read-only, the undecodable content loads as a file with no sections and records no text.
    EXPECT_EQ(file->sectionCount, 0);
    EXPECT_EQ(profileCloseFile(&file, 0, 0), 0u);
    EXPECT_EQ(ctx.texts(), "");

    // The same open for update is refused with text 8, and the file is not touched.
    EXPECT_EQ(profileOpenFile(ctx.index, path.c_str(), PROFILE_OPEN_UPDATE, &file,
                              PROFILE_OPEN_FLAG_DECODE, 0),
              PROFILE_STATUS_TAMPERED);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ctx.texts(), TEXT_8 + "\n");
    EXPECT_EQ(readFile(path), STORED);
}

// Write mode empties the file as soon as it opens. A close then writes only the header and the
// sections created since, here NUMSECTION = 1 and an empty "[New 1]".
TEST_F(DiskTest, WriteModeEmptiesTheFileAtOpen) {
    ProfileFile *file = open(PROFILE_OPEN_WRITE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(describe(file), "");
    ProfileSectionInfo info;
    ASSERT_EQ(profileCreateSection(file, "New", "1", &info), 0u);
    ASSERT_EQ(profileCloseFile(&file, 0, 0), 0u);
    EXPECT_EQ(readFile(path),
              "[S-y-S-t-E-m 1]\nFILENAME = " + path + "\nNUMSECTION = 1\n\n[New 1]\n");
    // A file that does not exist yet is created.
    path = dir.file("fresh.ini");
    file = open(PROFILE_OPEN_WRITE);
    ASSERT_EQ(profileCloseFile(&file, 0, 0), 0u);
    // A fresh file written with no sections still gets the header, with NUMSECTION = 0.
    EXPECT_EQ(readFile(path), "[S-y-S-t-E-m 1]\nFILENAME = " + path + "\nNUMSECTION = 0\n");
}

TEST_F(DiskTest, FailedRewriteLeavesStoredFileAndHandle) {
    struct Case {
        PlatFault fault;
        uint32_t status;
        int skip = 0; // calls through the probe that pass first
    } cases[] = {
        {PLAT_FAULT_FILE_TEMP, PROFILE_STATUS_NOT_AUTHORIZED}, // no new file
        {PLAT_FAULT_FILE_WRITE, PROFILE_STATUS_WRITE_FAILED},  // a line write
        // The first key line, written by its known length (the header lines
        // of the reserved section and of "Main" before it).
        {PLAT_FAULT_FILE_WRITE, PROFILE_STATUS_WRITE_FAILED, 5},
        {PLAT_FAULT_FILE_SYNC, PROFILE_STATUS_WRITE_FAILED},     // flush to disk
        {PLAT_FAULT_FILE_RENAME, PROFILE_STATUS_NOT_AUTHORIZED}, // the replace
    };
    // For each case, the close fails with the case's status but keeps the handle. The stored file
    // and the folder stay unchanged, and a second close with no fault armed completes the rewrite.
    // STORED is then written back for the next case.
    for (const Case &c : cases) {
        ProfileFile *file = open(PROFILE_OPEN_UPDATE);
        ProfileSectionInfo info;
        ASSERT_EQ(profileCreateSection(file, "New", "1", &info), 0u);
        // The fault fires once the given number of calls through the probe have passed.
        platFaultArm(c.fault, c.skip, 1);
        EXPECT_EQ(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, 0), c.status) << c.fault;
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(readFile(path), STORED) << c.fault;
        EXPECT_EQ(listing(dir), "p.ini") << c.fault;
        // The handle has no stream now; closing again retries the rewrite.
        EXPECT_EQ(file->stream, nullptr);
        ASSERT_EQ(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, 0), 0u);
        EXPECT_EQ(reloaded(), "Main/1.0!{a=x,b=y} Other/*{c=3} New/1{}");
        ASSERT_TRUE(writeFile(path, STORED));
    }
    // Across the cases both the not-authorized text and the write-failed text 5 were recorded.
    EXPECT_TRUE(ctx.recorded(TEXT_3));
    EXPECT_TRUE(ctx.recorded(profileErrorText(5, "Error : Encountered while writing")));
}

// Refuses the sixth line it is given.
uint32_t refuseSixth(const char *plain, char *out, uint32_t capacity, uint32_t, uint64_t) {
    // The counter is static, so it counts every line through this function in the process: the
    // sixth line of the first save is the one refused.
    static int calls = 0;
    // The encoder's own status is passed back out of the close unchanged, here 16.
    if (++calls % 6 == 0) return PROFILE_STATUS_BAD_KEY_NAME;
    // Any other line is copied through as it is, cut to the capacity given.
    std::snprintf(out, capacity, "%s", plain);
    return 0;
}

TEST_F(DiskTest, EncodeFailureMidSaveLeavesStoredFileUnchanged) {
    TestContext coded{PROFILE_IO_STREAM, refuseSixth};
    ProfileFile *file = nullptr;
    ASSERT_EQ(profileOpenFile(coded.index, path.c_str(), 1, &file, 0, 0), 0u);
    // The save fails at the sixth line. Neither the stored file nor a temporary file is left
    // changed or behind, and text 16 is recorded.
    EXPECT_EQ(profileCloseFile(&file, PROFILE_SAVE_ENCODE, 0), PROFILE_STATUS_BAD_KEY_NAME);
    EXPECT_EQ(readFile(path), STORED);
    EXPECT_EQ(listing(dir), "p.ini");
    EXPECT_TRUE(
        coded.recorded(profileErrorText(16, "Error : Invalid Key-Name passed by the user")));
    // A close without the encode flag then succeeds and releases the handle.
    ASSERT_EQ(profileCloseFile(&file, 0, 0), 0u);
}

// Ends the process, as a crash would, at the seventh line of a save.
uint32_t crashAtSeventh(const char *plain, char *out, uint32_t capacity, uint32_t, uint64_t) {
    static int calls = 0;
    // _Exit ends the process at once, without running destructors or flushing streams. The rewrite
    // is thereby stopped part-way, as a crash would stop it.
    if (++calls == 7) std::_Exit(42);
    std::snprintf(out, capacity, "%s", plain);
    return 0;
}

// Runs in a child process, with argv[0] being the path the test passes. Return codes 2 to 4 tell
// which setup step failed, so that only the crash gives 42.
KV_CHILD_ROLE(crash_mid_save) {
    if (argc < 1) return 2;
    int32_t index = -1;
    if (profileOpenLib(&index, 0, PROFILE_IO_STREAM, crashAtSeventh, nullptr, nullptr, nullptr))
        return 3;
    ProfileFile *file = nullptr;
    if (profileOpenFile(index, argv[0], PROFILE_OPEN_UPDATE, &file, 0, 0) != 0) return 4;
    ProfileSectionInfo info;
    profileCreateSection(file, "New", "1", &info);
    // The encode flag sends every written line through crashAtSeventh.
    profileCloseFile(&file, PROFILE_SAVE_ENCODE | PROFILE_SAVE_CHECKSUMS, 0);
    return 5; // not reached
}

TEST_F(DiskTest, CrashMidSaveLeavesStoredFileWhole) {
    PlatProcess child = startChild("crash_mid_save", {path});
    ASSERT_NE(child, nullptr);
    // Exit code 42 shows the child ended inside the save and not on a setup failure.
    EXPECT_EQ(platWaitProcess(child), 42);
    EXPECT_EQ(readFile(path), STORED);
    // What remains is the interrupted rewrite's temporary file, named after
    // the stored one.
    std::string names = listing(dir);
    EXPECT_EQ(names.rfind("p.ini p.ini.~", 0), 0u) << names;
    // The temporary name has eight characters after "~": "p.ini p.ini.~" is 13 characters, plus 8
    // is 21.
    EXPECT_EQ(names.size(), std::string("p.ini p.ini.~12345678").size()) << names;
}

TEST_F(DiskTest, FileHeldOpenByAnotherHandleIsStillRewritten) {
    // On Windows this component's own read streams hold a file without
    // delete sharing, so the replace meets a sharing violation and falls
    // back to copying the new content over the file in place.
    ProfileFile *reader = open(PROFILE_OPEN_READ);
    ProfileFile *writer = open(PROFILE_OPEN_UPDATE);
    ASSERT_NE(reader, nullptr);
    ProfileSectionInfo info;
    ASSERT_EQ(profileCreateSection(writer, "New", "1", &info), 0u);
    ASSERT_EQ(profileCloseFile(&writer, PROFILE_SAVE_CHECKSUMS, 0), 0u);
    EXPECT_EQ(profileCloseFile(&reader, 0, 0), 0u);
    EXPECT_EQ(reloaded(), "Main/1.0!{a=x,b=y} Other/*{c=3} New/1{}");
    EXPECT_EQ(listing(dir), "p.ini");
}

#ifdef _WIN32
// Built only on Windows. The skip message gives why the test no longer runs.
TEST_F(DiskTest, HeldFileThatCannotBeWrittenInPlaceStaysUnchanged) {
    GTEST_SKIP() << "a read-only open copies the file and holds it no longer, so it no "
                    "longer makes the replace fail";
    ProfileFile *reader = open(PROFILE_OPEN_READ);
    ProfileFile *writer = open(PROFILE_OPEN_UPDATE);
    // The armed fault makes the in-place copy fail. The expected result is a not-authorized
    // status, an unchanged file and no leftover file, with a later close succeeding.
    platFaultArm(PLAT_FAULT_FILE_INPLACE, 0, 1);
    EXPECT_EQ(profileCloseFile(&writer, 0, 0), PROFILE_STATUS_NOT_AUTHORIZED);
    EXPECT_EQ(readFile(path), STORED);
    EXPECT_EQ(listing(dir), "p.ini");
    EXPECT_EQ(profileCloseFile(&reader, 0, 0), 0u);
    EXPECT_EQ(profileCloseFile(&writer, 0, 0), 0u);
}
#endif

// Allocation n fails for n = 1, 2, ... until an open finishes without the failure firing. Each
// failed step must give NO_RESOURCES or BAD_PARAMS, return a null handle and leave the file
// unchanged.
TEST_F(DiskTest, AllocationFailureAtEveryStepOfOpen) {
    int n = 1;
    for (;; ++n) {
        qdmAllocFailAt(n);
        ProfileFile *file = nullptr;
        uint32_t status = profileOpenFile(ctx.index, path.c_str(), 1, &file, 0, 0);
        bool fired = qdmAllocFailFired();
        // Cleared before the checks, so the final round's close and any following step allocate
        // normally.
        qdmAllocFailReset();
        if (!fired) {
            ASSERT_EQ(status, 0u);
            ASSERT_EQ(profileCloseFile(&file, 0, 0), 0u);
            break;
        }
        EXPECT_TRUE(status == PROFILE_STATUS_NO_RESOURCES || status == PROFILE_STATUS_BAD_PARAMS)
            << n << ": " << status;
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(readFile(path), STORED);
    }
    // The file record, its section list and the arena block that holds
    // every section and key (a small file's fit in one) were steps.
    EXPECT_GT(n, 3);
}

// Repeats the allocation-failure loop for section creation, then checks a close that fails while
// its text cannot be stored.
TEST_F(DiskTest, AllocationFailureInCreateAndClose) {
    ProfileFile *file = open(PROFILE_OPEN_UPDATE);
    ProfileSectionInfo info;
    // The lookup inside a creation records 6 the first time; record it now so
    // that the steps below are the creation's own allocations.
    EXPECT_EQ(profileFindSection(file, "New", "1", &info), PROFILE_STATUS_NO_SECTION);
    for (int n = 1;; ++n) {
        qdmAllocFailAt(n);
        uint32_t status = profileCreateSection(file, "New", "1", &info);
        bool fired = qdmAllocFailFired();
        qdmAllocFailReset();
        if (!fired) {
            ASSERT_EQ(status, 0u);
            break;
        }
        EXPECT_TRUE(status == PROFILE_STATUS_NO_RESOURCES || status == PROFILE_STATUS_BAD_PARAMS)
            << n << ": " << status;
        // A failed creation leaves the count at 2, Main and Other; the reserved section is not
        // counted.
        EXPECT_EQ(file->sectionCount, 2);
    }
    // A failing close whose recorded text cannot be stored; then a close
    // that allocates nothing at all.
    platFaultArm(PLAT_FAULT_FILE_TEMP, 0, 1);
    // Armed from the first allocation. The fired flag after the close shows that the failing close
    // tried to allocate, and the stored file is still unchanged.
    qdmAllocFailAt(1, true);
    EXPECT_EQ(profileCloseFile(&file, 0, 0), PROFILE_STATUS_NOT_AUTHORIZED);
    EXPECT_TRUE(qdmAllocFailFired());
    EXPECT_EQ(readFile(path), STORED);
    qdmAllocFailAt(1, true);
    // The retried close succeeds with the failure still armed, and the flag stays clear, so this
    // close allocates nothing.
    ASSERT_EQ(profileCloseFile(&file, 0, 0), 0u);
    EXPECT_FALSE(qdmAllocFailFired());
    qdmAllocFailReset();
    // Saved without the checksum flag, Main reads back without the "!" seen after the checksum
    // saves above.
    EXPECT_EQ(reloaded(), "Main/1.0{a=x,b=y} Other/*{c=3} New/1{}");
}

// Works in caller I/O mode on a memory file with the reserved section and "Main 1.0", which holds
// two keys and CSUM = 3. TearDown closes the handle only when a test has left it open.
struct SectionTest : testing::Test {
    TestContext ctx{PROFILE_IO_CALLER};
    MemoryFile m{"[S-y-S-t-E-m 1]\nFILENAME = x\n[Main 1.0]\na = 1\nb = 2\nCSUM = 3\n"};
    ProfileFile *file = nullptr;
    void SetUp() override {
        uint32_t status = 0;
        file = openMemory(ctx, m, &status);
        ASSERT_EQ(status, 0u);
    }
    void TearDown() override {
        if (file != nullptr) {
            EXPECT_EQ(profileCloseFile(&file, 0, m.user()), 0u);
        }
    }
};

TEST_F(SectionTest, CreateAcceptsOnlyNamesAndVersionsThatReadBack) {
    // Names are accepted up to 76 characters and versions up to 20. The cases built from n76 and
    // v20, each one character longer, give 18 and 20.
    std::string n76(76, 'n'), v20(20, '2');
    struct Case {
        std::string name, version;
        uint32_t status;
    } cases[] = {
        {"New", "1", 0},      {n76, v20, 0},      {"d\xC3\xA9j\xC3\xA0", "", 0},
        {"a", "1[2=3*", 0},   {"-*.", "*", 0},    {n76 + "n", "1", 18},
        {"", "1", 18},        {"a b", "1", 18},   {"a=b", "1", 18},
        {"a\tb", "1", 18},    {"a\nb", "1", 18},  {"a\rb", "1", 18},
        {"a[b", "1", 18},     {"a]b", "1", 18},   {"a<b", "1", 18},
        {"a>b", "1", 18},     {"a#b", "1", 18},   {"a@b", "1", 18},
        {"a?b", "1", 18},     {"a\x01", "1", 18}, {"a\x7f", "1", 18},
        {"x", v20 + "2", 20}, {"x", "1 0", 20},   {"x", "1\t", 20},
        {"x", "1]", 20},      {"x", "<1", 20},    {"x", "1>", 20},
        {"x", "#", 20},       {"x", "@", 20},     {"x", "?", 20},
        {"x", "\x1f", 20},
    };
    ProfileSectionInfo info;
    for (const Case &c : cases) {
        EXPECT_EQ(profileCreateSection(file, c.name.c_str(), c.version.c_str(), &info), c.status)
            << c.name << "/" << c.version;
    }
    EXPECT_TRUE(
        ctx.recorded(profileErrorText(18, "Error : Invalid Section-Name passed by the user")));
    EXPECT_TRUE(
        ctx.recorded(profileErrorText(20, "Error : Invalid Section-Version passed by the user")));

    // Every accepted section reads back as itself (an empty version as "*").
    MemoryFile out;
    // Saves to a fresh MemoryFile with checksums, reopens that output read-only, and looks up each
    // accepted case. An empty version is looked up as "*".
    ASSERT_EQ(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, out.user()), 0u);
    MemoryFile back{out.output};
    uint32_t status = 0;
    file = openMemory(ctx, back, &status, PROFILE_OPEN_READ);
    ASSERT_EQ(status, 0u) << out.output;
    for (const Case &c : cases) {
        if (c.status != 0) continue;
        std::string version = c.version.empty() ? "*" : c.version;
        EXPECT_EQ(profileFindSection(file, c.name.c_str(), version.c_str(), &info), 0u) << c.name;
    }
}

TEST_F(SectionTest, DuplicatesGiveNineteenAndTheExistingSection) {
    ProfileSectionInfo info;
    // A duplicate returns 19 and fills info from the section already there: 2 keys, stored
    // checksum 3, damaged 1.
    EXPECT_EQ(profileCreateSection(file, "Main", "1.0", &info), PROFILE_STATUS_SECTION_EXISTS);
    EXPECT_STREQ(info.name, "Main");
    EXPECT_STREQ(info.version, "1.0");
    EXPECT_EQ(info.keyCount, 2u);
    EXPECT_EQ(info.damaged, 1u);
    EXPECT_EQ(info.storedChecksum, 3u);
    EXPECT_TRUE(ctx.recorded(TEXT_19));
    // The same name with another version is a separate, new section whose counts and checksums are
    // all zero. A second try at it gives 19, and the count stays 2.
    EXPECT_EQ(profileCreateSection(file, "Main", "2.0", &info), 0u);
    EXPECT_EQ(info.keyCount, 0u);
    EXPECT_EQ(info.checksum + info.damaged + info.storedChecksum, 0u);
    EXPECT_EQ(profileCreateSection(file, "Main", "2.0", &info), PROFILE_STATUS_SECTION_EXISTS);
    EXPECT_EQ(file->sectionCount, 2);
}

// KTRDIST is created with an empty version whatever is passed. It is then found, and refused as a
// duplicate, under any version, and it is written as "[KTRDIST ]".
TEST_F(SectionTest, KtrdistIsMatchedByNameAlone) {
    ProfileSectionInfo info;
    ASSERT_EQ(profileCreateSection(file, "KTRDIST", "7", &info), 0u);
    EXPECT_STREQ(info.version, "");
    EXPECT_EQ(profileFindSection(file, "KTRDIST", "whatever", &info), 0u);
    EXPECT_EQ(profileCreateSection(file, "KTRDIST", "8", &info), PROFILE_STATUS_SECTION_EXISTS);
    MemoryFile out;
    ASSERT_EQ(profileCloseFile(&file, 0, out.user()), 0u);
    EXPECT_NE(out.output.find("\n[KTRDIST ]\n"), std::string::npos);
}

TEST_F(SectionTest, FindStatuses) {
    ProfileSectionInfo info;
    // The reserved section can be found and shows no keys. Names are matched case-sensitively, so
    // "main" records text 6.
    EXPECT_EQ(profileFindSection(file, "S-y-S-t-E-m", "1", &info), 0u);
    EXPECT_EQ(info.keyCount, 0u);
    EXPECT_EQ(profileFindSection(file, "Main", "1.0", &info), 0u);
    EXPECT_EQ(profileFindSection(file, "main", "1.0", &info), PROFILE_STATUS_NO_SECTION);
    EXPECT_TRUE(ctx.recorded(TEXT_6));
    // Lengths one past the limits, 77 and 21, give their own statuses here rather than the
    // bad-parameter status.
    EXPECT_EQ(profileFindSection(file, std::string(77, 'n').c_str(), "1", &info),
              PROFILE_STATUS_BAD_SECTION_NAME);
    EXPECT_EQ(profileFindSection(file, "Main", std::string(21, '1').c_str(), &info),
              PROFILE_STATUS_BAD_VERSION);
    EXPECT_EQ(profileFindSection(file, nullptr, "1", &info), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(profileFindSection(file, "Main", "1.0", nullptr), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(profileFindSection(nullptr, "Main", "1.0", &info), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(profileCreateSection(nullptr, "Main", "1.0", &info), PROFILE_STATUS_BAD_PARAMS);
    EXPECT_EQ(profileCloseFile(nullptr, 0, 0), PROFILE_STATUS_BAD_PARAMS);
    ProfileFile *none = nullptr;
    EXPECT_EQ(profileCloseFile(&none, 0, 0), PROFILE_STATUS_BAD_PARAMS);
    // A file whose context was closed.
    int32_t saved = file->contextIndex;
    // 99 is an index with no open context. Find, create and close each refuse the handle as
    // BAD_LIB, and the handle is left in place.
    file->contextIndex = 99;
    EXPECT_EQ(profileFindSection(file, "Main", "1.0", &info), PROFILE_STATUS_BAD_LIB);
    EXPECT_EQ(profileCreateSection(file, "Q", "1", &info), PROFILE_STATUS_BAD_LIB);
    EXPECT_EQ(profileCloseFile(&file, 0, 0), PROFILE_STATUS_BAD_LIB);
    // Restored so that TearDown can close the handle normally.
    file->contextIndex = saved;
}

// In caller I/O mode even a read-only close writes the content through the output functions. The
// versionless section comes out as "[A *]", and NUMSECTION counts 1.
TEST_F(SectionTest, CallerLineFunctionsSaveEveryClose) {
    ProfileFile *reader = nullptr;
    MemoryFile in{"[A]\nk = v\n"};
    ASSERT_EQ(profileOpenFile(ctx.index, "r.ini", PROFILE_OPEN_READ, &reader, 0, in.user()), 0u);
    MemoryFile out;
    ASSERT_EQ(profileCloseFile(&reader, 0, out.user()), 0u);
    EXPECT_EQ(out.output, "[S-y-S-t-E-m 1]\nFILENAME = r.ini\nNUMSECTION = 1\n\n[A *]\nk = v\n");
}

} // namespace
