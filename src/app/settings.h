// Manufacturer strings by which the adapters' running firmware and the HID
// bootloader are told apart.
#pragma once

#include <string_view>

// Manufacturer string of the adapters while they run their normal firmware.
constexpr const char *adapterVendorString = "Vadrell";
// Manufacturer string of the HID bootloader.
constexpr const char *bootloaderVendorString = "Vadrell Boot";

static_assert(std::string_view(adapterVendorString) != std::string_view(bootloaderVendorString),
              "adapters and bootloader must be told apart by their manufacturer string");
