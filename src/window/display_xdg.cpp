// Whether the window has a display on systems whose desktop is X11 or
// Wayland: the toolkit finds one only by the environment.
#include "window/startup.h"

#include <cstdlib>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::string windowNoDisplayReason(const std::string &program)
{
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return std::string();
    return program +
           ": no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "quenzel-cli does the same in a terminal";
}

void windowReachTerminal() {}
