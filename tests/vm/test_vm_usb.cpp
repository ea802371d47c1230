// The HID layer with the hidraw backend against gadgets on dummy_hcd: what
// the kernel lists, what the device receives, what comes back.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <chrono>
#include <memory>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "resource.h"
#include "usb/hidport.h"
#include "usb/usbcalls.h"
#include "vmtest.h"

namespace {

// Rows of the window's list with the device table's columns of each, row by
// row: manufacturer, product (the row shown), vendor and product ID.
std::vector<std::vector<std::string>> windowRows(QWidget *window)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < listCount(window, IDC_LIST_PRODUCT); ++i) {
        const size_t row = size_t(i);
        // The list and the table must agree row by row, because the other columns are read from
        // the table with the list's index. at() throws when the table is shorter than the list, so
        // a mismatch fails the test instead of reading past the end.
        EXPECT_EQ(listRowText(window, IDC_LIST_PRODUCT, i), deviceTable.product.at(row));
        rows.push_back({deviceTable.manufacturer.at(row), deviceTable.product.at(row),
                        deviceTable.vendorId.at(row), deviceTable.productId.at(row)});
    }
    return rows;
}

// Hands the open handle to the caller, who closes it with usbCloseDevice. A fatal ASSERT cannot be
// used in a function that returns a value, so a failed open is only recorded here and the callers
// stop on a null handle themselves.
UsbDevice openBootloader()
{
    UsbDevice device = nullptr;
    EXPECT_EQ(usbOpenDevice(&device, bootloaderVendorId, bootloaderVendorString,
                            bootloaderProductId, bootloaderProductString),
              UsbSuccess);
    return device;
}

}  // namespace

// The adapter is brought up first and on the lower gadget, so the expected order can only come
// from sorting by kind, not from the order of arrival.
TEST(VmListing, WindowListsBootloaderBeforeAdapterWithStringsFromTheDevice)
{
    // The tests leave their gadgets up when they end, so each one starts by clearing what the one
    // before it left.
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringBootloader(vmSecondDevice);

    std::unique_ptr<QDialog> window(createMainWindow());
    const std::vector<std::vector<std::string>> expected = {
        {bootloaderVendorString, bootloaderProductString, "16C0", "05DF"},
        {adapterVendorString, simAdapterProductString, "16C0", "27DC"},
    };
    EXPECT_EQ(windowRows(window.get()), expected);
    EXPECT_EQ(listSelection(window.get(), IDC_LIST_PRODUCT), 0);

    // After one gadget leaves, a rescan lists only the other one.
    vmCommand(vmSecondDevice, "off");
    // The rescan has to wait until the kernel has dropped the device; before that the old node
    // could still be listed. The false asks for absence rather than presence.
    ASSERT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, nullptr, false, vmSettleMs));
    ScanUSB(window.get());
    EXPECT_EQ(windowRows(window.get()),
              (std::vector<std::vector<std::string>>{expected[1]}));
}

