// Recovery data of the in-place write is taken only from someone who may
// write the file, and only for the write that is actually unfinished: a
// copy that another user forged, planted or put back is never read by a
// reader, never written into the file by an updater, and a leftover that
// another user made is not removed by the sweep.  Run as root, with real
// unprivileged users (support/users.h), on Linux.
#include "platform/fault.h"
#include "platform/redo_format.h"
#include "profile/loadsave.h"
#include "profile/operations.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/profile_io.h"
#include "support/users.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string STORED = "[S-y-S-t-E-m 1]\nFILENAME = p\nNUMSECTION = 1\n\n[Main 1]\na = real\n";
const std::string FORGED =
    "[S-y-S-t-E-m 1]\nFILENAME = p\nNUMSECTION = 1\n\n[Main 1]\na = forged\n";

// The sections of a stored file as this process reads it (an update open
// when update is set, which writes it back unchanged).
std::string open(const std::string &path, bool update) {
    TestContext ctx{PROFILE_IO_STREAM};
    ProfileFile *file = nullptr;
    if (profileOpenFile(ctx.index, path.c_str(), update ? PROFILE_OPEN_UPDATE : PROFILE_OPEN_READ,
                        &file, 0, 0) != 0)
        return "(does not open: " + ctx.texts() + ")";
    std::string d = describe(file, false);
    if (profileCloseFile(&file, update ? PROFILE_SAVE_CHECKSUMS : 0, 0) != 0) return "(not saved)";
    return d;
}

uint32_t addSection(const std::string &path, const std::string &name) {
    TestContext ctx{PROFILE_IO_STREAM};
    ProfileFile *file = nullptr;
    uint32_t status = profileOpenFile(ctx.index, path.c_str(), PROFILE_OPEN_UPDATE, &file, 0, 0);
    ProfileSectionInfo info;
    if (status == 0) status = profileCreateSection(file, name.c_str(), "1", &info);
    if (status == 0) status = profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, 0);
    if (file != nullptr) profileDiscardFile(&file);
    return status;
}

