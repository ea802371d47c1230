// The application's program-wide variables, in one place: the switch's
// copies of the selected row and of the path field, and the file dialog's
// path. They live for the whole run and only the window's thread touches
// them. (The firmware image is the firmware layer's: firmware/hexfile.h.)
#pragma once

#include <string>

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
