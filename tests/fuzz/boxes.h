// The fuzz target's stand-in for the message boxes: every box the loader
// shows is kept here, in order, instead of being put on a screen.
#pragma once

#include <string>
#include <vector>

struct FuzzBox {
    std::string caption;
    std::string text;
};
extern std::vector<FuzzBox> fuzzBoxes;
