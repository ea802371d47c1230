// What the files of quenzel-cli share among themselves, besides cli/cli.h:
// the options as parsed, the command line (cliargs.cpp), the rows and the
// choice of a device (clirows.cpp) and the listing (clilist.cpp), for the
// switch, the batch and cliMain (cli.cpp). Only src/cli/ includes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "firmware/devices.h"

// The program's name, before each of its messages.
constexpr const char *programName = "quenzel-cli";

// What the command line asks for.
struct CliOptions {
    std::string command;  // "list" or "switch"
    std::string file;
    int row = 0;          // --device: 1-based; 0: not given
    bool byId = false;    // --id
    int vendorId = 0;
    int productId = 0;
    bool wait = false;
    std::int64_t waitMs = 0;  // --wait SECONDS, in milliseconds; 0: no limit
    bool repeat = false;
    bool ignoreChecksum = false;  // --ignore-checksum
    bool byPort = false;          // --port
    std::string port;
    bool byPath = false;          // --path
    std::string path;
    bool all = false;             // list --all
    bool json = false;            // list --json
    bool verbose = false;         // -v, --verbose
    bool help = false;
    bool version = false;
    std::vector<const CliOption *> given;  // the options given, in their order
};

// ---- the command line (cliargs.cpp) ----

// Fills *o from the arguments (`argv` as main receives it); false with
// *error set when they are wrong. The options are the option table's
// (cliOptions); "--" ends them: every word after it is a command or a file.
bool parseArguments(int argc, char **argv, CliOptions *o, std::string *error);

// --help's whole text: the usage, what the program does and list's
// description, list's options from the option table, switch's heading and
// options, and the rest (Ctrl-C, the exit codes).
std::string helpText();

// ---- the rows (clirows.cpp) ----

// What a row is, in the word a listing prints: "adapter", "bootloader" or
// "other".
const char *kindText(DeviceKind kind);

// A device string (one Latin-1 character per byte) as UTF-8, on one field:
// tabs and line breaks become spaces.
std::string shown(const std::string &latin1);

// A path or a port on one field: tabs and line breaks become spaces; the
// bytes are the system's own.
std::string field(const std::string &text);

// The device's name for a line of its own: the product string, after the
// manufacturer's unless the product string begins with it already
// ("Vadrell Controller Adapter", not "Vadrell Vadrell Controller Adapter").
std::string deviceName(const std::string &manufacturer, const std::string &product);

// Prints the rows of the device table (switch/globals.h) to `stream`, one
// line each, as `list` shows them.
void printRows(std::FILE *stream);

// The rows (0-based) of the device table the options choose among, in the
// table's order; empty for none.
std::vector<int> candidates(const CliOptions &o);

// Two IDs as "VVVV:PPPP", four upper-case hexadecimal digits each.
std::string idsText(int vendorId, int productId);

// What to check when nothing of ours is listed, and where to look further,
// printed to `stream`.
void printNoDeviceAdvice(std::FILE *stream);

// Finds the one device the options choose, listing the devices into the
// device table and waiting for it with --wait (or, in a batch, `forever`).
// With several, refuses and prints the list; in a batch it says so once and
// waits until one is left. Stores the row and returns cliDone, or the exit
// code.
int chooseDevice(const CliOptions &o, bool forever, int *row);

// ---- the listing (clilist.cpp) ----

// The command `list`: lists the devices into the device table and prints
// the rows, as JSON with --json; with --all every HID device the system
// shows and where it stands with the list. What is missing (no device, no
// access) is said on the error stream. Returns cliDone.
int runList(const CliOptions &o);
