// The upload (loader, uploadData) over the hidraw backend into the gadget's
// bootloader: toolchain-built HEX files, the flash compared byte for byte
// with srec_cat's image of the same file.
#include <QDialog>
#include <QProgressBar>
#include <memory>

#include "window/mainwindow.h"
#include "firmware/hexfile.h"
#include "resource.h"
#include "usb/usbcalls.h"
#include "vmtest.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

struct UploadCase {
    const char *hex;  // fixture in tests/fixtures/hex
    int pageSize;
    long flashSize;
};

// Rounds [start, end) to the pages the upload writes.
std::pair<long, long> roundedRange(int start, int end, int pageSize)
{
    const long mask = pageSize < 128 ? 127 : pageSize - 1;
    return {long(start) & ~mask, (long(end) + mask) & ~mask};
}

}  // namespace

TEST(VmUpload, ToolchainImagesLandInTheFlashByteForByte)
{
    const UploadCase cases[] = {
        {"table_m328", 128, 32768},   // ATmega328P, 28,956 bytes
        {"uart_m168_32", 128, 16384}, // 32-byte records
        {"blink_m8", 64, 8192},       // ATmega8: pages of 64 bytes
        {"gaps", 256, 32768},         // three blocks with gaps, pages of 256
    };
    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.hex);
        vmAllOff();
        vmForgetFlash(vmFirstDevice);
        vmBringBootloader(vmFirstDevice, ";page=" + std::to_string(c.pageSize) +
                                             ";flash=" + std::to_string(c.flashSize));
        const std::vector<unsigned char> reference = vmReferenceImage(c.hex, c.flashSize);
        ASSERT_EQ(reference.size(), size_t(c.flashSize)) << "no reference image from srec_cat";

        std::unique_ptr<QDialog> window(createMainWindow());
        VmBoxes boxes;
        resetImage(&hexImage);
        ASSERT_EQ(parseIntelHex(window.get(), vmFixture(c.hex).c_str(), &hexImage), 0);
        const long mark = vmLogMark(vmFirstDevice);
        EXPECT_EQ(uploadData(window.get(), vmBootloaderPath(), hexImage, hexImage.start, hexImage.end), 0);
        EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();

        // Information, the blocks in rising order, the leave report.
        const auto [first, last] = roundedRange(hexImage.start, hexImage.end, c.pageSize);
        const size_t blocks = size_t((last - first) / 128);
        const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, blocks + 2);
        ASSERT_EQ(reports.size(), blocks + 2);
        EXPECT_EQ(reports.front().value, 0x0301);
        EXPECT_EQ(reports.front().requestType, 0xA1);
        for (size_t i = 0; i < blocks; ++i) {
            const VmSetup &r = reports[1 + i];
            ASSERT_EQ(r.data.size(), 132u);
            const long address = r.data[1] | r.data[2] << 8 | r.data[3] << 16;
            EXPECT_EQ(address, first + long(i) * 128);
            EXPECT_EQ(r.value, 0x0302);
        }
        EXPECT_EQ(reports.back().value, 0x0301);
        EXPECT_EQ(reports.back().length, 7);
        auto *bar = qobject_cast<QProgressBar *>(uiControl(window.get(), IDC_PROGRESS));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), last);

        // The bootloader starts the firmware: the adapter comes back, and
        // its flash is the file's image.
        EXPECT_TRUE(vmWaitDevice(simAdapterVendorId, simAdapterProductId, adapterVendorString,
                                 true, vmSettleMs));
        const std::vector<unsigned char> flash = vmFlash(vmFirstDevice);
        ASSERT_EQ(flash.size(), reference.size());
        EXPECT_TRUE(flash == reference) << "the flash differs from srec_cat's image";
    }
}

TEST(VmUpload, StalledBlockStopsTheUploadWithoutLeaveReport)
{
    vmAllOff();
    vmBringBootloader(vmFirstDevice, ";page=128;flash=32768;failblock=5");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    resetImage(&hexImage);
    ASSERT_EQ(parseIntelHex(window.get(), vmFixture("table_m328").c_str(), &hexImage), 0);
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(uploadData(window.get(), vmBootloaderPath(), hexImage, hexImage.start, hexImage.end), CommError);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "Error uploading data block: Communication error with device\n");
    EXPECT_EQ(boxes.calls[0].caption, "Error");

    // The information request and five blocks, the fifth stalled; nothing after.
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 6);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[5].outcome, "stall");
    usleep(300 * 1000);
    EXPECT_EQ(vmReportsSince(vmFirstDevice, mark, 0).size(), 6u) << "no report after the failure";
    // Still the bootloader.
    EXPECT_EQ(vmCommand(vmFirstDevice, "state").rfind("ok bootloader", 0), 0u);
    UsbDevice device = nullptr;
    EXPECT_EQ(usbOpenDevice(&device, bootloaderVendorId, bootloaderVendorString,
                            bootloaderProductId, bootloaderProductString),
              UsbSuccess);
    usbCloseDevice(device);
}

TEST(VmUpload, ShortDeviceInformationIsRefusedBeforeAnyBlock)
{
    // Only a transport that reports the true length can see this.
    vmAllOff();
    vmBringBootloader(vmFirstDevice, ";infolength=6");
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    resetImage(&hexImage);
    ASSERT_EQ(parseIntelHex(window.get(), vmFixture("blink_m8").c_str(), &hexImage), 0);
    const long mark = vmLogMark(vmFirstDevice);
    EXPECT_EQ(uploadData(window.get(), vmBootloaderPath(), hexImage, hexImage.start, hexImage.end), -1);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "Not enough bytes in device info report (6 instead of 7)\n");
    usleep(300 * 1000);
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, 0x0301);
    EXPECT_EQ(reports[0].data.size(), 6u);
}
