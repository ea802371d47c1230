/*
 * Defines the selection state shared program-wide, empty or zero at start.
 */
#include "app/globals.h"

std::string _filename;
std::string _vendor;
std::string _device;
std::string _vid;
std::string _pid;
int vid = 0;
int pid = 0;

// While this is empty, chooseFile preselects nothing.
std::string szFile;
