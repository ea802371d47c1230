// The upload into a simulated HID bootloader: the exact reports, the flash
// they leave behind, the progress bar and the boxes.
#include <gtest/gtest.h>

#include <cstdint>

#include <QDialog>
#include <QProgressBar>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "window/mainwindow.h"
#include "firmware/hexfile.h"
#include "firmware/devices.h"
#include "firmware/upload.h"
#include "resource.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

const char *const bootPath = "/sim/hidboot";

// A pattern that differs from byte to byte and from the erased 0xFF.
unsigned char patternByte(std::int64_t address)
{
    return static_cast<unsigned char>((address * 7 + address / 251) % 255);
}

// Fills hexImage.bytes[from, to) with the pattern, the way loading HEX records
// would. Expectations are made from patternByte, not read back from the
// image, which the upload must not change.
void loadPattern(int from, int to)
{
    for (int a = from; a < to; ++a)
        hexImage.bytes[a] = patternByte(a);
}

// What the bootloader must hold at `address` after an upload of the pattern
// loaded at [first, last): the pattern there, erased bytes elsewhere.
unsigned char expectedByte(std::int64_t address, std::int64_t first, std::int64_t last)
{
    if (address < first || address >= last)
        return 0xFF;
    return patternByte(address);
}

std::vector<SimReport> blocksOf(const SimBootloader &boot)
{
    std::vector<SimReport> blocks;
    for (const SimReport &r : boot.received)
        if (!r.get && r.reportId == 2)
            blocks.push_back(r);
    return blocks;
}

const std::vector<unsigned char> leaveReport = {1, 0, 0, 0, 0, 0, 0};

bool isLeave(const SimReport &r) { return !r.get && r.reportId == 1; }

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        resetImage(&hexImage);
        boot.reset();
        boxes.clear();
        progress.clear();
        leaves = 0;
        uiSetBoxHook([this](const BoxCall &call) {
            boxes.push_back(call);
            return boxResultOk;
        });
        window = std::make_unique<QWidget>();
        bar = new QProgressBar(window.get());
        uiSetControlId(bar, IDC_PROGRESS);
        progressSetPos(window.get(), IDC_PROGRESS, 0);  // as the switch does before it starts
        QObject::connect(bar, &QProgressBar::valueChanged, [this](int value) {
            progress.push_back({boot ? int(boot->received.size()) : -1, value});
        });
    }

    void TearDown() override
    {
        uiSetBoxHook({});
        simClear();
    }

    void attach(int pageSize, std::uint32_t flashSize)
    {
        boot = simMakeBootloader(pageSize, flashSize);
        simAttachBootloader(bootPath, boot, [this] { ++leaves; });
    }

    // The one box shown, checked for caption, icon and owner.
    std::string onlyBoxText()
    {
        EXPECT_EQ(boxes.size(), 1u);
        if (boxes.empty())
            return std::string();
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, BoxIconWarning);
        EXPECT_EQ(boxes[0].owner, window.get());
        return boxes[0].text;
    }

    std::unique_ptr<QWidget> window;
    QProgressBar *bar = nullptr;
    std::shared_ptr<SimBootloader> boot;
    std::vector<BoxCall> boxes;
    // Every change of the bar: (reports the bootloader had received, value).
    std::vector<std::pair<int, int>> progress;
    int leaves = 0;
};

// ---- whole uploads ----

// Toolchain images, loaded by the HEX loader, against what srec_cat makes of
// the same files (tests/upload/expected/rebuild.sh).
struct ImageCase {
    const char *name;
    int pageSize;
    std::uint32_t flashSize;
    int roundedEnd;
};

