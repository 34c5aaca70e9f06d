// The rewrite's primitives on POSIX systems (platform/rewrite_parts.h): a
// 0600 temporary file beside the stored one through the folder opened at
// open (openat, renameat: no path is resolved again), fsync, the stored
// file's owner, group, extended attributes and mode, renameat, and an fsync
// of the folder so that the rename survives a power cut; the in-place write
// through the descriptor opened at open, behind an intent record on the
// file (or, where the file system keeps none, a redo copy beside it); the
// leftovers beside the file, and the finishing of an interrupted in-place
// write.
#include "platform/fault.h"
#include "platform/posix/intent.h"
#include "platform/posix/may_write.h"
#include "platform/posix/redo.h"
#include "platform/posix/update_state.h"
#include "platform/rewrite_parts.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t XATTR_LIST_MAX_BYTES = 65536;
constexpr size_t XATTR_VALUE_MAX_BYTES = 65536;

// Copies every extended attribute of from to to (POSIX ACLs are kept in
// them).  True when all were copied, or the file system keeps none.
bool copyAttributes(int from, int to) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;
    if (static_cast<size_t>(size) > XATTR_LIST_MAX_BYTES) return false;
    char *names = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    char *value = static_cast<char *>(std::malloc(XATTR_VALUE_MAX_BYTES));
    bool ok = names != nullptr && value != nullptr;
    if (ok) size = flistxattr(from, names, static_cast<size_t>(size));
    ok = ok && size >= 0;
    for (ssize_t at = 0; ok && at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char *name = names + at;
        if (platIsIntentAttribute(name)) continue; // belongs to a write of the old file
        ssize_t n = fgetxattr(from, name, value, XATTR_VALUE_MAX_BYTES);
        ok = n >= 0 && fsetxattr(to, name, value, static_cast<size_t>(n), 0) == 0;
    }
    std::free(names);
    std::free(value);
    return ok;
}

// Gives the temporary file what the stored file is: owner and group, then
// extended attributes, then mode (last, as a change of owner clears the
// set-user-id bits).  False when any of it cannot be given, so that the
// rewrite goes in place instead.
bool keepIdentity(const PlatUpdateFile *file, int temp) {
    struct stat stored {
    }, made{};
    if (fstat(file->fd, &stored) != 0 || fstat(temp, &made) != 0) return false;
    if (stored.st_nlink > 1) return false; // a replace would split the hard links
    if (platFaultHit(PLAT_FAULT_FILE_OWNER)) return false;
    if ((made.st_uid != stored.st_uid || made.st_gid != stored.st_gid) &&
        fchown(temp, stored.st_uid, stored.st_gid) != 0)
        return false;
    if (!copyAttributes(file->fd, temp)) return false;
    return fchmod(temp, stored.st_mode & 07777) == 0;
}

PlatRedoTarget redoTarget(const PlatUpdateFile *file) {
    return {file->fd,    file->folder, file->name,  file->device,
            file->inode, file->owner,  file->group, file->mode};
}

// The refusals of a rename that an in-place write can stand in for.
bool renameRefused(int error) {
    return error == EBUSY || error == EXDEV || error == EACCES || error == EPERM || error == EROFS;
}

// The in-place write behind a redo copy beside the name, on a file system
// that keeps no intent records (platform/posix/redo.h).  Without a folder
// that takes new files there is no copy, and a crash can leave the file
// partly written.
PlatRewrite writeBehindRedoCopy(const PlatUpdateFile *file, int source, off_t size, bool beside) {
    char redoName[NAME_MAX + 1] = "";
    int redo = -1;
    if (beside) {
        redo = platWriteRedo(redoTarget(file), source, size, redoName);
        if (redo < 0) return PLAT_REWRITE_FAILED;
    }
    int copied = redo >= 0 ? platCopyInPlace(redo, PLAT_REDO_HEADER_SIZE, size, file->fd)
                           : platCopyInPlace(source, 0, size, file->fd);
    if (redo >= 0) close(redo);
    if (copied == -1) return PLAT_REWRITE_PARTIAL; // the redo copy stays: the file may be torn
    if (redo >= 0) {
        platCrashPoint();
        (void)unlinkat(file->folder, redoName, 0);
        platSyncFolder(file->folder);
    }
    return copied == 0 ? PLAT_REWRITE_IN_PLACE : PLAT_REWRITE_FAILED;
}

