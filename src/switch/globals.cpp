/*
 * Gives the window's shared variables their storage, with the flags starting false.
 */
#include "switch/globals.h"

DeviceTable deviceTable;

SelectedDevice selectedDevice;
std::string selectedFile;

std::string szFile;

FirmwareImage switchImage;

bool switchRunning = false;
bool closeRequested = false;
bool devicesChanged = false;
