// Bootloader upload: not written yet.
#include "firmware/upload.h"

#include "usb/usbcalls.h"

int uploadData(QWidget *, int, int) { return -1; }