// Writes the whole content of source over the stored file through its own
// descriptor, behind an intent record on the file (platform/posix/intent.h):
// the durable copy that the record names is the rewrite's own file beside
// the name when there is one (already flushed; it stays for as long as the
// record may be needed), else a copy in the spare folder.  When neither
// can be made, or the file system keeps no records, the redo copy beside
// the name stands in (writeBehindRedoCopy).
PlatRewrite writeInPlace(PlatUpdateFile *file, int source, bool beside) {
    struct stat info {};
    if (fstat(source, &info) != 0) return PLAT_REWRITE_FAILED;
    const off_t size = info.st_size;
    if (platFaultHit(PLAT_FAULT_FILE_INPLACE)) return PLAT_REWRITE_REFUSED;
    struct stat stored {};
    if (fstat(file->fd, &stored) != 0) return PLAT_REWRITE_FAILED;
    PlatIntent intent{};
    if (!platPrepareIntent(source, size, &intent)) return PLAT_REWRITE_FAILED;
    const char *location = intent.location;
    int spare = -1;
    if (beside && platLocationOf(file->folder, file->tempName, intent.location)) {
        platShareLikeTheFile(source, stored.st_gid, stored.st_mode);
        if (platSetIntent(file->fd, intent) != 0)
            return errno == ENOTSUP || errno == EOPNOTSUPP
                       ? writeBehindRedoCopy(file, source, size, beside)
                       : PLAT_REWRITE_FAILED;
    } else if ((spare = platCreateSpare(file->fd, stored, &intent)) < 0) {
        // No spare folder takes a copy, or no records are kept here.
        if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOENT) return PLAT_REWRITE_FAILED;
        // Where records are kept, a redo copy beside the name would never
        // be read (nor swept): with no place for a copy, the write goes
        // without one.
        PlatIntent ignored{};
        const bool records = platReadIntent(file->fd, &ignored) != PLAT_INTENT_UNSUPPORTED;
        return writeBehindRedoCopy(file, source, size, beside && !records);
    }
    // The spare copy is filled once the record names it: a crash before it
    // is whole leaves a record that the next open finds unfinished, the file
    // not yet touched.
    if (spare >= 0 && platFillSpare(spare, source, size, location) != 0) {
        platRemoveSpare(location);
        (void)platClearIntent(file->fd);
        return PLAT_REWRITE_FAILED;
    }
    int copied = platCopyInPlace(source, 0, size, file->fd);
    if (copied == -1) {
        // The file may be torn: the record and its copy stay for the next
        // open (the rewrite's file beside is kept, not removed at its end).
        file->tempName[0] = '\0';
        return PLAT_REWRITE_PARTIAL;
    }
    // Done (or, -2, nothing written).  A spare copy goes before the record
    // (a record whose copy is gone finishes nothing); the rewrite's file
    // beside goes after it, at the rewrite's end (a leftover of that name
    // is swept by the next update open).
    if (spare >= 0) platRemoveSpare(location);
    if (platClearIntent(file->fd) != 0) {
        file->tempName[0] = '\0';
        return copied == 0 ? PLAT_REWRITE_PARTIAL : PLAT_REWRITE_FAILED;
    }
    return copied == 0 ? PLAT_REWRITE_IN_PLACE : PLAT_REWRITE_FAILED;
}

} // namespace

FILE *platRewriteStream(const PlatUpdateFile *file) { return file->rewrite; }

void platSetRewriteStream(PlatUpdateFile *file, FILE *stream) { file->rewrite = stream; }

bool platCanRewrite(const PlatUpdateFile *) { return true; }

