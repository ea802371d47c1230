// The terminal on a POSIX system: isatty() and SIGINT.
#include <signal.h>
#include <unistd.h>

#include "ui/console.h"

namespace {

void (*interruptHandler)() = nullptr;

extern "C" void onSigint(int)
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
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    // Calls under way go on after the handler: the HID layer's reports and
    // the sleeps take themselves up again.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