class UploadImageTest : public UploadTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(UploadImageTest, ImageEndsUpInFlashFollowedByOneLeaveReport)
{
    const ImageCase c = GetParam();
    std::ifstream file(std::string(QUENZEL_UPLOAD_EXPECTED "/") + c.name + ".bin",
                       std::ios::binary);
    ASSERT_TRUE(file) << c.name;
    const std::vector<unsigned char> expected((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
    ASSERT_EQ(int(expected.size()), c.roundedEnd);

    // The real window, with the bar the switch drives.
    std::unique_ptr<QDialog> main(createMainWindow());
    const std::string hex = std::string(QUENZEL_FIXTURES "/hex/") + c.name + ".hex";
    ASSERT_EQ(parseIntelHex(main.get(), hex.c_str(), &hexImage), 0);
    ASSERT_TRUE(boxes.empty());
    attach(c.pageSize, c.flashSize);

    ASSERT_EQ(uploadData(main.get(), bootPath, hexImage, hexImage.start, hexImage.end), 0);

    EXPECT_TRUE(boxes.empty());
    for (size_t a = 0; a < boot->flash.size(); ++a)
        ASSERT_EQ(boot->flash[a], a < expected.size() ? expected[a] : 0xFF) << "flash at " << a;
    ASSERT_GE(boot->received.size(), 2u);
    EXPECT_TRUE(boot->received.front().get);
    EXPECT_EQ(boot->received.front().length, 132);
    ASSERT_EQ(hexImage.start, 0);
    EXPECT_EQ(int(blocksOf(*boot).size()), c.roundedEnd / 128);
    EXPECT_EQ(boot->received.size(), blocksOf(*boot).size() + 2);
    EXPECT_TRUE(isLeave(boot->received.back()));
    EXPECT_EQ(boot->received.back().bytes, leaveReport);
    EXPECT_TRUE(boot->left);
    EXPECT_EQ(leaves, 1);
    EXPECT_FALSE(simAttached(bootPath));  // off to the new firmware
    EXPECT_EQ(simOpenHandles(), 0);

    auto *mainBar = qobject_cast<QProgressBar *>(uiControl(main.get(), IDC_PROGRESS));
    ASSERT_NE(mainBar, nullptr);
    EXPECT_EQ(mainBar->maximum(), c.roundedEnd);
    EXPECT_EQ(mainBar->value(), c.roundedEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Toolchain, UploadImageTest,
    ::testing::Values(ImageCase{"table_m328", 128, 32768, 0x7180},  // ATmega328P, 28 KiB
                      ImageCase{"uart_m168", 128, 16384, 0x0180},   // ATmega168, small
                      ImageCase{"gaps", 256, 32768, 0x7100}),       // three blocks, out of order
    [](const ::testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

TEST_F(UploadTest, ImageThatLeavesNoRoomForTheBootloaderIsRefused)
{
    // Nearly all of an ATmega328P's 32 KiB: it would overwrite the 2 KiB
    // the bootloader lives in.
    ASSERT_EQ(parseIntelHex(window.get(), QUENZEL_FIXTURES "/hex/full_m328.hex", &hexImage), 0);
    attach(128, 32768);
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, hexImage.start, hexImage.end), -1);
    // srec_info: "Data: 0000 - 7E9B", so its end is 0x7E9C.
    EXPECT_EQ(onlyBoxText(), "Data (32412 bytes) exceeds remaining flash size!\n");
    EXPECT_EQ(boot->received.size(), 1u);
    EXPECT_EQ(boot->blocksWritten, 0);
    EXPECT_EQ(simOpenHandles(), 0);
}

// ---- rounding, addresses and progress over page sizes ----

struct RangeCase {
    int pageSize;
    int start;
    int end;
    int first;  // rounded start: first block address
    int last;   // rounded end: one past the last block
};

class UploadRangeTest : public UploadTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(UploadRangeTest, BlocksCoverTheRoundedRange)
{
    const RangeCase c = GetParam();
    loadPattern(c.start, c.end);
    attach(c.pageSize, 0x20000 + 4096);

    ASSERT_EQ(uploadData(window.get(), bootPath, hexImage, c.start, c.end), 0);
    EXPECT_TRUE(boxes.empty());

    const std::vector<SimReport> blocks = blocksOf(*boot);
    ASSERT_EQ(int(blocks.size()), (c.last - c.first) / 128);
    EXPECT_EQ(blocks.front().address, c.first);
    EXPECT_EQ(blocks.back().address, c.last - 128);
    for (size_t k = 0; k < blocks.size(); ++k) {
        const SimReport &b = blocks[k];
        const std::int64_t address = c.first + 128 * std::int64_t(k);
        SCOPED_TRACE(address);
        ASSERT_EQ(b.address, address);
        ASSERT_EQ(b.length, 132);
        ASSERT_EQ(b.bytes.size(), 132u);
        EXPECT_EQ(b.bytes[0], 2);
        EXPECT_EQ(b.bytes[1], address & 0xFF);
        EXPECT_EQ(b.bytes[2], (address >> 8) & 0xFF);
        EXPECT_EQ(b.bytes[3], address >= 65536 ? 1 : 0);
        for (int i = 0; i < 128; ++i) {
            const std::int64_t a = address + i;
            // Below the first record and past the last: erased bytes.
            ASSERT_EQ(b.bytes[size_t(4 + i)], expectedByte(a, c.start, c.end)) << "byte at " << a;
        }
    }
    for (std::int64_t a = 0; a < std::int64_t(boot->flash.size()); ++a)
        ASSERT_EQ(boot->flash[size_t(a)], expectedByte(a, c.start, c.end)) << "flash at " << a;

    // Information first, leave last, blocks between.
    EXPECT_TRUE(boot->received.front().get);
    EXPECT_EQ(boot->received.size(), blocks.size() + 2);
    EXPECT_EQ(boot->received.back().bytes, leaveReport);
    EXPECT_EQ(simOpenHandles(), 0);

    // The bar spans the rounded range, and each block's step comes before
    // that block is sent.
    EXPECT_EQ(bar->minimum(), c.first);
    EXPECT_EQ(bar->maximum(), c.last);
    EXPECT_EQ(bar->value(), c.last);
    std::vector<std::pair<int, int>> want;
    if (c.first != 0)
        want.push_back({1, c.first});  // the range pulls the position up to its start
    for (int k = 0; k < int(blocks.size()); ++k)
        want.push_back({1 + k, c.first + 128 * (k + 1)});
    EXPECT_EQ(progress, want);
}

INSTANTIATE_TEST_SUITE_P(
    PageSizes, UploadRangeTest,
    ::testing::Values(
        RangeCase{0, 0x0000, 0x0100, 0x0000, 0x0100},       // no page size: blocks of 128
        RangeCase{0, 0x03FF, 0x0400, 0x0380, 0x0400},       // a single byte
        RangeCase{64, 0x0050, 0x01C1, 0x0000, 0x0200},      // small pages round to 128
        RangeCase{128, 0x1234, 0x1300, 0x1200, 0x1300},     // starts inside a page
        RangeCase{256, 0x1180, 0x1281, 0x1100, 0x1300},     // two blocks per page
        RangeCase{256, 0x10000, 0x10100, 0x10000, 0x10100}, // only above 64 KiB
        RangeCase{1024, 0x0C10, 0x1001, 0x0C00, 0x1400},    // eight blocks per page
        RangeCase{128, 0xFF80, 0x10100, 0xFF80, 0x10100},   // across 64 KiB to the image's top
        RangeCase{1024, 0xFC00, 0x10100, 0xFC00, 0x10400},  // rounded past the image
        RangeCase{512, 0xFE10, 0x10100, 0xFE00, 0x10200}    // the same with 512
        ));

// ---- what the flash size allows ----

TEST_F(UploadTest, DataMustEndMoreThan2047BytesBelowTheFlashSize)
{
    struct Case {
        std::uint32_t flashSize;
        int end;
        bool accepted;
    };
    const Case cases[] = {
        {32768, 32768 - 2048, true},
        {32768, 32768 - 2047, false},
        {2046, 1, false},   // a flash smaller than the reserve takes nothing
        {2049, 1, true},    // 1 < 2049 - 2047
        {2048, 1, false},
        {0xFFFFFFFFu, 1, false},  // -1 as a signed 32-bit size
        {0x80000000u, 1, false},  // the most negative size must not wrap round
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flashSize) + " / " + std::to_string(c.end));
        SetUp();
        loadPattern(0, c.end);
        attach(0, c.flashSize);
        const int result = uploadData(window.get(), bootPath, hexImage, 0, c.end);
        if (c.accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(boot->left);
            EXPECT_EQ(boot->flash[0], patternByte(0));
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(onlyBoxText(),
                      "Data (" + std::to_string(c.end) + " bytes) exceeds remaining flash size!\n");
            ASSERT_EQ(boot->received.size(), 1u);  // only the information
            EXPECT_TRUE(boot->received[0].get);
            EXPECT_FALSE(boot->left);
            EXPECT_TRUE(simAttached(bootPath));
            EXPECT_EQ(boot->flash[0], 0xFF);
        }
        EXPECT_EQ(simOpenHandles(), 0);
        TearDown();
    }
}

TEST_F(UploadTest, TheSizeTestUsesTheEndBeforeRounding)
{
    // The end 0x6800 lies exactly 2048 below the flash size 0x7000 and is
    // taken, although 4 KiB pages then round it up to the top of the flash.
    loadPattern(0x6000, 0x6800);
    attach(4096, 0x7000);
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0x6000, 0x6800), 0);
    EXPECT_TRUE(boxes.empty());
    const std::vector<SimReport> blocks = blocksOf(*boot);
    ASSERT_EQ(blocks.size(), 32u);
    EXPECT_EQ(blocks.back().address, 0x7000 - 128);
    EXPECT_TRUE(boot->left);
}

