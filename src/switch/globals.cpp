#include "switch/globals.h"

DeviceTable deviceTable;

std::string _filename;
std::string _vendor;
std::string _device;
std::string _vid;
std::string _pid;
std::string _path;
std::string _place;
int vid = 0;
int pid = 0;

std::string szFile;

bool switchRunning = false;
bool closeRequested = false;
bool devicesChanged = false;
