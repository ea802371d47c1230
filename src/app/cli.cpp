// quenzel-cli: the window's list and switch on a terminal. It selects a
// device as the window does (a row of the same list, addressed by its path
// and place on the bus) and runs the same device sequence (app/switch.h);
// every box becomes a message on the error stream.
#include "app/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/scan.h"
#include "app/switch.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "resource.h"
#include "ui/uiservices.h"
#include "ui/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

constexpr const char *programName = "quenzel-cli";

constexpr const char *helpText =
    "Usage:\n"
    "  quenzel-cli list\n"
    "  quenzel-cli switch FILE [--device N | --id VVVV:PPPP] [--wait[=SECONDS]] [--repeat]\n"
    "                          [--ignore-checksum]\n"
    "  quenzel-cli --help | --version\n"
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
    "          product, and what the row is: \"adapter\", \"bootloader\" (a device\n"
    "          waiting in the bootloader) or \"other\" (another maker's device).\n"
    "          The fields are separated by one tab character; tabs and line breaks\n"
    "          inside a device's strings are printed as spaces. For example\n"
    "            quenzel-cli list | cut -f 1,5\n"
    "switch    Switches one device:\n"
    "  --device N       the device in row N of the list;\n"
    "  --id VVVV:PPPP   the one device with these IDs (four hexadecimal digits\n"
    "                   each); without either, the one device attached that is\n"
    "                   not waiting in the bootloader. With several attached and\n"
    "                   none chosen nothing is switched.\n"
    "  --wait[=SECONDS] wait for a matching device to be plugged in, at most\n"
    "                   SECONDS seconds (also --wait SECONDS).\n"
    "  --repeat         a batch: switch the matching device, wait until it is\n"
    "                   back with its new firmware and unplugged and the next one\n"
    "                   is plugged in, switch that one, and so on, with one line\n"
    "                   per device, until Ctrl-C; then a summary. An adapter that\n"
    "                   stays plugged in is switched once.\n"
    "  --               the end of the options: FILE may start with \"-\".\n"
    "  --ignore-checksum write FILE even where records' checksums are wrong (each\n"
    "                   is named in a warning); without it such a FILE is refused.\n"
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

constexpr const char *tryHelpText = "Try 'quenzel-cli --help'.";
constexpr const char *errorCaption = "Error";
constexpr char checksumRefusedFormat[] =
    "%s was refused for its checksum errors, so nothing was written. --ignore-checksum writes "
    "it anyway.";

struct Options {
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
    bool help = false;
    bool version = false;
};

// ---- the command line ----

// Longest --wait, in seconds (over three years).
constexpr std::int64_t longestWaitSeconds = 99999999;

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

