// Bytes from the system's random source, for the names and nonces that
// nobody else may guess (temporary names beside a file, the intent record's
// nonce).
#pragma once

#include <cstddef>

// Fills out with n random bytes: true, or false when the system's source
// gave none (out is then unspecified).
bool platRandomBytes(void *out, size_t n);
