/*
 * Makes sure the fixed test users and groups exist. A lookup in the group and user databases
 * answers first. Only the superuser then creates the two groups and four users with the system
 * commands, ignoring their results, and looks again.
 */
#include "support/users.h"

#ifndef _WIN32
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

bool present() {
    return getgrgid(TEST_TEAM) != nullptr && getgrgid(TEST_OUTSIDERS) != nullptr &&
           getpwuid(TEST_OWNER) != nullptr && getpwuid(TEST_WRITER) != nullptr &&
           getpwuid(TEST_READER) != nullptr && getpwuid(TEST_OUTSIDER) != nullptr;
}

void run(const std::string &command) {
    // Another test process may make the same user at the same moment: what
    // counts is that it exists afterwards.
    (void)std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

bool haveTestUsers() {
    if (present()) return true;
    if (geteuid() != 0) return false;
    // The groups come first because useradd -g needs its group to exist; with -f, a group that
    // already exists is not an error.
    run("groupadd -f -g " + std::to_string(TEST_TEAM) + " kvtest-team");
    run("groupadd -f -g " + std::to_string(TEST_OUTSIDERS) + " kvtest-outsider");
    const struct {
        uid_t uid;
        gid_t gid;
        const char *name;
    } users[] = {{TEST_OWNER, TEST_TEAM, "kvtest-owner"},
                 {TEST_WRITER, TEST_TEAM, "kvtest-writer"},
                 {TEST_READER, TEST_TEAM, "kvtest-reader"},
                 {TEST_OUTSIDER, TEST_OUTSIDERS, "kvtest-outsider"}};
    for (const auto &u : users)
        run("useradd -M -N -s /usr/sbin/nologin -u " + std::to_string(u.uid) + " -g " +
            std::to_string(u.gid) + " " + u.name);
    return present();
}
#endif
