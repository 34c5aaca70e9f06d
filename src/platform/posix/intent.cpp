// The intent record of an in-place write on POSIX systems
// (platform/posix/intent.h).
#include "platform/posix/intent.h"

#include "platform/fault.h"
#include "platform/posix/may_write.h"
#include "platform/posix/redo.h"
#include "platform/random.h"
#include "platform/temp_name.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr char ATTRIBUTE[] = "user.kvinit64.intent";
constexpr size_t HASH_CHUNK = 65536;
// Spare folders, in the order tried: both are the system's, sticky and
// writable by everyone; /var/tmp keeps its files across a restart.
constexpr const char *SPARE_FOLDERS[] = {"/var/tmp", "/tmp"};
constexpr char SPARE_BASE[] = "kvinit64-redo";

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Adds size bytes of fd, from its start, to h.  False when they cannot be
// read whole.
bool hashContent(int fd, off_t size, PlatHash *h) {
    char *chunk = static_cast<char *>(std::malloc(HASH_CHUNK));
    if (chunk == nullptr) return false;
    bool ok = true;
    for (off_t done = 0; ok && done < size;) {
        size_t want = static_cast<size_t>(size - done) < HASH_CHUNK
                          ? static_cast<size_t>(size - done)
                          : HASH_CHUNK;
        ssize_t got = pread(fd, chunk, want, done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        platHashAdd(h, chunk, static_cast<size_t>(got));
        done += got;
    }
    std::free(chunk);
    return ok;
}

bool contentMatches(const PlatIntent &intent, int fd) {
    PlatHash h;
    platIntentHashStart(intent, &h);
    return hashContent(fd, static_cast<off_t>(intent.length), &h) && platIntentMatches(intent, &h);
}

// A spare folder that nobody but root and its users' own files can be
// swapped in: owned by root and sticky (or writable by root alone).
int openSpareFolder(const char *path) {
    int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return -1;
    struct stat info {};
    if (fstat(folder, &info) != 0 || info.st_uid != 0 ||
        ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        close(folder);
        return -1;
    }
    return folder;
}

// A copy that a record names but that is not whole (its write ended
// before it was), removed when its owner may write the file.
void removeUnfinishedCopy(const PlatIntent &intent, int fd) {
    struct stat copy {
    }, file{};
    if (lstat(intent.location, &copy) == 0 && S_ISREG(copy.st_mode) && fstat(fd, &file) == 0 &&
        platUserMayWrite(copy.st_uid, fd, file))
        (void)unlink(intent.location);
}

struct SpareCreate {
    int folder;
    const char *path;
    int file; // the file being written, which gets the record
    PlatIntent *intent;
    int created;
    int error;
};

// One try of a spare name: the record naming it set first, then the name
// created exclusively.
PlatCreateTry createRecorded(const char *name, void *context) {
    auto *c = static_cast<SpareCreate *>(context);
    if (std::snprintf(c->intent->location, sizeof c->intent->location, "%s/%s", c->path, name) >=
        static_cast<int>(sizeof c->intent->location)) {
        c->error = ENAMETOOLONG;
        return PLAT_CREATE_FAILED;
    }
    if (platSetIntent(c->file, *c->intent) != 0) {
        c->error = errno;
        return PLAT_CREATE_FAILED;
    }
    platCrashPoint();
    c->created = openat(c->folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (c->created >= 0) return PLAT_CREATE_DONE;
    c->error = errno;
    return errno == EEXIST ? PLAT_CREATE_EXISTS : PLAT_CREATE_FAILED;
}

} // namespace

bool platIsIntentAttribute(const char *name) { return std::strcmp(name, ATTRIBUTE) == 0; }

PlatIntentFound platReadIntent(int fd, PlatIntent *intent) {
    if (platFaultHit(PLAT_FAULT_FILE_RECORD)) return PLAT_INTENT_UNSUPPORTED;
    char record[PLAT_INTENT_RECORD_MAX];
    ssize_t n = fgetxattr(fd, ATTRIBUTE, record, sizeof record);
    if (n < 0) {
        if (unsupported(errno)) return PLAT_INTENT_UNSUPPORTED;
        return errno == ERANGE ? PLAT_INTENT_INVALID : PLAT_INTENT_NONE;
    }
    return platIntentParse(record, static_cast<size_t>(n), intent) ? PLAT_INTENT_FOUND
                                                                   : PLAT_INTENT_INVALID;
}

bool platPrepareIntent(int source, off_t size, PlatIntent *intent) {
    if (size < 0 || !platRandomBytes(intent->nonce, sizeof intent->nonce)) return false;
    intent->length = static_cast<uint64_t>(size);
    PlatHash h;
    platIntentHashStart(*intent, &h);
    if (!hashContent(source, size, &h)) return false;
    platHashEnd(&h, intent->hash);
    return true;
}

int platSetIntent(int fd, const PlatIntent &intent) {
    char record[PLAT_INTENT_RECORD_MAX];
    size_t n = platIntentFormat(intent, record);
    if (n == 0) {
        errno = EINVAL;
        return -1;
    }
    if (platFaultHit(PLAT_FAULT_FILE_RECORD)) {
        errno = ENOTSUP;
        return -1;
    }
    platCrashPoint();
    if (fsetxattr(fd, ATTRIBUTE, record, n, 0) != 0) return -1;
    platCrashPoint();
    if (platFaultHit(PLAT_FAULT_FILE_SYNC) || fsync(fd) != 0) {
        int error = errno == 0 ? EIO : errno;
        (void)fremovexattr(fd, ATTRIBUTE);
        errno = error;
        return -1;
    }
    return 0;
}

int platClearIntent(int fd) {
    platCrashPoint();
    if (fremovexattr(fd, ATTRIBUTE) != 0 && errno != ENODATA) return -1;
    platCrashPoint();
    return fsync(fd);
}

int platOpenIntended(const PlatIntent &intent, struct stat *info) {
    int fd = open(intent.location, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES) errno = ENOENT;
        return -1;
    }
    // A regular file of the recorded length first: nothing else is read, and
    // nothing longer than what the writer recorded.
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) ||
        static_cast<uint64_t>(info->st_size) != intent.length || !contentMatches(intent, fd)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void platRemoveIntended(const PlatIntent &intent, const struct stat &info) {
    struct stat there {};
    platCrashPoint();
    if (lstat(intent.location, &there) == 0 && there.st_dev == info.st_dev &&
        there.st_ino == info.st_ino)
        (void)unlink(intent.location);
}

