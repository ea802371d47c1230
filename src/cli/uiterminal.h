// What the terminal front end of the user-interface services
// (uiservices_term.cpp) offers the command-line program and its tests
// besides ui/uiservices.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

// Where the terminal's texts go: the status lines, the progress bar and icon
// boxes to `out`, warning boxes to `err`. With `outIsTerminal` the bar is
// drawn and redrawn on one line of `out`; without it (a pipe, a file) each
// phase of a switch is one plain line and there is no bar. The defaults are
// the standard output and error streams, and whether the standard output is
// a terminal.
void uiTerminalSetStreams(std::FILE *out, std::FILE *err, bool outIsTerminal);

// The streams chosen: for the program's own lines (a listing, its help) and
// for its messages.
std::FILE *uiTerminalOut();
std::FILE *uiTerminalErr();

// From now on Ctrl-C is the user's request to stop, counted by the program
// instead of ending it: while no device is busy (uiDeviceBusy) the program
// is to end at the next point it looks (uiTerminalInterrupted); while one
// is, the first Ctrl-C says that the switch cannot be cancelled and why, the
// second that it stops after the current block (uiStopRequested). The
// system's other requests to end (SIGTERM, SIGHUP; Ctrl-Break, the console
// closed: cli/console.h) are Ctrl-C too, and count with it: a Ctrl-C and a
// SIGTERM are two requests. And from now on a stream whose reader has gone
// is written no more, and the switch goes on without it.
void uiTerminalCatchInterrupts();

// What one Ctrl-C does (the handler calls it; so do the tests).
void uiTerminalInterrupt();

// Whether a Ctrl-C came while no device was busy: the program ends without
// touching a device. Stays true until uiTerminalReset.
bool uiTerminalInterrupted();

// Whether a Ctrl-C came while a device was busy (the switch was told why it
// goes on, or asked to stop). Stays true until uiTerminalReset.
bool uiTerminalInterruptedWhileBusy();

// Forgets every Ctrl-C and the progress bar's state: before each switch of
// a batch, and between tests.
void uiTerminalReset();

// Milliseconds on a monotonic clock (the system's steady clock; with a clock
// hook, the hook's), for measuring how long a wait has lasted. Only
// differences between two readings mean anything.
std::int64_t uiTerminalNowMs();

// Test seam: a clock hook answers uiTerminalNowMs in place of the system's
// clock (an empty one gives it back), so that a wait can be measured on a
// simulated clock that the pause hook moves.
void uiTerminalSetClockHook(std::function<std::int64_t()> hook);