// The place column names each gadget's USB device as the kernel has it: one
// bus per dummy_hcd controller, the gadget on its root hub's one port. The
// adapter's bootloader comes back at the adapter's place, on a new hidraw
// node; two adapters alike are told apart by it.
TEST(VmListing, EachRowsPlaceIsItsUsbDeviceAndTheBootloaderKeepsTheAdaptersPlace)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    vmBringAdapter(vmSecondDevice, ";reboot=300");
    vmBringBootloader(vmThirdDevice);
    std::vector<std::string> places;
    for (int device : {vmFirstDevice, vmSecondDevice, vmThirdDevice}) {
        places.push_back(vmPlaceOf(device));
        const std::string bus = std::to_string(device + 1);
        // dummy_hcd.N registers bus N+1 (the guest has no other USB controller).
        EXPECT_EQ(places.back(), bus + "-1") << "gadget " << device;
    }

    std::unique_ptr<QDialog> window(createMainWindow());
    // Bootloaders first, then adapters, each in sysfs order.
    EXPECT_EQ(deviceTable.product,
              (std::vector<std::string>{bootloaderProductString, simAdapterProductString,
                                        simAdapterProductString}));
    // places is indexed by gadget, the table by row: row 0 is the bootloader on the third gadget,
    // hence places[2], followed by the two adapters.
    EXPECT_EQ(deviceTable.place, (std::vector<std::string>{places[2], places[0], places[1]}));
    EXPECT_EQ(deviceTable.path,
              (std::vector<std::string>{vmHidrawOf(vmThirdDevice), vmHidrawOf(vmFirstDevice),
                                        vmHidrawOf(vmSecondDevice)}));

    // The second adapter, opened by its row, restarts into its bootloader.
    UsbDevice device = nullptr;
    // Both adapters have the same IDs and strings, so usbOpenDevice could not tell which one is
    // meant. The path and the place from row 2 pick the second gadget.
    ASSERT_EQ(usbOpenPath(&device, deviceTable.path.at(2), places[1], simAdapterVendorId,
                          adapterVendorString, simAdapterProductId, simAdapterProductString),
              UsbSuccess);
    const unsigned char request[] = {0x00, adapterRebootByte};
    EXPECT_EQ(usbSetReport(device, Feature, request, 2), UsbSuccess);
    usbCloseDevice(device);
    // This waits on one particular gadget. The third gadget already shows a bootloader with the
    // same IDs and strings, so a wait by IDs alone could succeed before the second adapter has
    // restarted.
    ASSERT_TRUE(vmWaitGadget(vmSecondDevice, bootloaderVendorId, bootloaderProductId,
                             bootloaderVendorString, vmSettleMs));
    EXPECT_EQ(vmPlaceOf(vmSecondDevice), places[1]);

    ScanUSB(window.get());
    EXPECT_EQ(deviceTable.product,
              (std::vector<std::string>{bootloaderProductString, bootloaderProductString,
                                        simAdapterProductString}));
    // Two bootloaders are up now, and the second gadget's sorts before the third's. The adapter
    // left over moves to the last row, so rows kept from before the rescan no longer name the same
    // devices.
    EXPECT_EQ(deviceTable.place, (std::vector<std::string>{places[1], places[2], places[0]}));
    EXPECT_EQ(deviceTable.path.at(0), vmHidrawOf(vmSecondDevice));
    // rfind with position 0 tests for a prefix, so whatever follows in the state line is ignored.
    // The count of 0 shows that the request did not go to the other adapter.
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok adapter reboots=0", 0), 0u);
}

TEST(VmListing, DeviceStringsPassThroughSysfsAndAreNarrowed)
{
    // configfs takes UTF-8, the kernel sends UTF-16, sysfs gives UTF-8 back,
    // the backend widens it to UTF-16, the layer narrows it.
    vmAllOff();
    // A hex escape in a literal runs on as long as hex digits follow. Here each is followed by a
    // backslash, a semicolon or a letter beyond f; a new string with a letter from a to f after an
    // escape has to be split in two literals.
    vmBring(vmFirstDevice,
            "plain;vid=0x16C0;pid=0x27DC;manufacturer=Vadr\xC3\xA9ll \xE2\x98\x83;"
            "product=Schaltk\xC3\xA4stchen",
            0x16C0, 0x27DC, nullptr);
    std::unique_ptr<QDialog> window(createMainWindow());
    // Narrowing gives one byte per character: U+00E9 arrives as C3 A9 and ends as E9, while U+2603
    // does not fit in a byte and becomes a question mark.
    const std::vector<std::vector<std::string>> expected = {
        {"Vadr\xE9ll ?", "Schaltk\xE4stchen", "16C0", "27DC"}};
    EXPECT_EQ(windowRows(window.get()), expected);

    UsbDevice device = nullptr;
    // Opening compares the narrowed form, so the strings shown in the window find the device
    // again, even where a character was replaced.
    EXPECT_EQ(usbOpenDevice(&device, 0x16C0, "Vadr\xE9ll ?", 0x27DC, "Schaltk\xE4stchen"),
              UsbSuccess);
    usbCloseDevice(device);
}

