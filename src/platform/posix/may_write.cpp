// Who may write a file (platform/posix/may_write.h).
#include "platform/posix/may_write.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The access list's stored form (the kernel's posix_acl_xattr): a 4-byte
// version, then 8-byte entries of tag, permissions and id, little-endian.
constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";
constexpr uint32_t ACL_VERSION = 2;
constexpr unsigned ACL_USER_OBJ = 0x01, ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_GROUP = 0x08,
                   ACL_MASK = 0x10, ACL_OTHER = 0x20, ACL_WRITE = 0x02;
constexpr size_t ACL_MAX_BYTES = 4 + 8 * 512;
constexpr int GROUPS_MAX = 1024;

uint32_t little(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The user's groups (primary first), or 0 when the user is unknown.
int groupsOf(uid_t who, gid_t *groups, int capacity) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 16384;
    for (;;) {
        char *buffer = static_cast<char *>(std::malloc(bytes));
        if (buffer == nullptr) return 0;
        passwd entry{}, *found = nullptr;
        int error = getpwuid_r(who, &entry, buffer, bytes, &found);
        if (error == ERANGE && bytes < (1u << 20)) {
            std::free(buffer);
            bytes *= 2;
            continue;
        }
        int n = 0;
        if (error == 0 && found != nullptr) {
            n = capacity;
            if (getgrouplist(entry.pw_name, entry.pw_gid, groups, &n) < 0) {
                // More groups than we keep: the first ones, primary first.
                n = capacity;
            }
        }
        std::free(buffer);
        return n;
    }
}

bool inGroups(gid_t group, const gid_t *groups, int n) {
    for (int i = 0; i < n; ++i)
        if (groups[i] == group) return true;
    return false;
}

// 1 when the access list lets who write, 0 when it does not, -1 when the
// file has none (or one this reader does not know).
int aclSays(uid_t who, int fd, const struct stat &info, const gid_t *groups, int n) {
    unsigned char acl[ACL_MAX_BYTES];
    ssize_t size = fgetxattr(fd, ACL_ATTRIBUTE, acl, sizeof acl);
    if (size < 4 || (size - 4) % 8 != 0 || little(acl, 4) != ACL_VERSION) return -1;
    unsigned mask = ACL_WRITE, other = 0;
    int userEntry = -1; // the user's own entry's permissions
    bool groupMatched = false, groupWrites = false;
    for (ssize_t at = 4; at < size; at += 8) {
        unsigned tag = little(acl + at, 2), perm = little(acl + at + 2, 2);
        uint32_t id = little(acl + at + 4, 4);
        switch (tag) {
        case ACL_USER_OBJ:
            break; // the owner's bits are the mode's, checked by the caller
        case ACL_USER:
            if (id == who) userEntry = static_cast<int>(perm);
            break;
        case ACL_GROUP_OBJ:
            if (inGroups(info.st_gid, groups, n)) {
                groupMatched = true;
                groupWrites = groupWrites || (perm & ACL_WRITE) != 0;
            }
            break;
        case ACL_GROUP:
            if (inGroups(static_cast<gid_t>(id), groups, n)) {
                groupMatched = true;
                groupWrites = groupWrites || (perm & ACL_WRITE) != 0;
            }
            break;
        case ACL_MASK:
            mask = perm;
            break;
        case ACL_OTHER:
            other = perm;
            break;
        default:
            return -1;
        }
    }
    if (userEntry >= 0) return (static_cast<unsigned>(userEntry) & mask & ACL_WRITE) != 0;
    if (groupMatched) return groupWrites && (mask & ACL_WRITE) != 0;
    return (other & ACL_WRITE) != 0;
}

} // namespace

bool platUserMayWrite(uid_t who, int fd, const struct stat &info) {
    if (who == 0) return true;
    if (who == info.st_uid) return (info.st_mode & S_IWUSR) != 0;
    gid_t groups[GROUPS_MAX];
    int n = groupsOf(who, groups, GROUPS_MAX);
    int acl = aclSays(who, fd, info, groups, n);
    if (acl >= 0) return acl == 1;
    if (inGroups(info.st_gid, groups, n)) return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}
