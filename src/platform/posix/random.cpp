// The system's random source on POSIX systems (platform/random.h):
// getrandom, which waits only until the kernel's pool is first seeded.
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

bool platRandomBytes(void *out, size_t n) {
    auto *at = static_cast<unsigned char *>(out);
    while (n > 0) {
        ssize_t got = getrandom(at, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}
