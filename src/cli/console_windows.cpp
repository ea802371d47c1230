// The terminal on Windows: the console's code page, its mode and its control
// handler. A pipe whose reader has gone fails the writes into it (EPIPE or
// EINVAL); Windows sends no signal for it.
#include <windows.h>

#include <io.h>

#include <cstdint>
#include <cstdlib>

#include "cli/console.h"

namespace {

void (*interruptHandler)() = nullptr;

// Windows calls this on a thread of its own. Ctrl-C and Ctrl-Break: TRUE
// keeps the program running. The console closed, the user logging off, the
// system shutting down: Windows ends the process as soon as this returns,
// and a few seconds after the event in any case (about 5 s). Each counts as
// one Ctrl-C, and this holds the process for as long as Windows lets it:
// with no device busy the program ends by itself at once; with one busy the
// switch goes on and ends by itself if it can within that time, and a
// device cut off is left as a stop would leave it, in its bootloader.
BOOL WINAPI onControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (interruptHandler)
            interruptHandler();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (interruptHandler)
            interruptHandler();
        // The program's end (main returning) ends this thread too.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

namespace {

// The console's code page before the program changed it: the console is the
// user's, and keeps its code page after the program has ended.
UINT userCodePage = 0;

void restoreCodePage()
{
    if (userCodePage != 0)
        SetConsoleOutputCP(userCodePage);
}

}  // namespace

void consoleSetUp()
{
    // Device strings and paths are printed as UTF-8.
    userCodePage = GetConsoleOutputCP();
    if (userCodePage != 0 && userCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreCodePage);
}

bool consoleIsTerminal(std::FILE *stream)
{
    // _isatty() is true for every character device, NUL and COM ports too;
    // only a console has a console mode.
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

void consoleCatchInterrupts(void (*onInterrupt)())
{
    interruptHandler = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}
