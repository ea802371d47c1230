// quenzel-cli: the window's switch from a terminal and from scripts, for one
// adapter or a batch, on the same code (switch/switch.h) with the terminal's
// user-interface services (cli/uiterminal.h).
#pragma once

#include <cstddef>
#include <string>

// Exit codes, the same on every system.
enum CliExit : int {
    cliDone = 0,           // every device switched ended "Done!" (list, help: no error)
    cliUploadFailed = 1,   // the bootloader refused the image or a block failed
    cliUsage = 2,          // the command line is wrong
    cliFileRefused = 3,    // the file was refused before any device was touched
    cliNoDevice = 4,       // no device, several and none chosen, or the chosen one gone
    cliAccessDenied = 5,   // the system did not let the program open the device
    cliNoResponse = 6,     // the adapter did not come back in its bootloader
    cliInUse = 7,          // another program of ours is writing the device
    cliStopped = 8,        // stopped by a second Ctrl-C: the device waits in its bootloader
    cliInterrupted = 130,  // Ctrl-C before any device was touched
};

// The whole program: `argv` as main receives it (argv[0] the program's
// name). Lists, switches, prints through the terminal's streams and returns
// the exit code. Does not catch Ctrl-C itself (main does, with
// uiTerminalCatchInterrupts), so that tests can drive it.
int cliMain(int argc, char **argv);

// Waits for devices are polled this often (milliseconds).
constexpr int cliPollMs = 250;
// In a batch, a switched device is waited for this long to come back (an
// adapter restarts with its new firmware in about a second and a half,
// after its bootloader has left the list; one whose upload failed stays in
// its bootloader); once it is back, it counts as unplugged when it is gone
// from the list. One that does not come back within this time was unplugged
// while it restarted.
constexpr int cliComeBackMs = 10000;

// What the command line asks for (cli/cliparts.h).
struct CliOptions;

// How an option takes its value.
enum CliValue : int {
    CliFlag,            // none: "--name=VALUE" is a usage error
    CliValueNeeded,     // "--name=VALUE" or "--name VALUE"
    CliNumberOptional,  // "--name", "--name=VALUE", or "--name VALUE" where VALUE is a number
    CliEndOfOptions,    // "--": every word after it is a command or a file
};

// One option of the command line. The parser reads the options from
// cliOptions and --help lists them from it; the manual page's SYNOPSIS and
// OPTIONS, the bash completion and the README's table are held to it by the
// tests.
struct CliOption {
    const char *name;       // "--device"
    const char *shortName;  // the same as one word ("-v"), or nullptr
    const char *value;      // the value's name ("N"), nullptr for none
    CliValue takes;
    const char *command;    // the command it is for ("list", "switch"); nullptr: any
    bool once;              // given twice is a usage error
    const char *help;       // --help's text, lines split by '\n'; nullptr: in the usage only
    // Stores the option in *o; `value` is nullptr where none was given.
    // False with *error set when the value is wrong.
    bool (*apply)(CliOptions *o, const char *value, std::string *error);
};

// Every option, in --help's order.
extern const CliOption cliOptions[];
extern const std::size_t cliOptionCount;
