// The program's HID layer as the Windows build has it (usb/usbcalls.cpp over
// usb/hidport_hidapi.cpp, hidapi's Windows backend) under Wine in the guest:
// Wine's hidclass.sys and winebus.sys over the guest's hidraw nodes, against
// the gadgets that play the adapter and its bootloader. What the layer lists
// and opens, what each report becomes on the bus and what comes back, and a
// whole upload of the HEX loader's image (firmware/hexfile.cpp), written
// through the layer report by report as the program's upload writes it
// (firmware/upload.cpp).
//
// Wine 8.0 does not pass the devices' USB strings on (WineListing), so the
// layer finds neither device by the names the program looks for (WineOpen).
// Everything else opens the devices by their IDs alone; uploadData itself,
// which opens the bootloader by name, cannot run here.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "switch/scan.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "sim/adapter.h"
#include "usb/usbcalls.h"
#include "wineclient.h"
#include "wineui.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

// The window's scan table (switch/scan.h), in its order.
static_assert(scanTable[0].vendorId == bootloaderVendorId &&
                  scanTable[0].productId == bootloaderProductId,
              "the scan lists the bootloader first");
static_assert(scanTable[1].vendorId == simAdapterVendorId &&
                  scanTable[1].productId == simAdapterProductId,
              "and the gadgets' adapter second");

// What Wine 8.0 makes of the gadgets' strings, and why the program's names
// find nothing under it.
constexpr const char *wineManufacturer = "hidraw";
const char *const wineStringsNote =
    "Wine 8.0's winebus.sys takes a hidraw device's strings from the hidraw node, not from its "
    "USB parent (bus_udev.c, get_device_subsystem_info): every manufacturer is \"hidraw\" and "
    "the product is the kernel's name for the device, \"<manufacturer> <product>\". Windows "
    "itself gives the devices' USB strings. So under Wine 8.0 the layer matches neither the "
    "adapter nor the bootloader by the names of firmware/devices.h. Once this fails because "
    "the real strings come through, the Wine in the guest passes them on: open by name, and "
    "let the upload test call uploadData.";

// What Wine 8.0 gives for the place on the bus, and why.
const char *const winePlacesNote =
    "Under Wine 8.0 the Windows backend finds no place on the bus for any device: it locates the "
    "HID interface's device node with CM_Locate_DevNodeW, which Wine 8.0 has only as a stub that "
    "returns CR_FAILURE (dlls/setupapi/stubs.c; cfgmgr32 forwards it to setupapi, and so does "
    "the tests' cfgmgr32.dll). Past it CM_Get_Parent is a stub too (CR_NO_SUCH_DEVNODE), "
    "winebus.sys's devices are WINEBUS\\VID_xxxx&PID_xxxx children of its own bus with no USB "
    "hub or port above them, and nothing in Wine sets DEVPKEY_Device_LocationPaths. So every "
    "place is empty: the program claims a device by its path and takes a bootloader at any "
    "place, as on any system that cannot tell places. Once this fails because a place comes "
    "through, that Wine gives location paths.";

// The product string Wine gives a gadget: the kernel's name for it.
std::string wineProduct(const char *manufacturer, const char *product)
{
    return std::string(manufacturer) + " " + product;
}

// The bootloader's reports (firmware/upload.cpp).
constexpr unsigned char infoReportId = 1;
constexpr unsigned char dataReportId = 2;
constexpr unsigned char leaveReportId = 1;
constexpr int blockSize = 128;
constexpr int reportSize = 132;
constexpr int leaveReportLength = 7;
constexpr int infoLength = 7;

// USB HID class requests as the gadget logs them.
constexpr int getReportType = 0xA1;
constexpr int setReportType = 0x21;
constexpr int getReport = 0x01;
constexpr int setReport = 0x09;
constexpr int featureReport = 0x0300;

using Row = std::vector<std::string>;  // manufacturer, product, vendor ID, product ID

