// quenzel-cli: the window's list and switch on a terminal. It selects a
// device as the window does (a row of the same list, addressed by its path
// and place on the bus) and runs the same device sequence (switch/switch.h);
// every box becomes a message on the error stream. This file switches one
// device or a batch, traces with --verbose and runs the program (cliMain);
// the command line, the rows and the listing are cli/cliparts.h's.
#include "cli/cli.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "switch/scan.h"
#include "switch/switch.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "ui/uiservices.h"
#include "cli/cliparts.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

constexpr const char *tryHelpText = "Try 'quenzel-cli --help'.";
constexpr const char *errorCaption = "Error";
constexpr char checksumRefusedFormat[] =
    "%s was refused for its checksum errors, so nothing was written. --ignore-checksum writes "
    "it anyway.";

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
