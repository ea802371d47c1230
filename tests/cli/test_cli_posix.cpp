// quenzel-cli's terminal on a POSIX system, for real: Ctrl-C as the SIGINT
// that the terminal sends, and a pseudo-terminal taken for a terminal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/console.h"
#include "ui/uiservices.h"
#include "ui/uiterminal.h"

namespace {

const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";

TEST(CliPosix, TwoSigintsDuringTheUploadStopItAfterTheBlock)
{
    simClear();
    uiTerminalReset();
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    uiTerminalSetStreams(out, err, false);
    uiSetPauseHook([](int ms) { simAdvance(ms); });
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
    uiTerminalReset();
    uiTerminalSetStreams(stdout, stderr, false);
    std::fclose(out);
    std::fclose(err);
    simClear();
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
