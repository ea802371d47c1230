// The switch's stops with the terminal's user-interface services, where the
// user can ask it to stop (Ctrl-C), over simulated devices: where a stop is
// taken, what has been sent by then, and whether the device counted as busy
// (the command line's exit code tells "stopped before any device was
// touched" from "stopped while the device was busy" by that).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "switch/globals.h"
#include "switch/scan.h"
#include "switch/switch.h"
#include "firmware/devices.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";

// Where the test presses Ctrl-C, and how often.
enum Moment {
    AtTheOpen,           // as the selected device is opened
    AtTheRebootRequest,  // as the adapter receives the request
    AtTheSecondPause,    // during the wait's second pause
};

struct StopCase {
    const char *name;
    bool bootloaderRow;
    Moment moment;
    int presses;
    int result;
    bool rebootSent;
    bool busy;           // uiTerminalInterruptedWhileBusy afterwards
    int waitPauses;      // pauses of 100 ms
    bool bootloaderTouched;
};

class SwitchStopTest : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        simClear();
        uiTerminalReset();
        quiet = std::fopen("/dev/null", "w");
        uiTerminalSetStreams(quiet, quiet, false);
        uiSetBoxHook([this](const BoxCall &box) {
            boxes.push_back(box.text);
            return boxResultOk;
        });
        uiSetPauseHook([this](int ms) {
            if (ms == 100 && ++waitPauses == 2 && GetParam().moment == AtTheSecondPause)
                press();
            simAdvance(ms);
        });
    }
    void TearDown() override
    {
        uiSetBoxHook({});
        uiSetPauseHook({});
        uiTerminalReset();
        uiTerminalSetStreams(stdout, stderr, false);
        if (quiet)
            std::fclose(quiet);
        simClear();
    }
    void press()
    {
        for (int i = 0; i < GetParam().presses; ++i)
            uiTerminalInterrupt();
    }

    std::FILE *quiet = nullptr;
    std::vector<std::string> boxes;
    int waitPauses = 0;
};

TEST_P(SwitchStopTest, IsTakenBeforeTheNextReportWithTheDeviceBusyOnceOneWasSent)
{
    const StopCase &c = GetParam();
    auto adapter = simMakeAdapterOnPort(1);
    adapter->rebootDelay = 300;  // the bootloader is there at the 4th attempt
    std::shared_ptr<SimBootloader> boot = adapter->bootloader;
    std::string selected = adapter->path;
    if (c.bootloaderRow) {
        simAttachBootloader(adapter->bootloaderPath, boot, {}, adapter->place);
        selected = adapter->bootloaderPath;
    } else {
        simAttachAdapter(adapter);
        SimDevice *device = simFind(adapter->path);
        ASSERT_NE(device, nullptr);
        auto send = device->feature.set;
        device->feature.set = [this, send, &c](const unsigned char *data, int length) {
            if (c.moment == AtTheRebootRequest)
                press();
            return send(data, length);
        };
    }
    if (c.moment == AtTheOpen)
        simSetOpenHook([this, selected](const std::string &path) {
            if (path == selected) {
                simSetOpenHook({});
                press();
            }
        });
    scanDevices(&deviceTable);
    ASSERT_EQ(usbTableRows(deviceTable), 1);
    SelectedDevice device;
    ASSERT_TRUE(switchSelectRow(deviceTable, 0, &device));
    ASSERT_EQ(device.path, selected);
    ASSERT_EQ(switchLoadFile(nullptr, firmwareHex, &switchImage), SwitchDone);

    EXPECT_EQ(switchLoadedImage(nullptr, device, switchImage), c.result);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(adapter->received.size(), c.rebootSent ? 1u : 0u);
    EXPECT_EQ(uiTerminalInterruptedWhileBusy(), c.busy)
        << "a stop after a report was sent must count as one while the device was busy";
    EXPECT_EQ(waitPauses, c.waitPauses);
    EXPECT_EQ(!boot->received.empty(), c.bootloaderTouched);
    if (c.result == SwitchDone) {
        EXPECT_EQ(boot->blocksWritten, 227);  // 28,956 bytes in blocks of 128
    }
    EXPECT_EQ(simOpenHandles(), 0);
    EXPECT_FALSE(simClaimed("place sim-1"));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SwitchStopTest,
    ::testing::Values(
        // Before anything is sent: the switch ends there, nothing was busy.
        StopCase{"AdapterOpened", false, AtTheOpen, 1, SwitchStopped, false, false, 0, false},
        StopCase{"BootloaderRowOpened", true, AtTheOpen, 1, SwitchStopped, false, false, 0, false},
        // Once the request is sent, one press lets the switch finish ...
        StopCase{"OnceAtTheRequest", false, AtTheRebootRequest, 1, SwitchDone, true, true, 3, true},
        // ... and a second stops it before the wait's first attempt ...
        StopCase{"TwiceAtTheRequest", false, AtTheRebootRequest, 2, SwitchStopped, true, true, 0,
                 false},
        // ... or before the attempt after the pause it came in.
        StopCase{"TwiceDuringTheWait", false, AtTheSecondPause, 2, SwitchStopped, true, true, 2,
                 false}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

}  // namespace
