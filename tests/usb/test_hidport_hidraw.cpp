// The Linux backend's claims (src/usb/hidport_hidraw.cpp) between real
// processes: a claim one process holds is refused to another, and it goes
// when its holder dies, however it dies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "usb/hidport.h"
#include "usb/usbcalls.h"

namespace {

// A key no other run of the tests uses at the same time.
std::string uniqueKey(const char *what)
{
    return std::string("place test-") + what + "-" + std::to_string(getpid());
}

// A forked process that takes a claim and then waits to be killed; it says
// through a pipe whether it holds the claim.
struct Child {
    pid_t pid = -1;
    int ready = -1;  // one byte arrives once the child holds its claim
};

Child claimInAChild(const std::string &key)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        UsbClaim claim = nullptr;
        const char held = hidPortClaim(key, &claim) == UsbSuccess ? 'y' : 'n';
        (void)!write(fds[1], &held, 1);
        for (;;)
            pause();  // until killed
    }
    close(fds[1]);
    return Child{pid, fds[0]};
}

bool childHolds(const Child &child)
{
    char held = 0;
    return read(child.ready, &held, 1) == 1 && held == 'y';
}

TEST(HidrawClaim, OneHolderAtATimeInOneProcess)
{
    const std::string key = uniqueKey("one");
    UsbClaim first = nullptr, second = nullptr;
    ASSERT_EQ(hidPortClaim(key, &first), UsbSuccess);
    EXPECT_EQ(hidPortClaim(key, &second), InUse);
    EXPECT_EQ(second, nullptr);
    UsbClaim other = nullptr;
    EXPECT_EQ(hidPortClaim(key + "x", &other), UsbSuccess);
    hidPortReleaseClaim(other);
    hidPortReleaseClaim(first);
    ASSERT_EQ(hidPortClaim(key, &second), UsbSuccess);
    hidPortReleaseClaim(second);
}

TEST(HidrawClaim, AnotherProcessIsRefusedUntilTheHolderIsKilled)
{
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string key = uniqueKey("kill") + "-" + std::to_string(signal);
        Child child = claimInAChild(key);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(childHolds(child));
        UsbClaim claim = nullptr;
        EXPECT_EQ(hidPortClaim(key, &claim), InUse);
        // The same key, through the layer, as a switch takes it.
        EXPECT_EQ(usbClaimDevice(&claim, key.substr(std::string("place ").size()), "/dev/x"), InUse);

        kill(child.pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        close(child.ready);
        ASSERT_TRUE(WIFSIGNALED(status));
        // The kernel drops the name as the dead process's files are closed.
        EXPECT_EQ(hidPortClaim(key, &claim), UsbSuccess);
        hidPortReleaseClaim(claim);
    }
}

TEST(HidrawClaim, KeysTooLongForASocketNameStillExcludeEachOther)
{
    const std::string key = uniqueKey("long") + std::string(300, 'k');
    UsbClaim first = nullptr, second = nullptr;
    ASSERT_EQ(hidPortClaim(key, &first), UsbSuccess);
    EXPECT_EQ(hidPortClaim(key, &second), InUse);
    EXPECT_EQ(hidPortClaim(key + "2", &second), UsbSuccess) << "two long keys share a name";
    hidPortReleaseClaim(second);
    hidPortReleaseClaim(first);
}

}  // namespace
