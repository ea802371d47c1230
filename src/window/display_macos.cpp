// Whether the window has a display on macOS, and its terminal: the desktop
// is the system's own and always there for a program the user starts, and
// a program started from a terminal writes into it as it is.
#include "window/startup.h"

std::string windowNoDisplayReason(const std::string &)
{
    return std::string();
}

void windowReachTerminal() {}
