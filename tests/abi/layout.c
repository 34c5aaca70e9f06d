/* The frozen ABI as this compiler sees the public header: QDKlibInfoRec's
 * size and member offsets (MinGW's layout for the DLL, GCC's for the Linux
 * library) and the status and mode values, against abi/. */
#include "kvinit64.h"

#include <stddef.h>
#include <stdio.h>

static int failures = 0;

static void expect(const char *what, unsigned long long actual, unsigned long long frozen) {
    if (actual == frozen) return;
    printf("%s is %llu; the frozen ABI says %llu\n", what, actual, frozen);
    ++failures;
}

int main(void) {
#define KV_FROZEN_SIZE(type, size) expect("sizeof(" #type ")", sizeof(type), size);
#define KV_FROZEN_MEMBER(type, member, offset)                                                     \
    expect("offsetof(" #type ", " #member ")", offsetof(type, member), offset);
#define KV_FROZEN_VALUE(name, value) expect(#name, (unsigned long long)(name), value);
#include "abi_frozen.h"
    if (failures != 0) {
        printf("%d difference(s) from the frozen ABI (abi/)\n", failures);
        return 1;
    }
    printf("the public header matches the frozen ABI\n");
    return 0;
}
