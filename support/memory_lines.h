// The readLine of an in-memory file, as the tests and the fuzz targets hand
// it to a context of I/O mode 1.  Not part of the library.
#pragma once

#include "diag/messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Copies the next line of text from *pos into buffer: the bytes up to and
// including the next line feed (NUL bytes too, as a stream reader hands
// them over), at most capacity - 1 of them, and a terminating zero; *pos
// moves past them.  Returns PROFILE_STATUS_OK, or
// PROFILE_STATUS_END_OF_LIST (an empty buffer) when the text is used up.
inline uint32_t memoryNextLine(const std::string &text, size_t *pos, char *buffer,
                               uint32_t capacity) {
    size_t n = 0;
    while (*pos < text.size() && n + 1 < capacity) {
        char c = text[(*pos)++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n == 0 ? PROFILE_STATUS_END_OF_LIST : PROFILE_STATUS_OK;
}
