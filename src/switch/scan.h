// Which devices the program lists, and in what order: the window's list and
// the command line's show the same rows. The scan table and the kinds of
// device are firmware/devices.h's.
#pragma once

#include "firmware/devices.h"
#include "usb/usbcalls.h"

// Empties `table` and lists the attached devices into it, scan-table row by
// row, each in enumeration order, from one enumeration. Returns the number of devices whose IDs
// matched, listed or not (a device whose strings cannot be read is counted
// but gets no row).
int scanDevices(DeviceTable *table);

// What row `row` of `table` is (deviceKind of its IDs and strings); `row`
// must be a row of `table`.
DeviceKind rowKind(const DeviceTable &table, int row);
