// The HEX loader and what is not a regular file, where POSIX has them: a
// named pipe, with and without a writer, and devices, named directly and
// through a symlink. Each is refused at once; a load that blocks fails the
// test after a few seconds instead of hanging it, as it runs in a child
// process that is killed then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "hextest.h"

namespace {

using namespace hextest;

constexpr int loadTimeoutMs = 5000;

struct ChildLoad {
    bool finished = false;
    int result = -1;
    std::string boxes;  // caption ": " text, one per line
};

// Loads `path` in a child process; kills it when it has not finished within
// loadTimeoutMs.
ChildLoad loadInChild(const std::string &path)
{
    ChildLoad load;
    int out[2];
    if (pipe(out) != 0)
        return load;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string said;
        uiSetBoxHook([&said](const BoxCall &box) {
            said += box.caption + ": " + box.text + "\n";
            return boxResultOk;
        });
        resetImage(&hexImage);
        const int result = parseIntelHex(nullptr, path.c_str(), &hexImage);
        if (write(out[1], said.data(), said.size()) < 0)
            _exit(100);
        _exit(result);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return load;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadTimeoutMs);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(out[0]);
            return load;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        load.boxes.append(buffer, size_t(got));
    close(out[0]);
    load.finished = WIFEXITED(status);
    load.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return load;
}

TEST_F(HexTest, WhatIsNotARegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir + "pipe.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoWithWriter = dir + "pipe-with-writer.hex";
    ASSERT_EQ(mkfifo(fifoWithWriter.c_str(), 0600), 0);
    // A writer that never writes: its reader would wait for ever.
    const int reader = open(fifoWithWriter.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = open(fifoWithWriter.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string zero = dir + "zero.hex";
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);

    const struct {
        std::string path;
        const char *kind;
    } cases[] = {
        {fifo, "a named pipe (FIFO)"},
        {fifoWithWriter, "a named pipe (FIFO)"},
        {zero, "a device"},
        {"/dev/null", "a device"},
        {"/dev/tty", "a device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const ChildLoad load = loadInChild(c.path);
        ASSERT_TRUE(load.finished) << "the load did not end within " << loadTimeoutMs << " ms";
        EXPECT_EQ(load.result, HexNotAFile);
        EXPECT_EQ(load.boxes, "Error: " + c.path + " is " + c.kind + ", not a file, so it was not read.\n");
    }
    close(writer);
    close(reader);
}

// A symlink to a regular file is that file.
TEST_F(HexTest, SymlinkToAFileIsRead)
{
    const std::string target = writeFile("real.hex", data(0x10, {0xAB}) + eofRecord);
    const std::string link = dir + "link.hex";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(parseIntelHex(nullptr, link.c_str(), &hexImage), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(hexImage.bytes[0x10], 0xAB);
}

}  // namespace
