// Bootloader upload: writes the image into a device waiting in the HID
// bootloader through feature reports, then tells it to start the firmware.
// The bootloader is the device of firmware/devices.h.
#pragma once

#include <string>

#include "firmware/devices.h"
#include "firmware/hexfile.h"
#include "usb/usbcalls.h"

class QWidget;

// Writes image.bytes[start, end) into the opened bootloader `device`, block
// by block, with the progress bar of `owner` advancing one step per block,
// then sends the leave report. Boxes go to `owner`. The device stays open:
// its opener closes it.
// Between two blocks it stops when the user asks it to (uiStopRequested: a
// terminal's second Ctrl-C): no further block and no leave report, and no
// box either.
// Returns 0, a UsbError code of the HID layer, -1 for a refusal of its own
// (short device information, data too large for the flash), or
// uploadStopped.
constexpr int uploadStopped = -2;
int uploadDevice(QWidget *owner, UsbDevice device, const FirmwareImage &image, int start, int end);

// Opens the bootloader at `path` (it must have the bootloader's IDs and
// strings and, when `place` is not empty, sit at that place on the bus),
// runs uploadDevice on it with `image` and closes it. When it cannot be opened, says so
// in a box and returns the HID layer's code, sending nothing.
int uploadData(QWidget *owner, const std::string &path, const std::string &place,
               const FirmwareImage &image, int start, int end);
// As above, where the place is not known.
int uploadData(QWidget *owner, const std::string &path, const FirmwareImage &image, int start,
               int end);
