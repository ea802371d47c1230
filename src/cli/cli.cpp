// quenzel-cli: the window's list and switch on a terminal. It selects a
// device as the window does (a row of the same list, addressed by its path
// and place on the bus) and runs the same device sequence (switch/switch.h);
// every box becomes a message on the error stream.
#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "switch/scan.h"
#include "switch/switch.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

constexpr const char *programName = "quenzel-cli";

// --help: the usage, what the program does and list's description; then
// list's options (from the option table), switch's heading, switch's
// options, and the rest.
constexpr const char *helpUsage =
    "Usage:\n"
    "  quenzel-cli list [--all] [--json]\n"
    "  quenzel-cli switch FILE [--device N | --id VVVV:PPPP] [--port PORT] [--path PATH]\n"
    "                          [--wait[=SECONDS]] [--repeat] [--ignore-checksum] [--verbose]\n"
    "  quenzel-cli help | --help | --version\n"
    "\n"
    "Puts the firmware (the functionality) of the Intel HEX file FILE into a Vadrell\n"
    "controller adapter, as the Quenzel window does: the adapter restarts into its\n"
    "bootloader, the file is written block by block, and the adapter starts the new\n"
    "firmware. A device already waiting in the bootloader (\"HIDBoot\") is written\n"
    "straight away when it is chosen by its row or by the bootloader's IDs\n"
    "(--id 16C0:05DF). FILE is read and checked before any device is touched.\n"
    "\n"
    "list      The devices the window would list, in its order, one per line:\n"
    "          row number, VVVV:PPPP (vendor and product ID), manufacturer,\n"
    "          product, what the row is: \"adapter\", \"bootloader\" (a device\n"
    "          waiting in the bootloader) or \"other\" (another maker's device),\n"
    "          the port the device sits at and its path.\n"
    "          The fields are separated by one tab character; tabs and line breaks\n"
    "          inside a device's strings are printed as spaces. For example\n"
    "            quenzel-cli list | cut -f 1,5\n";
constexpr const char *helpSwitch = "switch    Switches one device:\n";
constexpr const char *helpEnd =
    "\n"
    "On a terminal the upload draws a progress bar; in a pipe or a file each phase\n"
    "is one line. Once a device has left its firmware the switch cannot be\n"
    "cancelled: the first Ctrl-C says so (in a batch, the batch ends after this\n"
    "switch), a second one stops after the current block and leaves the device\n"
    "waiting in its bootloader.\n"
    "\n"
    "Exit codes:\n"
    "  0    done (with --repeat: every device done)\n"
    "  1    the upload failed; the device waits in its bootloader\n"
    "  2    the command line is wrong\n"
    "  3    FILE was refused before any device was touched\n"
    "  4    no device, several and none chosen, or the chosen one gone\n"
    "  5    the system did not let the program open the device\n"
    "  6    the adapter did not restart into its bootloader\n"
    "  7    another Quenzel is writing the device\n"
    "  8    stopped by a second Ctrl-C; the device waits in its bootloader\n"
    "  130  stopped by Ctrl-C before any device was touched\n";

// An option's line in --help: its name, padded to this width, after two
// spaces; the text after one more space, and its further lines indented as
// far.
constexpr size_t helpNameWidth = 16;
constexpr size_t helpTextIndent = 2 + helpNameWidth + 1;

constexpr const char *tryHelpText = "Try 'quenzel-cli --help'.";
constexpr const char *errorCaption = "Error";
constexpr char checksumRefusedFormat[] =
    "%s was refused for its checksum errors, so nothing was written. --ignore-checksum writes "
    "it anyway.";

}  // namespace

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

