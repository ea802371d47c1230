// Every program-wide variable of the program, in one place. They live for the
// whole run, are fixed in size and never freed. Only the window's thread
// touches them.
#pragma once

#include <string>

// The firmware image, indexed by flash address: 64 KiB plus 256 bytes, so
// that a record starting near the top of the 16-bit range still fits.
constexpr int imageSize = 65536 + 256;
extern unsigned char dataBuffer[imageSize];
// Lowest record address loaded, and one past the highest byte loaded. An
// empty image has startAddress == imageSize and endAddress == 0.
extern int startAddress;
extern int endAddress;

// The switch's copies of the selected row and of the path field, and the
// selected row's IDs as numbers.
extern std::string _filename;
extern std::string _vendor;
extern std::string _device;
extern std::string _vid;
extern std::string _pid;
extern int vid;
extern int pid;

// The file dialog's path: never cleared, so the file chosen last is offered
// again.
extern std::string szFile;
