// Bootloader upload: writes the image into a device waiting in the HID
// bootloader through feature reports, then tells it to start the firmware.
#pragma once

class QWidget;

// The bootloader's identity; its manufacturer string is
// bootloaderVendorString (app/settings.h).
constexpr int bootloaderVendorId = 0x16C0;
constexpr int bootloaderProductId = 0x05DF;
constexpr const char *bootloaderProductString = "HIDBoot";

// Writes dataBuffer[start, end) into the bootloader, block by block, with the
// progress bar of `owner` advancing one step per block, then sends the leave
// report. Boxes go to `owner`.
// Returns 0, a UsbError code of the HID layer, or -1 for a refusal of its own
// (short device information, data too large for the flash).
int uploadData(QWidget *owner, int start, int end);
