// The SWITCH! command: puts the chosen HEX file into the selected device.
#pragma once

class QWidget;

// Status texts of the switch.
constexpr const char *statusRequesting = "Requesting HIDboot...";
constexpr const char *statusSwitching = "Switching...";
constexpr const char *statusDone = "Done!";
constexpr const char *statusFailed = "Failed!";

// Runs the whole switch from the selected row and the path field of
// `window`, blocking it until the end. Returns 0 when the status ended
// "Done!", 1 otherwise (including a check that stopped it before it began).
int SwitchDevice(QWidget *window);
