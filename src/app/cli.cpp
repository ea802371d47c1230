// quenzel-cli: the window's list and switch on a terminal. It selects a
// device as the window does (a row of the same list, addressed by its path
// and place on the bus) and runs the same device sequence (app/switch.h);
// every box becomes a message on the error stream.
#include "app/cli.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/scan.h"
#include "app/switch.h"
#include "firmware/hexfile.h"
#include "firmware/settings.h"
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
    "straight away. FILE is read and checked before any device is touched.\n"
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
    "  --id VVVV:PPPP   the one device with these IDs (a device waiting in the\n"
    "                   bootloader counts too, as an adapter may wait there);\n"
    "                   without either, the one device attached. With several\n"
    "                   attached and none chosen nothing is switched.\n"
    "  --wait[=SECONDS] wait for a matching device to be plugged in (or to come\n"
    "                   in the bootloader), at most SECONDS seconds.\n"
    "  --repeat         a batch: switch the matching device, wait until it is\n"
    "                   unplugged and the next one is plugged in, switch that one,\n"
    "                   and so on, with one line per device, until Ctrl-C between\n"
    "                   two devices; then a summary.\n"
    "  --ignore-checksum write FILE even where records' checksums are wrong (each\n"
    "                   is named in a warning); without it such a FILE is refused.\n"
    "\n"
    "On a terminal the upload draws a progress bar; in a pipe or a file each phase\n"
    "is one line. Once a device has left its firmware the switch cannot be\n"
    "cancelled: the first Ctrl-C says so, a second one stops after the current\n"
    "block and leaves the device waiting in its bootloader.\n"
    "\n"
    "Exit codes:\n"
    "  0    done (in a batch: every device done)\n"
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
    int waitSeconds = 0;  // 0: no limit
    bool repeat = false;
    bool ignoreChecksum = false;  // --ignore-checksum
    bool help = false;
    bool version = false;
};

// ---- the command line ----

bool readNumber(const std::string &text, int base, int largest, int *value)
{
    if (text.empty() || text.size() > 9)
        return false;
    char *end = nullptr;
    const long number = std::strtol(text.c_str(), &end, base);
    if (*end != '\0' || number < 0 || number > largest || !(std::isxdigit(
                                                                 static_cast<unsigned char>(text[0]))))
        return false;
    *value = static_cast<int>(number);
    return true;
}

bool readId(const std::string &text, int *vendorId, int *productId)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && colon <= 4 && text.size() - colon - 1 <= 4 &&
           readNumber(text.substr(0, colon), 16, 0xFFFF, vendorId) &&
           readNumber(text.substr(colon + 1), 16, 0xFFFF, productId);
}

// Fills *o from the arguments; false with *error set when they are wrong.
bool parseArguments(int argc, char **argv, Options *o, std::string *error)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char *name) -> std::string {
            const std::string prefix = std::string(name) + "=";
            if (a.compare(0, prefix.size(), prefix) == 0)
                return a.substr(prefix.size());
            if (i + 1 < argc)
                return argv[++i];
            *error = std::string(name) + " needs a value";
            return std::string();
        };
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--version") {
            o->version = true;
        } else if (a == "--device" || a.rfind("--device=", 0) == 0) {
            const std::string v = value("--device");
            if (!error->empty())
                return false;
            if (!readNumber(v, 10, 99999, &o->row) || o->row < 1) {
                *error = "--device takes a row number of the list (1, 2, ...), not '" + v + "'";
                return false;
            }
        } else if (a == "--id" || a.rfind("--id=", 0) == 0) {
            const std::string v = value("--id");
            if (!error->empty())
                return false;
            if (!readId(v, &o->vendorId, &o->productId)) {
                *error = "--id takes VVVV:PPPP, two IDs in hexadecimal, not '" + v + "'";
                return false;
            }
            o->byId = true;
        } else if (a == "--wait") {
            o->wait = true;
        } else if (a.rfind("--wait=", 0) == 0) {
            o->wait = true;
            const std::string v = a.substr(std::strlen("--wait="));
            if (!readNumber(v, 10, 99999999, &o->waitSeconds) || o->waitSeconds < 1) {
                *error = "--wait= takes a number of seconds (1 or more), not '" + v + "'";
                return false;
            }
        } else if (a == "--repeat") {
            o->repeat = true;
        } else if (a == "--ignore-checksum") {
            o->ignoreChecksum = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option '" + a + "'";
            return false;
        } else {
            words.push_back(a);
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
    if (o->repeat && o->waitSeconds) {
        *error = "--repeat waits as long as it takes: no --wait=SECONDS with it";
        return false;
    }
    return true;
}

// ---- the rows ----

enum RowKind : int { RowAdapter, RowBootloader, RowOther };

