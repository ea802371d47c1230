// The switch run by a user without rights on the devices' nodes (the
// kernel's hidraw nodes are root's alone when no udev rule applies).
// guest.sh runs these as user "nobody"; as root they are skipped.
#include <unistd.h>

#include <QDialog>
#include <memory>

#include "app/mainwindow.h"
#include "app/switch.h"
#include "resource.h"
#include "vmtest.h"

namespace {

void skipUnlessUnprivileged()
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user (guest.sh starts it so)";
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
    usleep(300 * 1000);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty()) << "nothing reaches the device";
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok adapter reboots=0", 0), 0u);
}

TEST(VmAsUser, BootloaderThatCannotBeOpenedFailsTheUploadWithAHint)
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
    EXPECT_EQ(boxes.calls[0].text.rfind("Error opening HIDBoot device: Access to device denied\n", 0),
              0u)
        << boxes.texts();
    usleep(300 * 1000);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty());
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader", 0), 0u);
}