FILE *platCreateBeside(PlatUpdateFile *file) {
    PlatCreateAt create{file->folder, -1};
    if (platCreateUnderFreshName(file->name, file->tempName, sizeof file->tempName,
                                 platCreatePrivateAt, &create) != 0)
        return nullptr;
    FILE *stream = fdopen(create.fd, "w+b");
    if (stream == nullptr) {
        close(create.fd);
        (void)unlinkat(file->folder, file->tempName, 0);
        file->tempName[0] = '\0';
    }
    return stream;
}

FILE *platCreateScratch() { return std::tmpfile(); }

bool platHasBeside(const PlatUpdateFile *file) { return file->tempName[0] != '\0'; }

bool platSyncToDisk(FILE *out) { return fsync(fileno(out)) == 0; }

bool platKeepIdentity(const PlatUpdateFile *file, FILE *out) {
    return keepIdentity(file, fileno(out));
}

PlatNameSwap platReplaceName(PlatUpdateFile *file) {
    // Last check; renameat replaces a name and never follows a link in its
    // place, so a swap after it replaces the swapped-in name only.
    if (!platStillNamesFile(file)) return PLAT_SWAP_MOVED;
    if (renameat(file->folder, file->tempName, file->folder, file->name) == 0) {
        file->tempName[0] = '\0';
        platSyncFolder(file->folder);
        return PLAT_SWAP_DONE;
    }
    return renameRefused(errno) ? PLAT_SWAP_IN_PLACE : PLAT_SWAP_REFUSED;
}

PlatRewrite platWriteInPlace(PlatUpdateFile *file, FILE **out, bool beside) {
    return writeInPlace(file, fileno(*out), beside);
}

void platEndRewrite(PlatUpdateFile *file, FILE *out) {
    if (out != nullptr) (void)fclose(out); // flushed and synced before, or given up
    file->rewrite = nullptr;
    if (file->tempName[0] != '\0') (void)unlinkat(file->folder, file->tempName, 0);
    file->tempName[0] = '\0';
}

void platEachLeftover(const PlatUpdateFile *file, PlatLeftoverFn each, void *context) {
    int listing = openat(file->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR *dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent *entry = readdir(dir)) {
        struct stat info {};
        if (platIsTempNameOf(file->name, entry->d_name) &&
            fstatat(file->folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && !each(file, entry->d_name, context))
            break;
    }
    int error = errno;
    closedir(dir);
    errno = error;
}

int platFinishInterrupted(const PlatUpdateFile *file, const char *name) {
    // Where the file system keeps intent records, the file's own record is
    // the only recovery data there is: no name beside it is ever read.
    if (name == nullptr) {
        int finished = platFinishIntent(file->fd);
        if (finished != 1) return finished;
    } else {
        PlatIntent ignored{};
        if (platReadIntent(file->fd, &ignored) != PLAT_INTENT_UNSUPPORTED) return 0;
    }
    PlatRedoTarget target = redoTarget(file);
    char redoName[NAME_MAX + 1];
    if (name == nullptr) {
        if (!platRedoName(target, redoName)) return 0;
        name = redoName;
    }
    off_t size = 0;
    int redo = platOpenRedo(target, name, &size);
    if (redo < 0) return 0;
    int copied = platCopyInPlace(redo, PLAT_REDO_HEADER_SIZE, size, file->fd);
    int error = errno;
    close(redo);
    if (copied != 0) {
        errno = error;
        return -1;
    }
    platCrashPoint();
    // A copy left behind would be read instead of the file, and written
    // over it again, after the file has changed: a copy of another user's
    // that this one cannot remove (a sticky folder) fails the open.
    if (unlinkat(file->folder, name, 0) != 0 && errno != ENOENT) return -1;
    platSyncFolder(file->folder);
    return 0;
}

void platRemoveLeftover(const PlatUpdateFile *file, const char *name) {
    // Only what someone who may write the file left: a file of that name
    // that another user made is not ours to judge.
    struct stat leftover {
    }, stored{};
    if (fstatat(file->folder, name, &leftover, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(leftover.st_mode) && fstat(file->fd, &stored) == 0 &&
        platUserMayWrite(leftover.st_uid, file->fd, stored))
        (void)unlinkat(file->folder, name, 0);
}
