// quenzel-cli's terminal on a POSIX system, for real: Ctrl-C as the SIGINT
// that the terminal sends, SIGTERM and SIGHUP as kill, timeout and a closed
// terminal send them, output into a pipe whose reader has gone, and a
// pseudo-terminal taken for a terminal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "cli/console.h"
#include "clitest.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"

namespace {

TEST(CliPosix, TwoSigintsDuringTheUploadStopItAfterTheBlock)
{
    simClear();
    uiTerminalReset();
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    uiTerminalSetStreams(out, err, false);
    uiSetPauseHook([](int ms) { simAdvance(ms); });
    uiTerminalSetClockHook([] { return std::int64_t(simNow()); });
    uiTerminalCatchInterrupts();
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    adapter->onBootloaderAttached = [&](SimDevice *device) {
        simWatchDataBlocks(device, [](int block) {
            if (block == 20) {
                kill(getpid(), SIGINT);
                kill(getpid(), SIGINT);
            }
        });
    };
    simAttachAdapter(adapter);
    std::vector<std::string> args = {"quenzel-cli", "switch", firmwareHex};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);

    EXPECT_EQ(cliMain(int(argv.size()), argv.data()), cliStopped);
    EXPECT_EQ(adapter->bootloader->blocksWritten, 20);
    EXPECT_FALSE(adapter->bootloader->left);

    signal(SIGINT, SIG_DFL);
    uiSetPauseHook({});
    uiTerminalSetClockHook({});
    uiTerminalReset();
    uiTerminalSetStreams(stdout, stderr, false);
    std::fclose(out);
    std::fclose(err);
    simClear();
}

// The program's streams and signals as main leaves them, over the simulated
// bus; each test puts back what it changed.
class CliSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        uiTerminalReset();
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        uiTerminalSetStreams(out, err, false);
        uiSetPauseHook([this](int ms) {
            if (onPause)
                onPause(ms);
            simAdvance(ms);
        });
        uiTerminalSetClockHook([] { return std::int64_t(simNow()); });
        uiTerminalCatchInterrupts();
    }

    void TearDown() override
    {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(sig, SIG_DFL);
        uiSetPauseHook({});
        uiTerminalSetClockHook({});
        uiTerminalReset();
        uiTerminalSetStreams(stdout, stderr, false);
        for (std::FILE *f : {out, err, lostOut, lostErr})
            if (f)
                std::fclose(f);
        simClear();
    }

    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quenzel-cli");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        return cliMain(int(argv.size()), argv.data());
    }

    // An adapter attached whose upload calls `atBlock` with each block's
    // number as the bootloader takes it.
    std::shared_ptr<SimAdapter> adapterWatched(std::function<void(int)> atBlock)
    {
        auto adapter = simMakeAdapter(128, 32768);
        adapter->rebootDelay = 300;
        adapter->onBootloaderAttached = [atBlock](SimDevice *device) {
            simWatchDataBlocks(device, atBlock);
        };
        simAttachAdapter(adapter);
        return adapter;
    }

    // A stream into a pipe whose reader has gone, as `| head -n 1` leaves
    // the output once head has its line.
    static std::FILE *streamWithoutReader()
    {
        int ends[2];
        if (pipe(ends) != 0)
            return nullptr;
        close(ends[0]);
        return fdopen(ends[1], "w");
    }

    std::FILE *out = nullptr;
    std::FILE *err = nullptr;
    std::FILE *lostOut = nullptr;
    std::FILE *lostErr = nullptr;
    std::function<void(int)> onPause;
};

constexpr int firmwareBlocks = 227;

// SIGTERM and SIGHUP are requests to stop as Ctrl-C is, and count with it:
// once the adapter has left its firmware the first only says why the switch
// goes on; the second stops it after the current block.
struct SignalCase {
    const char *name;
    std::vector<int> signals;  // sent at block 20, one after another
    int exitCode;
    int blocksWritten;
    const char *says;
};

