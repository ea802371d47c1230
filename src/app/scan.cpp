// The scan: the attached devices of the scan table, in its order.
#include "app/scan.h"

int scanDevices(DeviceTable *table)
{
    usbClearTable(table);
    return usbListDevices(table, scanTable, int(sizeof scanTable / sizeof scanTable[0]));
}
