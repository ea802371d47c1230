// hidapi's Windows backend, as the Windows build uses it, under Wine in the
// guest: Wine's hidclass.sys and winebus.sys over the guest's hidraw nodes,
// against the gadgets that play the adapter and its bootloader. What Wine
// lists, what each report becomes on the bus, and a whole upload written
// block by block as the program's upload writes it (firmware/upload.cpp).
//
// The calls are hidapi's own. The program's HID layer (usb/usbcalls.cpp over
// usb/hidport_hidapi.cpp) finds the devices by their manufacturer strings,
// which Wine 8.0 does not pass on (WineListing below).
#include <gtest/gtest.h>
#include <hidapi.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/settings.h"
#include "sim/adapter.h"
#include "wineclient.h"

namespace {

// What the gadgets report as bcdDevice (vmdeviced.cpp), so that a listing
// shows which role answered.
constexpr unsigned short adapterRelease = 0x0100;
constexpr unsigned short bootloaderRelease = 0x0200;
// Both report descriptors: one vendor-defined application collection.
constexpr unsigned short vendorUsagePage = 0xFF00;
constexpr unsigned short vendorUsage = 0x0001;

// The bootloader's reports (firmware/upload.cpp).
constexpr unsigned char infoReportId = 1;
constexpr unsigned char dataReportId = 2;
constexpr unsigned char leaveReportId = 1;
constexpr int blockSize = 128;
constexpr int reportSize = 132;
constexpr int leaveReportLength = 7;

// USB HID class requests as the gadget logs them.
constexpr int getReportType = 0xA1;
constexpr int setReportType = 0x21;
constexpr int getReport = 0x01;
constexpr int setReport = 0x09;
constexpr int featureReport = 0x0300;

std::string narrow(const wchar_t *text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? char(*text) : '?');
    return out;
}

struct HidClose {
    void operator()(hid_device *d) const { hid_close(d); }
};
using Hid = std::unique_ptr<hid_device, HidClose>;

// Opens the one listed device with these IDs.
Hid openListed(unsigned short vendorId, unsigned short productId)
{
    const std::vector<WineHid> listed = wineList(vendorId, productId);
    EXPECT_EQ(listed.size(), 1u);
    if (listed.empty())
        return nullptr;
    Hid device(hid_open_path(listed[0].path.c_str()));
    EXPECT_TRUE(device) << "hid_open_path " << listed[0].path << ": " << narrow(hid_error(nullptr));
    return device;
}

void allOff()
{
    for (int device : {vmFirstDevice, vmSecondDevice})
        ASSERT_EQ(vmCommand(device, "off").rfind("ok", 0), 0u);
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

std::wstring wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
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

}  // namespace

TEST(WineListing, GadgetsShowWithTheKernelsIdsAndNames)
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    ASSERT_NO_FATAL_FAILURE(
        bring(vmFirstDevice, "adapter", simAdapterVendorId, simAdapterProductId));
    ASSERT_NO_FATAL_FAILURE(
        bring(vmSecondDevice, "bootloader", bootloaderVendorId, bootloaderProductId));

    struct Expected {
        unsigned short vendorId, productId, release;
        std::string manufacturer, product;
    };
    const Expected expected[] = {
        {simAdapterVendorId, simAdapterProductId, adapterRelease, adapterVendorString,
            simAdapterProductString},
        {bootloaderVendorId, bootloaderProductId, bootloaderRelease, bootloaderVendorString,
            bootloaderProductString},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.product);
        const std::vector<WineHid> listed = wineList(e.vendorId, e.productId);
        ASSERT_EQ(listed.size(), 1u);
        const WineHid &h = listed[0];
        EXPECT_EQ(h.release, e.release);
        EXPECT_EQ(h.usagePage, vendorUsagePage);
        EXPECT_EQ(h.usage, vendorUsage);
        // The kernel names a USB HID device "<manufacturer> <product>"
        // (usbhid), and Wine's product string is that name.
        const std::string kernelName = kernelHidName(e.vendorId, e.productId);
        EXPECT_EQ(kernelName, e.manufacturer + " " + e.product);
        EXPECT_EQ(h.product, wide(kernelName));
        // Wine 8.0's winebus.sys takes the manufacturer from an attribute of
        // the hidraw node, which has none (bus_udev.c,
        // get_device_subsystem_info), and then names every hidraw device's
        // manufacturer "hidraw" (udev_add_device). Windows itself reads the
        // device's USB string. The program tells the adapter and the
        // bootloader apart by that string, so under Wine 8.0 it finds
        // neither; this check fails, on purpose, once Wine passes the
        // string on.
        EXPECT_EQ(h.manufacturer, L"hidraw");
    }

    // A gadget that leaves the bus leaves the list; the other one stays.
    ASSERT_EQ(vmCommand(vmSecondDevice, "off").rfind("ok", 0), 0u);
    EXPECT_TRUE(wineWaitListed(bootloaderVendorId, bootloaderProductId, false, wineSettleMs));
    EXPECT_EQ(wineList(simAdapterVendorId, simAdapterProductId).size(), 1u);
}