class CliSignalsDuringTheUpload : public CliSignals,
                                  public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalsDuringTheUpload, GoOnOnceAndStopAfterTheBlockTwice)
{
    const SignalCase &c = GetParam();
    auto adapter = adapterWatched([&](int block) {
        if (block == 20)
            for (int sig : c.signals)
                kill(getpid(), sig);
    });
    EXPECT_EQ(run({"switch", firmwareHex}), c.exitCode);
    EXPECT_EQ(adapter->bootloader->blocksWritten, c.blocksWritten);
    const std::string said = contentsOf(err);
    EXPECT_NE(said.find("The switch cannot be cancelled now"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    if (c.exitCode == cliDone) {
        EXPECT_TRUE(adapter->bootloader->left);
        EXPECT_EQ(adapter->restarts, 1);
        EXPECT_NE(contentsOf(out).find("Done!\n"), std::string::npos);
    } else {
        EXPECT_FALSE(adapter->bootloader->left) << "a stopped upload sent the leave report";
        EXPECT_TRUE(simAttached(adapter->bootloaderPath)) << "the device is not in its bootloader";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignalsDuringTheUpload,
    ::testing::Values(
        SignalCase{"OneSigterm", {SIGTERM}, cliDone, firmwareBlocks, "The switch goes on."},
        SignalCase{"OneSighup", {SIGHUP}, cliDone, firmwareBlocks, "The switch goes on."},
        SignalCase{"OneSigint", {SIGINT}, cliDone, firmwareBlocks, "The switch goes on."},
        SignalCase{"TwoSigterms", {SIGTERM, SIGTERM}, cliStopped, 20, "Stopping after the current block."},
        SignalCase{"TwoSighups", {SIGHUP, SIGHUP}, cliStopped, 20, "Stopping after the current block."},
        SignalCase{"SigintThenSigterm", {SIGINT, SIGTERM}, cliStopped, 20,
                   "Stopping after the current block."},
        SignalCase{"SighupThenSigint", {SIGHUP, SIGINT}, cliStopped, 20,
                   "Stopping after the current block."}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// Before any device is touched, SIGTERM and SIGHUP end the program as Ctrl-C
// does: exit 130, and the adapter plugged in later is left alone.
TEST_F(CliSignals, SigtermOrSighupWhileWaitingForTheDeviceEndsWithoutTouchingIt)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        simClear();
        uiTerminalReset();
        auto adapter = simMakeAdapter(128, 32768);
        simAfter(5000, [adapter] { simAttachAdapter(adapter); });
        int polls = 0;
        onPause = [&](int ms) {
            if (ms == cliPollMs && ++polls == 2)
                kill(getpid(), sig);
        };
        EXPECT_EQ(run({"switch", firmwareHex, "--wait"}), cliInterrupted);
        EXPECT_EQ(polls, 2) << "the program did not end at the next poll";
        simAdvance(10000);
        EXPECT_TRUE(adapter->received.empty());
        onPause = nullptr;
    }
}

// Output into a pipe whose reader has gone (`| head -n 1`, on the output or
// the error stream or both): the program is not ended by SIGPIPE, the switch
// finishes, and the exit code is the switch's. The request to stop at block
// 20 makes the program write to the error stream during the upload.
TEST_F(CliSignals, OutputWithoutReaderNeitherEndsNorFailsTheSwitch)
{
    struct LostCase {
        const char *name;
        bool outLost, errLost;
    };
    for (const LostCase &c : {LostCase{"output", true, false}, LostCase{"errors", false, true},
                              LostCase{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        simClear();
        uiTerminalReset();
        std::FILE *lost = streamWithoutReader();
        ASSERT_NE(lost, nullptr);
        (c.outLost ? lostOut : lostErr) = lost;
        uiTerminalSetStreams(c.outLost ? lost : out, c.errLost ? lost : err, false);
        auto adapter = adapterWatched([](int block) {
            if (block == 20)
                kill(getpid(), SIGTERM);
        });
        EXPECT_EQ(run({"switch", firmwareHex}), cliDone);
        EXPECT_EQ(adapter->bootloader->blocksWritten, firmwareBlocks);
        EXPECT_TRUE(adapter->bootloader->left);
        EXPECT_EQ(adapter->restarts, 1);
        if (!c.outLost) {
            EXPECT_NE(contentsOf(out).find("Switching...\nDone!\n"), std::string::npos);
        }
        if (!c.errLost) {
            EXPECT_NE(contentsOf(err).find("The switch cannot be cancelled now"), std::string::npos);
        }
        std::fclose(lost);
        lostOut = lostErr = nullptr;
        std::FILE *fresh[] = {std::tmpfile(), std::tmpfile()};
        std::fclose(out);
        std::fclose(err);
        out = fresh[0];
        err = fresh[1];
    }
}

TEST(CliPosix, APseudoTerminalIsATerminalAndAFileIsNot)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::FILE *terminal = fdopen(slave, "w");
    std::FILE *file = std::tmpfile();
    EXPECT_TRUE(consoleIsTerminal(terminal));
    EXPECT_FALSE(consoleIsTerminal(file));
    std::fclose(terminal);
    std::fclose(file);
    close(master);
}

}  // namespace
