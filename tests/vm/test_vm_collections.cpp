// A device with two HID interfaces on the real USB stack: the kernel makes a
// hidraw node for each, the listing shows the adapter once, and the switch
// sends the reboot request to the interface whose feature report is
// unnumbered and writes the bootloader through its numbered one.
#include <QDialog>
#include <chrono>
#include <memory>
#include <thread>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "usb/hidport.h"
#include "vmtest.h"

namespace {

// guest.sh gives this gadget two HID interfaces (vmdeviced --two-interfaces):
// the adapter's configuration interface 0 (numbered feature report 3) before
// its own interface 1 (the unnumbered reboot request); the bootloader's own
// interface 0 before an unnumbered one that takes nothing.
constexpr int vmTwoInterfaceDevice = 3;

// The HID devices the backend lists at `place`, with their feature reports,
// once there are `count` of them (or what there is after vmSettleMs).
std::vector<HidPortEntry> entriesAt(const std::string &place, size_t count)
{
    std::vector<HidPortEntry> here;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(vmSettleMs);
    do {
        std::vector<HidPortEntry> all;
        hidPortEnumerate(&all);
        here.clear();
        for (const HidPortEntry &e : all)
            if (e.place == place)
                here.push_back(e);
        if (here.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return here;
}

// Takes the gadget off the bus at the end, however the test ends: Wine
// (tests/vm/wine), which runs later in the guest, can miss one of two hidraw
// devices that leave together and then lists it for good.
struct OffAtTheEnd {
    ~OffAtTheEnd()
    {
        vmCommand(vmTwoInterfaceDevice, "off");
        EXPECT_TRUE(vmWaitOffTheBus(vmTwoInterfaceDevice, vmSettleMs));
    }
};

}  // namespace

TEST(VmCollections, AnAdapterWithTwoHidInterfacesIsOneRowAndItsSwitchEndsDone)
{
    ASSERT_GT(vmDeviceCount(), vmTwoInterfaceDevice) << "guest.sh makes the gadgets";
    vmAllOff();
    vmForgetFlash(vmTwoInterfaceDevice);
    OffAtTheEnd off;
    vmBringAdapter(vmTwoInterfaceDevice, ";page=128;flash=32768;reboot=800");
    const std::string place = vmPlaceOf(vmTwoInterfaceDevice);
    ASSERT_FALSE(place.empty());
    // What the kernel's copies of the two report descriptors say.
    const std::vector<HidPortEntry> interfaces = entriesAt(place, 2);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].featureReports, UsbFeatureNumbered);
    EXPECT_EQ(interfaces[1].featureReports, UsbFeatureUnnumbered);

    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    ASSERT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
    EXPECT_EQ(deviceTable.path.at(0), interfaces[1].path);
    const long mark = vmLogMark(vmTwoInterfaceDevice);

    listSelect(window.get(), IDC_LIST_PRODUCT, 0);
    textSet(window.get(), IDC_PATH, vmFixture("table_m328"));
    DialogProc(window.get(), DialogCommand, IDC_SWITCH);

    EXPECT_EQ(textGet(window.get(), IDC_STATUS), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    // The request reached the adapter's own interface 1, nothing interface 0.
    bool requested = false;
    for (const VmSetup &r : vmReportsSince(vmTwoInterfaceDevice, mark, 0))
        requested = requested ||
                    (r.value == 0x0300 && r.index == 1 &&
                     r.data == std::vector<unsigned char>{adapterRebootByte});
    EXPECT_TRUE(requested);
    for (const std::string &line : vmLogSince(vmTwoInterfaceDevice, mark))
        EXPECT_EQ(line.find(" if0 out"), std::string::npos) << line;
    vmExpectFlashIs("table_m328", 32768, vmTwoInterfaceDevice);
    EXPECT_EQ(vmCommand(vmTwoInterfaceDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
    EXPECT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
}
