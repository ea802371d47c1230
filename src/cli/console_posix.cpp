// The terminal on a POSIX system: isatty(), the signals that ask the program
// to end (SIGINT, SIGTERM, SIGHUP) and the one that a reader gone sends
// (SIGPIPE).
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "cli/console.h"

namespace {

void (*interruptHandler)() = nullptr;

extern "C" void onStopSignal(int)
{
    if (interruptHandler)
        interruptHandler();
}

}  // namespace

void consoleSetUp() {}

bool consoleIsTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

void consoleCatchInterrupts(void (*onInterrupt)())
{
    interruptHandler = onInterrupt;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on after the handler: the HID layer's reports and
    // the sleeps take themselves up again.
    action.sa_flags = SA_RESTART;
    // Ctrl-C at the terminal; kill, timeout and service managers; the
    // terminal closed.
    for (int stop : {SIGINT, SIGTERM, SIGHUP})
        sigaction(stop, &action, nullptr);
    // A reader that has gone (`| head`) makes writes fail with EPIPE
    // instead of ending the program mid-switch.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}