TEST_F(UploadTest, EmptyImageSendsOnlyTheLeaveReport)
{
    const std::pair<int, int> ranges[] = {{imageSize, 0}, {0x100, 0x100}};
    for (auto [start, end] : ranges) {
        SCOPED_TRACE(start);
        SetUp();
        attach(128, 1024);  // too small for any data: no size test is made
        EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, start, end), 0);
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(boot->received.size(), 1u);
        EXPECT_EQ(boot->received[0].bytes, leaveReport);
        EXPECT_EQ(boot->received[0].length, 7);
        EXPECT_EQ(leaves, 1);
        EXPECT_EQ(simOpenCount(), 1);
        EXPECT_EQ(simOpenHandles(), 0);
        EXPECT_TRUE(progress.empty());
        TearDown();
    }
}

// ---- faults ----

struct FaultCase {
    const char *name;
    void (*inject)(SimBootloader &);
    int result;
    const char *box;
    int blocksKept;     // blocks in flash afterwards
    int reportsSeen;    // reports the bootloader received
    bool stillAttached;
};

class UploadFaultTest : public UploadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UploadFaultTest, StopsWithOneBoxAndNoLeaveReport)
{
    const FaultCase c = GetParam();
    loadPattern(0x0000, 0x0400);  // 8 blocks
    attach(128, 32768);
    c.inject(*boot);

    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0x0000, 0x0400), c.result);
    EXPECT_EQ(onlyBoxText(), c.box);

    EXPECT_EQ(int(boot->received.size()), c.reportsSeen);
    for (const SimReport &r : boot->received)
        EXPECT_FALSE(isLeave(r));
    EXPECT_FALSE(boot->left);
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(boot->blocksWritten, c.blocksKept);
    for (int a = 0; a < 0x400; ++a)
        ASSERT_EQ(boot->flash[size_t(a)], a < 128 * c.blocksKept ? patternByte(a) : 0xFF) << a;
    EXPECT_EQ(simAttached(bootPath), c.stillAttached);
    EXPECT_EQ(simOpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFaultTest,
    ::testing::Values(
        FaultCase{"InfoFails", [](SimBootloader &b) { b.infoError = CommError; }, CommError,
                  "Error reading page size: Communication error with device\n", 0, 1, true},
        FaultCase{"InfoFailsUnknown", [](SimBootloader &b) { b.infoError = 7; }, 7,
                  "Error reading page size: Unknown USB error 7\n", 0, 1, true},
        FaultCase{"InfoShort", [](SimBootloader &b) { b.infoLength = 6; }, -1,
                  "Not enough bytes in device info report (6 instead of 7)\n", 0, 1, true},
        FaultCase{"InfoEmpty", [](SimBootloader &b) { b.infoLength = 0; }, -1,
                  "Not enough bytes in device info report (0 instead of 7)\n", 0, 1, true},
        FaultCase{"ThirdBlockFails", [](SimBootloader &b) { b.failBlock = 3; }, CommError,
                  "Error uploading data block: Communication error with device\n", 2, 4, true},
        FaultCase{"FirstBlockInUse",
                  [](SimBootloader &b) {
                      b.failBlock = 1;
                      b.failBlockError = InUse;
                  },
                  InUse, "Error uploading data block: The device is used by another application\n",
                  0, 2, true},
        FaultCase{"LastBlockFails", [](SimBootloader &b) { b.failBlock = 8; }, CommError,
                  "Error uploading data block: Communication error with device\n", 7, 9, true},
        // Gone after the information and two blocks: the third meets a
        // stale handle and never reaches the device.
        FaultCase{"VanishesMidway", [](SimBootloader &b) { b.vanishAfterReports = 3; },
                  CommError, "Error uploading data block: Communication error with device\n", 2, 3,
                  false},
        FaultCase{"VanishesAfterInfo", [](SimBootloader &b) { b.vanishAfterReports = 1; },
                  CommError, "Error uploading data block: Communication error with device\n", 0, 1,
                  false}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(UploadTest, FailedLeaveReportIsNotReported)
{
    loadPattern(0, 0x300);
    attach(128, 32768);
    boot->leaveError = CommError;
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0, 0x300), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boot->blocksWritten, 6);
    EXPECT_EQ(boot->received.back().bytes, leaveReport);
    EXPECT_EQ(simOpenHandles(), 0);
}