namespace {

// ---- the command line ----

// Longest --wait, in seconds (over three years).
constexpr std::int64_t longestWaitSeconds = 99999999;
// Highest row number --device takes.
constexpr std::int64_t highestRow = 99999;

// Whether `text` is one or more decimal digits.
bool isNumber(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A decimal number from 1 to `largest`; false for anything else.
bool readCount(const std::string &text, std::int64_t largest, std::int64_t *value)
{
    if (!isNumber(text) || text.size() > 18)
        return false;
    const std::int64_t number = std::strtoll(text.c_str(), nullptr, 10);
    if (number < 1 || number > largest)
        return false;
    *value = number;
    return true;
}

// Exactly four hexadecimal digits.
bool readHexId(const std::string &text, int *value)
{
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return false;
    *value = int(std::strtol(text.c_str(), nullptr, 16));
    return true;
}

bool readId(const std::string &text, int *vendorId, int *productId)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && readHexId(text.substr(0, colon), vendorId) &&
           readHexId(text.substr(colon + 1), productId);
}

// What each option stores (the option table's `apply`): `value` is the
// option's value, nullptr where it has none.

bool applyAll(CliOptions *o, const char *, std::string *) { return o->all = true; }
bool applyJson(CliOptions *o, const char *, std::string *) { return o->json = true; }
bool applyRepeat(CliOptions *o, const char *, std::string *) { return o->repeat = true; }
bool applyIgnoreChecksum(CliOptions *o, const char *, std::string *) { return o->ignoreChecksum = true; }
bool applyVerbose(CliOptions *o, const char *, std::string *) { return o->verbose = true; }
bool applyHelp(CliOptions *o, const char *, std::string *) { return o->help = true; }
bool applyVersion(CliOptions *o, const char *, std::string *) { return o->version = true; }

bool applyDevice(CliOptions *o, const char *value, std::string *error)
{
    std::int64_t row = 0;
    if (!readCount(value, highestRow, &row)) {
        *error = std::string("--device takes a row number of the list (1, 2, ...), not '") + value +
                 "'";
        return false;
    }
    o->row = int(row);
    return true;
}

bool applyId(CliOptions *o, const char *value, std::string *error)
{
    if (!readId(value, &o->vendorId, &o->productId)) {
        *error = std::string("--id takes VVVV:PPPP, two IDs of four hexadecimal digits, not '") +
                 value + "'";
        return false;
    }
    return o->byId = true;
}

bool applyPort(CliOptions *o, const char *value, std::string *error)
{
    if (!*value) {
        *error = "--port takes a port as the list shows it";
        return false;
    }
    o->port = value;
    return o->byPort = true;
}

bool applyPath(CliOptions *o, const char *value, std::string *error)
{
    if (!*value) {
        *error = "--path takes a path as the list shows it";
        return false;
    }
    o->path = value;
    return o->byPath = true;
}

bool applyWait(CliOptions *o, const char *value, std::string *error)
{
    o->wait = true;
    if (!value)
        return true;
    std::int64_t seconds = 0;
    if (!readCount(value, longestWaitSeconds, &seconds)) {
        *error = "--wait takes a number of seconds (1 to " + std::to_string(longestWaitSeconds) +
                 "), not '" + value + "'";
        return false;
    }
    o->waitMs = seconds * 1000;
    return true;
}

}  // namespace

// The options, in --help's order.
const CliOption cliOptions[] = {
    {"--all", nullptr, nullptr, CliFlag, "list", false,
     "every HID device the system shows, listed or not: IDs,\n"
     "manufacturer, product, port, path, whether you may open\n"
     "it, and why it is or is not in the list.",
     applyAll},
    {"--json", nullptr, nullptr, CliFlag, "list", false,
     "the same as a JSON array, one object per device.", applyJson},
    {"--device", nullptr, "N", CliValueNeeded, "switch", true, "the device in row N of the list;",
     applyDevice},
    {"--id", nullptr, "VVVV:PPPP", CliValueNeeded, "switch", true,
     "the one device with these IDs (four hexadecimal digits\n"
     "each); without either, the one device attached that is\n"
     "not waiting in the bootloader. With several attached and\n"
     "none chosen nothing is switched.",
     applyId},
    {"--port", nullptr, "PORT", CliValueNeeded, "switch", true,
     "only the device at this port, as the list shows it (a\n"
     "device waiting in the bootloader there only with\n"
     "--id 16C0:05DF).",
     applyPort},
    {"--path", nullptr, "PATH", CliValueNeeded, "switch", true,
     "only the device at this path, as the list shows it.", applyPath},
    {"--wait", nullptr, "SECONDS", CliNumberOptional, "switch", true,
     "wait for a matching device to be plugged in, at most\n"
     "SECONDS seconds (also --wait SECONDS).",
     applyWait},
    {"--repeat", nullptr, nullptr, CliFlag, "switch", false,
     "a batch: switch the matching device, wait until it is\n"
     "back with its new firmware and unplugged and the next one\n"
     "is plugged in, switch that one, and so on, with one line\n"
     "per device, until Ctrl-C; then a summary. An adapter that\n"
     "stays plugged in is switched once. With --port, only\n"
     "devices plugged in at that port.",
     applyRepeat},
    {"--", nullptr, nullptr, CliEndOfOptions, "switch", false,
     "the end of the options: FILE may start with \"-\".", nullptr},
    {"--ignore-checksum", nullptr, nullptr, CliFlag, "switch", false,
     "write FILE even where records' checksums are wrong (each\n"
     "is named in a warning); without it such a FILE is refused.",
     applyIgnoreChecksum},
    {"--verbose", "-v", nullptr, CliFlag, "switch", false,
     "a trace on the error stream of each open, each attempt and\n"
     "each report, with times, for a support request.",
     applyVerbose},
    {"--help", "-h", nullptr, CliFlag, nullptr, false, nullptr, applyHelp},
    {"--version", nullptr, nullptr, CliFlag, nullptr, false, nullptr, applyVersion},
};
const size_t cliOptionCount = sizeof cliOptions / sizeof cliOptions[0];

