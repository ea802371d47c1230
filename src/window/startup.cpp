// The window program's command line: --help, --version and one file.
#include "window/startup.h"

#include <cstring>

namespace {

// Turns the window program's arguments into one WindowStart and builds the help and version texts.
// Parsing is a single pass from left to right that prints nothing and leaves the file unchecked;
// its result carries the action and, for a misuse, the first error met.
constexpr const char *versionText = QUENZEL_VERSION;

}  // namespace

WindowStart parseWindowArguments(int argc, char **argv)
{
    WindowStart start;
    bool filesOnly = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!filesOnly && std::strcmp(arg, "--") == 0) {
            filesOnly = true;
            continue;
        }
        if (!filesOnly && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            // Starting afresh drops any file or error noted so far, so "a b --help" still gives
            // help.
            start = WindowStart();
            start.action = StartHelp;
            return start;
        }
        if (!filesOnly && std::strcmp(arg, "--version") == 0) {
            start = WindowStart();
            start.action = StartVersion;
            return start;
        }
        // A lone "-" falls through and counts as a file.
        if (!filesOnly && arg[0] == '-' && arg[1] != '\0') {
            // The first error stands, but the scan goes on because a later --help or --version
            // still overrides it.
            if (start.action != StartMisuse) {
                start.action = StartMisuse;
                start.error = std::string("unknown option ") + arg;
            }
            continue;
        }
        if (++files == 1) {
            start.file = arg;
        } else if (start.action != StartMisuse) {
            start.action = StartMisuse;
            start.error = "one file at most";
        }
    }
    // An empty start.file otherwise means that none was given, so only the count reveals an empty
    // argument.
    if (start.action == StartWindow && files == 1 && start.file.empty()) {
        start.action = StartMisuse;
        start.error = "the file's name is empty";
    }
    return start;
}

std::string windowUsageText(const std::string &program)
{
    return "Usage: " + program + " [FILE]\n"
           "Opens the window that puts a new firmware on a Vadrell USB controller adapter:\n"
           "select the adapter, pick the Intel HEX file and press SWITCH!.\n"
           "\n"
           "  FILE       the Intel HEX file to put in the path field, as \"Select...\" does\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n"
           "\n"
           "quenzel-cli does the same from a terminal and from scripts, without a window.\n";
}

std::string windowVersionLine(const std::string &program)
{
    return program + " " + versionText;
}
