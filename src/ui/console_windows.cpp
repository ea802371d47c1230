// The terminal on Windows: the console's code page, its mode and its
// control handler.
#include <windows.h>

#include <io.h>

#include <cstdlib>

#include "ui/console.h"

namespace {

void (*interruptHandler)() = nullptr;

// Windows calls this on a thread of its own for Ctrl-C and Ctrl-Break;
// TRUE keeps the program running.
BOOL WINAPI onControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (interruptHandler)
        interruptHandler();
    return TRUE;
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

bool consoleIsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

void consoleCatchInterrupts(void (*onInterrupt)())
{
    interruptHandler = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}
