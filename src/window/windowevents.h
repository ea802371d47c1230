// The main window's events, as Qt delivers them, turned into messages of the
// window procedure (window/mainwindow.h).
#pragma once

class QDialog;
class QWidget;

// A new, empty main window whose Esc and close box go to DialogProc as
// DialogCommand IDC_CANCEL and DialogClose, which takes a single local .hex
// file dropped on it into the path field (useFile; any other drop, and any
// during a switch, refused), and which hands every native message of the
// program to the HID layer (news of devices on Windows). The caller builds
// its controls and owns it.
QDialog *newMainDialog();

// Has the list of `window` follow the devices: news from the HID layer
// restarts a settle timer, which sends DialogDeviceChange once the news has
// rested for deviceSettleMs; during a switch the news only marks
// devicesChanged. The system's descriptor, where it has one, is watched on
// the window's event loop (no thread, no polling).
void watchDevices(QWidget *window);
