// UTF-8 to UTF-16 and back, the one conversion behind every wide-character
// call of the Windows platform files.
#pragma once

#include <cstddef>

// Room for a whole path as UTF-8 (the system's long paths, 32,767 units,
// are refused before they reach these buffers by the library's own path
// limit), and for one part of a path (255 units, up to three bytes each).
constexpr int PLAT_PATH_UTF8_BYTES = 4096;
constexpr int PLAT_NAME_UTF8_BYTES = 1024;

// Converts the zero-terminated UTF-8 text into out (units wide characters,
// its terminator included).  Returns the units written, terminator
// included, or 0 when the text is null, cannot be converted or does not
// fit (out is then empty when units > 0).  With a null out, returns the
// units the text needs.
int platUtf8ToWide(const char *utf8, wchar_t *out, int units);

// The converted text in a buffer from the heap (never from QDMalloc, so a
// failure here is not a call's memory failure); the caller frees it with
// std::free.  Null when the text is null, cannot be converted or the
// buffer cannot be had.
wchar_t *platUtf8ToWideAlloc(const char *utf8);

// Converts the zero-terminated wide text into out (bytes, its terminator
// included): true when it was converted whole; else out is empty.
bool platWideToUtf8(const wchar_t *wide, char *out, int bytes);
