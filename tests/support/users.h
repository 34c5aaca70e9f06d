// Unprivileged users for the tests that run as root and need real users:
// ones the user database knows, so that group membership can be looked up
// as the library does.  Made on first use (useradd, groupadd) and kept.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

constexpr gid_t TEST_TEAM = 4300;      // the group that shares files
constexpr uid_t TEST_OWNER = 4321;     // owns the shared files; in the team
constexpr uid_t TEST_WRITER = 4322;    // in the team
constexpr uid_t TEST_READER = 4323;    // in the team
constexpr uid_t TEST_OUTSIDER = 4324;  // in no team: its own group only
constexpr gid_t TEST_OUTSIDERS = 4324; // the outsider's own group

// True when the users and groups above exist (made now if need be; only
// the superuser can).
bool haveTestUsers();
#endif