namespace {

// The option table's entry for the word `word`, whose option name (before
// any "=") is `name`; nullptr for none.
const CliOption *optionNamed(const std::string &word, const std::string &name)
{
    for (const CliOption &option : cliOptions)
        if (name == option.name || (option.shortName && word == option.shortName))
            return &option;
    return nullptr;
}

bool isGiven(const CliOptions &o, const CliOption &option)
{
    return std::find(o.given.begin(), o.given.end(), &option) != o.given.end();
}

// Whether an option only for `command` is given.
bool givenFor(const CliOptions &o, const char *command)
{
    return std::any_of(o.given.begin(), o.given.end(), [command](const CliOption *option) {
        return option->command && std::strcmp(option->command, command) == 0;
    });
}

// Reads `option`, named `name` in argv[*i], into *o: its value is
// `attached` ("--name=VALUE"; nullptr when the word has no "="), or else the
// next word, which *i then moves past (an optional value only when that word
// is a number). False with *error set when it is wrong.
bool readOption(const CliOption &option, const std::string &name, const char *attached, int argc,
                char **argv, int *i, CliOptions *o, std::string *error)
{
    if (option.once && isGiven(*o, option)) {
        *error = name + " is given twice";
        return false;
    }
    o->given.push_back(&option);
    const char *value = attached;
    if (option.takes == CliFlag && value) {
        *error = name + " takes no value";
        return false;
    }
    if (!value && *i + 1 < argc &&
        (option.takes == CliValueNeeded ||
         (option.takes == CliNumberOptional && isNumber(argv[*i + 1]))))
        value = argv[++*i];
    if (!value && option.takes == CliValueNeeded) {
        *error = name + " needs a value";
        return false;
    }
    return option.apply(o, value, error);
}

// The checks of switch's options among themselves.
bool checkSwitchOptions(const CliOptions &o, std::string *error)
{
    if (o.row && (o.byId || o.byPort || o.byPath)) {
        *error = o.byId ? "--device and --id: choose one"
                        : (o.byPort ? "--device and --port: choose one"
                                    : "--device and --path: choose one");
        return false;
    }
    if (o.repeat && o.byPath) {
        *error = "--repeat switches each device plugged in, and each has a path of its own: use "
                 "--port, --id or nothing";
        return false;
    }
    if (o.repeat && o.row) {
        *error = "--repeat switches each device plugged in, so rows make no sense: use --id or nothing";
        return false;
    }
    if (o.repeat && o.waitMs) {
        *error = "--repeat waits as long as it takes: no --wait=SECONDS with it";
        return false;
    }
    return true;
}

// The command and its file from the words that are not options, and
// whether the options given fit the command.
bool checkCommand(const std::vector<std::string> &words, CliOptions *o, std::string *error)
{
    if (o->help || o->version)
        return true;
    if (words.empty()) {
        *error = "say what to do: list or switch FILE";
        return false;
    }
    o->command = words[0];
    if (o->command == "help") {
        if (words.size() > 1) {
            *error = "help takes nothing more";
            return false;
        }
        return o->help = true;
    }
    if (o->command == "list") {
        if (words.size() > 1 || givenFor(*o, "switch")) {
            *error = "list takes nothing more but --all and --json";
            return false;
        }
        return true;
    }
    if (givenFor(*o, "list")) {
        *error = "--all and --json are for list";
        return false;
    }
    if (o->command != "switch") {
        *error = "unknown command '" + o->command + "' (list or switch)";
        return false;
    }
    if (words.size() != 2) {
        *error = words.size() < 2 ? "switch needs the HEX file" : "switch takes one HEX file";
        return false;
    }
    o->file = words[1];
    return checkSwitchOptions(*o, error);
}

// Fills *o from the arguments; false with *error set when they are wrong.
// The options are the option table's; "--" ends them: every word after it is
// a command or a file.
bool parseArguments(int argc, char **argv, CliOptions *o, std::string *error)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        // The option's name ("--device" of "--device=2") and its value, if
        // one came with it.
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, equals);
        const CliOption *option = optionNamed(a, name);
        if (!option || (option->takes == CliEndOfOptions && equals != std::string::npos)) {
            *error = "unknown option '" + a + "'";
            return false;
        }
        if (option->takes == CliEndOfOptions)
            optionsEnded = true;
        else if (!readOption(*option, name,
                             equals == std::string::npos ? nullptr : argv[i] + equals + 1, argc,
                             argv, &i, o, error))
            return false;
    }
    return checkCommand(words, o, error);
}

// An option's name in --help: "--device N", "--wait[=SECONDS]", "-v, --verbose".
std::string helpName(const CliOption &option)
{
    std::string name = option.shortName ? std::string(option.shortName) + ", " + option.name
                                         : std::string(option.name);
    if (option.takes == CliNumberOptional)
        return name + "[=" + option.value + "]";
    return option.value ? name + " " + option.value : name;
}

// --help's lines of the options for `command`.
std::string optionHelp(const char *command)
{
    std::string text;
    for (const CliOption &option : cliOptions) {
        if (!option.help || !option.command || std::strcmp(option.command, command) != 0)
            continue;
        std::string name = helpName(option);
        name.resize(std::max(name.size(), helpNameWidth), ' ');
        text += "  " + name + " ";
        for (const char *line = option.help; *line;) {
            const char *end = std::strchr(line, '\n');
            const size_t length = end ? size_t(end - line) : std::strlen(line);
            if (line != option.help)
                text += std::string(helpTextIndent, ' ');
            text.append(line, length).append("\n");
            line += end ? length + 1 : length;
        }
    }
    return text;
}

