// quenzel-cli over the simulated devices, built as the demo is (the
// program's code over the simulated bus), without Qt: the list, every exit
// code, which device is chosen, --wait, a batch, Ctrl-C at each phase, and
// what a terminal and a pipe are shown. Pauses move the simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/switch.h"
#include "firmware/settings.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"
#include "ui/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

// An ATmega328P program built by avr-gcc (28,956 bytes from address 0), and
// srec_cat's flat image of it.
const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";
const std::string firmwareBin = std::string(QUENZEL_SWITCH_FIXTURES) + "/table_m328.bin";
constexpr size_t firmwareBlocks = 227;

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> flashWithFirmware()
{
    std::vector<unsigned char> flash(32768, 0xFF);
    const std::vector<unsigned char> program = readFile(firmwareBin);
    std::copy(program.begin(), program.end(), flash.begin());
    return flash;
}

std::string contentsOf(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fseek(file, 0, SEEK_END);
    return text;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        closeStreams();
        simClear();
        uiTerminalReset();
        pausedMs = 0;
        onPause = nullptr;
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        uiTerminalSetStreams(out, err, false);
        uiSetPauseHook([this](int ms) {
            pausedMs += ms;
            if (onPause)
                onPause(ms);
            simAdvance(ms);
        });
    }

    void TearDown() override
    {
        uiSetPauseHook({});
        uiTerminalReset();
        uiTerminalSetStreams(stdout, stderr, false);
        closeStreams();
        simClear();
        EXPECT_EQ(simOpenHandles(), 0) << "a handle was left open";
    }

    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quenzel-cli");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return cliMain(int(args.size()), argv.data());
    }

    void closeStreams()
    {
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        out = err = nullptr;
    }

    std::string output() { return contentsOf(out); }
    std::string errors() { return contentsOf(err); }

    // An adapter on port `port` (its bootloader at the same place), alike
    // in IDs and strings to every other.
    std::shared_ptr<SimAdapter> adapterOnPort(int port, long rebootDelay = 300)
    {
        auto adapter = simMakeAdapterOnPort(port);
        adapter->rebootDelay = rebootDelay;
        return adapter;
    }

    std::shared_ptr<SimAdapter> attachAdapter(int port = 1, long rebootDelay = 300)
    {
        auto adapter = adapterOnPort(port, rebootDelay);
        simAttachAdapter(adapter);
        return adapter;
    }

    std::FILE *out = nullptr;
    std::FILE *err = nullptr;
    long pausedMs = 0;
    std::function<void(int)> onPause;
};

// ---- list ----

TEST_F(Cli, ListShowsTheWindowsRowsInItsOrderSplitByTabs)
{
    simAttach(simDevice("sim/other", 0x0810, 0xE501, simUtf16("Some\tMaker"), simUtf16("Pad \u00e9\u2603")));
    attachAdapter(1);
    SimDevice quiet = simDevice("sim/quiet", 0x16C0, 0x27DA, simUtf16("Vadrell"), simUtf16("Quiet"));
    quiet.productReadable = false;  // counted, not listed
    simAttach(quiet);
    simAttachBootloader("sim/boot", simMakeBootloader(128, 32768), {}, "sim-2");

    EXPECT_EQ(run({"list"}), cliDone);
    // Scan-table order: the bootloader's IDs, 27DC, E501, 27DA.
    EXPECT_EQ(output(), "1\t16C0:05DF\tVadrell Boot\tHIDBoot\tbootloader\n"
                        "2\t16C0:27DC\tVadrell\tVadrell Controller Adapter\tadapter\n"
                        "3\t0810:E501\tSome Maker\tPad \xC3\xA9?\tother\n");
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(simOpenCount(), 0) << "listing opens no device";
}

TEST_F(Cli, ListOfNothingPrintsNoRowAndSaysWhy)
{
    EXPECT_EQ(run({"list"}), cliDone);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(errors(), "quenzel-cli: no device attached\n");
}

// ---- the command line ----

