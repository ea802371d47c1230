// The Linux backend's two locks (src/usb/hidport_hidraw.cpp) between real
// processes: the lock on an opened node and the claim of a place. What one
// process holds is refused to another, also in another network namespace,
// and it goes when its holder dies, however it dies. The claims live in the
// user's own runtime folder; a folder that others may write is not used.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "usb/hidport.h"
#include "usb/usbcalls.h"

namespace {

// A key no other run of the tests uses at the same time.
std::string uniqueKey(const char *what)
{
    return std::string("place test-") + what + "-" + std::to_string(getpid());
}

// A folder of the test's own, removed with what is in it.
struct Folder {
    std::string path;
    explicit Folder(mode_t mode)
    {
        char name[] = "/tmp/quenzel-hidraw-XXXXXX";
        if (mkdtemp(name))
            path = name;
        chmod(path.c_str(), mode);
    }
    ~Folder()
    {
        if (!path.empty())
            (void)!std::system(("rm -rf '" + path + "'").c_str());
    }
    // Entries in it besides . and ..
    int entries() const
    {
        const std::string command = "test $(ls -A '" + path + "' | wc -l) -eq 0";
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
};

// Every test claims in a runtime folder of its own, as a session has.
class Hidraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(runtime.path.empty());
        setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    Folder runtime{0700};
};

// A forked process that takes something (`take` says whether it holds it)
// and then waits to be killed; it says through a pipe whether it holds it.
struct Child {
    pid_t pid = -1;
    int ready = -1;  // one byte arrives once the child holds it
};

Child holdInAChild(const std::function<bool()> &take)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const char held = take() ? 'y' : 'n';
        (void)!write(fds[1], &held, 1);
        for (;;)
            pause();  // until killed
    }
    close(fds[1]);
    return Child{pid, fds[0]};
}

Child claimInAChild(const std::string &key)
{
    return holdInAChild([key] {
        UsbClaim claim = nullptr;
        return hidPortClaim(key, &claim) == UsbSuccess;
    });
}

bool childHolds(const Child &child)
{
    char held = 0;
    return read(child.ready, &held, 1) == 1 && held == 'y';
}

void killChild(const Child &child, int signal)
{
    kill(child.pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    close(child.ready);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(Hidraw, OneClaimHolderAtATimeInOneProcess)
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

TEST_F(Hidraw, AClaimIsRefusedToAnotherProcessUntilTheHolderIsKilled)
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
        killChild(child, signal);
        // The kernel drops the lock as the dead process's files are closed.
        EXPECT_EQ(hidPortClaim(key, &claim), UsbSuccess);
        hidPortReleaseClaim(claim);
    }
}

TEST_F(Hidraw, AClaimHoldsAcrossNetworkNamespaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace of its own needs root here";
    const std::string key = uniqueKey("netns");
    Child child = holdInAChild([key] {
        if (unshare(CLONE_NEWNET) != 0)
            return false;
        UsbClaim claim = nullptr;
        return hidPortClaim(key, &claim) == UsbSuccess;
    });
    ASSERT_TRUE(childHolds(child));
    UsbClaim claim = nullptr;
    EXPECT_EQ(hidPortClaim(key, &claim), InUse) << "a sandbox without network took the same place";
    killChild(child, SIGKILL);
}

TEST_F(Hidraw, LongKeysStillExcludeEachOther)
{
    const std::string key = uniqueKey("long") + std::string(300, 'k');
    UsbClaim first = nullptr, second = nullptr;
    ASSERT_EQ(hidPortClaim(key, &first), UsbSuccess);
    EXPECT_EQ(hidPortClaim(key, &second), InUse);
    EXPECT_EQ(hidPortClaim(key + "2", &second), UsbSuccess) << "two long keys share a name";
    hidPortReleaseClaim(second);
    hidPortReleaseClaim(first);
}

// A runtime folder that someone else could write to is not used: whoever
// could create names there could take a place first. (The claim then falls
// back to what the system offers, or is skipped; the node lock still holds.)
TEST_F(Hidraw, AFolderOthersMayWriteIsNotUsedForClaims)
{
    for (mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0770), mode_t(0702)}) {
        SCOPED_TRACE(mode);
        Folder open(mode);
        ASSERT_FALSE(open.path.empty());
        setenv("XDG_RUNTIME_DIR", open.path.c_str(), 1);
        UsbClaim claim = nullptr;
        const UsbError code = hidPortClaim(uniqueKey("open"), &claim);
        EXPECT_TRUE(code == UsbSuccess || code == CommError) << code;
        hidPortReleaseClaim(claim);
        EXPECT_EQ(open.entries(), 0) << "a lock file was made in a folder others may write";
    }
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    UsbClaim claim = nullptr;
    ASSERT_EQ(hidPortClaim(uniqueKey("own"), &claim), UsbSuccess);
    EXPECT_EQ(runtime.entries(), 1) << "the user's own runtime folder holds the claim";
    hidPortReleaseClaim(claim);
}

// The node lock: a file opened as a device node is ours alone until closed,
// against this process and any other, and a killed holder leaves it free.
TEST_F(Hidraw, AnOpenedNodeIsRefusedToEveryOtherOpenUntilClosed)
{
    const std::string node = runtime.path + "/node";
    const int made = open(node.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    close(made);

    UsbDevice first = nullptr, second = nullptr;
    ASSERT_EQ(hidPortOpen(node, &first), UsbSuccess);
    EXPECT_EQ(hidPortOpen(node, &second), InUse) << "a second open in the same process";
    EXPECT_EQ(second, nullptr);
    Child child = holdInAChild([node] {
        UsbDevice device = nullptr;
        return hidPortOpen(node, &device) == UsbSuccess;
    });
    EXPECT_FALSE(childHolds(child)) << "another process opened a node this one holds";
    killChild(child, SIGKILL);
    hidPortClose(first);

    Child holder = holdInAChild([node] {
        UsbDevice device = nullptr;
        return hidPortOpen(node, &device) == UsbSuccess;
    });
    ASSERT_TRUE(childHolds(holder));
    EXPECT_EQ(hidPortOpen(node, &second), InUse);
    killChild(holder, SIGKILL);
    ASSERT_EQ(hidPortOpen(node, &second), UsbSuccess) << "a killed holder left the node locked";
    hidPortClose(second);
}

}  // namespace