TEST_F(UploadTest, VanishingWithTheLastBlockStillSendsTheLeaveReportInVain)
{
    // The last block arrives and the device drops off; the leave report
    // then fails, which is not reported.
    loadPattern(0, 0x300);
    attach(128, 32768);
    boot->vanishAfterReports = 1 + 6;
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0, 0x300), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boot->blocksWritten, 6);
    EXPECT_EQ(boot->received.size(), 7u);
    EXPECT_FALSE(boot->left);
    EXPECT_EQ(simOpenHandles(), 0);
}

TEST_F(UploadTest, WritesTheBootloaderAtItsPathAndNoOther)
{
    // A second bootloader, listed first: the upload goes where it is told.
    auto stray = simMakeBootloader(128, 32768);
    simAttachBootloader("/sim/stray", stray);
    loadPattern(0, 0x300);
    attach(128, 32768);
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0, 0x300), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boot->blocksWritten, 6);
    EXPECT_TRUE(boot->left);
    EXPECT_TRUE(stray->received.empty());
    // A path where no bootloader is: nothing is written anywhere.
    EXPECT_EQ(uploadData(window.get(), "/sim/nothing", hexImage, 0, 0x300), NotFound);
    EXPECT_EQ(onlyBoxText(), "Error opening HIDBoot device: The specified device was not found\n");
    EXPECT_TRUE(stray->received.empty());
}