TEST_F(Cli, AWrongCommandLineIsAUsageErrorAndTouchesNothing)
{
    auto adapter = attachAdapter();
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{}, "say what to do"},
        {{"flash", firmwareHex}, "unknown command 'flash'"},
        {{"switch"}, "switch needs the HEX file"},
        {{"switch", firmwareHex, firmwareHex}, "switch takes one HEX file"},
        {{"list", "--device", "1"}, "list takes nothing more"},
        {{"switch", firmwareHex, "--device", "0"}, "--device takes a row number"},
        {{"switch", firmwareHex, "--device", "two"}, "--device takes a row number"},
        {{"switch", firmwareHex, "--device"}, "--device needs a value"},
        {{"switch", firmwareHex, "--id", "16C0"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "16C0:27DCX"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id=-1:27DC"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--device", "1", "--id", "16C0:27DC"}, "choose one"},
        {{"switch", firmwareHex, "--repeat", "--device", "1"}, "--repeat switches each device"},
        {{"switch", firmwareHex, "--repeat", "--wait=5"}, "--repeat waits as long as it takes"},
        {{"switch", firmwareHex, "--wait=0"}, "--wait= takes a number of seconds"},
        {{"switch", firmwareHex, "--force"}, "unknown option '--force'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::fflush(err);
        const size_t before = errors().size();
        EXPECT_EQ(run(c.args), cliUsage);
        const std::string said = errors().substr(before);
        EXPECT_TRUE(contains(said, c.says)) << said;
        EXPECT_TRUE(contains(said, "Try 'quenzel-cli --help'.")) << said;
    }
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(adapter->received.empty());
}

TEST_F(Cli, HelpNamesEveryExitCodeAndVersionTheRelease)
{
    EXPECT_EQ(run({"--help"}), cliDone);
    const std::string help = output();
    for (int code : {cliDone, cliUploadFailed, cliUsage, cliFileRefused, cliNoDevice, cliAccessDenied,
                     cliNoResponse, cliInUse, cliStopped, cliInterrupted})
        EXPECT_TRUE(contains(help, "\n  " + std::to_string(code) + " ")) << "exit code " << code;
    EXPECT_TRUE(contains(help, "one tab character"));
    EXPECT_EQ(run({"--version"}), cliDone);
    EXPECT_TRUE(contains(output(), std::string("quenzel-cli ") + QUENZEL_VERSION + "\n"));
}

// ---- which device ----

// The device the options choose, among what is attached: switched when it
// is the one, nothing sent to anyone otherwise.
struct ChoiceCase {
    const char *name;
    int adapters;          // identical adapters on ports 1, 2, ...
    bool otherMaker;       // another maker's device (0810:E501) too
    bool waitingBootloader; // a device waiting in the bootloader, on port 9
    std::vector<std::string> options;
    int exitCode;
    int switched;          // the adapter's port that was switched; 9: the bootloader; 0: none
    const char *says;      // on the error stream
};

class CliChoice : public Cli, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CliChoice, SwitchesTheOneChosenOrNothing)
{
    const ChoiceCase &c = GetParam();
    std::vector<std::shared_ptr<SimAdapter>> adapters;
    for (int port = 1; port <= c.adapters; ++port)
        adapters.push_back(attachAdapter(port));
    if (c.otherMaker)
        simAttach(simDevice("sim/other", 0x0810, 0xE501, simUtf16("Someone"), simUtf16("Pad")));
    auto waiting = simMakeBootloader(128, 32768);
    if (c.waitingBootloader)
        simAttachBootloader("sim/boot9", waiting, {}, "sim-9");

