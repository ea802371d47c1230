// The recorded user-interface services of the Windows tests (wineui.h).
#include "wineui.h"

std::vector<WineBox> wineBoxes;

int warningBox(QWidget *, const std::string &text, const std::string &caption)
{
    wineBoxes.push_back({caption, text});
    return boxResultOk;
}

void wineBoxesClear() { wineBoxes.clear(); }

// No one stops a switch here.
bool uiStopRequested() { return false; }
