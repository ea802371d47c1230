// Whether the window has a display on Windows and macOS: the desktop is the
// system's own and always there for a program the user starts.
#include "window/startup.h"

std::string windowNoDisplayReason(const std::string &)
{
    return std::string();
}
