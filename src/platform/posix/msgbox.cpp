// No owner-less message box exists for a Linux process, so the box becomes
// standard error: the title on a line of its own, then the text, closed by a
// line break when the text has none, so the next output starts on a new
// line as it would after a dismissed box.  The style has no meaning here.
// Standard error may be a pipe whose reader has gone: that must not raise
// SIGPIPE and end the host.
#include "platform/msgbox.h"

#include "platform/file.h"

#include <cstdio>
#include <cstring>

void platNativeMessageBox(const char *text, const char *title, uint32_t style) {
    (void)style;
    if (text == nullptr) text = "";
    // Standard error is the last place to tell: a failed write there has
    // nowhere else to go.
    int quiet = platBeginQuietPipe();
    (void)std::fputs(title != nullptr ? title : "", stderr);
    (void)std::fputc('\n', stderr);
    (void)std::fputs(text, stderr);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') (void)std::fputc('\n', stderr);
    (void)std::fflush(stderr);
    platEndQuietPipe(quiet);
}