TEST(VmOpen, MatchesOnIdsAndWholeStrings)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    // A null manufacturer or product leaves that string out of the comparison.
    struct Case {
        const char *manufacturer;
        const char *product;
        int productId;
        UsbError expected;
    };
    // The three NotFound cases each change one thing against the first case: the manufacturer, the
    // product, then the product ID. A match that skipped one of them would open the adapter and
    // fail here.
    const Case cases[] = {
        {adapterVendorString, simAdapterProductString, simAdapterProductId, UsbSuccess},
        {nullptr, nullptr, simAdapterProductId, UsbSuccess},
        {bootloaderVendorString, simAdapterProductString, simAdapterProductId, NotFound},
        {adapterVendorString, "Vadrell Controller", simAdapterProductId, NotFound},
        {adapterVendorString, simAdapterProductString, 0x27DA, NotFound},
    };
    for (const Case &c : cases) {
        UsbDevice device = nullptr;
        EXPECT_EQ(usbOpenDevice(&device, simAdapterVendorId, c.manufacturer, c.productId, c.product),
                  c.expected)
            << (c.product ? c.product : "(null)") << " " << std::hex << c.productId;
        EXPECT_EQ(device != nullptr, c.expected == UsbSuccess);
        // This is also reached with a null handle, after the cases that end in NotFound.
        usbCloseDevice(device);
    }
}

TEST(VmOpen, RootOnlyNodeGivesAccessDeniedToAnUnprivilegedUser)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    // The kernel's hidraw nodes are root's alone (no udev rules here). A child
    // that gives up root may list the device but not open it.
    std::vector<HidPortEntry> entries;
    hidPortEnumerate(&entries);
    // Starting from false makes a missing adapter or a failed stat fail the assertion below, too.
    bool rootOnly = false;
    for (const HidPortEntry &e : entries) {
        struct stat node {};
        // The mask 0066 covers read and write for group and others: mode 0600 passes, 0660 or 0644
        // does not. The test needs this, since an open node would let the child succeed for
        // reasons outside the HID layer.
        if (e.vendorId == simAdapterVendorId && stat(e.path.c_str(), &node) == 0)
            rootOnly = node.st_uid == 0 && (node.st_mode & 0066) == 0;
    }
    ASSERT_TRUE(rootOnly) << "the adapter's node should be readable by root only";

    // Giving up root cannot be undone in a process, so a child does it and the test process keeps
    // its rights for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because setgid needs the privilege that setuid gives away. The
        // child leaves through _exit so that it does not run the exit handlers and flush the
        // buffers it inherited from the test process.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        std::vector<HidPortEntry> seen;
        hidPortEnumerate(&seen);
        bool listed = false;
        // The listing must still show the manufacturer without root. Otherwise the open below
        // could fail because nothing was found, which says nothing about access rights.
        for (const HidPortEntry &e : seen)
            listed = listed || (e.vendorId == simAdapterVendorId &&
                                usbNarrowString(e.manufacturer) == adapterVendorString);
        if (!listed)
            _exit(101);
        UsbDevice device = nullptr;
        const UsbError code = usbOpenDevice(&device, simAdapterVendorId, adapterVendorString,
                                            simAdapterProductId, simAdapterProductString);
        // A failed EXPECT in the child would stay in the child's memory, so the result travels as
        // the exit status. That keeps 8 bits: the UsbError values have to fit and stay clear of
        // 100 to 102.
        _exit(device == nullptr ? code : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so WEXITSTATUS means something only after
    // this check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), AccessDenied)
        << "100: could not drop root, 101: not listed, 102: opened";

    // Root opens it all the same.
    UsbDevice device = nullptr;
    // The same call succeeds in the parent, which shows that the child was refused for its user
    // and not because the adapter was gone.
    EXPECT_EQ(usbOpenDevice(&device, simAdapterVendorId, adapterVendorString, simAdapterProductId,
                            simAdapterProductString),
              UsbSuccess);
    usbCloseDevice(device);
}