// Lists every ID pair of the scan table through the layer into an empty
// device table, as the window's scan does. Returns what usbListDevice
// counted for each pair, and stores the table's rows in *rows and each row's
// place on the bus in *places (when given).
std::vector<int> scanThroughTheLayer(std::vector<Row> *rows, std::vector<std::string> *places = nullptr)
{
    DeviceTable table;
    std::vector<int> counts;
    for (const ScanEntry &e : scanTable)
        counts.push_back(usbListDevice(&table, e.vendorId, e.productId));
    rows->clear();
    for (int i = 0; i < usbTableRows(table); ++i) {
        const size_t r = size_t(i);
        rows->push_back({table.manufacturer.at(r), table.product.at(r), table.vendorId.at(r),
                         table.productId.at(r)});
    }
    for (const std::vector<std::string> *column :
         {&table.manufacturer, &table.vendorId, &table.productId, &table.path, &table.place})
        EXPECT_EQ(column->size(), table.product.size()) << "the columns are not aligned";
    if (places)
        *places = table.place;
    return counts;
}

struct UsbClose {
    void operator()(UsbDeviceHandle *device) const { usbCloseDevice(device); }
};
using Device = std::unique_ptr<UsbDeviceHandle, UsbClose>;

// Opens the device with these IDs through the layer, by its IDs alone.
Device openByIds(int vendorId, int productId)
{
    UsbDevice device = nullptr;
    const UsbError code = usbOpenDevice(&device, vendorId, nullptr, productId, nullptr);
    EXPECT_EQ(code, UsbSuccess) << usbErrorMessage(code);
    return Device(code == UsbSuccess ? device : nullptr);
}

// Takes every gadget off the bus, one after the other, each waited for until
// Wine has dropped it: Wine 8.0 can miss the second of two hidraw devices
// that leave within some tens of milliseconds, and then lists it, and opens
// it, for good (three times in five tries in the guest). The Linux tests may
// have left more than one gadget in one role, so each wait is for the number
// of that role's devices still on the bus. Then none may be listed.
void allOff()
{
    const int gadgets = vmDeviceCount();
    ASSERT_GT(gadgets, vmSecondDevice) << "guest.sh makes the gadgets (QUENZEL_VM_GADGETS)";
    struct Role {
        const char *state;  // the daemon's state line starts so
        unsigned short vendorId;
        unsigned short productId;
    };
    const Role roles[] = {{"ok adapter", simAdapterVendorId, simAdapterProductId},
        {"ok bootloader", bootloaderVendorId, bootloaderProductId}};
    std::vector<std::string> states;
    for (int device = 0; device < gadgets; ++device) {
        states.push_back(vmCommand(device, "state"));
        ASSERT_EQ(states.back().rfind("ok", 0), 0u) << states.back();
    }
    for (int device = 0; device < gadgets; ++device) {
        ASSERT_EQ(vmCommand(device, "off").rfind("ok", 0), 0u);
        for (const Role &role : roles) {
            if (states[size_t(device)].rfind(role.state, 0) != 0)
                continue;
            int left = 0;
            for (int later = device + 1; later < gadgets; ++later)
                left += states[size_t(later)].rfind(role.state, 0) == 0;
            ASSERT_TRUE(wineWaitCount(role.vendorId, role.productId, left, wineSettleMs))
                << "Wine still lists the " << role.state + 3 << " of gadget " << device;
        }
    }
    ASSERT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, false, wineSettleMs))
        << "Wine still lists the adapter";
    ASSERT_TRUE(wineWaitListed(bootloaderVendorId, bootloaderProductId, false, wineSettleMs))
        << "Wine still lists the bootloader";
}

void bring(
    int device, const std::string &command, unsigned short vendorId, unsigned short productId)
{
    const std::string reply = vmCommand(device, command);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << command << ": " << reply;
    ASSERT_TRUE(wineWaitListed(vendorId, productId, true, wineSettleMs))
        << "Wine did not list the gadget after: " << command;
}

void bringBoth()
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    ASSERT_NO_FATAL_FAILURE(
        bring(vmFirstDevice, "adapter", simAdapterVendorId, simAdapterProductId));
    ASSERT_NO_FATAL_FAILURE(
        bring(vmSecondDevice, "bootloader", bootloaderVendorId, bootloaderProductId));
}

