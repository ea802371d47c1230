// quenzel-cli, the program as it is installed (built with the hidraw
// backend), run in the guest against the gadgets: its list, a switch written
// byte for byte, the access-denied code and text for a node the user may not
// open, and a batch of two adapters that come one after another.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "vmchild.h"
#include "vmtest.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run of quenzel-cli as installed.
struct CliRun : VmChild {
    explicit CliRun(const std::vector<std::string> &args) : VmChild(words(args)) {}

    static std::vector<std::string> words(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {QUENZEL_CLI};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Waits up to `ms` until the output holds `part`.
    bool waitFor(const std::string &part, int ms) { return VmChild::waitFor(out, part, ms); }
};

// The longest a switch may take in the emulated guest.
constexpr int switchMs = 60000;

}  // namespace

TEST(VmCli, ListShowsTheGadgetsInTheWindowsOrder)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringBootloader(vmSecondDevice);
    CliRun run({"list"});
    EXPECT_EQ(run.finish(switchMs), cliDone);
    // Each row ends with the USB port its device sits at and its node.
    EXPECT_EQ(run.out, std::string("1\t16C0:05DF\t") + bootloaderVendorString + "\t" +
                            bootloaderProductString + "\tbootloader\t" + vmPlaceOf(vmSecondDevice) +
                            "\t" + vmHidrawOf(vmSecondDevice) + "\n" + "2\t16C0:27DC\t" +
                            adapterVendorString + "\t" + simAdapterProductString + "\tadapter\t" +
                            vmPlaceOf(vmFirstDevice) + "\t" + vmHidrawOf(vmFirstDevice) + "\n");
    EXPECT_EQ(run.err, "");
}

TEST(VmCli, SwitchWritesTheAdapterByteForByte)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300");
    CliRun run({"switch", vmFixture("table_m328")});
    EXPECT_EQ(run.finish(switchMs), cliDone) << run.err;
    // In a pipe: one line per phase, no bar.
    EXPECT_EQ(run.out, std::string("Row 1: ") + simAdapterProductString +
                            " (16C0:27DC)\nRequesting HIDboot...\nSwitching...\nDone!\n");
    EXPECT_EQ(run.err, "");
    vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
}

TEST(VmCli, RepeatFlashesTwoAdaptersThatComeOneAfterAnother)
{
    vmAllOff();
    for (int device : {vmFirstDevice, vmSecondDevice})
        vmForgetFlash(device);
    CliRun batch({"switch", vmFixture("blink_m8"), "--id", "16C0:27DC", "--repeat"});
    ASSERT_TRUE(batch.waitFor("Batch: plug in the devices", 10000)) << batch.out << batch.err;

    // The first adapter is plugged in, switched, and unplugged once it is
    // back with its new firmware; then the second one, on another port.
    int number = 1;
    for (int device : {vmFirstDevice, vmSecondDevice}) {
        SCOPED_TRACE("device " + std::to_string(number));
        vmBringAdapter(device, ";page=64;flash=8192;reboot=1300");
        const std::string done = "Device " + std::to_string(number) + ": Done!\n";
        ASSERT_TRUE(batch.waitFor(done, switchMs)) << batch.out << batch.err;
        ASSERT_TRUE(batch.waitFor("Unplug it and plug in the next one.\n", 10000));
        ASSERT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, adapterVendorString, true,
                                 vmSettleMs));
        ASSERT_EQ(vmCommand(device, "off").rfind("ok", 0), 0u);
        ASSERT_TRUE(vmWaitOffTheBus(device, vmSettleMs));
        vmExpectFlashIs("blink_m8", 8192, device);
        ++number;
    }
    // Ctrl-C between two adapters ends the batch.
    ASSERT_TRUE(batch.waitFor("Waiting for a device 16C0:27DC to be plugged in...\n", 20000))
        << batch.out;
    kill(batch.pid, SIGINT);
    EXPECT_EQ(batch.finish(20000), cliDone) << batch.out << batch.err;
    EXPECT_NE(batch.out.find("Batch ended: 2 switched, 2 done, 0 failed.\n"), std::string::npos)
        << batch.out;
    EXPECT_EQ(batch.out.find("Device 3:"), std::string::npos) << batch.out;
    for (int device : {vmFirstDevice, vmSecondDevice})
        EXPECT_EQ(vmCommand(device, "state").rfind("ok off reboots=1", 0), 0u)
            << "device " << device << " was switched other than once";
}

// An adapter whose bootloader stays on the bus 1.5 s after its leave report
// (longer than the switch's pause of a second) and that then stays plugged
// in: the batch switches it once, takes neither the bootloader's going for
// the adapter unplugged nor the adapter back for the next one, and ends with
// Ctrl-C.
TEST(VmCli, RepeatSwitchesAnAdapterThatStaysPluggedInOnce)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    const long mark = vmLogMark(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=64;flash=8192;reboot=1300;linger=1500;restart=300");
    CliRun batch({"switch", vmFixture("blink_m8"), "--repeat"});
    ASSERT_TRUE(batch.waitFor("Device 1: Done!\n", switchMs)) << batch.out << batch.err;
    // Plugged in for 15 s more: long enough for several switches.
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end)
        batch.read(200);
    kill(batch.pid, SIGINT);
    EXPECT_EQ(batch.finish(20000), cliDone) << batch.out << batch.err;
    EXPECT_NE(batch.out.find("Batch ended: 1 switched, 1 done, 0 failed.\n"), std::string::npos)
        << batch.out;
    const std::string state = vmCommand(vmFirstDevice, "state");
    EXPECT_EQ(state.rfind("ok adapter reboots=1 restarts=1 ", 0), 0u) << state;
    vmExpectFlashIs("blink_m8", 8192, vmFirstDevice);
    bool lingered = false;
    for (const std::string &line : vmLogSince(vmFirstDevice, mark))
        lingered = lingered || line == "lingering 1500";
    EXPECT_TRUE(lingered) << "the bootloader did not stay after its leave report";
}