TEST(VmReports, RebootRequestReachesTheAdapterAsOneByteAndItComesBackAsBootloader)
{
    vmAllOff();
    vmBringAdapter(vmFirstDevice, ";reboot=500");
    UsbDevice device = nullptr;
    ASSERT_EQ(usbOpenDevice(&device, simAdapterVendorId, adapterVendorString, simAdapterProductId,
                            simAdapterProductString),
              UsbSuccess);
    // The mark is taken after the open and before the request, so the reports read back from it
    // are those of this request.
    const long mark = vmLogMark(vmFirstDevice);
    const unsigned char request[] = {0x00, adapterRebootByte};
    EXPECT_EQ(usbSetReport(device, Feature, request, 2), UsbSuccess);
    usbCloseDevice(device);

    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    // A HID SET_REPORT as seen on the wire: 0x21 is host to device, class, interface, and 0x09 is
    // the request. The value has the report type in the high byte (3, feature) and the report ID
    // in the low one (0).
    EXPECT_EQ(reports[0].requestType, 0x21);
    EXPECT_EQ(reports[0].request, 0x09);
    EXPECT_EQ(reports[0].value, 0x0300);
    EXPECT_EQ(reports[0].index, 0);
    // Two bytes went in and one arrives: hidraw takes a leading 0 as "no report ID" and strips it.
    EXPECT_EQ(reports[0].length, 1);
    EXPECT_EQ(reports[0].data, std::vector<unsigned char>{adapterRebootByte});

    EXPECT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, nullptr, false, vmSettleMs));
    EXPECT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, bootloaderVendorString, true,
                             vmSettleMs));
    // The count of 1 shows one restart, so the bootloader did not come from a request acted on
    // twice.
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader reboots=1", 0), 0u);
}

TEST(VmReports, RequestsThatAreNotTheRebootRequest)
{
    // What the kernel makes of other buffers: the firmware must not restart.
    vmAllOff();
    vmBringAdapter(vmFirstDevice);
    struct Case {
        std::vector<unsigned char> buffer;
        UsbError expected;
        // The value that must reach the device: 0x0300 plus the report ID, so 0x5A in byte 0 gives
        // 0x035A. It is an int to leave room for -1.
        int wValue;                        // -1: nothing reaches the device
        std::vector<unsigned char> received;
    };
    const Case cases[] = {
        // The kernel refuses a buffer of one byte: nothing is sent.
        {{adapterRebootByte}, CommError, -1, {}},
        // 0x5A in byte 0 is a report ID: sent whole, as report 0x5A.
        {{adapterRebootByte, 0x00}, UsbSuccess, 0x035A, {adapterRebootByte, 0x00}},
        // Report ID 0 with two data bytes: ID stripped, two bytes arrive.
        {{0x00, adapterRebootByte, 0x00}, UsbSuccess, 0x0300, {adapterRebootByte, 0x00}},
    };
    UsbDevice device = nullptr;
    ASSERT_EQ(usbOpenDevice(&device, simAdapterVendorId, adapterVendorString, simAdapterProductId,
                            simAdapterProductString),
              UsbSuccess);
    for (const Case &c : cases) {
        const long mark = vmLogMark(vmFirstDevice);
        EXPECT_EQ(usbSetReport(device, Feature, c.buffer.data(), int(c.buffer.size())), c.expected);
        if (c.wValue < 0) {
            // There is no event to wait for when nothing should arrive, so the test gives a stray
            // report 300 ms to show up before it looks.
            usleep(300 * 1000);
            EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty());
            continue;
        }
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value, c.wValue);
        EXPECT_EQ(reports[0].data, c.received);
    }
    // The adapter's firmware has no feature report to give: stalled.
    unsigned char reply[8] = {};
    // The length goes in as the buffer size, with the report ID byte counted, and comes back as
    // the size of the reply.
    int length = 8;
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(usbGetReport(device, Feature, 0, reply, &length), CommError);
    EXPECT_EQ(length, 8) << "a failed request leaves the length as it went in";
    const std::vector<VmSetup> stalled = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_EQ(stalled[0].value, 0x0300);
    EXPECT_EQ(stalled[0].length, 7) << "report ID 0: the kernel asks for one byte less";
    EXPECT_EQ(stalled[0].outcome, "stall");
    usbCloseDevice(device);
    // None of the requests above made the adapter restart, not even those that reached it with the
    // reboot byte as their first byte.
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok adapter reboots=0", 0), 0u);
}

