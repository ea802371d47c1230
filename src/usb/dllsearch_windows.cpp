// Windows: the loader's search limited to the program's folder and System32,
// and the system libraries of the HID path taken from System32 at once.
//
// hidapi loads hid.dll and cfgmgr32.dll by bare name (LoadLibraryW), and the
// application folder comes first in any search that includes it; with both
// already loaded from System32, such a load gets the loaded module, as the
// loader matches a bare name against the modules it holds before it
// searches. The modules stay loaded for the life of the process.
#include <windows.h>

#include "usb/dllsearch.h"

namespace {

constexpr const wchar_t *systemLibraries[] = {L"hid.dll", L"cfgmgr32.dll"};

}  // namespace

bool usbRestrictDllSearch()
{
    const bool restricted =
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != 0;
    for (const wchar_t *name : systemLibraries)
        LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return restricted;
}
