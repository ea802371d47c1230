// Shared steps of the guest tests: putting the gadgets into a state and
// waiting until the kernel has caught up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switch/globals.h"
#include "firmware/devices.h"
#include "firmware/upload.h"
#include "sim/adapter.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"
#include "vmclient.h"

// How long the kernel may take to list a gadget that was just bound, or to
// drop one that was unbound; generous, as the guest runs emulated.
constexpr int vmSettleMs = 8000;

// Takes every gadget off the bus and waits until no hidraw device of theirs
// is left.
inline void vmAllOff()
{
    ASSERT_GT(vmDeviceCount(), vmThirdDevice) << "guest.sh makes the gadgets (QUENZEL_VM_GADGETS)";
    for (int device = 0; device < vmDeviceCount(); ++device) {
        ASSERT_EQ(vmCommand(device, "off").rfind("ok", 0), 0u) << "gadget " << device;
        ASSERT_TRUE(vmWaitOffTheBus(device, vmSettleMs)) << "gadget " << device;
    }
    ASSERT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, nullptr, false, vmSettleMs));
    ASSERT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, nullptr, false, vmSettleMs));
}

// Sends `command` to `device` and waits until the kernel has that gadget on
// the bus with these IDs and manufacturer, and the HID layer lists such a
// device.
inline void vmBring(int device, const std::string &command, int vendorId, int productId,
                    const char *manufacturer)
{
    const std::string reply = vmCommand(device, command);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << command << ": " << reply;
    ASSERT_TRUE(vmWaitGadget(device, vendorId, productId, manufacturer, vmSettleMs))
        << "gadget " << device << " is not on the bus after: " << command;
    ASSERT_TRUE(vmWaitDevice(vendorId, productId, manufacturer, true, vmSettleMs))
        << "the kernel did not list the gadget after: " << command;
}

inline void vmBringAdapter(int device, const std::string &fields = "")
{
    vmBring(device, "adapter" + fields, simAdapterVendorId, simAdapterProductId,
            adapterVendorString);
}

inline void vmBringBootloader(int device, const std::string &fields = "")
{
    vmBring(device, "bootloader" + fields, bootloaderVendorId, bootloaderProductId,
            bootloaderVendorString);
}

// Where the HID layer lists the one device with these IDs now (its hidraw
// node), or "" when it lists none.
inline std::string vmDevicePath(int vendorId, int productId)
{
    DeviceTable table;
    usbListDevice(&table, vendorId, productId);
    return table.path.empty() ? std::string() : table.path.front();
}

inline std::string vmBootloaderPath()
{
    return vmDevicePath(bootloaderVendorId, bootloaderProductId);
}

// The row of the window's device table whose device sits at `place` on the
// bus, or -1 when none does.
inline int vmRowAt(const std::string &place)
{
    for (int row = 0; row < usbTableRows(deviceTable); ++row)
        if (deviceTable.place.at(size_t(row)) == place)
            return row;
    return -1;
}

// Every box of the program goes here instead of on screen.
struct VmBoxes {
    std::vector<BoxCall> calls;
    VmBoxes()
    {
        uiSetBoxHook([this](const BoxCall &call) {
            calls.push_back(call);
            return boxResultOk;
        });
    }
    ~VmBoxes() { uiSetBoxHook({}); }
    std::string texts() const
    {
        std::string all;
        for (const BoxCall &c : calls)
            all += "[" + c.caption + "] " + c.text + "\n";
        return all;
    }
};

// The flash the gadget `device` wrote at its last leave report is srec_cat's
// image of the fixture `hex`, byte for byte (`flashSize` bytes).
inline void vmExpectFlashIs(const char *hex, long flashSize, int device = vmFirstDevice)
{
    const std::vector<unsigned char> reference = vmReferenceImage(hex, flashSize);
    const std::vector<unsigned char> flash = vmFlash(device);
    ASSERT_EQ(reference.size(), size_t(flashSize));
    ASSERT_EQ(flash.size(), size_t(flashSize)) << "the bootloader wrote no flash";
    EXPECT_TRUE(flash == reference) << "the flash differs from srec_cat's image of " << hex;
}

// The fixture HEX files, built by avr-gcc and avr-objcopy.
inline std::string vmFixture(const std::string &name)
{
    return std::string(QUENZEL_FIXTURES) + "/hex/" + name + ".hex";
}
