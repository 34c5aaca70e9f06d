// Path checks before Windows opens (platform/win32/path_check.h).
#include "platform/win32/path_check.h"

#include "platform/win32/utf16.h"

#include <aclapi.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Every check opens with all sharing modes, so it never denies access to other handles that have
// the file open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int WHERE_UTF8_BYTES = static_cast<int>(PLAT_REASON_WHERE_SIZE);

// True when sid is the user of this process's token.
bool isCaller(PSID sid) {
    // The first GetTokenInformation call only reports the size of the TOKEN_USER record; the
    // second fills it. Any failure (token, size, allocation) counts as not the caller.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto *user = static_cast<TOKEN_USER *>(std::malloc(size > 0 ? size : 1));
    bool same = user != nullptr && GetTokenInformation(token, TokenUser, user, size, &size) &&
                EqualSid(user->User.Sid, sid);
    std::free(user);
    CloseHandle(token);
    return same;
}

// True when the reparse point at path belongs to the caller, the local
// system or the administrators, or when its file system keeps no owners.
bool trustedOwner(const wchar_t *path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link or junction itself rather than its target, and
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened; READ_CONTROL is just enough to read the
    // owner.
    HANDLE h = CreateFileW(path, READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS |
                               PLAT_OPEN_NO_IMPERSONATION,
                           nullptr);
    // A reparse point that cannot even be opened counts as untrusted.
    if (h == INVALID_HANDLE_VALUE) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Starts trusted, so an owner that cannot be read or is null (a file system without owners)
    // passes.
    bool trusted = true;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS &&
        owner != nullptr)
        trusted = IsWellKnownSid(owner, WinLocalSystemSid) ||
                  IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isCaller(owner);
    // owner points into descriptor, so it is compared before the descriptor is freed.
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(h);
    return trusted;
}

// Where the parts after the root begin in a full path: "C:\", "\\?\C:\",
// "\\server\share\" or "\\?\UNC\server\share\".
size_t firstPart(const wchar_t *full) {
    // Example: "\\?\UNC\srv\share\a" moves past "\\?\UNC\", then past two more backslashes,
    // returning the index of 'a'. "C:\x" gives 3 and "\\?\C:\x" gives 7.
    size_t at = 0;
    if (std::wcsncmp(full, L"\\\\?\\", 4) == 0) {
        at = 4;
        if (std::wcsncmp(full + at, L"UNC\\", 4) == 0) {
            at += 4;
            for (int slashes = 0; full[at] != L'\0' && slashes < 2; ++at)
                if (full[at] == L'\\') ++slashes;
            return at;
        }
    } else if (full[0] == L'\\' && full[1] == L'\\') {
        at = 2;
        for (int slashes = 0; full[at] != L'\0' && slashes < 2; ++at)
            if (full[at] == L'\\') ++slashes;
        return at;
    }
    return full[at] != L'\0' && full[at + 1] == L':' && full[at + 2] == L'\\' ? at + 3 : at;
}

} // namespace

bool platUntrustedReparsePoint(const wchar_t *path, PlatOpenReason *reason) {
    // The first call gives the size in UTF-16 units; the buffer gets one more unit, zeroed. A path
    // that cannot be made full is not judged here: the open reports it.
    DWORD units = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (units == 0) return false;
    auto *full = static_cast<wchar_t *>(std::calloc(units + 1, sizeof(wchar_t)));
    if (full == nullptr || GetFullPathNameW(path, units + 1, full, nullptr) == 0) {
        std::free(full);
        return false;
    }
    bool untrusted = false;
    // Each time at reaches a backslash or the end, the string is cut there and that prefix is
    // checked. For "C:\a\b" the prefixes are "C:\a" and then "C:\a\b"; the root itself is never
    // checked.
    for (size_t at = firstPart(full); !untrusted; ++at) {
        wchar_t kept = full[at];
        if (kept != L'\\' && kept != L'\0') continue;
        full[at] = L'\0';
        DWORD attributes = GetFileAttributesW(full);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            full[at] = kept;
            break; // missing from here on: the open says so
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !trustedOwner(full)) {
            untrusted = true;
            char where[WHERE_UTF8_BYTES];
            // The reason's location is UTF-8 text; "?" stands in when the path does not fit.
            if (!platWideToUtf8(full, where, sizeof where)) std::strcpy(where, "?");
            platSetReason(reason, PLAT_WHY_UNTRUSTED_LINK, 0, nullptr, where);
        }
        // The cut character is restored before the walk goes on.
        full[at] = kept;
        if (kept == L'\0') break;
    }
    std::free(full);
    return untrusted;
}

const char *platOddWindowsName(const wchar_t *path) {
    // "\\.\" and "//./" open the device namespace.
    if (std::wcsncmp(path, L"\\\\.\\", 4) == 0 || std::wcsncmp(path, L"//./", 4) == 0)
        return "device";
    // The last part, after the root ("\\?\C:\" and "C:" keep their colon).
    const wchar_t *last = path + firstPart(path);
    // A drive-relative "C:name" has no root that firstPart skips, so its "C:" is stepped over to
    // keep that colon from looking like a stream.
    if (std::wcsncmp(path, L"\\\\?\\", 4) != 0 && last == path && path[0] != L'\0' &&
        path[1] == L':')
        last += 2;
    for (const wchar_t *p = last; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/') last = p + 1;
    if (std::wcschr(last, L':') != nullptr) return "alternate data stream";
    size_t n = std::wcslen(last);
    // Windows drops a trailing dot or blank, but "." and ".." are left as they are.
    if (n > 0 && (last[n - 1] == L'.' || last[n - 1] == L' ') &&
        !(n == 1 || (n == 2 && last[0] == L'.')))
        return "name with a trailing dot or blank";
    // The reserved names, whatever follows a dot.
    size_t stem = 0;
    while (stem < n && last[stem] != L'.' && last[stem] != L' ') ++stem;
    static const wchar_t *const RESERVED[] = {L"CON", L"PRN",    L"AUX",
                                              L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t *r : RESERVED)
        if (std::wcslen(r) == stem && _wcsnicmp(last, r, stem) == 0) return "device";
    // COM and LPT count as devices when followed by a digit 0 to 9 or by superscript one, two or
    // three.
    if (stem == 4 && (_wcsnicmp(last, L"COM", 3) == 0 || _wcsnicmp(last, L"LPT", 3) == 0) &&
        ((last[3] >= L'0' && last[3] <= L'9') || last[3] == 0xB9 || last[3] == 0xB2 ||
         last[3] == 0xB3))
        return "device";
    return nullptr;
}

// Bad names count as missing and sharing or lock clashes as busy; every unlisted error becomes
// EIO.
int platErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    default:
        return EIO;
    }
}

wchar_t *platFinalPath(HANDLE h) {
    // The first call returns the size including the terminator, the second the length without it.
    // A larger result means the path grew between the calls, and null is returned.
    DWORD units = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    if (units == 0) return nullptr;
    auto *path = static_cast<wchar_t *>(std::calloc(units + 1, sizeof(wchar_t)));
    if (path == nullptr) return nullptr;
    DWORD got = GetFinalPathNameByHandleW(h, path, units + 1, FILE_NAME_NORMALIZED);
    if (got == 0 || got > units) {
        std::free(path);
        return nullptr;
    }
    return path;
}