// The HID class requests that reach `device` from `mark` on, when none is
// expected: what is there after a moment's wait.
std::vector<VmSetup> reportsAfterAWhile(int device, long mark)
{
    Sleep(300);
    return vmReportsSince(device, mark, 0);
}

std::string hex(const std::vector<unsigned char> &bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string boxTexts()
{
    std::string all;
    for (const WineBox &b : wineBoxes)
        all += "[" + b.caption + "] " + b.text + "\n";
    return all;
}

// The data-block report of the block at `address`, as the upload fills it:
// image bytes, erased bytes past the image.
std::vector<unsigned char> dataBlock(long address)
{
    std::vector<unsigned char> report(reportSize);
    report[0] = dataReportId;
    report[1] = static_cast<unsigned char>(address);
    report[2] = static_cast<unsigned char>(address >> 8);
    report[3] = static_cast<unsigned char>(address >> 16);
    for (long i = 0; i < blockSize; ++i)
        report[size_t(4 + i)] = address + i < imageSize ? hexImage.bytes[address + i] : 0xFF;
    return report;
}

}  // namespace

TEST(WineListing, LayerListsBothGadgetsByTheirIdsWithTheStringsWineGives)
{
    ASSERT_NO_FATAL_FAILURE(bringBoth());
    const std::string bootloaderName = wineProduct(bootloaderVendorString, bootloaderProductString);
    const std::string adapterName = wineProduct(adapterVendorString, simAdapterProductString);
    // The kernel names a USB HID device "<manufacturer> <product>" (usbhid).
    EXPECT_EQ(kernelHidName(bootloaderVendorId, bootloaderProductId), bootloaderName);
    EXPECT_EQ(kernelHidName(simAdapterVendorId, simAdapterProductId), adapterName);

    const Row bootloaderRow = {wineManufacturer, bootloaderName, "16C0", "05DF"};
    const Row adapterRow = {wineManufacturer, adapterName, "16C0", "27DC"};
    std::vector<Row> rows;
    std::vector<std::string> places;
    EXPECT_EQ(scanThroughTheLayer(&rows, &places), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(rows, (std::vector<Row>{bootloaderRow, adapterRow})) << wineStringsNote;
    EXPECT_EQ(places, (std::vector<std::string>{"", ""})) << winePlacesNote;

    // A gadget that leaves the bus is gone from the next listing; the other
    // one stays.
    ASSERT_EQ(vmCommand(vmSecondDevice, "off").rfind("ok", 0), 0u);
    ASSERT_TRUE(wineWaitListed(bootloaderVendorId, bootloaderProductId, false, wineSettleMs));
    EXPECT_EQ(scanThroughTheLayer(&rows, &places), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(rows, (std::vector<Row>{adapterRow}));
    EXPECT_EQ(places, std::vector<std::string>{""}) << winePlacesNote;
}

// A claim is a named mutex of the session's namespace: one key is claimed once,
// by place or (where no place is known, as under Wine) by path, until it is
// given up; other keys are other devices. Within one process, as the window
// and the command line share one claim per device.
TEST(WineClaim, ASecondClaimOfOneKeyIsInUseUntilTheFirstIsGivenUp)
{
    const std::string path =
        "\\\\?\\hid#vid_16c0&pid_05df#1&2d595ca7&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    struct Case {
        const char *what;
        std::string place;
        std::string path;
    };
    const Case cases[] = {
        {"a place as Windows gives it", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)", path},
        {"a path, where no place is known", "", path},
        {"a path too long for an object name", "", path + std::string(300, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UsbClaim first = nullptr;
        ASSERT_EQ(usbClaimDevice(&first, c.place, c.path), UsbSuccess);
        UsbClaim second = nullptr;
        EXPECT_EQ(usbClaimDevice(&second, c.place, c.path + "-another-path"),
            c.place.empty() ? UsbSuccess : InUse)
            << "a place is claimed whatever the path";
        usbReleaseClaim(second);
        second = nullptr;
        EXPECT_EQ(usbClaimDevice(&second, c.place, c.path), InUse);
        EXPECT_EQ(second, nullptr);
        // Another device meanwhile.
        UsbClaim other = nullptr;
        EXPECT_EQ(usbClaimDevice(&other, c.place.empty() ? "" : c.place + "#USB(1)", c.path + "1"),
            UsbSuccess);
        usbReleaseClaim(other);
        usbReleaseClaim(first);
        EXPECT_EQ(usbClaimDevice(&second, c.place, c.path), UsbSuccess) << "given up, it is free";
        usbReleaseClaim(second);
    }
}

// The path of the one listed device with these IDs, through the layer.
std::string pathOf(int vendorId, int productId)
{
    DeviceTable table;
    EXPECT_EQ(usbListDevice(&table, vendorId, productId), 1);
    return table.path.empty() ? std::string() : table.path[0];
}

// What Wine 8.0 does with the share modes of a HID device's opens.
const char *const wineSharingNote =
    "Wine 8.0's hidclass.sys checks no share modes: a second open for writing of a HID device "
    "that the layer holds (letting others read only) is let in, where Windows' hidclass.sys "
    "refuses it with ERROR_SHARING_VIOLATION. So under Wine the layer's open cannot keep a "
    "second writer out; tests/windows shows the open's share modes on a file, which Wine checks. "
    "Once this fails because the second open is refused, the Wine in the guest checks them: "
    "expect InUse here.";

// While the layer holds a device open, the device is still listed and
// answers through the layer's handle, beside a handle that asks for no
// access (as hidapi's listing opens devices) and one of a program that
// writes and shares (a game).
TEST(WineOpen, WhileOpenTheDeviceIsListedAndAnswers)
{
    ASSERT_NO_FATAL_FAILURE(bringBoth());
    const std::string path = pathOf(bootloaderVendorId, bootloaderProductId);
    ASSERT_FALSE(path.empty());
    const std::wstring widePath(path.begin(), path.end());
    const auto openShared = [&](DWORD access) {
        return CreateFileW(widePath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    };
    const auto openByPath = [&](UsbError *code) {
        UsbDevice device = nullptr;
        *code = usbOpenPath(&device, path, "", bootloaderVendorId, nullptr, bootloaderProductId, nullptr);
        return Device(*code == UsbSuccess ? device : nullptr);
    };

    UsbError code = UsbSuccess;
    Device first = openByPath(&code);
    ASSERT_EQ(code, UsbSuccess) << usbErrorMessage(code);
    const HANDLE looker = openShared(0);
    EXPECT_NE(looker, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    EXPECT_EQ(pathOf(bootloaderVendorId, bootloaderProductId), path) << "not listed while open";
    unsigned char info[reportSize] = {infoReportId};
    int length = reportSize;
    EXPECT_EQ(usbGetReport(first.get(), Feature, infoReportId, info, &length), UsbSuccess);
    EXPECT_EQ(length, infoLength);
    {
        Device second = openByPath(&code);
        EXPECT_EQ(code, UsbSuccess) << wineSharingNote;
    }
    if (looker != INVALID_HANDLE_VALUE)
        CloseHandle(looker);
    first.reset();

    const HANDLE game = openShared(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(game, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    first = openByPath(&code);
    EXPECT_EQ(code, UsbSuccess) << wineSharingNote;
    if (first) {
        length = reportSize;
        EXPECT_EQ(usbGetReport(first.get(), Feature, infoReportId, info, &length), UsbSuccess);
    }
    first.reset();
    CloseHandle(game);
}

TEST(WineOpen, ByIdsAloneEachGadgetOpensButNotByTheProgramsNames)
{
    ASSERT_NO_FATAL_FAILURE(bringBoth());
    const std::string bootloaderName = wineProduct(bootloaderVendorString, bootloaderProductString);
    const std::string adapterName = wineProduct(adapterVendorString, simAdapterProductString);
    struct Case {
        const char *what;
        int productId;  // vendor 16C0 for all
        bool named;     // false: null names, the IDs alone
        std::string manufacturer;
        std::string product;
        UsbError expected;
        int gadget;           // which gadget the opened device is
        unsigned char probe;  // a feature report ID that gadget knows
        const char *why;
    };
    const Case cases[] = {
        {"the adapter by its IDs", simAdapterProductId, false, "", "", UsbSuccess, vmFirstDevice,
            0, ""},
        {"the bootloader by its IDs", bootloaderProductId, false, "", "", UsbSuccess,
            vmSecondDevice, infoReportId, ""},
        // The layer's whole-string match works on this build: Wine's own
        // strings open the devices.
        {"the adapter by Wine's strings", simAdapterProductId, true, wineManufacturer, adapterName,
            UsbSuccess, vmFirstDevice, 0, ""},
        {"the bootloader by Wine's strings", bootloaderProductId, true, wineManufacturer,
            bootloaderName, UsbSuccess, vmSecondDevice, infoReportId, ""},
        // What the program asks for: the documented limitation.
        {"the adapter by the program's names", simAdapterProductId, true, adapterVendorString,
            simAdapterProductString, NotFound, -1, 0, wineStringsNote},
        {"the bootloader by the program's names", bootloaderProductId, true,
            bootloaderVendorString, bootloaderProductString, NotFound, -1, 0, wineStringsNote},
        {"IDs that no gadget has", 0x27DA, false, "", "", NotFound, -1, 0,
            "nothing on the bus has them"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UsbDevice opened = nullptr;
        const UsbError code = usbOpenDevice(&opened, 0x16C0,
            c.named ? c.manufacturer.c_str() : nullptr, c.productId,
            c.named ? c.product.c_str() : nullptr);
        Device device(opened);
        ASSERT_EQ(code, c.expected) << usbErrorMessage(code) << ". " << c.why;
        ASSERT_EQ(device != nullptr, c.expected == UsbSuccess);
        if (!device)
            continue;

        // The device opened is that gadget: a request for one of its
        // feature reports reaches it and not the other one.
        const int other = c.gadget == vmFirstDevice ? vmSecondDevice : vmFirstDevice;
        const long mark = vmLogMark(c.gadget);
        const long otherMark = vmLogMark(other);
        unsigned char buffer[reportSize] = {};
        int length = reportSize;
        // What it answers does not matter here (the adapter stalls it).
        usbGetReport(device.get(), Feature, c.probe, buffer, &length);
        const std::vector<VmSetup> reports = vmReportsSince(c.gadget, mark, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].requestType, getReportType);
        EXPECT_EQ(reports[0].value, featureReport | c.probe);
        EXPECT_TRUE(reportsAfterAWhile(other, otherMark).empty());
    }
}

TEST(WineReports, DeviceInformationComesBackWithTheLengthTheDeviceSent)
{
    struct Case {
        const char *fields;  // of the bootloader command
        int buffer;          // the length handed to usbGetReport
        UsbError expected;
        int length;                         // what comes back in *length
        std::vector<unsigned char> answer;  // the bytes, report ID first
        bool onTheBus;
    };
    const Case cases[] = {
        // The program's buffer is a whole data report; the length is what
        // the device sent, not the buffer's.
        {";page=128;flash=32768", reportSize, UsbSuccess, 7,
            {0x01, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}, true},
        {";page=128;flash=32768", infoLength, UsbSuccess, 7,
            {0x01, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}, true},
        {";page=64;flash=8192", reportSize, UsbSuccess, 7,
            {0x01, 0x40, 0x00, 0x00, 0x20, 0x00, 0x00}, true},
        {";page=256;flash=131072", reportSize, UsbSuccess, 7,
            {0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}, true},
        // A short answer comes back short, not padded to the buffer: the
        // upload refuses it by this length.
        {";page=128;flash=32768;infolength=6", reportSize, UsbSuccess, 6,
            {0x01, 0x80, 0x00, 0x00, 0x80, 0x00}, true},
        // The device stalls the request: an error, *length as it went in.
        {";infoerror=5", reportSize, CommError, reportSize, {}, true},
        // A buffer shorter than the report: Wine's hidclass.sys refuses it
        // before the bus (device.c, hid_device_xfer_report).
        {";page=128;flash=32768", infoLength - 1, CommError, infoLength - 1, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fields) + ", buffer " + std::to_string(c.buffer));
        ASSERT_NO_FATAL_FAILURE(allOff());
        ASSERT_NO_FATAL_FAILURE(bring(vmFirstDevice, std::string("bootloader") + c.fields,
            bootloaderVendorId, bootloaderProductId));
        Device device = openByIds(bootloaderVendorId, bootloaderProductId);
        ASSERT_TRUE(device);
        const long mark = vmLogMark(vmFirstDevice);
        // Byte 0 too: the layer puts the report ID there.
        std::vector<unsigned char> buffer(size_t(c.buffer), 0xEE);
        int length = c.buffer;
        EXPECT_EQ(usbGetReport(device.get(), Feature, infoReportId, buffer.data(), &length),
            c.expected);
        ASSERT_EQ(length, c.length);
        if (c.expected == UsbSuccess) {
            buffer.resize(size_t(length));
            EXPECT_EQ(hex(buffer), hex(c.answer));
        }

        if (!c.onTheBus) {
            EXPECT_TRUE(reportsAfterAWhile(vmFirstDevice, mark).empty());
            continue;
        }
        // One GET_REPORT of feature report 1, asking for the whole buffer.
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].requestType, getReportType);
        EXPECT_EQ(reports[0].request, getReport);
        EXPECT_EQ(reports[0].value, featureReport | infoReportId);
        EXPECT_EQ(reports[0].length, c.buffer);
        if (c.expected == UsbSuccess)
            EXPECT_EQ(hex(reports[0].data), hex(c.answer));
        else
            EXPECT_EQ(reports[0].outcome, "stall");
    }
}

TEST(WineReports, RebootRequestReachesTheAdapterAsOneByteAndTheBootloaderComes)
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    ASSERT_NO_FATAL_FAILURE(
        bring(vmFirstDevice, "adapter", simAdapterVendorId, simAdapterProductId));
    Device adapter = openByIds(simAdapterVendorId, simAdapterProductId);
    ASSERT_TRUE(adapter);
    const long mark = vmLogMark(vmFirstDevice);
    // Report ID 0 first: the adapter's only report has no ID.
    const unsigned char request[] = {0x00, adapterRebootByte};
    EXPECT_EQ(usbSetReport(adapter.get(), Feature, request, 2), UsbSuccess);
    adapter.reset();

    // On the bus: one SET_REPORT of feature report 0 carrying the one byte.
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requestType, setReportType);
    EXPECT_EQ(reports[0].request, setReport);
    EXPECT_EQ(reports[0].value, featureReport);
    EXPECT_EQ(reports[0].length, 1);
    EXPECT_EQ(hex(reports[0].data), hex({adapterRebootByte}));

    // The adapter leaves and the layer no longer finds it; its bootloader
    // comes in its place, on the same gadget.
    ASSERT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, false, wineSettleMs));
    UsbDevice gone = nullptr;
    EXPECT_EQ(usbOpenDevice(&gone, simAdapterVendorId, nullptr, simAdapterProductId, nullptr),
        NotFound);
    EXPECT_EQ(gone, nullptr);
    ASSERT_TRUE(wineWaitListed(bootloaderVendorId, bootloaderProductId, true, wineSettleMs));
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader reboots=1", 0), 0u);
    Device boot = openByIds(bootloaderVendorId, bootloaderProductId);
    ASSERT_TRUE(boot);
    const long bootMark = vmLogMark(vmFirstDevice);
    unsigned char info[reportSize] = {};
    int length = reportSize;
    EXPECT_EQ(usbGetReport(boot.get(), Feature, infoReportId, info, &length), UsbSuccess);
    EXPECT_EQ(length, infoLength);
    EXPECT_EQ(vmReportsSince(vmFirstDevice, bootMark, 1).size(), 1u);
}

