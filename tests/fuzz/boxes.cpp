// warningBox for the fuzz target, which links the loader without Qt.
#include "boxes.h"

#include "ui/uiservices.h"

std::vector<FuzzBox> fuzzBoxes;

int warningBox(QWidget *, const std::string &text, const std::string &caption)
{
    fuzzBoxes.push_back({caption, text});
    return boxResultOk;
}