TEST(VmReports, DeviceInformationComesBackWithItsTrueLength)
{
    struct Case {
        const char *fields;
        UsbError expected;
        int length;  // what usbGetReport gives back
        std::vector<unsigned char> bytes;
    };
    // The reply is the report ID 1, the page size in two bytes and the flash size in four, low
    // byte first. 128 is 80 00 and 32768 is 00 80 00 00; 131072 is 00 00 02 00, which needs the
    // third byte. With infolength=5 the flash size is cut after its second byte. A failed request
    // leaves the length at 132.
    const Case cases[] = {
        {";page=128;flash=32768", UsbSuccess, 7, {0x01, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}},
        {";page=256;flash=131072", UsbSuccess, 7, {0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}},
        {";page=64;flash=8192;infolength=5", UsbSuccess, 5, {0x01, 0x40, 0x00, 0x00, 0x20}},
        {";infoerror=5", CommError, 132, {}},
    };
    for (const Case &c : cases) {
        vmAllOff();
        vmBringBootloader(vmFirstDevice, c.fields);
        UsbDevice device = openBootloader();
        ASSERT_NE(device, nullptr);
        const long mark = vmLogMark(vmFirstDevice);
        unsigned char buffer[132];
        // The pattern marks bytes nobody wrote. Zeros would not do, since the replies contain
        // zeros themselves.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        int length = 132;
        EXPECT_EQ(usbGetReport(device, Feature, 1, buffer, &length), c.expected) << c.fields;
        EXPECT_EQ(length, c.length) << c.fields;
        // The index below is valid because a successful reply has 7 or 5 bytes; after the failed
        // case length is 132, one past the end of the buffer.
        if (c.expected == UsbSuccess) {
            EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), c.bytes) << c.fields;
            EXPECT_EQ(buffer[length], 0xEE) << "bytes past the reply must stay untouched";
        }
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
        ASSERT_EQ(reports.size(), 1u) << c.fields;
        // The direction bit makes this 0xA1, and 0x01 is GET_REPORT. With the numbered report 1
        // the ID is part of the transfer, so the whole 132 is asked for; with report ID 0 it would
        // be one less.
        EXPECT_EQ(reports[0].requestType, 0xA1);
        EXPECT_EQ(reports[0].request, 0x01);
        EXPECT_EQ(reports[0].value, 0x0301);
        EXPECT_EQ(reports[0].length, 132);
        usbCloseDevice(device);
    }
}

TEST(VmReports, OneByteBuffersNeverReachTheDevice)
{
    // hidraw refuses feature reports of fewer than 2 bytes, both ways.
    vmAllOff();
    vmBringBootloader(vmFirstDevice);
    UsbDevice device = openBootloader();
    ASSERT_NE(device, nullptr);
    // The device is open before the mark, so the refusals below concern the buffer size and not
    // the handle.
    const long mark = vmLogMark(vmFirstDevice);
    unsigned char buffer[1] = {1};
    int length = 1;
    EXPECT_EQ(usbGetReport(device, Feature, 1, buffer, &length), CommError);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(usbSetReport(device, Feature, buffer, 1), CommError);
    usbCloseDevice(device);
    usleep(300 * 1000);
    EXPECT_TRUE(vmReportsSince(vmFirstDevice, mark, 0).empty());
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader", 0), 0u);
}