// Fills *o from the arguments; false with *error set when they are wrong.
// Options take their value as "--name=VALUE" or as the next word; --wait's
// is optional and only a number right after it is its value. "--" ends the
// options: every word after it is a command or a file.
bool parseArguments(int argc, char **argv, Options *o, std::string *error)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The option's name ("--device" of "--device=2") and whether a value
        // came with it.
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, equals);
        const bool valueGiven = equals != std::string::npos;
        auto value = [&]() -> std::string {
            if (valueGiven)
                return a.substr(equals + 1);
            if (i + 1 < argc)
                return argv[++i];
            *error = name + " needs a value";
            return std::string();
        };
        auto once = [&](bool given) {
            if (given)
                *error = name + " is given twice";
            return !given;
        };
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--version") {
            o->version = true;
        } else if (name == "--device") {
            if (!once(o->row != 0))
                return false;
            const std::string v = value();
            std::int64_t row = 0;
            if (!error->empty())
                return false;
            if (!readCount(v, 99999, &row)) {
                *error = "--device takes a row number of the list (1, 2, ...), not '" + v + "'";
                return false;
            }
            o->row = int(row);
        } else if (name == "--id") {
            if (!once(o->byId))
                return false;
            const std::string v = value();
            if (!error->empty())
                return false;
            if (!readId(v, &o->vendorId, &o->productId)) {
                *error = "--id takes VVVV:PPPP, two IDs of four hexadecimal digits, not '" + v + "'";
                return false;
            }
            o->byId = true;
        } else if (name == "--wait") {
            if (!once(o->wait))
                return false;
            o->wait = true;
            if (valueGiven || (i + 1 < argc && isNumber(argv[i + 1]))) {
                const std::string v = value();
                std::int64_t seconds = 0;
                if (!readCount(v, longestWaitSeconds, &seconds)) {
                    *error = "--wait takes a number of seconds (1 to " +
                             std::to_string(longestWaitSeconds) + "), not '" + v + "'";
                    return false;
                }
                o->waitMs = seconds * 1000;
            }
        } else if (a == "--repeat") {
            o->repeat = true;
        } else if (a == "--ignore-checksum") {
            o->ignoreChecksum = true;
        } else if (valueGiven && (name == "--help" || name == "--version" || name == "--repeat")) {
            *error = name + " takes no value";
            return false;
        } else {
            *error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (o->help || o->version)
        return true;
    if (words.empty()) {
        *error = "say what to do: list or switch FILE";
        return false;
    }
    o->command = words[0];
    if (o->command == "list") {
        if (words.size() > 1 || o->row || o->byId || o->wait || o->repeat || o->ignoreChecksum) {
            *error = "list takes nothing more";
            return false;
        }
        return true;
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
    if (o->row && o->byId) {
        *error = "--device and --id: choose one";
        return false;
    }
    if (o->repeat && o->row) {
        *error = "--repeat switches each device plugged in, so rows make no sense: use --id or nothing";
        return false;
    }
    if (o->repeat && o->waitMs) {
        *error = "--repeat waits as long as it takes: no --wait=SECONDS with it";
        return false;
    }
    return true;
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

std::string rowLine(size_t r)
{
    return std::to_string(r + 1) + "\t" + deviceTable.vendorId[r] + ":" + deviceTable.productId[r] +
           "\t" + shown(deviceTable.manufacturer[r]) + "\t" + shown(deviceTable.product[r]) + "\t" +
           kindText(rowKind(deviceTable, int(r)));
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

// Whether the options choose row `r`: its row number, its IDs, or, with
// neither, any row but a device waiting in the bootloader. Such a device may
// be any adapter type, so it is written only when the user names it, by its
// row or by the bootloader's IDs.
bool chosen(const Options &o, int r)
{
    const size_t i = size_t(r);
    if (o.row)
        return r + 1 == o.row;
    if (o.byId)
        return hasIds(i, o.vendorId, o.productId);
    return rowKind(deviceTable, r) != DeviceBootloader;
}

// The rows the options choose among.
std::vector<int> candidates(const Options &o)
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

std::string wantedText(const Options &o)
{
    if (o.row)
        return "row " + std::to_string(o.row);
    if (o.byId)
        return "a device " + idsText(o.vendorId, o.productId);
    return "a device";
}

// "device" or "device VVVV:PPPP", for "no ... attached".
std::string noneText(const Options &o)
{
    return o.byId ? "device " + idsText(o.vendorId, o.productId) : std::string("device");
}

// Finds the one device the options choose, waiting for it with --wait (or,
// in a batch, `forever`). With several, refuses and prints the list; in a
// batch it says so once and waits until one is left. Stores the row and
// returns cliDone, or the exit code.
int chooseDevice(const Options &o, bool forever, int *row)
{
    std::int64_t waitedMs = 0;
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
                             "--device N (its row below) or --id %s.\n",
                             programName, idsText(bootloaderVendorId, bootloaderProductId).c_str());
            printRows(err);
            return cliNoDevice;
        }
        if (rows.empty() && !saidWaiting) {
            std::fprintf(uiTerminalOut(), "Waiting for %s to be plugged in...\n", wantedText(o).c_str());
            std::fflush(uiTerminalOut());
            saidWaiting = true;
        }
        // The last look is at the limit itself: not a poll later.
        if (limitMs > 0 && waitedMs >= limitMs) {
            std::fprintf(uiTerminalErr(), "%s: no %s came within %lld seconds.\n", programName,
                         noneText(o).c_str(), static_cast<long long>(limitMs / 1000));
            return cliNoDevice;
        }
        const int pause = limitMs > 0 ? int(std::min<std::int64_t>(cliPollMs, limitMs - waitedMs))
                                      : cliPollMs;
        uiPause(pause);
        waitedMs += pause;
    }
}

// ---- switching ----

int exitCodeOf(int result)
{
    switch (result) {
    case SwitchDone:
        return cliDone;
    case SwitchFileRefused:
        return cliFileRefused;
    case SwitchDeviceGone:
    case SwitchSeveralBootloaders:
        return cliNoDevice;
    case SwitchInUse:
        return cliInUse;
    case SwitchAccessDenied:
        return cliAccessDenied;
    case SwitchNoBootloader:
        return cliNoResponse;
    case SwitchStopped:
        return uiTerminalInterruptedWhileBusy() ? cliStopped : cliInterrupted;
    default:
        return cliUploadFailed;
    }
}

