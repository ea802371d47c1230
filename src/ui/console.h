// The terminal front end's side of the operating system: what a POSIX
// system and Windows do differently (console_posix.cpp, console_windows.cpp;
// CMake links the one of the system built for).
#pragma once

#include <cstdio>

// Prepares the console for the program's output (on Windows: UTF-8).
void consoleSetUp();

// Whether `stream` is a terminal (a console on Windows).
bool consoleIsTerminal(std::FILE *stream);

// Makes each Ctrl-C call `onInterrupt` instead of ending the program. It
// runs in a signal handler (POSIX) or on a thread of its own (Windows), so
// it may touch only atomic variables.
void consoleCatchInterrupts(void (*onInterrupt)());
