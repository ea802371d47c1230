// Who is who on the bus: the identities of the devices the program speaks
// to. The adapters' running firmware and the HID bootloader are told apart
// by their manufacturer strings; the bootloader is found by all four of its
// values. The switch, the upload and the simulated devices share them.
#pragma once

#include <string_view>

// Manufacturer string of the adapters while they run their normal firmware.
constexpr const char *adapterVendorString = "Vadrell";
// Manufacturer string of the HID bootloader.
constexpr const char *bootloaderVendorString = "Vadrell Boot";

static_assert(std::string_view(adapterVendorString) != std::string_view(bootloaderVendorString),
              "adapters and bootloader must be told apart by their manufacturer string");

// The bootloader's IDs and product string (its manufacturer string is
// bootloaderVendorString).
constexpr int bootloaderVendorId = 0x16C0;
constexpr int bootloaderProductId = 0x05DF;
constexpr const char *bootloaderProductString = "HIDBoot";