struct InfoCase {
    const char *fields;                 // of the bootloader command
    size_t buffer;                      // bytes handed to hid_get_feature_report
    std::vector<unsigned char> answer;  // what comes back, report ID first
};

TEST(WineReports, DeviceInformationComesBackWithTheLengthTheDeviceSent)
{
    const InfoCase cases[] = {
        {";page=128;flash=32768", 7, {0x01, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}},
        // The program's buffer is a whole data report.
        {";page=128;flash=32768", reportSize, {0x01, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00}},
        {";page=64;flash=8192", reportSize, {0x01, 0x40, 0x00, 0x00, 0x20, 0x00, 0x00}},
        {";page=256;flash=131072", reportSize, {0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}},
        // A short answer must come back short, not padded to the buffer.
        {";page=128;flash=32768;infolength=6", reportSize, {0x01, 0x80, 0x00, 0x00, 0x80, 0x00}},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " buffer " + std::to_string(c.buffer));
        ASSERT_NO_FATAL_FAILURE(allOff());
        ASSERT_NO_FATAL_FAILURE(bring(vmFirstDevice, std::string("bootloader") + c.fields,
            bootloaderVendorId, bootloaderProductId));
        Hid device = openListed(bootloaderVendorId, bootloaderProductId);
        ASSERT_TRUE(device);
        const long mark = vmLogMark(vmFirstDevice);
        std::vector<unsigned char> buffer(c.buffer, 0xEE);
        buffer[0] = infoReportId;
        const int got = hid_get_feature_report(device.get(), buffer.data(), buffer.size());
        ASSERT_EQ(got, int(c.answer.size()));
        buffer.resize(size_t(got));
        EXPECT_EQ(hex(buffer), hex(c.answer));

        // One GET_REPORT of feature report 1 on the bus, asking for the
        // whole buffer.
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].requestType, getReportType);
        EXPECT_EQ(reports[0].request, getReport);
        EXPECT_EQ(reports[0].value, featureReport | infoReportId);
        EXPECT_EQ(reports[0].length, int(c.buffer));
        EXPECT_EQ(hex(reports[0].data), hex(c.answer));
    }
}

TEST(WineReports, RebootRequestGoesOutUnnumberedAndTheBootloaderComes)
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    ASSERT_NO_FATAL_FAILURE(
        bring(vmFirstDevice, "adapter", simAdapterVendorId, simAdapterProductId));
    Hid adapter = openListed(simAdapterVendorId, simAdapterProductId);
    ASSERT_TRUE(adapter);
    const long mark = vmLogMark(vmFirstDevice);
    // Report ID 0 first: the adapter's only report has no ID.
    const unsigned char request[2] = {0x00, adapterRebootByte};
    EXPECT_EQ(hid_send_feature_report(adapter.get(), request, sizeof request), 2);
    adapter.reset();

    // On the bus: one SET_REPORT of feature report 0 carrying the one byte.
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requestType, setReportType);
    EXPECT_EQ(reports[0].request, setReport);
    EXPECT_EQ(reports[0].value, featureReport);
    EXPECT_EQ(hex(reports[0].data), hex({adapterRebootByte}));

    // The adapter leaves, its bootloader comes, and Wine follows both.
    EXPECT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, false, wineSettleMs));
    ASSERT_TRUE(wineWaitListed(bootloaderVendorId, bootloaderProductId, true, wineSettleMs));
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader reboots=1", 0), 0u);
    Hid boot = openListed(bootloaderVendorId, bootloaderProductId);
    ASSERT_TRUE(boot);
    unsigned char info[7] = {infoReportId};
    EXPECT_EQ(hid_get_feature_report(boot.get(), info, sizeof info), 7);
}

