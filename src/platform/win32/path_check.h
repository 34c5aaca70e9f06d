// Checks of a path before a Windows open: the reparse points (symbolic
// links, junctions) along it, and the system's errors put as errno values.
#pragma once

#include "platform/open_reason.h"

#include <windows.h>

// True (with reason set) when a reparse point anywhere in the path belongs
// to someone other than the caller, the local system or the
// administrators: an update must then not follow it.  Each part is
// checked by its own path before the open, so a swap between the check
// and the open is not excluded here (the open's own identity checks and
// the rewrite's check that the name still is the opened file stand).
bool platUntrustedReparsePoint(const wchar_t *path, PlatOpenReason *reason);

// Every open of a path a caller gave: a path that leads to a named pipe
// never lets the pipe's server act as the caller (it may only identify it).
constexpr DWORD PLAT_OPEN_NO_IMPERSONATION = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// What a path names when it is not a plain file name that Windows opens as
// written: a reserved device name ("CON", "NUL", "COM1", "LPT1", with or
// without an extension, or anything under "\\.\"), an alternate data
// stream ("file.ini:x"), or a last part ending in a dot or a blank (which
// Windows drops, opening another name).  Null for a plain name; else a
// static text for the reason ("device", "alternate data stream", "name
// with a trailing dot or blank").  Opens of profile files refuse these at
// once, before anything is opened.
const char *platOddWindowsName(const wchar_t *path);

// The errno value closest to a Windows error (EIO when none is close).
int platErrnoOf(DWORD error);

// The opened file's own path (links resolved, "\\?\" form) from
// GetFinalPathNameByHandleW, from the heap (std::free); null when the system
// cannot give it.
wchar_t *platFinalPath(HANDLE h);
