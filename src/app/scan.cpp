// The scan: the attached devices of the scan table, in its order.
#include "app/scan.h"

int scanDevices(DeviceTable *table)
{
    usbClearTable(table);
    int found = 0;
    for (const ScanEntry &entry : scanTable)
        found += usbListDevice(table, entry.vendorId, entry.productId);
    return found;
}
