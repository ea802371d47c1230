// Who is who on the bus: the devices the program speaks to, from the one
// list of firmware/devices.def. The scan lists their IDs in its order; the
// adapters' running firmware and the HID bootloader are told apart by their
// manufacturer strings; the bootloader is found by all four of its values.
// The scan, the switch, the upload, the front ends and the simulated devices
// share them.
#pragma once

#include <string_view>

#include "usb/usbcalls.h"

// Vendor and product IDs that a scan lists, in this order (devices.def).
// The bootloader is written through its numbered feature reports; an
// adapter's row goes to the HID device that takes the reboot request, an
// unnumbered feature report.
using ScanEntry = UsbIds;
constexpr ScanEntry scanTable[] = {
#define QUENZEL_BOOTLOADER(vendor, product) {vendor, product, UsbFeatureNumbered},
#define QUENZEL_ADAPTER(vendor, product) {vendor, product, UsbFeatureUnnumbered},
#include "firmware/devices.def"
#undef QUENZEL_BOOTLOADER
#undef QUENZEL_ADAPTER
};
constexpr int scanTableRows = int(sizeof scanTable / sizeof scanTable[0]);

// Manufacturer string of the adapters while they run their normal firmware.
constexpr const char *adapterVendorString = "Vadrell";
// Manufacturer string of the HID bootloader.
constexpr const char *bootloaderVendorString = "Vadrell Boot";

static_assert(std::string_view(adapterVendorString) != std::string_view(bootloaderVendorString),
              "adapters and bootloader must be told apart by their manufacturer string");

// The bootloader's IDs (the one QUENZEL_BOOTLOADER line of devices.def) and
// product string (its manufacturer string is bootloaderVendorString).
#define QUENZEL_BOOTLOADER(vendor, product)                                                        \
    constexpr int bootloaderVendorId = vendor;                                                     \
    constexpr int bootloaderProductId = product;
#define QUENZEL_ADAPTER(vendor, product)
#include "firmware/devices.def"
#undef QUENZEL_BOOTLOADER
#undef QUENZEL_ADAPTER
constexpr const char *bootloaderProductString = "HIDBoot";

// What a listed device is.
enum DeviceKind : int {
    DeviceAdapter,     // an adapter running its firmware
    DeviceBootloader,  // a device waiting in the HID bootloader
    DeviceOther,       // anything else the scan lists
};

// The kind of the device with these IDs and (narrowed) strings: an adapter
// when its manufacturer string is adapterVendorString (the whole text,
// case-sensitive), whatever its IDs; the bootloader when all four values
// are the bootloader's; anything else is other.
constexpr DeviceKind deviceKind(int vendorId, int productId, std::string_view manufacturer,
                                std::string_view product)
{
    if (manufacturer == adapterVendorString)
        return DeviceAdapter;
    if (vendorId == bootloaderVendorId && productId == bootloaderProductId &&
        manufacturer == bootloaderVendorString && product == bootloaderProductString)
        return DeviceBootloader;
    return DeviceOther;
}
