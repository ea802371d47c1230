// quenzel-cli as it is installed, stopped by the system while it writes a
// gadget on the kernel's stack: SIGTERM (kill, timeout, a service manager)
// and SIGHUP (the terminal closed) are Ctrl-C, said once and obeyed the
// second time, and an output pipe closed early (`| head -n 1`) neither ends
// the program nor changes its exit code.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "vmchild.h"
#include "vmtest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest a switch may take in the emulated guest.
constexpr int switchMs = 60000;

using Child = VmChild;

Child cli(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {QUENZEL_CLI};
    words.insert(words.end(), args.begin(), args.end());
    return Child(words);
}

// The number after "blocks=" in the gadget's state line, or -1.
int blocksOf(int device)
{
    const std::string state = vmCommand(device, "state");
    const size_t at = state.find("blocks=");
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 7);
}

// Waits up to `ms` until the gadget's bootloader has taken `blocks` blocks.
bool waitBlocks(int device, int blocks, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (blocksOf(device) < blocks && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return blocksOf(device) >= blocks;
}

// An adapter whose bootloader takes 20 ms a block: the 227 blocks of
// table_m328 last seconds, time enough to be stopped in the middle.
void bringSlowAdapter()
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";page=128;flash=32768;reboot=300;blockdelay=20");
}

const char *nameOf(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

constexpr const char *cannotCancel = "The switch cannot be cancelled now";

}  // namespace

TEST(VmSignals, OneSigtermOrSighupDuringTheUploadIsSaidAndTheSwitchFinishes)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(nameOf(sig));
        bringSlowAdapter();
        Child run = cli({"switch", vmFixture("table_m328")});
        ASSERT_TRUE(waitBlocks(vmFirstDevice, 20, switchMs)) << run.out << run.err;
        kill(run.pid, sig);
        EXPECT_EQ(run.finish(switchMs), cliDone) << run.out << run.err;
        EXPECT_NE(run.err.find(cannotCancel), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Stopping"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), size_t(6))), "Done!\n")
            << run.out;
        vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
        EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
    }
}

// The second request, once the first has been said, stops the upload after
// its block: exit 8, the gadget waits in its bootloader with part of the
// image, and the same command from its "HIDBoot" row finishes the job.
TEST(VmSignals, ASecondSigtermOrSighupStopsAfterTheBlockAndTheBootloaderRowFinishes)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(nameOf(sig));
        bringSlowAdapter();
        Child run = cli({"switch", vmFixture("table_m328")});
        ASSERT_TRUE(waitBlocks(vmFirstDevice, 20, switchMs)) << run.out << run.err;
        kill(run.pid, sig);
        ASSERT_TRUE(run.waitFor(run.err, cannotCancel, 10000)) << run.err;
        const int atSecond = blocksOf(vmFirstDevice);
        const auto second = Clock::now();
        kill(run.pid, sig);
        EXPECT_EQ(run.finish(switchMs), cliStopped) << run.out << run.err;
        const long stopMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - second)
                                     .count());
        EXPECT_NE(run.err.find("Stopping after the current block."), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("The same command with --id 16C0:05DF (or --device N, its row in 'quenzel-cli list') finishes the job."),
                  std::string::npos)
            << run.err;
        const int written = blocksOf(vmFirstDevice);
        EXPECT_GE(written, 20);
        EXPECT_LT(written, 227);
        std::printf("vm-signals: %s twice: the second at block %d, the program ended %ld ms later "
                    "with %d blocks written\n",
                    nameOf(sig), atSecond, stopMs, written);
        EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader", 0), 0u)
            << vmCommand(vmFirstDevice, "state");
        EXPECT_TRUE(vmFlash(vmFirstDevice).empty()) << "the stopped upload sent the leave report";

        Child again = cli({"switch", vmFixture("table_m328"), "--id", "16C0:05DF"});
        EXPECT_EQ(again.finish(switchMs), cliDone) << again.out << again.err;
        EXPECT_EQ(again.out.rfind(std::string("Row 1: ") + bootloaderVendorString + " " +
                                      bootloaderProductString + " (16C0:05DF)\n",
                                  0),
                  0u)
            << again.out;
        vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
    }
}

// `quenzel-cli switch f.hex | head -n 1`: head ends after the first line,
// long before the upload; the program finds its output gone, writes no more
// to it and finishes the switch, and its exit code (PIPESTATUS) is 0.
TEST(VmSignals, APipeClosedEarlyLeavesTheSwitchToFinishWithItsExitCode)
{
    bringSlowAdapter();
    Child shell({"/bin/bash", "-c", "\"$0\" switch \"$1\" | head -n 1; exit \"${PIPESTATUS[0]}\"",
               QUENZEL_CLI, vmFixture("table_m328")});
    EXPECT_EQ(shell.finish(switchMs), cliDone) << shell.out << shell.err;
    EXPECT_EQ(shell.out, std::string("Row 1: ") + simAdapterProductString + " (16C0:27DC)\n");
    EXPECT_EQ(shell.err, "");
    vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
}
