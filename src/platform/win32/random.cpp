// The system's random source on Windows (platform/random.h): RtlGenRandom
// (SystemFunction036 of advapi32), the generator behind rand_s.
#include "platform/random.h"

#include <windows.h>

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

bool platRandomBytes(void *out, size_t n) {
    auto *at = static_cast<unsigned char *>(out);
    while (n > 0) {
        ULONG chunk = n > 0x10000 ? 0x10000 : static_cast<ULONG>(n);
        if (!SystemFunction036(at, chunk)) return false;
        at += chunk;
        n -= chunk;
    }
    return true;
}
