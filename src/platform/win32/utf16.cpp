/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion calls with CP_UTF8, always
 * passing -1 so the terminator is converted and counted. The allocating form calls platUtf8ToWide
 * twice, first with a null out to learn the size, then to fill the buffer.
 */
#include "platform/win32/utf16.h"

#include <cstdlib>
#include <windows.h>

int platUtf8ToWide(const char *utf8, wchar_t *out, int units) {
    // Emptying out first means every failure below leaves it as an empty string.
    if (out != nullptr && units > 0) out[0] = L'\0';
    if (utf8 == nullptr) return 0;
    if (out == nullptr) return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (units <= 0) return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, units);
    // A failed conversion may have written into out, so it is emptied again.
    if (n <= 0) out[0] = L'\0';
    return n > 0 ? n : 0;
}

wchar_t *platUtf8ToWideAlloc(const char *utf8) {
    int units = platUtf8ToWide(utf8, nullptr, 0);
    if (units <= 0) return nullptr;
    auto *wide = static_cast<wchar_t *>(std::calloc(static_cast<size_t>(units), sizeof(wchar_t)));
    if (wide != nullptr && platUtf8ToWide(utf8, wide, units) == 0) {
        std::free(wide);
        wide = nullptr;
    }
    return wide;
}

bool platWideToUtf8(const wchar_t *wide, char *out, int bytes) {
    if (out == nullptr || bytes <= 0) return false;
    out[0] = '\0';
    if (wide == nullptr) return false;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, bytes, nullptr, nullptr) > 0) return true;
    out[0] = '\0';
    return false;
}
