// Linux and macOS: the dynamic loader searches only the system's folders and
// those the executable names, never the current folder.
#include "usb/dllsearch.h"

bool usbRestrictDllSearch() { return true; }