std::string helpText()
{
    return helpUsage + optionHelp("list") + helpSwitch + optionHelp("switch") + helpEnd;
}

// ---- the rows ----

const char *kindText(DeviceKind kind)
{
    switch (kind) {
    case DeviceAdapter:
        return "adapter";
    case DeviceBootloader:
        return "bootloader";
    default:
        return "other";
    }
}

// A device string (one Latin-1 character per byte) as UTF-8, on one field:
// tabs and line breaks become spaces.
std::string shown(const std::string &latin1)
{
    std::string text;
    for (unsigned char c : latin1) {
        if (c == '\t' || c == '\n' || c == '\r') {
            text += ' ';
        } else if (c < 0x80) {
            text += char(c);
        } else {
            text += char(0xC0 | (c >> 6));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// A path or a port on one field: tabs and line breaks become spaces; the
// bytes are the system's own.
std::string field(const std::string &text)
{
    std::string one = text;
    std::replace_if(one.begin(), one.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
                    ' ');
    return one;
}

std::string rowLine(size_t r)
{
    return std::to_string(r + 1) + "\t" + deviceTable.vendorId[r] + ":" + deviceTable.productId[r] +
           "\t" + shown(deviceTable.manufacturer[r]) + "\t" + shown(deviceTable.product[r]) + "\t" +
           kindText(rowKind(deviceTable, int(r))) + "\t" + field(deviceTable.place[r]) + "\t" +
           field(deviceTable.path[r]);
}

// The device's name for a line of its own: the product string, after the
// manufacturer's unless the product string begins with it already
// ("Vadrell Controller Adapter", not "Vadrell Vadrell Controller Adapter").
std::string deviceName(const std::string &manufacturer, const std::string &product)
{
    if (!manufacturer.empty() && product.rfind(manufacturer, 0) == 0)
        return shown(product);
    return manufacturer.empty() ? shown(product) : shown(manufacturer) + " " + shown(product);
}

void printRows(std::FILE *stream)
{
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        std::fprintf(stream, "%s\n", rowLine(size_t(r)).c_str());
}

// Whether row `r` has the IDs vendorId:productId.
bool hasIds(size_t r, int vendorId, int productId)
{
    return std::strtol(deviceTable.vendorId[r].c_str(), nullptr, 16) == vendorId &&
           std::strtol(deviceTable.productId[r].c_str(), nullptr, 16) == productId;
}

// Whether the options choose row `r`: its row number; or its IDs, its port
// and its path, each where given; a device waiting in the bootloader only
// when it is named. Such a device may be any adapter type, so it is written
// only when the user names it, by its row, its path or the bootloader's IDs
// (its port alone is where the adapter that restarted into it sat, and a
// batch pinned to a port would take its own bootloader for the next
// adapter).
bool chosen(const CliOptions &o, int r)
{
    const size_t i = size_t(r);
    if (o.row)
        return r + 1 == o.row;
    if (o.byId && !hasIds(i, o.vendorId, o.productId))
        return false;
    if (o.byPort && deviceTable.place[i] != o.port)
        return false;
    if (o.byPath && deviceTable.path[i] != o.path)
        return false;
    return o.byId || o.byPath || rowKind(deviceTable, r) != DeviceBootloader;
}

// The rows the options choose among.
std::vector<int> candidates(const CliOptions &o)
{
    std::vector<int> rows;
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (chosen(o, r))
            rows.push_back(r);
    return rows;
}

// Whether a device waiting in the bootloader is listed.
bool bootloaderListed()
{
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (rowKind(deviceTable, r) == DeviceBootloader)
            return true;
    return false;
}

std::string idsText(int vendorId, int productId)
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned(vendorId), unsigned(productId));
    return ids;
}

// "device", "device VVVV:PPPP", "device at port P", ... for "no ... attached".
std::string noneText(const CliOptions &o)
{
    std::string text = "device";
    if (o.byId)
        text += " " + idsText(o.vendorId, o.productId);
    if (o.byPort)
        text += " at port " + o.port;
    if (o.byPath)
        text += " at " + o.path;
    return text;
}

std::string wantedText(const CliOptions &o)
{
    return o.row ? "row " + std::to_string(o.row) : "a " + noneText(o);
}

// What to check when nothing of ours is listed, and where to look further.
void printNoDeviceAdvice(std::FILE *stream)
{
    std::fprintf(stream, "%s\n'%s list --all' shows every HID device the system sees and why each "
                         "is or is not listed.\n",
                 switchNoDeviceAdvice().c_str(), programName);
}

// Finds the one device the options choose, waiting for it with --wait (or,
// in a batch, `forever`). With several, refuses and prints the list; in a
// batch it says so once and waits until one is left. Stores the row and
// returns cliDone, or the exit code.
int chooseDevice(const CliOptions &o, bool forever, int *row)
{
    // The wait is real time: a look at the bus takes time of its own.
    const std::int64_t startMs = uiTerminalNowMs();
    const std::int64_t limitMs = forever ? 0 : o.waitMs;
    bool saidWaiting = false, saidSeveral = false;
    for (;;) {
        if (uiTerminalInterrupted())
            return cliInterrupted;
        scanDevices(&deviceTable);
        const std::vector<int> rows = candidates(o);
        if (rows.size() == 1) {
            *row = rows.front();
            return cliDone;
        }
        if (rows.size() > 1 && !forever) {
            std::FILE *err = uiTerminalErr();
            std::fprintf(err,
                         "%s: %zu devices are attached; choose one with --device N (a row below) or "
                         "--id VVVV:PPPP:\n",
                         programName, rows.size());
            printRows(err);
            return cliNoDevice;
        }
        if (rows.size() > 1 && !saidSeveral) {
            std::fprintf(uiTerminalErr(), "%s: %zu devices are attached; waiting until one is left.\n",
                         programName, rows.size());
            saidSeveral = true;
        }
        if (rows.empty() && !o.wait && !forever) {
            std::FILE *err = uiTerminalErr();
            if (o.row && usbTableRows(deviceTable) > 0)
                std::fprintf(err, "%s: there is no row %d; the list has %d:\n", programName, o.row,
                             usbTableRows(deviceTable));
            else
                std::fprintf(err, "%s: no %s attached\n", programName, noneText(o).c_str());
            if (!o.row && bootloaderListed())
                std::fprintf(err,
                             "%s: a device waiting in the bootloader is written only when chosen: "
                             "--device N (its row below) or --id %s (or --path PATH).\n",
                             programName, idsText(bootloaderVendorId, bootloaderProductId).c_str());
            printRows(err);
            if (usbTableRows(deviceTable) == 0)
                printNoDeviceAdvice(err);
            return cliNoDevice;
        }
        if (rows.empty() && !saidWaiting) {
            std::fprintf(uiTerminalOut(), "Waiting for %s to be plugged in...\n", wantedText(o).c_str());
            std::fflush(uiTerminalOut());
            saidWaiting = true;
        }
        // The last look is at the limit itself: not a poll later.
        const std::int64_t waitedMs = uiTerminalNowMs() - startMs;
        if (limitMs > 0 && waitedMs >= limitMs) {
            std::fprintf(uiTerminalErr(), "%s: no %s came within %lld seconds.\n", programName,
                         noneText(o).c_str(), static_cast<long long>(limitMs / 1000));
            return cliNoDevice;
        }
        const int pause = limitMs > 0 ? int(std::min<std::int64_t>(cliPollMs, limitMs - waitedMs))
                                      : cliPollMs;
        uiPause(pause);
    }
}

// ---- switching ----

// The switch's exit codes are the command line's.
static_assert(switchOutcome(SwitchDone).exitCode == cliDone, "exit code of SwitchDone");
static_assert(switchOutcome(SwitchUploadFailed).exitCode == cliUploadFailed, "exit code of SwitchUploadFailed");
static_assert(switchOutcome(SwitchBadChecksums).exitCode == cliFileRefused, "exit code of SwitchBadChecksums");
static_assert(switchOutcome(SwitchFileRefused).exitCode == cliFileRefused, "exit code of SwitchFileRefused");
static_assert(switchOutcome(SwitchDeviceGone).exitCode == cliNoDevice, "exit code of SwitchDeviceGone");
static_assert(switchOutcome(SwitchSeveralBootloaders).exitCode == cliNoDevice,
              "exit code of SwitchSeveralBootloaders");
static_assert(switchOutcome(SwitchAccessDenied).exitCode == cliAccessDenied, "exit code of SwitchAccessDenied");
static_assert(switchOutcome(SwitchNoBootloader).exitCode == cliNoResponse, "exit code of SwitchNoBootloader");
static_assert(switchOutcome(SwitchInUse).exitCode == cliInUse, "exit code of SwitchInUse");
static_assert(switchOutcome(SwitchBootloaderInUse).exitCode == cliInUse, "exit code of SwitchBootloaderInUse");
static_assert(switchOutcome(SwitchStopped).exitCode == cliStopped, "exit code of SwitchStopped");

// The exit code of a switch that ended so: its row's, but a stop the
// terminal saw before the device was busy is a Ctrl-C before anything was
// sent.
int exitCodeOf(int result)
{
    if (result == SwitchStopped && !uiTerminalInterruptedWhileBusy())
        return cliInterrupted;
    return switchOutcome(result).exitCode;
}

// The image loadFile reads and every switchRow writes: a batch loads its
// file once. Static storage: it is 64 KiB.
FirmwareImage cliImage;

// Switches the device of row `row` with the image loaded, the device taken
// from the row into *device; prints what is switched and how it ended.
// Returns a SwitchResult.
int switchRow(int row, SelectedDevice *device)
{
    switchSelectRow(deviceTable, row, device);
    std::fprintf(uiTerminalOut(), "Row %d: %s (%s:%s)\n", row + 1,
                 deviceName(device->vendor, device->product).c_str(), device->vendorIdText.c_str(),
                 device->productIdText.c_str());
    progressSetPos(nullptr, IDC_PROGRESS, 0);
    const int result = switchLoadedImage(nullptr, *device, cliImage);
    textSet(nullptr, IDC_STATUS, switchOutcome(result).status);
    if (result == SwitchStopped && uiTerminalInterruptedWhileBusy())
        std::fprintf(uiTerminalErr(),
                     "%s: the device stays in its bootloader, listed as \"%s\". The same command "
                     "with --id %04X:%04X (or --device N, its row in 'quenzel-cli list') "
                     "finishes the job.\n",
                     programName, bootloaderProductString, unsigned(bootloaderVendorId),
                     unsigned(bootloaderProductId));
    return result;
}

int loadFile(const CliOptions &o)
{
    // Bad checksums are refused unless asked otherwise: a script sees only
    // the exit code, not the warnings.
    const int loaded =
        switchLoadFile(nullptr, o.file, &cliImage,
                       o.ignoreChecksum ? HexWarnBadChecksums : HexRefuseBadChecksums);
    if (loaded == SwitchBadChecksums)
        warningBox(nullptr, formatText(checksumRefusedFormat, o.file.c_str()), errorCaption);
    return exitCodeOf(loaded);
}

int runSwitch(const CliOptions &o)
{
    int code = loadFile(o);
    if (code != cliDone)
        return code;
    int row = -1;
    code = chooseDevice(o, false, &row);
    if (code != cliDone)
        return code;
    SelectedDevice device;
    return exitCodeOf(switchRow(row, &device));
}

// The row of the device at `place` now, after a fresh listing (-1 when
// nothing is there); with no place (a system that tells none), the first row
// the options choose.
int rowAt(const CliOptions &o, const std::string &place)
{
    scanDevices(&deviceTable);
    if (place.empty()) {
        const std::vector<int> rows = candidates(o);
        return rows.empty() ? -1 : rows.front();
    }
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (deviceTable.place[size_t(r)] == place)
            return r;
    return -1;
}

std::string pathOf(int row) { return row < 0 ? std::string() : deviceTable.path[size_t(row)]; }

// Waits until the device switched at `place` on the bus, whose switch ended
// `result`, is unplugged: first for it to come back (at most cliComeBackMs),
// then until the device that came back is gone from the list. After "Done!"
// the device back is the adapter running its new firmware: a device there
// that is not a bootloader, so that the bootloader just written, which may
// stay listed a while after its leave report, counts neither as the adapter
// back nor, when it goes, as the adapter unplugged. After a failure it is
// whatever is there (the bootloader the device waits in, the adapter that
// did not restart). Nothing there within cliComeBackMs: it was unplugged
// meanwhile. A device swapped for the next one at the same place has other
// nodes (a path of its own): gone, even within one poll. Returns cliDone, or
// cliInterrupted on Ctrl-C.
int waitUnplugged(const CliOptions &o, const std::string &place, int result)
{
    std::string back;
    for (std::int64_t waited = 0;; waited += cliPollMs) {
        if (uiTerminalInterrupted())
            return cliInterrupted;
        const int row = rowAt(o, place);
        const bool cameBack =
            row >= 0 && (result != SwitchDone || rowKind(deviceTable, row) != DeviceBootloader);
        if (cameBack || waited >= cliComeBackMs) {
            back = pathOf(row);
            break;
        }
        uiPause(cliPollMs);
    }
    while (!back.empty()) {
        if (uiTerminalInterrupted())
            return cliInterrupted;
        uiPause(cliPollMs);
        if (pathOf(rowAt(o, place)) != back)
            break;
    }
    return uiTerminalInterrupted() ? cliInterrupted : cliDone;
}

int runBatch(const CliOptions &o)
{
    const int loaded = loadFile(o);
    if (loaded != cliDone)
        return loaded;
    std::fprintf(uiTerminalOut(),
                 "Batch: plug in the devices one after another; Ctrl-C between two of them ends "
                 "the batch.\n");
    int done = 0, failed = 0, firstFailure = cliDone;
    for (int number = 1;; ++number) {
        int row = -1;
        if (chooseDevice(o, true, &row) != cliDone)
            break;
        std::fprintf(uiTerminalOut(), "Device %d:\n", number);
        SelectedDevice device;
        const int result = switchRow(row, &device);
        const std::string place = device.place;
        if (result == SwitchDone) {
            ++done;
            std::fprintf(uiTerminalOut(), "Device %d: %s\n", number, statusDone);
        } else {
            ++failed;
            if (firstFailure == cliDone)
                firstFailure = exitCodeOf(result);
            std::fprintf(uiTerminalOut(), "Device %d: %s (%s)\n", number, statusFailed,
                         switchOutcome(result).batchText);
        }
        std::fflush(uiTerminalOut());
        // A Ctrl-C during the switch ends the batch once it is over.
        if (uiTerminalInterruptedWhileBusy() || uiTerminalInterrupted())
            break;
        std::fprintf(uiTerminalOut(), "Unplug it and plug in the next one.\n");
        std::fflush(uiTerminalOut());
        if (waitUnplugged(o, place, result) != cliDone)
            break;
        uiTerminalReset();
    }
    std::fprintf(uiTerminalOut(), "Batch ended: %d switched, %d done, %d failed.\n", done + failed,
                 done, failed);
    if (failed > 0)
        return firstFailure;
    if (done > 0)
        return cliDone;
    return uiTerminalInterrupted() ? cliInterrupted : cliNoDevice;
}

// ---- listing for scripts and for "not detected" ----

// Whether `text` is well-formed UTF-8.
bool isUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int more = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                         : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
        if (more < 0 || (more > 0 && i + size_t(more) >= text.size()))
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + size_t(k)]) & 0xC0) != 0x80)
                return false;
        i += size_t(more) + 1;
    }
    return true;
}