TEST(VmReports, DataBlocksArriveWholeAndTheLeaveReportWhileTheDeviceGoes)
{
    vmAllOff();
    // The check for 0xFF at the end needs a flash without contents from an earlier test.
    vmForgetFlash(vmFirstDevice);
    vmBringBootloader(vmFirstDevice, ";page=128;flash=32768;failblock=2");
    UsbDevice device = openBootloader();
    ASSERT_NE(device, nullptr);

    // Builds a data report: ID 2, the address in three bytes with the low one first, then 128 data
    // bytes. Address 0x7F80 becomes 80 7F 00. The data counts up from the seed and wraps at 256,
    // so seed 0x90 ends at 0x0F, and the different seeds make swapped blocks visible.
    auto block = [](long address, unsigned char seed) {
        std::vector<unsigned char> report(132);
        report[0] = 2;
        report[1] = static_cast<unsigned char>(address);
        report[2] = static_cast<unsigned char>(address >> 8);
        report[3] = static_cast<unsigned char>(address >> 16);
        for (int i = 0; i < 128; ++i)
            report[size_t(4 + i)] = static_cast<unsigned char>(seed + i);
        return report;
    };
    const std::vector<unsigned char> first = block(0x0100, 0x10);
    const std::vector<unsigned char> second = block(0x0180, 0x90);
    // The last page of a 32768-byte flash: 0x7F80 + 0x80 is 0x8000.
    const std::vector<unsigned char> third = block(0x7F80, 0x40);
    long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(usbSetReport(device, Feature, first.data(), 132), UsbSuccess);
    // The second block is stalled by the device (its fault): a communication error.
    EXPECT_EQ(usbSetReport(device, Feature, second.data(), 132), CommError);
    // One stalled block does not spoil the handle or the device: the next report goes through on
    // the same handle.
    EXPECT_EQ(usbSetReport(device, Feature, third.data(), 132), UsbSuccess);
    std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 3);
    ASSERT_EQ(reports.size(), 3u);
    // The stalled block was sent in full as well, so it has the same header as the other two; only
    // its outcome differs.
    for (const VmSetup &r : reports) {
        EXPECT_EQ(r.requestType, 0x21);
        EXPECT_EQ(r.value, 0x0302);
        EXPECT_EQ(r.length, 132);
    }
    EXPECT_EQ(reports[0].data, first);
    EXPECT_EQ(reports[1].outcome, "stall");
    EXPECT_EQ(reports[2].data, third);

    // The leave report: the device answers and drops off the bus at once.
    mark = vmLogMark(vmFirstDevice);
    unsigned char leave[7] = {1, 0, 0, 0, 0, 0, 0};
    // The result is checked further down, after the log has shown that the report arrived whole.
    const UsbError leaveResult = usbSetReport(device, Feature, leave, 7);
    reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, 0x0301);
    EXPECT_EQ(reports[0].length, 7);
    EXPECT_EQ(reports[0].data, std::vector<unsigned char>(leave, leave + 7));
    // The request completes before the gadget unbinds, so the host sees success.
    EXPECT_EQ(leaveResult, UsbSuccess);

    // The handle is stale once the device has gone; it comes back as the adapter.
    ASSERT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, nullptr, false, vmSettleMs));
    // The handle is still open, but the device behind it is gone. Reading through it must end in
    // an error, and the handle still has to be closed.
    unsigned char info[132] = {};
    int length = 132;
    EXPECT_EQ(usbGetReport(device, Feature, 1, info, &length), CommError);
    usbCloseDevice(device);
    EXPECT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, adapterVendorString, true,
                             vmSettleMs));

    const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
    ASSERT_EQ(flash.size(), 32768u);
    // The first 4 bytes of a report are ID and address, so the data that belongs in the flash
    // starts at offset 4.
    EXPECT_TRUE(std::equal(first.begin() + 4, first.end(), flash.begin() + 0x100));
    // The range of the stalled block, 0x180 to 0x1FF, must still be erased: an upload that goes on
    // after an error leaves a hole and not partial data.
    EXPECT_TRUE(std::all_of(flash.begin() + 0x180, flash.begin() + 0x200,
                            [](unsigned char b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(third.begin() + 4, third.end(), flash.begin() + 0x7F80));
}

TEST(VmReports, LeaveReportThatFailsStillStartsTheFirmware)
{
    vmAllOff();
    vmBringBootloader(vmFirstDevice, ";leaveerror=5");
    UsbDevice device = openBootloader();
    ASSERT_NE(device, nullptr);
    unsigned char leave[7] = {1, 0, 0, 0, 0, 0, 0};
    // An error here does not say that the device stayed in its bootloader. The return of the
    // adapter below is what tells.
    EXPECT_EQ(usbSetReport(device, Feature, leave, 7), CommError);
    usbCloseDevice(device);
    EXPECT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, adapterVendorString, true,
                             vmSettleMs));
}

