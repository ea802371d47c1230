// quenzel-cli's rows: the device table's rows as the command line prints
// them, the row its options choose (waiting for it where asked), and what to
// check when nothing of ours is listed.
#include "cli/cliparts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "switch/scan.h"
#include "switch/switch.h"
#include "firmware/devices.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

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

std::string field(const std::string &text)
{
    std::string one = text;
    std::replace_if(one.begin(), one.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
                    ' ');
    return one;
}

namespace {

std::string rowLine(size_t r)
{
    return std::to_string(r + 1) + "\t" + deviceTable.vendorId[r] + ":" + deviceTable.productId[r] +
           "\t" + shown(deviceTable.manufacturer[r]) + "\t" + shown(deviceTable.product[r]) + "\t" +
           kindText(rowKind(deviceTable, int(r))) + "\t" + field(deviceTable.place[r]) + "\t" +
           field(deviceTable.path[r]);
}

}  // namespace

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

namespace {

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

}  // namespace

std::vector<int> candidates(const CliOptions &o)
{
    std::vector<int> rows;
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (chosen(o, r))
            rows.push_back(r);
    return rows;
}

namespace {

// Whether a device waiting in the bootloader is listed.
bool bootloaderListed()
{
    for (int r = 0; r < usbTableRows(deviceTable); ++r)
        if (rowKind(deviceTable, r) == DeviceBootloader)
            return true;
    return false;
}

}  // namespace

std::string idsText(int vendorId, int productId)
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", unsigned(vendorId), unsigned(productId));
    return ids;
}

namespace {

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

}  // namespace

void printNoDeviceAdvice(std::FILE *stream)
{
    std::fprintf(stream, "%s\n'%s list --all' shows every HID device the system sees and why each "
                         "is or is not listed.\n",
                 switchNoDeviceAdvice().c_str(), programName);
}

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
