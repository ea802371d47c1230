// The user-interface service that the HEX loader (firmware/hexfile.cpp)
// calls, for the Windows tests, which link it without Qt: boxes are recorded
// here instead of shown (as tests/fuzz/boxes.cpp does for the loader's fuzz
// target). formatText is the program's own (ui/uitext.cpp).
#pragma once

#include <string>
#include <vector>

#include "ui/uiservices.h"

// Every warningBox since the last wineBoxesClear, in order.
struct WineBox {
    std::string caption;
    std::string text;
};
extern std::vector<WineBox> wineBoxes;
void wineBoxesClear();