// `utf8` as a JSON string: quotes, backslashes and control characters
// escaped.
std::string jsonString(const std::string &utf8)
{
    std::string text = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            text += escaped;
        } else {
            text += char(c);
        }
    }
    return text + "\"";
}

// A device string (Latin-1 bytes) as JSON, null when it could not be read.
std::string jsonDeviceString(bool read, const std::string &latin1)
{
    if (!read)
        return "null";
    std::string utf8;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            utf8 += char(c);
        } else {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return jsonString(utf8);
}

// A path or a place as JSON: the system's bytes where they are UTF-8, else
// read as Latin-1.
std::string jsonSystemString(const std::string &text)
{
    return isUtf8(text) ? jsonString(text) : jsonDeviceString(true, text);
}

std::string hex4Text(int id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", unsigned(id));
    return text;
}

// Whether the scan lists devices with these IDs.
bool scannedIds(int vendorId, int productId)
{
    for (const ScanEntry &e : scanTable)
        if (e.vendorId == vendorId && e.productId == productId)
            return true;
    return false;
}

// The row (0-based) of the device at `path` in the device table, or -1.
int rowOfPath(const std::string &path)
{
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (deviceTable.path[size_t(r)] == path)
            return r;
    return -1;
}

// What may-open gives, in a word for a line.
const char *accessText(UsbError code)
{
    switch (code) {
    case UsbSuccess:
        return "access";
    case AccessDenied:
        return "no access";
    case InUse:
        return "in use";
    default:
        return "gone";
    }
}