void own(const std::string &path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A POSIX access list in the kernel's stored form: the folder's owner and
// group, the outsider by name, all with every right.
bool letOutsiderIn(const std::string &folder) {
    auto entry = [](std::string &out, uint16_t tag, uint16_t perm, uint32_t id) {
        for (int i = 0; i < 2; ++i) out += static_cast<char>(tag >> (8 * i));
        for (int i = 0; i < 2; ++i) out += static_cast<char>(perm >> (8 * i));
        for (int i = 0; i < 4; ++i) out += static_cast<char>(id >> (8 * i));
    };
    std::string acl("\x02\0\0\0", 4);
    entry(acl, 0x01, 7, 0xffffffff);    // owner
    entry(acl, 0x02, 7, TEST_OUTSIDER); // the outsider
    entry(acl, 0x04, 7, 0xffffffff);    // owning group
    entry(acl, 0x10, 7, 0xffffffff);    // mask
    entry(acl, 0x20, 0, 0xffffffff);    // others
    return setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// A well-formed redo copy of path's file with the given content, in the
// format a writer of a file system without intent records makes it.
std::string redoCopyOf(const std::string &path, const std::string &content) {
    struct stat info {};
    stat(path.c_str(), &info);
    char header[PLAT_REDO_HEADER_BYTES];
    platRedoFormatHeader(
        header, info.st_dev, info.st_ino, content.size(),
        platRedoChecksum(PLAT_REDO_CHECKSUM_START, content.data(), content.size()));
    return std::string(header, sizeof header) + content;
}

std::string redoNameOf(const std::string &path) {
    struct stat info {};
    stat(path.c_str(), &info);
    char name[1024];
    platRedoFormatName(path.c_str(), info.st_dev, info.st_ino, name, sizeof name);
    return name;
}

struct Planted {
    const char *name;
    bool records; // the file system keeps intent records
    // Plants the forged data beside the team file at path (the file has a
    // second name, so its updates go in place).
    std::function<void(const std::string &path)> plant;
};

// A team folder (set-group-id and sticky, 3770) that the outsider, in no
// team, was let into by an access list: what the outsider makes there
// gets the team's group.
TEST(RecoveryTrust, ForgedCopiesAreNeverReadOrWrittenBack) {
    if (geteuid() != 0 || !haveTestUsers()) GTEST_SKIP() << "needs the superuser and test users";
    const std::vector<Planted> cases = {
        {"a redo copy made by the outsider, with the team's group", true,
         [](const std::string &path) {
             std::string redo = redoNameOf(path);
             writeFile(redo, redoCopyOf(path, FORGED));
             own(redo, TEST_OUTSIDER, TEST_TEAM, 0660);
         }},
        {"the same where the file system keeps no records", false,
         [](const std::string &path) {
             std::string redo = redoNameOf(path);
             writeFile(redo, redoCopyOf(path, FORGED));
             own(redo, TEST_OUTSIDER, TEST_TEAM, 0660);
         }},
        {"a huge sparse copy of a team member's, its header a small length", false,
         [](const std::string &path) {
             std::string redo = redoNameOf(path);
             writeFile(redo, redoCopyOf(path, FORGED));
             ASSERT_EQ(truncate(redo.c_str(), off_t{8} << 30), 0);
             own(redo, TEST_WRITER, TEST_TEAM, 0660);
         }},
        {"a team member's copy with a second link", false,
         [](const std::string &path) {
             std::string redo = redoNameOf(path);
             writeFile(redo, redoCopyOf(path, FORGED));
             own(redo, TEST_WRITER, TEST_TEAM, 0660);
             fs::create_hard_link(redo, path + ".elsewhere");
         }},
        {"a leftover under a temporary name, made by the outsider", true,
         [](const std::string &path) {
             std::string left = path + ".~0badf00d";
             writeFile(left, redoCopyOf(path, FORGED));
             own(left, TEST_OUTSIDER, TEST_TEAM, 0660);
         }},
    };
    for (const Planted &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        const std::string folder = dir.file("team");
        fs::create_directory(folder);
        own(folder, 0, TEST_TEAM, 03770);
        ASSERT_TRUE(letOutsiderIn(folder));
        const std::string path = folder + "/p.ini";
        writeFile(path, STORED);
        own(path, TEST_OWNER, TEST_TEAM, 0660);
        fs::create_hard_link(path, folder + "/second.ini");
        const std::string real = open(path, false);
        c.plant(path);
        const std::string names = listFolder(folder);
        if (!c.records) platFaultArm(PLAT_FAULT_FILE_RECORD, 0, 1 << 30);
        EXPECT_EQ(open(path, false), real);
        EXPECT_EQ(open(path, true), real);
        EXPECT_EQ(open(folder + "/second.ini", true), real);
        platFaultReset();
        EXPECT_EQ(readFile(path).find("forged"), std::string::npos);
        // What the outsider made stays where it was: not the sweep's to remove.
        EXPECT_EQ(listFolder(folder), names);
    }
}

KV_CHILD_ROLE(crash_update_at) {
    // argv: the file, the step of the rewrite to crash at, a section name.
    if (argc < 3) return 100;
    TestContext ctx{PROFILE_IO_STREAM};
    ProfileFile *file = nullptr;
    if (profileOpenFile(ctx.index, argv[0], PROFILE_OPEN_UPDATE, &file, 0, 0) != 0) return 101;
    ProfileSectionInfo info;
    if (profileCreateSection(file, argv[2], "1", &info) != 0) return 102;
    platFaultArm(PLAT_FAULT_CRASH, std::atoi(argv[1]), 1);
    return static_cast<int>(profileCloseFile(&file, PROFILE_SAVE_CHECKSUMS, 0));
}

// Where the copy of an unfinished in-place write of path lies, as its
// record names it; empty when none is unfinished.
std::string recordedCopy(const std::string &path) {
    char record[2048];
    ssize_t n = getxattr(path.c_str(), "user.kvinit64.intent", record, sizeof record);
    if (n < 0) return "";
    std::string text(record, static_cast<size_t>(n));
    size_t at = text.find(" /");
    return at == std::string::npos ? "" : text.substr(at + 1);
}

// The owner of a folder that holds a second link to root's file hides each
// copy of an in-place write and later puts an old one back: the file never
// goes back to that older version, through either name.
TEST(RecoveryTrust, ACopyOfAnEarlierWritePutBackIsNeverTaken) {
    if (geteuid() != 0 || !haveTestUsers()) GTEST_SKIP() << "needs the superuser and test users";
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string theirs = dir.file("theirs");
    fs::create_directory(theirs);
    own(theirs, TEST_OUTSIDER, TEST_OUTSIDERS, 0755);
    const std::string path = theirs + "/p.ini";
    writeFile(path, STORED);
    fs::create_hard_link(path, dir.file("root.ini"));

    // A write killed with its record and a whole copy in place.
    std::string copy, saved;
    for (int step = 0; step < 40 && copy.empty(); ++step) {
        PlatProcess child = startChild(
            "crash_update_at", {path, std::to_string(step), "Killed" + std::to_string(step)});
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(platWaitProcess(child), PLAT_CRASH_EXIT) << "no step left a whole copy";
        copy = recordedCopy(path);
        if (!copy.empty()) saved = readFile(copy);
        if (saved.find("Killed") == std::string::npos) {
            copy.clear();
            open(path, true); // finishes it, or finds nothing to finish
        }
    }
    ASSERT_FALSE(copy.empty());
    // The next update finishes it; two more follow.
    ASSERT_EQ(addSection(dir.file("root.ini"), "Later1"), 0u);
    ASSERT_EQ(addSection(path, "Later2"), 0u);
    const std::string latest = open(path, false);
    ASSERT_NE(latest.find("Later2"), std::string::npos);
    // The old copy put back where it was, and under the file's redo name.
    writeFile(copy, saved);
    writeFile(redoNameOf(path), redoCopyOf(path, saved));
    EXPECT_EQ(open(path, false), latest);
    EXPECT_EQ(open(dir.file("root.ini"), false), latest);
    EXPECT_EQ(open(dir.file("root.ini"), true), latest);
    EXPECT_EQ(open(path, true), latest);
}

} // namespace
#endif