bool platLocationOf(int folder, const char *name, char (&location)[PLAT_INTENT_LOCATION_MAX + 1]) {
    char link[64];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder); // always fits
    ssize_t n = readlink(link, location, sizeof location);
    if (n <= 0 || location[0] != '/') return false;
    size_t len = static_cast<size_t>(n), add = std::strlen(name);
    // A folder removed meanwhile reads as "... (deleted)": no place to name.
    if (len + 1 + add > PLAT_INTENT_LOCATION_MAX) return false;
    if (len > 1) location[len++] = '/';
    std::memcpy(location + len, name, add + 1);
    struct stat viaPath {
    }, viaFolder{};
    // The path must lead where the folder is (it was not renamed away).
    return fstatat(folder, name, &viaFolder, AT_SYMLINK_NOFOLLOW) == 0 &&
           lstat(location, &viaPath) == 0 && viaPath.st_dev == viaFolder.st_dev &&
           viaPath.st_ino == viaFolder.st_ino;
}

int platCreateSpare(int fd, const struct stat &info, PlatIntent *intent) {
    int error = ENOENT;
    for (const char *path : SPARE_FOLDERS) {
        int folder = openSpareFolder(path);
        if (folder < 0) continue;
        SpareCreate create{folder, path, fd, intent, -1, 0};
        char name[NAME_MAX + 1];
        int made = platCreateUnderFreshName(SPARE_BASE, name, sizeof name, createRecorded, &create);
        close(folder);
        if (made == 0) {
            platShareLikeTheFile(create.created, info.st_gid, info.st_mode);
            return create.created;
        }
        error = create.error != 0 ? create.error : EEXIST;
        (void)platClearIntent(fd);
        if (error == ENOTSUP || error == EOPNOTSUPP) break;
    }
    errno = error;
    return -1;
}

int platFillSpare(int spare, int source, off_t size, const char *location) {
    int result = platCopyToNew(source, size, spare);
    close(spare);
    // Its name made durable too, before the file is touched.
    char folder[PLAT_INTENT_LOCATION_MAX + 1];
    std::memcpy(folder, location, sizeof folder);
    if (char *slash = std::strrchr(folder, '/')) {
        *slash = '\0';
        int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            platSyncFolder(dir);
            close(dir);
        }
    }
    return result;
}

void platRemoveSpare(const char *location) {
    platCrashPoint();
    (void)unlink(location);
}

int platFinishIntent(int fd) {
    PlatIntent intent{};
    switch (platReadIntent(fd, &intent)) {
    case PLAT_INTENT_NONE:
        return 0;
    case PLAT_INTENT_UNSUPPORTED:
        return 1;
    case PLAT_INTENT_INVALID:
        return platClearIntent(fd);
    case PLAT_INTENT_FOUND:
        break;
    }
    struct stat info {};
    int copy = platOpenIntended(intent, &info);
    if (copy < 0) {
        // A copy there that this user may not read: leave the write to one
        // who may, rather than give up the only whole version.
        if (errno == EACCES) return -1;
        // Else nothing can finish it: when the file holds the recorded
        // content the write was done, else the load shows what it holds.
        removeUnfinishedCopy(intent, fd);
        return platClearIntent(fd);
    }
    int copied = platCopyInPlace(copy, 0, static_cast<off_t>(intent.length), fd);
    int error = errno;
    close(copy);
    if (copied != 0) {
        errno = error;
        return -1;
    }
    // The copy goes before the record, as at the end of a write: a record
    // whose copy is gone finishes nothing, and the file is whole by now.
    platRemoveIntended(intent, info);
    return platClearIntent(fd);
}

FILE *platIntendedStream(int fd, bool *unsupportedHere) {
    *unsupportedHere = false;
    PlatIntent intent{};
    PlatIntentFound found = platReadIntent(fd, &intent);
    *unsupportedHere = found == PLAT_INTENT_UNSUPPORTED;
    if (found != PLAT_INTENT_FOUND) return nullptr;
    struct stat info {};
    int copy = platOpenIntended(intent, &info);
    if (copy < 0) return nullptr;
    FILE *stream = fdopen(copy, "rb");
    if (stream == nullptr) close(copy);
    return stream;
}