TEST(WineReports, DataBlocksAndTheLeaveReportArriveAsSentAndAStalledBlockFails)
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    vmForgetFlash(vmFirstDevice);
    // The gadget stalls the second data block.
    ASSERT_NO_FATAL_FAILURE(bring(vmFirstDevice, "bootloader;page=128;flash=32768;failblock=2",
        bootloaderVendorId, bootloaderProductId));
    Device device = openByIds(bootloaderVendorId, bootloaderProductId);
    ASSERT_TRUE(device);

    const auto block = [](long address, unsigned char seed) {
        std::vector<unsigned char> report(reportSize);
        report[0] = dataReportId;
        report[1] = static_cast<unsigned char>(address);
        report[2] = static_cast<unsigned char>(address >> 8);
        report[3] = static_cast<unsigned char>(address >> 16);
        for (int i = 0; i < blockSize; ++i)
            report[size_t(4 + i)] = static_cast<unsigned char>(i * 37 + seed);
        return report;
    };
    const std::vector<unsigned char> first = block(0x0100, 11);
    const std::vector<unsigned char> second = block(0x0180, 90);
    const std::vector<unsigned char> third = block(0x1F80, 40);
    long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(usbSetReport(device.get(), Feature, first.data(), reportSize), UsbSuccess);
    // The upload stops on this error.
    EXPECT_EQ(usbSetReport(device.get(), Feature, second.data(), reportSize), CommError);
    EXPECT_EQ(usbSetReport(device.get(), Feature, third.data(), reportSize), UsbSuccess);
    std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 3);
    ASSERT_EQ(reports.size(), 3u);
    for (const VmSetup &r : reports) {
        EXPECT_EQ(r.requestType, setReportType);
        EXPECT_EQ(r.request, setReport);
        EXPECT_EQ(r.value, featureReport | dataReportId);
        EXPECT_EQ(r.length, reportSize);
    }
    EXPECT_EQ(hex(reports[0].data), hex(first));
    EXPECT_EQ(reports[1].outcome, "stall");
    EXPECT_EQ(hex(reports[2].data), hex(third));

    // The program's leave report: ID 1 and six zeros.
    mark = vmLogMark(vmFirstDevice);
    const unsigned char leave[leaveReportLength] = {leaveReportId};
    EXPECT_EQ(usbSetReport(device.get(), Feature, leave, leaveReportLength), UsbSuccess);
    device.reset();
    reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requestType, setReportType);
    EXPECT_EQ(reports[0].value, featureReport | leaveReportId);
    EXPECT_EQ(reports[0].length, leaveReportLength);
    EXPECT_EQ(hex(reports[0].data), hex({leaveReportId, 0, 0, 0, 0, 0, 0}));

    // The bootloader starts the firmware: the adapter comes back, and the
    // flash holds the two blocks that were taken, erased bytes elsewhere.
    EXPECT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, true, wineSettleMs));
    std::vector<unsigned char> expected(32768, 0xFF);
    for (const std::vector<unsigned char> *b : {&first, &third})
        std::copy(b->begin() + 4, b->end(),
            expected.begin() + ((*b)[1] | (*b)[2] << 8 | (*b)[3] << 16));
    const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
    ASSERT_EQ(flash.size(), expected.size());
    EXPECT_TRUE(flash == expected) << "the flash differs from the blocks taken";
}

