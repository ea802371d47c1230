// Enumeration while devices join and leave the bus: what the switch does
// when it polls for the bootloader while the adapter drops off. guest.sh runs
// these in a process of their own, so that a crash is theirs alone. (hidapi
// 0.13.1 crashes here: hid_enumerate hands strlen the null uevent of a device
// that has just gone, and hid_open_path records an error in a device it has
// already freed.)
#include <chrono>
#include <cstdlib>

#include "usb/usbcalls.h"
#include "vmtest.h"

TEST(VmRace, EnumerationSurvivesDevicesThatComeAndGo)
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
    // Poll as the switch does, without its pauses: open by IDs and strings.
    int opened = 0;
    int polls = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(times * (onMs + 37 + offMs) + 500);
    while (std::chrono::steady_clock::now() < end) {
        UsbDevice device = nullptr;
        if (usbOpenDevice(&device, simAdapterVendorId, adapterVendorString, simAdapterProductId,
                          simAdapterProductString) == UsbSuccess) {
            ++opened;
            usbCloseDevice(device);
        }
        ++polls;
    }
    std::printf("[   INFO   ] %d polls, %d opened\n", polls, opened);
    EXPECT_GT(opened, 0) << "the flapping adapter was never seen";
    EXPECT_LT(opened, polls) << "the adapter never left the bus";
}