TEST(WineReports, DataBlockAndLeaveReportArriveAsSent)
{
    ASSERT_NO_FATAL_FAILURE(allOff());
    vmForgetFlash(vmFirstDevice);
    ASSERT_NO_FATAL_FAILURE(bring(
        vmFirstDevice, "bootloader;page=128;flash=32768", bootloaderVendorId, bootloaderProductId));
    Hid device = openListed(bootloaderVendorId, bootloaderProductId);
    ASSERT_TRUE(device);

    const long address = 0x1F80;
    std::vector<unsigned char> block(reportSize);
    block[0] = dataReportId;
    block[1] = static_cast<unsigned char>(address);
    block[2] = static_cast<unsigned char>(address >> 8);
    block[3] = static_cast<unsigned char>(address >> 16);
    for (int i = 0; i < blockSize; ++i)
        block[size_t(4 + i)] = static_cast<unsigned char>(i * 37 + 11);
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(hid_send_feature_report(device.get(), block.data(), block.size()), reportSize);
    // The program's leave report: ID 1 and six zeros.
    const unsigned char leave[leaveReportLength] = {leaveReportId};
    EXPECT_EQ(hid_send_feature_report(device.get(), leave, sizeof leave), leaveReportLength);
    device.reset();

    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].requestType, setReportType);
    EXPECT_EQ(reports[0].value, featureReport | dataReportId);
    EXPECT_EQ(reports[0].length, reportSize);
    EXPECT_EQ(hex(reports[0].data), hex(block));
    EXPECT_EQ(reports[1].value, featureReport | leaveReportId);
    EXPECT_EQ(hex(reports[1].data), hex({leaveReportId, 0, 0, 0, 0, 0, 0}));

    // The bootloader starts the firmware: the adapter comes back, and the
    // flash holds the block at its address and nothing else.
    EXPECT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, true, wineSettleMs));
    std::vector<unsigned char> expected(32768, 0xFF);
    std::copy(block.begin() + 4, block.end(), expected.begin() + address);
    const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
    ASSERT_EQ(flash.size(), expected.size());
    EXPECT_TRUE(flash == expected) << "the flash differs from the block written";
}

struct UploadCase {
    const char *hex;  // fixture in tests/fixtures/hex
    int pageSize;
    long flashSize;
};

// srec_cat's image written as the program's upload writes a file's data:
// the information report, the data range rounded to whole pages in blocks of
// 128 bytes (erased bytes where the image has none), the leave report. The
// data range is where the image is not erased.
TEST(WineUpload, FixtureImagesLandInTheFlashByteForByte)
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
        const auto data = [&](unsigned char b) { return b != 0xFF; };
        const long start =
            long(std::find_if(reference.begin(), reference.end(), data) - reference.begin());
        const long end =
            long(reference.rend() - std::find_if(reference.rbegin(), reference.rend(), data));
        ASSERT_LT(start, end) << "the image holds no data";

        ASSERT_NO_FATAL_FAILURE(allOff());
        vmForgetFlash(vmFirstDevice);
        ASSERT_NO_FATAL_FAILURE(bring(vmFirstDevice,
            "bootloader;page=" + std::to_string(c.pageSize) +
                ";flash=" + std::to_string(c.flashSize),
            bootloaderVendorId, bootloaderProductId));
        Hid device = openListed(bootloaderVendorId, bootloaderProductId);
        ASSERT_TRUE(device);
        const long mark = vmLogMark(vmFirstDevice);

        unsigned char report[reportSize] = {infoReportId};
        ASSERT_EQ(hid_get_feature_report(device.get(), report, sizeof report), 7);
        const int pageSize = report[1] | report[2] << 8;
        ASSERT_EQ(pageSize, c.pageSize);
        const long mask = pageSize < blockSize ? blockSize - 1 : pageSize - 1;
        const long first = start & ~mask;
        const long last = (end + mask) & ~mask;
        for (long address = first; address < last; address += blockSize) {
            report[0] = dataReportId;
            report[1] = static_cast<unsigned char>(address);
            report[2] = static_cast<unsigned char>(address >> 8);
            report[3] = static_cast<unsigned char>(address >> 16);
            for (long i = 0; i < blockSize; ++i)
                report[4 + i] = address + i < c.flashSize ? reference[size_t(address + i)] : 0xFF;
            ASSERT_EQ(hid_send_feature_report(device.get(), report, sizeof report), reportSize)
                << "block at " << address;
        }
        const unsigned char leave[leaveReportLength] = {leaveReportId};
        EXPECT_EQ(hid_send_feature_report(device.get(), leave, sizeof leave), leaveReportLength);
        device.reset();

        // The information, the blocks in rising order, the leave report.
        const size_t blocks = size_t((last - first) / blockSize);
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, blocks + 2);
        ASSERT_EQ(reports.size(), blocks + 2);
        EXPECT_EQ(reports.front().value, featureReport | infoReportId);
        for (size_t i = 0; i < blocks; ++i) {
            const VmSetup &r = reports[1 + i];
            ASSERT_EQ(r.data.size(), size_t(reportSize));
            EXPECT_EQ(r.value, featureReport | dataReportId);
            EXPECT_EQ(r.data[1] | r.data[2] << 8 | r.data[3] << 16, first + long(i) * blockSize);
        }
        EXPECT_EQ(reports.back().value, featureReport | leaveReportId);
        EXPECT_EQ(reports.back().length, leaveReportLength);

        EXPECT_TRUE(wineWaitListed(simAdapterVendorId, simAdapterProductId, true, wineSettleMs));
        const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
        ASSERT_EQ(flash.size(), reference.size());
        EXPECT_TRUE(flash == reference) << "the flash differs from srec_cat's image";
    }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // hid_init() fails under Wine 8.0 without the cfgmgr32.dll beside us.
    if (hid_init() != 0) {
        std::fprintf(stderr, "hid_init failed: %ls\n", hid_error(nullptr));
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    hid_exit();
    return status;
}