// One writer per device between the command line and the window: while
// quenzel-cli writes the adapter (slowed to 20 ms a block), the window lists
// its bootloader and is refused it; the command line ends "Done!".
TEST(VmCli, TheWindowMayNotWriteWhatTheCommandLineWrites)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=300;blockdelay=20");
    const std::string place = vmPlaceOf(vmFirstDevice);
    CliRun cli({"switch", vmFixture("table_m328")});
    ASSERT_TRUE(cli.waitFor("Switching...\n", switchMs)) << cli.out << cli.err;

    std::unique_ptr<QDialog> window(createMainWindow());
    const int row = vmRowAt(place);
    ASSERT_GE(row, 0) << "the window does not list the bootloader at " << place;
    ASSERT_EQ(deviceTable.product.at(size_t(row)), bootloaderProductString);
    listSelect(window.get(), IDC_LIST_PRODUCT, row);
    textSet(window.get(), IDC_PATH, vmFixture("blink_m8"));
    VmBoxes boxes;
    DialogProc(window.get(), DialogCommand, IDC_SWITCH);
    EXPECT_EQ(textGet(window.get(), IDC_STATUS), statusFailed);
    ASSERT_EQ(boxes.calls.size(), 1u) << boxes.texts();
    EXPECT_EQ(boxes.calls[0].text, "The device is used by another application");

    EXPECT_EQ(cli.finish(switchMs), cliDone) << cli.out << cli.err;
    vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
}

// Two identical adapters on two ports: --port takes the one there, whatever
// its row, and the other is sent nothing.
TEST(VmCli, PortChoosesOneOfTwoIdenticalAdapters)
{
    vmAllOff();
    vmForgetFlash(vmSecondDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=1300");
    vmBringAdapter(vmSecondDevice, ";page=128;flash=32768;reboot=1300");
    const std::string port = vmPlaceOf(vmSecondDevice);
    ASSERT_FALSE(port.empty());
    ASSERT_NE(port, vmPlaceOf(vmFirstDevice));
    const long mark = vmLogMark(vmFirstDevice);

    CliRun several({"switch", vmFixture("table_m328")});
    EXPECT_EQ(several.finish(switchMs), cliNoDevice) << several.out << several.err;

    CliRun run({"switch", vmFixture("table_m328"), "--port", port});
    EXPECT_EQ(run.finish(switchMs), cliDone) << run.out << run.err;
    vmExpectFlashIs("table_m328", 32768, vmSecondDevice);
    EXPECT_EQ(vmCommand(vmSecondDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok adapter reboots=0 ", 0), 0u)
        << vmCommand(vmFirstDevice, "state");
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty()) << "the other adapter was sent a report";
}

// As user nobody, `list --all`: the system's every HID device with this
// user's access; the adapter, listed, may not be opened, and the rule to
// install is said. Nothing is opened or sent.
TEST(VmAsUser, ListAllShowsTheAdapterWithoutAccessAndTheRule)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user (guest.sh starts it so)";
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    const long mark = vmLogMark(vmFirstDevice);
    const std::string node = vmHidrawOf(vmFirstDevice);
    ASSERT_FALSE(node.empty());

    CliRun run({"list", "--all"});
    EXPECT_EQ(run.finish(switchMs), cliDone);
    const std::string line = std::string("16C0:27DC\t") + adapterVendorString + "\t" +
                             simAdapterProductString + "\t" + vmPlaceOf(vmFirstDevice) + "\t" +
                             node + "\tno access\trow 1: an adapter; you may not open it: the udev "
                             "rule is missing (below)\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    EXPECT_EQ(run.err, std::string(usbAccessHelp()) + "\n");

    CliRun json({"list", "--json"});
    EXPECT_EQ(json.finish(switchMs), cliDone);
    EXPECT_NE(json.out.find("\"path\": \"" + node + "\", \"access\": false}"), std::string::npos)
        << json.out;
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty()) << "nothing reaches the device";
}

// As user nobody: the kernel's node of the adapter is root's alone. The
// program says so with what to do, exits 5 and sends nothing.
TEST(VmAsUser, CliOnANodeOnlyRootMayOpenGivesTheAccessDeniedCodeAndText)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user (guest.sh starts it so)";
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    const long mark = vmLogMark(vmFirstDevice);
    CliRun run({"switch", vmFixture("blink_m8")});
    EXPECT_EQ(run.finish(switchMs), cliAccessDenied);
    EXPECT_EQ(run.err.rfind(std::string("Error: Access to device denied\n") + usbAccessHelp() + "\n", 0),
              0u)
        << run.err;
    EXPECT_NE(run.out.find("Failed!\n"), std::string::npos) << run.out;
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty()) << "nothing reaches the device";
}
