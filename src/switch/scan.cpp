// The scan: the attached devices of the scan table, in its order.
#include "switch/scan.h"

#include <cstdlib>

int scanDevices(DeviceTable *table)
{
    usbClearTable(table);
    return usbListDevices(table, scanTable, scanTableRows);
}

DeviceKind rowKind(const DeviceTable &table, int row)
{
    const size_t r = size_t(row);
    return deviceKind(int(std::strtol(table.vendorId[r].c_str(), nullptr, 16)),
                      int(std::strtol(table.productId[r].c_str(), nullptr, 16)), table.manufacturer[r],
                      table.product[r]);
}
