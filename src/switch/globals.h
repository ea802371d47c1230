// The window's program-wide variables, in one place: the device table, what
// the last SWITCH! took from the row and the path field, the file dialog's
// path, and the image SWITCH! loads. They live for the whole
// run and only the window's thread touches them.
#pragma once

#include <string>

#include "switch/switch.h"
#include "firmware/hexfile.h"
#include "usb/usbcalls.h"

// The device table of the window's list: row i of each column is row i of
// the list the user sees (its product column).
extern DeviceTable deviceTable;

// What the window's last SWITCH! took from the selected row and the path
// field, kept until the next one: the switch itself works on the values
// SwitchDevice hands it.
extern SelectedDevice selectedDevice;
extern std::string selectedFile;

// The image SWITCH! reads its file into and writes into the device.
extern FirmwareImage switchImage;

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