TEST(VmReports, LeaveReportCutOffByTheDisconnectFailsThoughTheDeviceActedOnIt)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringBootloader(vmFirstDevice, ";cutleave=1");
    UsbDevice device = openBootloader();
    ASSERT_NE(device, nullptr);
    const long mark = vmLogMark(vmFirstDevice);
    unsigned char leave[7] = {1, 0, 0, 0, 0, 0, 0};
    // The steady clock does not jump when the system time is set, so the measured span can be
    // trusted to be the real wait.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(usbSetReport(device, Feature, leave, 7), CommError);
    // The kernel gives up on the request when the device goes, not after its
    // 5-second timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    usbCloseDevice(device);
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    // The log tells this end apart from a refusal by the device, which it records as "stall". The
    // host gets CommError for both.
    EXPECT_EQ(reports[0].outcome, "cut");
    EXPECT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, adapterVendorString, true,
                             vmSettleMs));
    EXPECT_EQ(vmFlash(vmFirstDevice).size(), 32768u) << "the firmware was started all the same";
}

TEST(VmReports, BootloaderThatVanishesMidUploadFailsTheNextReport)
{
    vmAllOff();
    vmBringBootloader(vmFirstDevice, ";vanish=2");
    UsbDevice device = openBootloader();
    ASSERT_NE(device, nullptr);
    unsigned char buffer[132] = {};
    int length = 132;
    // This request counts as the first report, so with vanish=2 the device goes after the first
    // data block.
    EXPECT_EQ(usbGetReport(device, Feature, 1, buffer, &length), UsbSuccess);
    EXPECT_EQ(length, 7);
    std::vector<unsigned char> block(132, 0x33);
    block[0] = 2;
    block[1] = block[2] = block[3] = 0;
    // The second report is answered, then the device is gone.
    EXPECT_EQ(usbSetReport(device, Feature, block.data(), 132), UsbSuccess);
    ASSERT_TRUE(vmWaitDevice(bootloaderVendorId, bootloaderProductId, nullptr, false, vmSettleMs));
    // A handle opened before the device went gives CommError, while a new open gives NotFound,
    // since there is no longer a device to match.
    EXPECT_EQ(usbSetReport(device, Feature, block.data(), 132), CommError);
    usbCloseDevice(device);
    UsbDevice again = nullptr;
    EXPECT_EQ(usbOpenDevice(&again, bootloaderVendorId, bootloaderVendorString, bootloaderProductId,
                            bootloaderProductString),
              NotFound);
    EXPECT_EQ(again, nullptr);
}