// By path and place: the bootloader at the path is written only while it
// sits at the place the caller names; one that another program holds is
// not written at all.
TEST_F(UploadTest, WritesTheBootloaderAtItsPathOnlyAtItsPlace)
{
    loadPattern(0, 0x300);
    boot = simMakeBootloader(128, 32768);
    simAttachBootloader(bootPath, boot, {}, "sim-2");
    EXPECT_EQ(uploadData(window.get(), bootPath, "sim-1", hexImage, 0, 0x300), NotFound);
    EXPECT_EQ(onlyBoxText(), "Error opening HIDBoot device: The specified device was not found\n");
    EXPECT_TRUE(boot->received.empty());

    boxes.clear();
    ASSERT_TRUE(simHoldNode(bootPath));
    EXPECT_EQ(uploadData(window.get(), bootPath, "sim-2", hexImage, 0, 0x300), InUse);
    EXPECT_EQ(onlyBoxText(),
              "Error opening HIDBoot device: The device is used by another application\n");
    EXPECT_TRUE(boot->received.empty());
    simReleaseNode(bootPath);

    boxes.clear();
    EXPECT_EQ(uploadData(window.get(), bootPath, "sim-2", hexImage, 0, 0x300), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boot->blocksWritten, 6);
    EXPECT_EQ(simOpenHandles(), 0);
}

