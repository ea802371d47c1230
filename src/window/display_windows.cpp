// Whether the window has a display on Windows, and its terminal. The desktop
// is always there for a program the user starts. quenzel.exe is a program of
// the GUI subsystem: started from a console (cmd, PowerShell) it gets no
// console of its own, and its output, unless redirected, goes nowhere.
#include <windows.h>

#include <cstdio>

#include "window/startup.h"

namespace {

// Whether `handle` leads somewhere: a console, a file or a pipe.
bool leadsSomewhere(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::string windowNoDisplayReason(const std::string &)
{
    return std::string();
}

void windowReachTerminal()
{
    const bool out = leadsSomewhere(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err = leadsSomewhere(GetStdHandle(STD_ERROR_HANDLE));
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Only the streams that went nowhere are sent to the console: one
    // redirected to a file stays there.
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}