    std::vector<std::string> args = {"switch", firmwareHex};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run(args), c.exitCode);

    for (size_t i = 0; i < adapters.size(); ++i) {
        SCOPED_TRACE("adapter on port " + std::to_string(i + 1));
        if (int(i) + 1 == c.switched) {
            EXPECT_EQ(adapters[i]->bootloader->flash, flashWithFirmware());
            EXPECT_EQ(adapters[i]->restarts, 1);
        } else {
            EXPECT_TRUE(adapters[i]->received.empty());
            EXPECT_TRUE(adapters[i]->bootloader->received.empty());
        }
    }
    if (c.switched == 9) {
        EXPECT_EQ(waiting->flash, flashWithFirmware());
    } else {
        EXPECT_TRUE(waiting->received.empty());
    }
    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    EXPECT_EQ(contains(output(), "Done!\n"), c.exitCode == cliDone) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CliChoice,
    ::testing::Values(
        ChoiceCase{"TheOneAttached", 1, false, false, {}, cliDone, 1, ""},
        ChoiceCase{"NoneAttached", 0, false, false, {}, cliNoDevice, 0, "no device is attached"},
        ChoiceCase{"SeveralAndNoneChosen", 2, false, false, {}, cliNoDevice,
                   0, "2 devices are attached; choose one with --device N"},
        ChoiceCase{"RowTwoOfTwoIdentical", 2, false, false, {"--device", "2"}, cliDone, 2, ""},
        ChoiceCase{"RowOneOfTwoIdentical", 2, false, false, {"--device=1"}, cliDone, 1, ""},
        ChoiceCase{"ARowThatIsNotThere", 2, false, false, {"--device", "3"}, cliNoDevice, 0,
                   "there is no row 3"},
        ChoiceCase{"ByIdsBesideAnotherMaker", 1, true, false, {"--id", "16c0:27dc"}, cliDone, 1, ""},
        ChoiceCase{"ByIdsTwoMatch", 2, false, false, {"--id", "16C0:27DC"}, cliNoDevice, 0,
                   "2 devices are attached"},
        ChoiceCase{"ByIdsTheAdapterWaitsInItsBootloader", 0, false, true, {"--id", "16C0:27DC"},
                   cliDone, 9, ""},
        ChoiceCase{"ByIdsNoneAttached", 0, true, false, {"--id", "16C0:27DC"}, cliNoDevice, 0,
                   "no a device 16C0:27DC is attached"}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// ---- how a switch ends, as an exit code ----

struct EndCase {
    const char *name;
    std::function<void(SimAdapter &)> fault;
    const char *file;  // null: the firmware
    int exitCode;
    const char *says;  // on the error stream
    bool deviceTouched;
};

class CliEnd : public Cli, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CliEnd, GivesItsExitCodeAndTheBoxOnTheErrorStream)
{
    const EndCase &c = GetParam();
    auto adapter = adapterOnPort(1);
    if (c.fault)
        c.fault(*adapter);
    simAttachAdapter(adapter);
    UsbClaim otherProgram = nullptr;
    if (std::string(c.name) == "InUse") {
        ASSERT_EQ(usbClaimDevice(&otherProgram, adapter->place, adapter->path), UsbSuccess);
    }

