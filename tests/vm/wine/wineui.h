// The user-interface services that the HID layer (usb/usbcalls.cpp) and the
// HEX loader (firmware/hexfile.cpp) call, for the Windows tests, which link
// them without Qt: list rows and boxes are recorded here instead of shown
// (as tests/fuzz/boxes.cpp does for the loader's fuzz target). formatText
// is the program's own (ui/uitext.cpp).
#pragma once

#include <string>
#include <vector>

#include "ui/uiservices.h"

// The rows listAppend has appended to list `id` of `window`, in order.
std::vector<std::string> wineListRows(QWidget *window, int id);
// Forgets every row of every list.
void wineListsClear();

// Every warningBox since the last wineBoxesClear, in order.
struct WineBox {
    std::string caption;
    std::string text;
};
extern std::vector<WineBox> wineBoxes;
void wineBoxesClear();