// One device of `list --all`: where it stands with the list.
struct Standing {
    int row;             // 0-based row of the list, -1 when not listed
    UsbError access;     // usbMayOpen
    std::string reason;  // why it is or is not in the list
};

Standing standingOf(const UsbDeviceInfo &d)
{
    Standing s{rowOfPath(d.path), usbMayOpen(d.path), std::string()};
    if (!scannedIds(d.vendorId, d.productId)) {
        s.reason = "not listed: not one of the IDs the list shows";
        return s;
    }
    if (s.row < 0) {
        s.reason = "not listed: our IDs, but its strings cannot be read";
        return s;
    }
    const std::string listed = "row " + std::to_string(s.row + 1) + ": ";
    switch (rowKind(deviceTable, s.row)) {
    case DeviceAdapter:
        s.reason = listed + "an adapter";
        break;
    case DeviceBootloader:
        s.reason = listed + "waiting in the bootloader";
        break;
    default:
        s.reason = listed + "our IDs, another maker's device";
        break;
    }
    if (s.access == AccessDenied)
        s.reason += "; you may not open it: the udev rule is missing (below)";
    else if (s.access == InUse)
        s.reason += "; another program holds it";
    return s;
}

int listAll(const CliOptions &o)
{
    scanDevices(&deviceTable);
    std::vector<UsbDeviceInfo> devices;
    usbListAll(&devices);
    std::FILE *out = uiTerminalOut();
    bool denied = false;
    if (o.json)
        std::fputs("[", out);
    for (size_t i = 0; i < devices.size(); ++i) {
        const UsbDeviceInfo &d = devices[i];
        const Standing s = standingOf(d);
        denied = denied || (s.row >= 0 && s.access == AccessDenied);
        if (o.json) {
            std::fprintf(out,
                         "%s\n  {\"row\": %s, \"vid\": \"%s\", \"pid\": \"%s\", \"manufacturer\": %s, "
                         "\"product\": %s, \"kind\": \"%s\", \"port\": %s, \"path\": %s, "
                         "\"access\": %s, \"reason\": %s}",
                         i ? "," : "", s.row < 0 ? "null" : std::to_string(s.row + 1).c_str(),
                         hex4Text(d.vendorId).c_str(), hex4Text(d.productId).c_str(),
                         jsonDeviceString(d.manufacturerRead, d.manufacturer).c_str(),
                         jsonDeviceString(d.productRead, d.product).c_str(),
                         s.row < 0 ? "unlisted" : kindText(rowKind(deviceTable, s.row)),
                         jsonSystemString(d.place).c_str(), jsonSystemString(d.path).c_str(),
                         s.access == UsbSuccess ? "true" : "false", jsonString(s.reason).c_str());
        } else {
            std::fprintf(out, "%s:%s\t%s\t%s\t%s\t%s\t%s\t%s\n", hex4Text(d.vendorId).c_str(),
                         hex4Text(d.productId).c_str(),
                         d.manufacturerRead ? shown(d.manufacturer).c_str() : "?",
                         d.productRead ? shown(d.product).c_str() : "?", field(d.place).c_str(),
                         field(d.path).c_str(), accessText(s.access), s.reason.c_str());
        }
    }
    if (o.json)
        std::fputs(devices.empty() ? "]\n" : "\n]\n", out);
    if (devices.empty())
        std::fprintf(uiTerminalErr(), "%s: the system shows no HID device at all\n", programName);
    if (denied)
        std::fprintf(uiTerminalErr(), "%s\n", usbAccessHelp());
    return cliDone;
}

