// Listing while devices join and leave the bus: what the switch does when it
// polls for the bootloader while the adapter drops off, and when it rescans.
// guest.sh runs these in a process of their own, so that a crash is theirs
// alone. A device that leaves while it is listed must be left out, and one
// that leaves while it is opened or asked for a report must fail with a code,
// never bring the process down.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <QDialog>

#include "window/mainwindow.h"
#include "firmware/upload.h"
#include "resource.h"
#include "ui/uiservices.h"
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
    // (enumerating every device), and rebuild the device list. Open the
    // flapping adapters too, by their IDs alone, and ask them for a report
    // (their firmware stalls it): opening a node in the very moment its
    // device leaves is the path that must fail cleanly.
    int listed = 0;
    int polls = 0;
    int opened = 0;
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
        UsbDevice adapter = nullptr;
        const UsbError code =
            usbOpenDevice(&adapter, simAdapterVendorId, nullptr, simAdapterProductId, nullptr);
        EXPECT_TRUE(code == UsbSuccess || code == NotFound) << code;
        if (code == UsbSuccess) {
            ++opened;
            unsigned char reply[8] = {};
            int length = int(sizeof reply);
            EXPECT_EQ(usbGetReport(adapter, Feature, 0, reply, &length), CommError);
            usbCloseDevice(adapter);
        }
        ++polls;
    }
    std::printf("[   INFO   ] %d polls, adapters listed in %d, opened in %d\n", polls, listed,
                opened);
    EXPECT_GT(opened, 0) << "the flapping adapters were never opened";
    EXPECT_GT(listed, 0) << "the flapping adapters were never listed";
    EXPECT_LT(listed, polls) << "the adapters never left the bus";
}
