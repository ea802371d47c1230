// Bootloader upload: writes the image into a device waiting in the HID
// bootloader through feature reports, then tells it to start the firmware.
// The bootloader is the device of firmware/settings.h.
#pragma once

#include <string>

#include "firmware/settings.h"

class QWidget;

// Writes dataBuffer[start, end) into the bootloader at `path` (where the HID
// layer opens it; the device there must have the bootloader's IDs and
// strings), block by block, with the progress bar of `owner` advancing one
// step per block, then sends the leave report. Boxes go to `owner`.
// Between two blocks it stops when the user asks it to (uiStopRequested: a
// terminal's second Ctrl-C): no further block and no leave report, and no
// box either.
// Returns 0, a UsbError code of the HID layer, -1 for a refusal of its own
// (short device information, data too large for the flash), or
// uploadStopped.
constexpr int uploadStopped = -2;
int uploadData(QWidget *owner, const std::string &path, int start, int end);