int listJson()
{
    std::FILE *out = uiTerminalOut();
    std::fputs("[", out);
    const int rows = usbTableRows(deviceTable);
    for (int r = 0; r < rows; ++r) {
        const size_t i = size_t(r);
        std::fprintf(out,
                     "%s\n  {\"row\": %d, \"vid\": \"%s\", \"pid\": \"%s\", \"manufacturer\": %s, "
                     "\"product\": %s, \"kind\": \"%s\", \"port\": %s, \"path\": %s, \"access\": %s}",
                     r ? "," : "", r + 1, deviceTable.vendorId[i].c_str(),
                     deviceTable.productId[i].c_str(),
                     jsonDeviceString(true, deviceTable.manufacturer[i]).c_str(),
                     jsonDeviceString(true, deviceTable.product[i]).c_str(), kindText(rowKind(deviceTable, int(i))),
                     jsonSystemString(deviceTable.place[i]).c_str(),
                     jsonSystemString(deviceTable.path[i]).c_str(),
                     usbMayOpen(deviceTable.path[i]) == UsbSuccess ? "true" : "false");
    }
    std::fputs(rows ? "\n]\n" : "]\n", out);
    return cliDone;
}

int runList(const CliOptions &o)
{
    if (o.all)
        return listAll(o);
    const int found = scanDevices(&deviceTable);
    if (o.json)
        listJson();
    else
        printRows(uiTerminalOut());
    if (usbTableRows(deviceTable) == 0) {
        std::FILE *err = uiTerminalErr();
        std::fprintf(err, "%s: %s\n", programName,
                     found == 0 ? "no device attached"
                                : "devices attached whose strings cannot be read");
        printNoDeviceAdvice(err);
    }
    return cliDone;
}

