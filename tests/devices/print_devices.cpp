// The device table as the program compiles it (firmware/devices.h), one
// entry per line in scan order: "bootloader 16c0:05df" for the scan-table
// entry whose IDs are the bootloader's, "adapter vvvv:pppp" for the others.
// check_devices.sh holds the build's files against it.
#include <cstdio>

#include "firmware/devices.h"

int main()
{
    for (const ScanEntry &e : scanTable) {
        const bool bootloader = e.vendorId == bootloaderVendorId && e.productId == bootloaderProductId;
        std::printf("%s %04x:%04x\n", bootloader ? "bootloader" : "adapter", unsigned(e.vendorId),
                    unsigned(e.productId));
    }
    return 0;
}
