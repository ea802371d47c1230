// Where the program's libraries are loaded from. One implementation per
// platform, chosen by CMake: dllsearch_windows.cpp on Windows, a no-op
// (dllsearch_none.cpp) elsewhere.
#pragma once

// The first call of each program's main, before anything loads a library.
// On Windows: from now on a library named without a folder is looked for in
// the program's own folder (its Qt and runtime DLLs) and in System32 only,
// no longer in the current folder or PATH; and the system's libraries that
// are loaded by name later (hid.dll, cfgmgr32.dll, by hidapi and by the HID
// layer) are loaded now from System32, so that a file of that name beside
// the program (an unpacked ZIP in a Downloads folder) never runs with it.
// Returns false where the system refused the first part (the second is done
// anyway); nothing to report to the user. Elsewhere it does nothing and
// returns true.
bool usbRestrictDllSearch();