// Why a switch failed, in a few words, for a batch's line.
const char *failureText(int result)
{
    switch (result) {
    case SwitchDeviceGone:
        return "the device is no longer connected";
    case SwitchSeveralBootloaders:
        return "several devices wait in the bootloader; unplug the others";
    case SwitchInUse:
        return "another Quenzel is writing it";
    case SwitchAccessDenied:
        return "access denied";
    case SwitchNoBootloader:
        return "it did not restart into its bootloader";
    case SwitchStopped:
        return "stopped; it waits in its bootloader";
    default:
        return "the upload failed; it waits in its bootloader";
    }
}

// Switches the device of row `row` with the image loaded; prints what is
// switched and how it ended. Returns a SwitchResult.
int switchRow(int row)
{
    switchSelectRow(row);
    std::fprintf(uiTerminalOut(), "Row %d: %s %s (%s:%s)\n", row + 1, shown(_vendor).c_str(),
                 shown(_device).c_str(), _vid.c_str(), _pid.c_str());
    progressSetPos(nullptr, IDC_PROGRESS, 0);
    const int result = switchLoadedImage(nullptr);
    textSet(nullptr, IDC_STATUS, result == SwitchDone ? statusDone : statusFailed);
    if (result == SwitchStopped && uiTerminalInterruptedWhileBusy())
        std::fprintf(uiTerminalErr(),
                     "%s: the device stays in its bootloader, listed as \"%s\". Running the same "
                     "command again from its \"%s\" row finishes the job ('quenzel-cli list' shows "
                     "the rows).\n",
                     programName, bootloaderProductString, bootloaderProductString);
    return result;
}

int loadFile(const Options &o)
{
    _filename = o.file;
    // Bad checksums are refused unless asked otherwise: a script sees only
    // the exit code, not the warnings.
    const int loaded =
        switchLoadFile(nullptr, o.ignoreChecksum ? HexWarnBadChecksums : HexRefuseBadChecksums);
    if (loaded == SwitchBadChecksums)
        warningBox(nullptr, formatText(checksumRefusedFormat, o.file.c_str()), errorCaption);
    return loaded == SwitchDone ? cliDone : cliFileRefused;
}

int runSwitch(const Options &o)
{
    int code = loadFile(o);
    if (code != cliDone)
        return code;
    int row = -1;
    code = chooseDevice(o, false, &row);
    if (code != cliDone)
        return code;
    return exitCodeOf(switchRow(row));
}

// The row of the device at `place` now, after a fresh listing (-1 when
// nothing is there); with no place (a system that tells none), the first row
// the options choose.
int rowAt(const Options &o, const std::string &place)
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
int waitUnplugged(const Options &o, const std::string &place, int result)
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

int runBatch(const Options &o)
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
        const int result = switchRow(row);
        const std::string place = _place;
        if (result == SwitchDone) {
            ++done;
            std::fprintf(uiTerminalOut(), "Device %d: %s\n", number, statusDone);
        } else {
            ++failed;
            if (firstFailure == cliDone)
                firstFailure = exitCodeOf(result);
            std::fprintf(uiTerminalOut(), "Device %d: %s (%s)\n", number, statusFailed,
                         failureText(result));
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

}  // namespace

int cliMain(int argc, char **argv)
{
    Options o;
    std::string error;
    if (!parseArguments(argc, argv, &o, &error)) {
        std::fprintf(uiTerminalErr(), "%s: %s\n%s\n", programName, error.c_str(), tryHelpText);
        return cliUsage;
    }
    if (o.help) {
        std::fputs(helpText, uiTerminalOut());
        return cliDone;
    }
    if (o.version) {
        std::fprintf(uiTerminalOut(), "%s %s\nCopyright (c) 2022 Vadrell, MIT License\n", programName,
                     QUENZEL_VERSION);
        return cliDone;
    }
    if (o.command == "list") {
        const int found = scanDevices(&deviceTable);
        printRows(uiTerminalOut());
        if (usbTableRows(deviceTable) == 0)
            std::fprintf(uiTerminalErr(), "%s: %s\n", programName,
                         found == 0 ? "no device attached"
                                    : "devices attached whose strings cannot be read");
        return cliDone;
    }
    return o.repeat ? runBatch(o) : runSwitch(o);
}
