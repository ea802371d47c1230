// The SWITCH! command: not written yet.
#include "app/switch.h"

int SwitchDevice(QWidget *) { return 1; }