// ---- the trace of --verbose ----

// The bootloader's data report carries its block's address in bytes 1-3,
// little-endian.
constexpr int traceDataReportId = 2;
constexpr int traceAddressBytes = 3;

std::chrono::steady_clock::time_point traceStart;

const char *reportTypeText(int type)
{
    switch (type) {
    case Input:
        return "input";
    case Output:
        return "output";
    default:
        return "feature";
    }
}

void traceLine(const UsbTraceEvent &e)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - traceStart).count();
    std::string what;
    switch (e.kind) {
    case UsbTraceOpen:
        what = "open " + idsText(e.vendorId, e.productId);
        if (*e.path)
            what += std::string(" at ") + e.path;
        if (*e.place)
            what += std::string(" on port ") + e.place;
        break;
    case UsbTraceSet:
    case UsbTraceGet: {
        what = std::string(e.kind == UsbTraceSet ? "send " : "read ") + reportTypeText(e.reportType) +
               " report " + std::to_string(e.reportId) + ", " + std::to_string(e.length) + " bytes";
        if (e.kind == UsbTraceSet && e.reportId == traceDataReportId &&
            e.length > traceAddressBytes) {
            unsigned long address = 0;
            for (int k = traceAddressBytes; k >= 1; --k)
                address = (address << 8) | e.data[k];
            char text[24];
            std::snprintf(text, sizeof text, ", address 0x%06lX", address);
            what += text;
        }
        break;
    }
    default:
        what = "close";
        break;
    }
    if (e.kind != UsbTraceClose)
        what += std::string(": ") + (e.result == UsbSuccess ? "ok" : usbErrorMessage(e.result));
    std::fprintf(uiTerminalErr(), "%s: [%9.3f s] %s\n", programName, seconds, what.c_str());
}

// The command line's words for listing the rows again.
constexpr const char *cliRescanHint = "Reconnect it; 'quenzel-cli list' shows the rows again.";

}  // namespace

int cliMain(int argc, char **argv)
{
    CliOptions o;
    std::string error;
    if (!parseArguments(argc, argv, &o, &error)) {
        std::fprintf(uiTerminalErr(), "%s: %s\n%s\n", programName, error.c_str(), tryHelpText);
        return cliUsage;
    }
    if (o.help) {
        std::fputs(helpText().c_str(), uiTerminalOut());
        return cliDone;
    }
    if (o.version) {
        std::fprintf(uiTerminalOut(), "%s %s\nCopyright (c) 2022 Vadrell, MIT License\n", programName,
                     QUENZEL_VERSION);
        return cliDone;
    }
    if (o.command == "list")
        return runList(o);
    switchSetRescanHint(cliRescanHint);
    if (o.verbose) {
        traceStart = std::chrono::steady_clock::now();
        usbSetTraceHook(traceLine);
    }
    const int code = o.repeat ? runBatch(o) : runSwitch(o);
    usbSetTraceHook(nullptr);
    switchSetRescanHint(nullptr);
    return code;
}