    EXPECT_EQ(run({"switch", c.file ? c.file : firmwareHex.c_str()}), c.exitCode);
    usbReleaseClaim(otherProgram);

    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    EXPECT_EQ(!adapter->received.empty(), c.deviceTouched);
    if (!c.deviceTouched) {
        EXPECT_TRUE(adapter->bootloader->received.empty());
    }
    // A file refused ends before any status; every other end says how.
    const char *status = c.exitCode == cliDone ? "Done!\n" : "Failed!\n";
    EXPECT_EQ(contains(output(), status), c.exitCode != cliFileRefused) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CliEnd,
    ::testing::Values(
        EndCase{"Done", {}, nullptr, cliDone, "", true},
        EndCase{"FileMissing", {}, "/no/such/folder/firmware.hex", cliFileRefused,
                "Error: error opening /no/such/folder/firmware.hex: ", false},
        EndCase{"FileWithoutData", {}, QUENZEL_FIXTURES "/hex/uart_m168.c", cliFileRefused,
                "holds no data records", false},
        EndCase{"AccessDenied", [](SimAdapter &a) { a.openError = AccessDenied; }, nullptr,
                cliAccessDenied, "Error: Access to device denied\n", false},
        EndCase{"InUse", {}, nullptr, cliInUse, "Error: The device is used by another application\n",
                false},
        EndCase{"NoResponse", [](SimAdapter &a) { a.ignoresRequest = true; }, nullptr, cliNoResponse,
                "Error: Adapter did not respond to HIDboot request.\nPlease invoke manual request",
                true},
        EndCase{"UploadFailed", [](SimAdapter &a) { a.bootloader->failBlock = 3; }, nullptr,
                cliUploadFailed, "Error: Error uploading data block: Communication error with device\n",
                true}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

TEST_F(Cli, AccessDeniedPrintsTheWindowsHelp)
{
    auto adapter = adapterOnPort(1);
    adapter->openError = AccessDenied;
    simAttachAdapter(adapter);
    EXPECT_EQ(run({"switch", firmwareHex}), cliAccessDenied);
    EXPECT_TRUE(contains(errors(), std::string("Access to device denied\n") + usbAccessHelp() + "\n"))
        << errors();
}

// ---- --wait ----

TEST_F(Cli, WaitTakesTheDeviceWhenItIsPluggedIn)
{
    const struct {
        const char *name;
        bool inItsBootloader;  // plugged in holding button 1
    } cases[] = {{"adapter", false}, {"bootloader", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto adapter = adapterOnPort(1);
        simAfter(2000, [adapter, c] {
            if (c.inItsBootloader)
                simAttachBootloader(adapter->bootloaderPath, adapter->bootloader, {}, adapter->place);
            else
                simAttachAdapter(adapter);
        });
        EXPECT_EQ(run({"switch", firmwareHex, "--wait", "--id", "16C0:27DC"}), cliDone);
        EXPECT_EQ(adapter->bootloader->flash, flashWithFirmware());
        EXPECT_TRUE(contains(output(), "Waiting for a device 16C0:27DC to be plugged in...\n"));
        EXPECT_EQ(countOf(output(), "Waiting for"), 1u);
        EXPECT_GE(pausedMs, 2000);
        TearDown();
    }
}

TEST_F(Cli, WaitWithALimitGivesUpThen)
{
    EXPECT_EQ(run({"switch", firmwareHex, "--wait=3"}), cliNoDevice);
    EXPECT_TRUE(contains(errors(), "no device came within 3 seconds")) << errors();
    EXPECT_GE(pausedMs, 3000);
    EXPECT_LE(pausedMs, 3000 + cliPollMs);
}

TEST_F(Cli, AFileThatIsRefusedIsSaidBeforeAnyWait)
{
    EXPECT_EQ(run({"switch", "/no/such/firmware.hex", "--wait"}), cliFileRefused);
    EXPECT_EQ(pausedMs, 0);
    EXPECT_FALSE(contains(output(), "Waiting"));
}

// ---- a batch ----

// Three adapters on one port, one after another; the second fails its
// upload (it stays in its bootloader and is unplugged so). The operator
// unplugs each one a while after it has come back, plugs the next in, and
// presses Ctrl-C once the third is unplugged.
TEST_F(Cli, RepeatSwitchesEachAdapterPluggedInUntilCtrlC)
{
    std::vector<std::shared_ptr<SimAdapter>> adapters;
    for (int n = 0; n < 3; ++n) {
        auto a = adapterOnPort(1);  // the same port: the same place
        a->path = "sim/hidraw" + std::to_string(2 * n);
        a->bootloaderPath = "sim/hidraw" + std::to_string(2 * n + 1);
        adapters.push_back(a);
    }
    adapters[1]->bootloader->failBlock = 5;
    simAttachAdapter(adapters[0]);
    size_t current = 0;
    long quietSince = -1;  // simulated time the current one was last seen done
    bool ended = false;
    onPause = [&](int) {
        if (ended)
            return;
        SimAdapter &a = *adapters[current];
        const bool finished = a.restarts == 1 || (a.bootloader->blocksWritten >= 4 && !a.bootloader->left &&
                                                   simAttached(a.bootloaderPath));
        if (!finished)
            return;
        // Unplugged a second after it is finished, the next plugged in two
        // seconds later.
        if (quietSince < 0) {
            quietSince = simNow();
            return;
        }
        if (simNow() - quietSince < 1000)
            return;
        simDetach(a.path);
        simDetach(a.bootloaderPath);
        quietSince = -1;
        if (++current == adapters.size()) {
            ended = true;
            simAfter(2000, [] { uiTerminalInterrupt(); });
            return;
        }
        simAfter(2000, [next = adapters[current]] { simAttachAdapter(next); });
    };

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliUploadFailed);

    const std::string said = output();
    EXPECT_TRUE(contains(said, "Device 1: Done!\n")) << said;
    EXPECT_TRUE(contains(said, "Device 2: Failed! (the upload failed; it waits in its bootloader)\n"))
        << said;
    EXPECT_TRUE(contains(said, "Device 3: Done!\n")) << said;
    EXPECT_FALSE(contains(said, "Device 4:")) << said;
    EXPECT_TRUE(contains(said, "Batch ended: 3 switched, 2 done, 1 failed.\n")) << said;
    EXPECT_EQ(adapters[0]->firmware, flashWithFirmware());
    EXPECT_EQ(adapters[2]->firmware, flashWithFirmware());
    EXPECT_TRUE(adapters[1]->firmware.empty());
    for (const auto &a : adapters)
        EXPECT_EQ(a->reboots, 1) << "an adapter was switched twice";
    EXPECT_TRUE(contains(errors(), "Error uploading data block")) << errors();
}

TEST_F(Cli, RepeatEndedBeforeAnyAdapterIsInterrupted)
{
    onPause = [&](int) {
        if (pausedMs > 1000)
            uiTerminalInterrupt();
    };
    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliInterrupted);
    EXPECT_TRUE(contains(output(), "Batch ended: 0 switched, 0 done, 0 failed.\n")) << output();
}

// ---- Ctrl-C ----

// Ctrl-C while no device is busy ends the program without touching one;
// once the adapter has left its firmware the first one only says why the
// switch goes on, and a second one stops it at the next block or attempt,
// leaving the device in its bootloader.
struct InterruptCase {
    const char *name;
    int presses;
    // When they come: in the wait for a device (--wait), in the wait for the
    // bootloader, or at this data block.
    enum { WaitingForTheDevice, WaitingForTheBootloader, AtBlock } when;
    int block;
    int exitCode;
    size_t blocksWritten;
    const char *says;
};

class CliInterrupt : public Cli, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterrupt, StopsOnlyWhereNothingIsLeftHalfWritten)
{
    const InterruptCase &c = GetParam();
    auto adapter = adapterOnPort(1);
    if (c.when == InterruptCase::WaitingForTheDevice)
        simAfter(5000, [adapter] { simAttachAdapter(adapter); });
    else
        simAttachAdapter(adapter);
    auto press = [&] {
        for (int i = 0; i < c.presses; ++i)
            uiTerminalInterrupt();
    };
    bool pressed = false;
    onPause = [&](int ms) {
        if (pressed)
            return;
        if ((c.when == InterruptCase::WaitingForTheDevice && ms == cliPollMs) ||
            (c.when == InterruptCase::WaitingForTheBootloader && ms == 100)) {
            pressed = true;
            press();
        }
    };
    if (c.when == InterruptCase::AtBlock) {
        adapter->onBootloaderAttached = [&](SimDevice *device) {
            simWatchDataBlocks(device, [&](int block) {
                if (block == c.block && !pressed) {
                    pressed = true;
                    press();
                }
            });
        };
    }

