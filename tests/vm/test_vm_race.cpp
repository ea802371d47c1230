// Listing while devices join and leave the bus: what the switch does when it
// polls for the bootloader while the adapter drops off, and when it rescans.
// guest.sh runs these in a process of their own, so that a crash is theirs
// alone. (hidapi 0.13.1's hid_enumerate dereferences the null uevent of a
// device that has just gone; the layer lists from sysfs itself for that
// reason. Opening a device in the very microseconds it leaves is still
// hidapi's hid_open_path, which mishandles that case; the layer checks the
// node right before, and no step of a switch opens a device that is leaving.)
#include <chrono>
#include <cstdlib>
#include <memory>

#include <QDialog>

#include "app/mainwindow.h"
#include "app/uiservices.h"
#include "firmware/upload.h"
#include "resource.h"
#include "usb/usbcalls.h"
#include "vmtest.h"

TEST(VmRace, ListingSurvivesDevicesThatComeAndGo)
{
    vmAllOff();
    // Both gadgets on the bus long enough to be listed, then off again;
    // QUENZEL_VM_FLAPS sets how often (a stress run takes more).
    const char *flaps = std::getenv("QUENZEL_VM_FLAPS");
    const int times = flaps ? std::atoi(flaps) : 25;
    constexpr int onMs = 600;
    constexpr int offMs = 200;
    for (int device : {vmFirstDevice, vmSecondDevice})
        ASSERT_EQ(vmCommand(device, "flap;times=" + std::to_string(times) +
                                        ";on=" + std::to_string(onMs + 37 * device) +
                                        ";off=" + std::to_string(offMs))
                      .rfind("ok", 0),
                  0u);
    std::unique_ptr<QDialog> window(createMainWindow());
    // Poll as the switch does, without its pauses: look for the bootloader
    // (enumerating every device, opening none of the flapping adapters), and
    // rebuild the device list.
    int listed = 0;
    int polls = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(times * (onMs + 37 + offMs) + 500);
    while (std::chrono::steady_clock::now() < end) {
        UsbDevice device = nullptr;
        EXPECT_NE(usbOpenDevice(&device, bootloaderVendorId, bootloaderVendorString,
                                bootloaderProductId, bootloaderProductString),
                  UsbSuccess);
        ScanUSB(window.get());
        if (listCount(window.get(), IDC_LIST_PRODUCT) > 0)
            ++listed;
        ++polls;
    }
    std::printf("[   INFO   ] %d polls, adapters listed in %d\n", polls, listed);
    EXPECT_GT(listed, 0) << "the flapping adapters were never listed";
    EXPECT_LT(listed, polls) << "the adapters never left the bus";
}