struct UploadCase {
    const char *hex;  // fixture in tests/fixtures/hex
    int pageSize;
    long flashSize;
};

// A fixture read by the program's HEX loader and written through the layer
// as the program's upload writes it: the information report, the loaded
// range rounded to whole pages in 132-byte reports of 128 image bytes each,
// the leave report. The flash must equal srec_cat's image of the file.
TEST(WineUpload, TheLoadersImageLandsInTheFlashByteForByte)
{
    const UploadCase cases[] = {
        {"table_m328", 128, 32768},  // ATmega328P, 28,956 bytes
        {"blink_m8", 64, 8192},      // ATmega8: pages of 64 bytes
        {"gaps", 256, 32768},        // three blocks with gaps, pages of 256
    };
    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.hex);
        const std::vector<unsigned char> reference = vmReferenceImage(c.hex, c.flashSize);
        ASSERT_EQ(reference.size(), size_t(c.flashSize)) << "no reference image from srec_cat";

        wineBoxesClear();
        resetImage(&hexImage);
        ASSERT_EQ(parseIntelHex(nullptr, wineFixture(c.hex).c_str(), &hexImage), 0) << boxTexts();
        EXPECT_TRUE(wineBoxes.empty()) << boxTexts();
        ASSERT_LT(hexImage.start, hexImage.end);
        ASSERT_LE(hexImage.end, c.flashSize);
        ASSERT_TRUE(std::equal(reference.begin(), reference.end(), hexImage.bytes))
            << "the loader's image differs from srec_cat's";

        ASSERT_NO_FATAL_FAILURE(allOff());
        vmForgetFlash(vmFirstDevice);
        ASSERT_NO_FATAL_FAILURE(bring(vmFirstDevice,
            "bootloader;page=" + std::to_string(c.pageSize) +
                ";flash=" + std::to_string(c.flashSize),
            bootloaderVendorId, bootloaderProductId));
        Device device = openByIds(bootloaderVendorId, bootloaderProductId);
        ASSERT_TRUE(device);
        const long mark = vmLogMark(vmFirstDevice);

        unsigned char info[reportSize];
        int length = reportSize;
        ASSERT_EQ(usbGetReport(device.get(), Feature, infoReportId, info, &length), UsbSuccess);
        ASSERT_EQ(length, infoLength);
        const int pageSize = info[1] | info[2] << 8;
        ASSERT_EQ(pageSize, c.pageSize);
        const long mask = pageSize < blockSize ? blockSize - 1 : pageSize - 1;
        const long first = hexImage.start & ~mask;
        const long last = (hexImage.end + mask) & ~mask;
        std::vector<std::vector<unsigned char>> sent;
        for (long address = first; address < last; address += blockSize) {
            sent.push_back(dataBlock(address));
            ASSERT_EQ(usbSetReport(device.get(), Feature, sent.back().data(), reportSize),
                UsbSuccess)
                << "block at " << address;
        }
        const unsigned char leave[leaveReportLength] = {leaveReportId};
        EXPECT_EQ(usbSetReport(device.get(), Feature, leave, leaveReportLength), UsbSuccess);
        device.reset();

        // The information, the blocks in rising order as sent, the leave
        // report.
        const std::vector<VmSetup> reports =
            vmReportsSince(vmFirstDevice, mark, sent.size() + 2);
        ASSERT_EQ(reports.size(), sent.size() + 2);
        EXPECT_EQ(reports.front().requestType, getReportType);
        EXPECT_EQ(reports.front().value, featureReport | infoReportId);
        for (size_t i = 0; i < sent.size(); ++i) {
            const VmSetup &r = reports[1 + i];
            EXPECT_EQ(r.value, featureReport | dataReportId);
            ASSERT_EQ(hex(r.data), hex(sent[i])) << "block " << i << " of " << sent.size();
        }
        EXPECT_EQ(reports.back().value, featureReport | leaveReportId);
        EXPECT_EQ(reports.back().length, leaveReportLength);
        EXPECT_EQ(hex(reports.back().data), hex({leaveReportId, 0, 0, 0, 0, 0, 0}));

        EXPECT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, true, wineSettleMs));
        const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
        ASSERT_EQ(flash.size(), reference.size());
        EXPECT_TRUE(flash == reference) << "the flash differs from srec_cat's image";
    }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The layer starts hidapi itself, and lists nothing when that fails; say
    // why first. Under Wine 8.0 hid_init() fails without the cfgmgr32.dll
    // beside us.
    if (hid_init() != 0) {
        std::fprintf(stderr, "hid_init failed: %ls\n", hid_error(nullptr));
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    hid_exit();
    return status;
}