RowKind kindOf(size_t r)
{
    if (deviceTable.manufacturer[r] == adapterVendorString)
        return RowAdapter;
    if (std::strtol(deviceTable.vendorId[r].c_str(), nullptr, 16) == bootloaderVendorId &&
        std::strtol(deviceTable.productId[r].c_str(), nullptr, 16) == bootloaderProductId &&
        deviceTable.manufacturer[r] == bootloaderVendorString &&
        deviceTable.product[r] == bootloaderProductString)
        return RowBootloader;
    return RowOther;
}

const char *kindText(RowKind kind)
{
    switch (kind) {
    case RowAdapter:
        return "adapter";
    case RowBootloader:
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
           kindText(kindOf(r));
}

void printRows(std::FILE *stream)
{
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        std::fprintf(stream, "%s\n", rowLine(size_t(r)).c_str());
}

// The rows the options choose among.
std::vector<int> candidates(const Options &o)
{
    std::vector<int> rows;
    for (int r = 0; r < usbTableRows(deviceTable); ++r) {
        const size_t i = size_t(r);
        if (o.row) {
            if (r + 1 == o.row)
                rows.push_back(r);
        } else if (o.byId) {
            const bool ids = std::strtol(deviceTable.vendorId[i].c_str(), nullptr, 16) == o.vendorId &&
                             std::strtol(deviceTable.productId[i].c_str(), nullptr, 16) == o.productId;
            if (ids || kindOf(i) == RowBootloader)
                rows.push_back(r);
        } else {
            rows.push_back(r);
        }
    }
    return rows;
}

std::string wantedText(const Options &o)
{
    if (o.row)
        return "row " + std::to_string(o.row);
    if (o.byId) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned(o.vendorId), unsigned(o.productId));
        return std::string("a device ") + ids;
    }
    return "a device";
}

// Finds the one device the options choose, waiting for it with --wait (or,
// in a batch, `forever`). With several, refuses and prints the list; in a
// batch it says so once and waits until one is left. Stores the row and
// returns cliDone, or the exit code.
int chooseDevice(const Options &o, bool forever, int *row)
{
    long waitedMs = 0;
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
            if (o.row && usbTableRows(deviceTable) > 0)
                std::fprintf(uiTerminalErr(), "%s: there is no row %d; the list has %d:\n", programName,
                             o.row, usbTableRows(deviceTable));
            else
                std::fprintf(uiTerminalErr(), "%s: no %s is attached.\n", programName,
                             o.byId ? wantedText(o).c_str() : "device");
            printRows(uiTerminalErr());
            return cliNoDevice;
        }
        if (rows.empty() && !saidWaiting) {
            std::fprintf(uiTerminalOut(), "Waiting for %s to be plugged in...\n", wantedText(o).c_str());
            std::fflush(uiTerminalOut());
            saidWaiting = true;
        }
        if (!forever && o.waitSeconds > 0 && waitedMs >= long(o.waitSeconds) * 1000) {
            std::fprintf(uiTerminalErr(), "%s: no %s came within %d seconds.\n", programName,
                         o.byId ? wantedText(o).c_str() : "device", o.waitSeconds);
            return cliNoDevice;
        }
        uiPause(cliPollMs);
        waitedMs += cliPollMs;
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

// Where the device at `place` is listed now ("" when nothing is there); with
// no place (a system that tells none), the first device the options choose.
std::string pathAt(const Options &o, const std::string &place)
{
    scanDevices(&deviceTable);
    if (place.empty()) {
        const std::vector<int> rows = candidates(o);
        return rows.empty() ? std::string() : deviceTable.path[size_t(rows.front())];
    }
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (deviceTable.place[size_t(r)] == place)
            return deviceTable.path[size_t(r)];
    return std::string();
}

// Waits until the switched device, at `place` on the bus, is unplugged:
// first for it to come back after its restart (at most cliComeBackMs), then
// until the device that came back is gone from the list. A device swapped
// for the next one at the same place is gone between two looks (it takes
// longer to unplug and plug than one poll). Returns cliDone, or
// cliInterrupted on Ctrl-C.
int waitUnplugged(const Options &o, const std::string &place)
{
    std::string back;
    for (long waited = 0; back.empty() && waited < cliComeBackMs; waited += cliPollMs) {
        if (uiTerminalInterrupted())
            return cliInterrupted;
        back = pathAt(o, place);
        if (back.empty())
            uiPause(cliPollMs);
    }
    while (!back.empty()) {
        if (uiTerminalInterrupted())
            return cliInterrupted;
        uiPause(cliPollMs);
        if (pathAt(o, place) != back)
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
        if (waitUnplugged(o, place) != cliDone)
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