    std::vector<std::string> args = {"switch", firmwareHex};
    if (c.when == InterruptCase::WaitingForTheDevice)
        args.push_back("--wait");
    EXPECT_EQ(run(args), c.exitCode);
    simAdvance(1000);  // an adapter stopped while it restarts has come up meanwhile

    ASSERT_TRUE(pressed);
    EXPECT_EQ(size_t(adapter->bootloader->blocksWritten), c.blocksWritten);
    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    if (c.exitCode == cliStopped) {
        EXPECT_FALSE(adapter->bootloader->left) << "a stopped upload sent the leave report";
        EXPECT_TRUE(simAttached(adapter->bootloaderPath)) << "the device is not in its bootloader";
        EXPECT_TRUE(contains(errors(), "Running the same command again from its \"HIDBoot\" row"));
    }
    if (c.exitCode == cliInterrupted) {
        EXPECT_TRUE(adapter->received.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presses, CliInterrupt,
    ::testing::Values(
        InterruptCase{"WhileWaitingForTheDevice", 1, InterruptCase::WaitingForTheDevice, 0,
                      cliInterrupted, 0, ""},
        InterruptCase{"OnceWhileTheAdapterRestarts", 1, InterruptCase::WaitingForTheBootloader, 0,
                      cliDone, firmwareBlocks, "The switch cannot be cancelled now"},
        InterruptCase{"TwiceWhileTheAdapterRestarts", 2, InterruptCase::WaitingForTheBootloader, 0,
                      cliStopped, 0, "Stopping after the current block."},
        InterruptCase{"OnceDuringTheUpload", 1, InterruptCase::AtBlock, 10, cliDone, firmwareBlocks,
                      "The switch goes on. Press Ctrl-C once more"},
        InterruptCase{"TwiceDuringTheUpload", 2, InterruptCase::AtBlock, 10, cliStopped, 10,
                      "Stopping after the current block."}),
    [](const ::testing::TestParamInfo<InterruptCase> &info) { return std::string(info.param.name); });

// ---- a terminal and a pipe ----

TEST_F(Cli, APipeGetsOneLinePerPhaseAndATerminalTheBar)
{
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        SetUp();
        uiTerminalSetStreams(out, err, terminal);
        auto adapter = attachAdapter();
        EXPECT_EQ(run({"switch", firmwareHex}), cliDone);
        const std::string said = output();
        if (!terminal) {
            EXPECT_EQ(said, "Row 1: Vadrell Vadrell Controller Adapter (16C0:27DC)\n"
                            "Requesting HIDboot...\n"
                            "Switching...\n"
                            "Done!\n");
        } else {
            EXPECT_TRUE(contains(said, "Requesting HIDboot...\nSwitching...\n\r[")) << said;
            EXPECT_TRUE(contains(said, "\r[" + std::string(40, '#') + "] 100%\nDone!\n")) << said;
            // Redrawn as it moves, not once per block.
            const size_t draws = countOf(said, "\r[");
            EXPECT_GE(draws, 40u);
            EXPECT_LT(draws, firmwareBlocks);
        }
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(adapter->restarts, 1);
        TearDown();
    }
}

}  // namespace
