// The terminal front end's side of the operating system: what a POSIX
// system and Windows do differently (console_posix.cpp, console_windows.cpp;
// CMake links the one of the system built for).
#pragma once

#include <cstdio>

// Prepares the console for the program's output (on Windows: UTF-8).
void consoleSetUp();

// Whether `stream` is a terminal: on Windows a console (a character device
// such as NUL or a COM port is not one).
bool consoleIsTerminal(std::FILE *stream);

// Makes each request to end the program call `onInterrupt` instead: Ctrl-C
// everywhere; SIGTERM and SIGHUP on a POSIX system (kill, timeout, a service
// manager, the terminal closed); Ctrl-Break and the console closed, the
// user logged off or the system shut down on Windows, where Windows ends the
// process a few seconds after those last three in any case. It runs in a
// signal handler (POSIX) or on a thread of its own (Windows), so it may touch
// only atomic variables. From then on, too, a stream whose reader has gone
// (a closed pipe) fails its writes instead of ending the program.
void consoleCatchInterrupts(void (*onInterrupt)());