// Into a device its caller opened: the upload leaves it open, and held.
TEST_F(UploadTest, AnOpenedDeviceIsWrittenAndLeftToItsOpener)
{
    loadPattern(0, 0x300);
    attach(128, 32768);
    UsbDevice device = nullptr;
    ASSERT_EQ(usbOpenPath(&device, bootPath, "", bootloaderVendorId, bootloaderVendorString,
                          bootloaderProductId, bootloaderProductString),
              UsbSuccess);
    EXPECT_EQ(uploadDevice(window.get(), device, hexImage, 0, 0x300), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boot->blocksWritten, 6);
    EXPECT_TRUE(boot->left);
    EXPECT_EQ(simOpenHandles(), 1);
    usbCloseDevice(device);
    EXPECT_EQ(simOpenHandles(), 0);
}

// ---- the bootloader can't be opened ----

struct OpenCase {
    const char *name;
    int openError;  // 0: nothing attached at all
    bool otherVendor;
    int result;
    std::string box;
};

class UploadOpenTest : public UploadTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UploadOpenTest, ShowsTheCodeAndSendsNothing)
{
    const OpenCase c = GetParam();
    loadPattern(0, 0x200);
    if (c.openError != 0 || c.otherVendor) {
        attach(128, 32768);
        SimDevice *device = simFind(bootPath);
        ASSERT_NE(device, nullptr);
        device->openError = c.openError;
        if (c.otherVendor)  // an adapter's own string on the bootloader's IDs
            device->manufacturer = simUtf16(adapterVendorString);
    }
    EXPECT_EQ(uploadData(window.get(), bootPath, hexImage, 0, 0x200), c.result);
    EXPECT_EQ(onlyBoxText(), c.box);
    if (boot) {
        EXPECT_TRUE(boot->received.empty());
        EXPECT_TRUE(simAttached(bootPath));
    }
    EXPECT_EQ(simOpenCount(), 0);
    EXPECT_EQ(simOpenHandles(), 0);
    EXPECT_TRUE(progress.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Open, UploadOpenTest,
    ::testing::Values(
        OpenCase{"Absent", 0, false, NotFound,
                 "Error opening HIDBoot device: The specified device was not found\n"},
        OpenCase{"WrongManufacturer", 0, true, NotFound,
                 "Error opening HIDBoot device: The specified device was not found\n"},
        OpenCase{"AccessDenied", AccessDenied, false, AccessDenied,
                 "Error opening HIDBoot device: Access to device denied\n" +
                     std::string(usbAccessHelp()) + "\n"},
        OpenCase{"InUse", InUse, false, InUse,
                 "Error opening HIDBoot device: The device is used by another application\n"}),
    [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

}  // namespace
