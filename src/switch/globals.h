// The application's program-wide variables, in one place: the device table,
// the switch's copies of the selected row and of the path field, and the
// file dialog's path. They live for the whole run and only the window's thread touches
// them. (The firmware image is the firmware layer's: firmware/hexfile.h.)
#pragma once

#include <string>

#include "usb/usbcalls.h"

// The device table of the window's list: row i of each column is row i of
// the list the user sees (its product column).
extern DeviceTable deviceTable;

// The switch's copies of the selected row and of the path field, and the
// selected row's IDs as numbers; `_path` and `_place` say which device the
// row is: where it is opened and where it sits on the bus.
extern std::string _filename;
extern std::string _vendor;
extern std::string _device;
extern std::string _vid;
extern std::string _pid;
extern std::string _path;
extern std::string _place;
extern int vid;
extern int pid;

// The file dialog's path: never cleared, so the file chosen last is offered
// again.
extern std::string szFile;

// Whether the window's SWITCH! is running, and whether the user asked to end
// the window meanwhile (the close box): that request is kept and carried out
// once the switch is over.
extern bool switchRunning;
extern bool closeRequested;

// Whether devices came or went while the switch ran: the list was left as
// it was then, and follows them once the switch is over.
extern bool devicesChanged;
