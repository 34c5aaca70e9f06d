// Who may write a file, looked up as the kernel would decide it: the
// superuser; the owner by the owner's write bit; a member of the file's
// group (the user's own membership, looked up in the user database, never
// the group a file happens to have) by the group's write bit; anyone else
// by the others' bit; and where the file has a POSIX access list, by its
// entries for the user and the user's groups, under its mask.
//
// Recovery data that is not bound to the file itself is trusted only when
// its owner may write the file: what such a user made, the user could have
// written into the file directly.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// True when user who may write the file that fd holds (info: its fstat).
// A user that the user database does not know counts as a member of no
// group.
bool platUserMayWrite(uid_t who, int fd, const struct stat &info);
