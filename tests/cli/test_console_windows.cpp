// The console's side of quenzel-cli on Windows: what counts as a terminal,
// where the progress bar is drawn. NUL and a COM port are character devices,
// which the C runtime's _isatty() takes for terminals; only a console is one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include "cli/console.h"

namespace {

TEST(ConsoleWindows, NulAFileAndAPipeAreNoTerminals)
{
    std::FILE *nul = std::fopen("NUL", "w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(consoleIsTerminal(nul));
    std::fclose(nul);

    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(consoleIsTerminal(file));
    std::fclose(file);

    int ends[2];
    ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
    std::FILE *pipe = _fdopen(ends[1], "w");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(consoleIsTerminal(pipe));
    std::fclose(pipe);
    _close(ends[0]);
}

// A console's screen buffer is one. Wine gives a program a console when it
// is started on a terminal (the ctest entry test_console_windows_terminal
// runs this under a pseudo-terminal); started from none, it has none (and
// one made by AllocConsole has no console mode under Wine), and this skips.
TEST(ConsoleWindows, AConsoleIsATerminal)
{
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        ASSERT_EQ(std::getenv("QUENZEL_EXPECT_CONSOLE"), nullptr) << "no console on a terminal";
        GTEST_SKIP() << "no console (started from no terminal)";
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY);
    ASSERT_GE(fd, 0);
    std::FILE *console = _fdopen(fd, "w");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(consoleIsTerminal(console));
    std::fclose(console);
    // The standard output, the console the program was started in.
    EXPECT_TRUE(consoleIsTerminal(stdout));
}

}  // namespace
