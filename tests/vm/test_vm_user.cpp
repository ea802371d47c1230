// The switch run by a user without rights on the devices' nodes (the
// kernel's hidraw nodes are root's alone when no udev rule applies).
// guest.sh runs these as user "nobody"; as root they are skipped.
#include <unistd.h>

#include <QDialog>
#include <memory>

#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

void skipUnlessUnprivileged()
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user (guest.sh starts it so)";
}

// What the box says to do, on Linux: where the package puts the udev rule,
// where one installed by hand goes, and the two commands that apply it
// without a reconnect.
void expectAccessHelp(const std::string &text)
{
    for (const char *part : {"/usr/lib/udev/rules.d/70-quenzel.rules",
                             "/etc/udev/rules.d/70-quenzel.rules",
                             "sudo udevadm control --reload-rules\n",
                             "sudo udevadm trigger --action=change --subsystem-match=hidraw",
                             "without unplugging the adapter"})
        EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in: " << text;
}

std::string switchFirstRow(QWidget *window, const std::string &hex)
{
    listSelect(window, IDC_LIST_PRODUCT, 0);
    textSet(window, IDC_PATH, vmFixture(hex));
    DialogProc(window, DialogCommand, IDC_SWITCH);
    return textGet(window, IDC_STATUS);
}

}  // namespace

TEST(VmAsUser, AdapterThatCannotBeOpenedIsNamedAtOnce)
{
    skipUnlessUnprivileged();
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    // Listing needs no rights.
    ASSERT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
    ASSERT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);

    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(switchFirstRow(window.get(), "blink_m8"), statusFailed);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text.rfind("Access to device denied\n", 0), 0u) << boxes.texts();
    expectAccessHelp(boxes.calls[0].text);
    usleep(300 * 1000);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty()) << "nothing reaches the device";
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok adapter reboots=0", 0), 0u);
}

// A HIDBoot row the user may not open: the switch, which opens it by its
// path, says so with what to do, and nothing reaches the device.
TEST(VmAsUser, BootloaderRowThatCannotBeOpenedIsNamedWithAHint)
{
    skipUnlessUnprivileged();
    vmAllOff();
    vmBringBootloader(vmFirstDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    ASSERT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), bootloaderProductString);

    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(switchFirstRow(window.get(), "blink_m8"), statusFailed);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text.rfind("Access to device denied\n", 0), 0u) << boxes.texts();
    expectAccessHelp(boxes.calls[0].text);
    usleep(300 * 1000);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty());
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader", 0), 0u);
}

// The adapter's node is open to the user (as a udev rule makes it), its
// bootloader's new node is not: the adapter restarts, and the box says that
// access was denied (not that the adapter did not respond), without waiting
// out the four seconds.
TEST(VmAsUser, BootloaderThatCannotBeOpenedDuringTheWaitIsNamed)
{
    skipUnlessUnprivileged();
    vmAllOff();
    vmBringAdapter(vmFirstDevice, ";reboot=300");
    ASSERT_EQ(vmCommand(vmFirstDevice, "share").rfind("ok shared /dev/hidraw", 0), 0u);
    std::unique_ptr<QDialog> window(createMainWindow());
    ASSERT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), simAdapterProductString);

    VmBoxes boxes;
    EXPECT_EQ(switchFirstRow(window.get(), "blink_m8"), statusFailed);
    ASSERT_EQ(boxes.calls.size(), 1u) << boxes.texts();
    EXPECT_EQ(boxes.calls[0].text.rfind("Access to device denied\n", 0), 0u) << boxes.texts();
    expectAccessHelp(boxes.calls[0].text);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader reboots=1", 0), 0u)
        << "the adapter restarted into its bootloader";
    EXPECT_EQ(listRowText(window.get(), IDC_LIST_PRODUCT, 0), bootloaderProductString)
        << "the bootloader is listed all the same";
}
