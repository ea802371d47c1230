// quenzel-cli's listing for scripts and for "not detected": the rows as
// JSON (list --json), and every HID device the system shows with where it
// stands with the list (list --all, also as JSON).
#include "cli/cliparts.h"

#include <cstdio>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "switch/scan.h"
#include "firmware/devices.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

// Whether `text` is well-formed UTF-8.
bool isUtf8(const std::string &text)
{
    // Goes from lead byte to lead byte, so a continuation byte met at this point means a broken
    // sequence.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, or -1 if it cannot start a
        // character: 0x80 to 0xC1 and 0xF5 upwards. For example 0xC3 asks for one more byte and
        // 0xE2 for two.
        const int more = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                         : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
        // i + more is the index of the character's last byte and must lie inside the text. A text
        // that ends in a lone 0xC3 is thus refused before the loop reads past it.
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
    // Read as unsigned char so that bytes from 0x80 up do not turn negative and fall into the
    // control character branch. They are copied unchanged, so the caller must pass UTF-8.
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
            // Latin-1 byte values equal their Unicode code points, and those from 0x80 up take two
            // bytes in UTF-8. For 0xE9 the top two bits give 0xC3 and the low six give 0xA9.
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
    // The fallback accepts every byte value, so a name in another encoding still gives readable
    // JSON, though its characters may differ from what the system shows.
    return isUtf8(text) ? jsonString(text) : jsonDeviceString(true, text);
}

// Pads with zeros to the four digits --id expects, so 1503 becomes "05DF" and can be copied to the
// command line.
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
    // Looks in the table as the last scan left it, so scanDevices() must have run before;
    // listAll() does that first.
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

// Narrows the answer down in steps: IDs the scan does not know, then known IDs without a row, then
// the kind of the row. The early returns leave out the note about access, which is still in
// `access`. The second one also keeps rowKind() from being called with row -1.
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
    // Rows are counted from 0 in the table and from 1 for the user, who can give this number to
    // --device.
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
    // "(below)" points to the help that listAll() prints after the last device. It does so under
    // the same condition, a listed row with access denied, so the two must stay in step.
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
        // Devices that are not in the list do not count, so another maker's closed device does not
        // bring up the access help.
        denied = denied || (s.row >= 0 && s.access == AccessDenied);
        if (o.json) {
            // The comma is written before each object but the first, which leaves none after the
            // last. The c_str() pointers into temporary strings stay valid until this call has
            // returned.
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
    // With no device the bracket closes on the same line and gives "[]"; otherwise it goes on a
    // line of its own.
    if (o.json)
        std::fputs(devices.empty() ? "]\n" : "\n]\n", out);
    // Notes go to the error stream, so that a script reading the output gets nothing but the rows
    // or the JSON.
    if (devices.empty())
        std::fprintf(uiTerminalErr(), "%s: the system shows no HID device at all\n", programName);
    if (denied)
        std::fprintf(uiTerminalErr(), "%s\n", usbAccessHelp());
    return cliDone;
}

// Prints the table as runList() has just scanned it and does not scan again. Its "access" is false
// for every result but success, so a device in use reads the same as one that is denied.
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

}  // namespace

int runList(const CliOptions &o)
{
    // listAll() does its own scan and its own notes, so nothing below applies to it.
    if (o.all)
        return listAll(o);
    const int found = scanDevices(&deviceTable);
    if (o.json)
        listJson();
    else
        printRows(uiTerminalOut());
    // Runs after the rows or the JSON, so --json still prints a valid "[]" here. The scan's count
    // tells the two cases apart: zero means nothing was found, and another number with an empty
    // table means that devices were found but gave no row.
    if (usbTableRows(deviceTable) == 0) {
        std::FILE *err = uiTerminalErr();
        std::fprintf(err, "%s: %s\n", programName,
                     found == 0 ? "no device attached"
                                : "devices attached whose strings cannot be read");
        printNoDeviceAdvice(err);
    }
    return cliDone;
}
