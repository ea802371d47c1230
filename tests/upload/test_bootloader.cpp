// The simulated bootloader's model, driven directly with report bytes, the
// way a USB gadget would drive it.
#include <gtest/gtest.h>

#include <cstdint>

#include <vector>

#include "sim/bootloader.h"
#include "usb/usbcalls.h"

namespace {

// Builds a data report: ID 2, the address in three bytes with the low one first, then the fill up
// to the end. The default 132 bytes are these 4 plus a block of 128. Address 4096 - 64 = 0x0FC0
// becomes C0 0F 00; bits above the 24th are dropped. The length must be at least 4, as the header
// is written unchecked.
std::vector<unsigned char> dataReport(std::int32_t address, unsigned char fill, int length = 132)
{
    std::vector<unsigned char> r(size_t(length), fill);
    r[0] = 2;
    r[1] = static_cast<unsigned char>(address);
    r[2] = static_cast<unsigned char>(address >> 8);
    r[3] = static_cast<unsigned char>(address >> 16);
    return r;
}

TEST(BootloaderModel, InformationReplyCarriesPageAndFlashSizeLittleEndian)
{
    struct Case {
        int infoLength;
        int hostSize;
        std::vector<unsigned char> reply;
    };
    // After the ID 1 come the page size 0x0102 as 02 01 and the flash size 0x12345 as 45 23 01 00.
    // An infoLength of 9 pads the reply with zeros.
    const Case cases[] = {
        {7, 132, {1, 0x02, 0x01, 0x45, 0x23, 0x01, 0x00}},
        {9, 132, {1, 0x02, 0x01, 0x45, 0x23, 0x01, 0x00, 0, 0}},
        {7, 4, {1, 0x02, 0x01, 0x45}},  // cut to the host's buffer
        {3, 132, {1, 0x02, 0x01}},      // the short-reply fault
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.infoLength * 1000 + c.hostSize);
        auto boot = simMakeBootloader(0x0102, 0x12345);
        boot->infoLength = c.infoLength;
        // The 0xAA filling shows that the zeros in a reply were written by the model and not just
        // left in the buffer.
        std::vector<unsigned char> buffer(size_t(c.hostSize), 0xAA);
        buffer[0] = 1;
        // Goes in as the room in the buffer and comes back as the length of the reply.
        int length = c.hostSize;
        ASSERT_EQ(bootloaderGetFeature(*boot, buffer.data(), &length), 0);
        // Must stop the test on a mismatch, since the next line uses the length to form an
        // iterator into the buffer.
        ASSERT_EQ(length, int(c.reply.size()));
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + length), c.reply);
        ASSERT_EQ(boot->received.size(), 1u);
        EXPECT_TRUE(boot->received[0].get);
        // The record keeps the length the host asked for, 132 even for a reply of 7, while its
        // bytes hold only what was returned.
        EXPECT_EQ(boot->received[0].length, c.hostSize);
        EXPECT_EQ(boot->received[0].bytes, c.reply);
    }
}

TEST(BootloaderModel, FlashSizeIsReportedAsThirtyTwoBits)
{
    auto boot = simMakeBootloader(128, 0xFFFFFFFFL);
    EXPECT_EQ(boot->flash.size(), size_t(1) << 24);  // what 24-bit addresses reach
    unsigned char buffer[132] = {1};
    int length = 132;
    ASSERT_EQ(bootloaderGetFeature(*boot, buffer, &length), 0);
    // Bytes 3 to 6 hold the flash size, so these are its lowest and highest bytes.
    EXPECT_EQ(buffer[3], 0xFF);
    EXPECT_EQ(buffer[6], 0xFF);
}

TEST(BootloaderModel, OtherInformationRequestsFail)
{
    auto boot = simMakeBootloader(128, 4096);
    unsigned char buffer[132] = {2};
    int length = 132;
    EXPECT_EQ(bootloaderGetFeature(*boot, buffer, &length), CommError);
    boot->infoError = InUse;
    buffer[0] = 1;
    EXPECT_EQ(bootloaderGetFeature(*boot, buffer, &length), InUse);
    // Refused requests are recorded too.
    EXPECT_EQ(boot->received.size(), 2u);
}

TEST(BootloaderModel, BlocksAreWrittenOnlyWhollyInsideTheFlash)
{
    struct Case {
        std::int32_t address;
        int length;
        int result;
    };
    // With 128 data bytes, a block at 3968 ends at 4096 and fits. One at 4032 would end at 4160
    // and is refused whole: not even the 64 bytes that fit are written.
    const Case cases[] = {
        {0, 132, 0},
        {4096 - 128, 132, 0},   // ends exactly at the top
        {4096 - 64, 132, CommError},
        {4096, 132, CommError},
        {0x100, 131, CommError},  // a data report has one size
        {0x100, 133, CommError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        auto boot = simMakeBootloader(128, 4096);
        std::vector<unsigned char> r = dataReport(c.address, 0x5A, c.length);
        EXPECT_EQ(bootloaderSetFeature(*boot, r.data(), int(r.size())), c.result);
        ASSERT_EQ(boot->received.size(), 1u);
        EXPECT_EQ(boot->received[0].address, c.address);
        EXPECT_EQ(boot->received[0].bytes, r);
        EXPECT_EQ(boot->blocksWritten, c.result == 0 ? 1 : 0);
        // Counting over the whole flash also finds bytes written outside the block; the checks of
        // its first and last byte then pin down its place.
        int written = 0;
        for (unsigned char b : boot->flash)
            written += b == 0x5A;
        EXPECT_EQ(written, c.result == 0 ? 128 : 0);
        if (c.result == 0) {
            EXPECT_EQ(boot->flash[size_t(c.address)], 0x5A);
            EXPECT_EQ(boot->flash[size_t(c.address + 127)], 0x5A);
        }
    }
}

TEST(BootloaderModel, AfterLeavingNothingIsTakenAnyMore)
{
    auto boot = simMakeBootloader(128, 4096);
    boot->leaveError = CommError;
    const unsigned char leave[7] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(bootloaderGone(*boot));
    EXPECT_EQ(bootloaderSetFeature(*boot, leave, 7), CommError);  // it leaves all the same
    EXPECT_TRUE(boot->left);
    EXPECT_TRUE(bootloaderGone(*boot));
    std::vector<unsigned char> r = dataReport(0, 0x11);
    EXPECT_EQ(bootloaderSetFeature(*boot, r.data(), 132), CommError);
    // Only the leave report is recorded: a block sent after it fails without a trace, unlike one
    // refused for its address or size.
    EXPECT_EQ(boot->received.size(), 1u);
    EXPECT_EQ(boot->blocksWritten, 0);
}

TEST(BootloaderModel, VanishesAfterTheCountedReport)
{
    auto boot = simMakeBootloader(128, 4096);
    boot->vanishAfterReports = 2;
    std::vector<unsigned char> r = dataReport(0, 0x11);
    EXPECT_EQ(bootloaderSetFeature(*boot, r.data(), 132), 0);
    EXPECT_FALSE(bootloaderGone(*boot));
    EXPECT_EQ(bootloaderSetFeature(*boot, r.data(), 132), 0);  // the second still arrives
    EXPECT_TRUE(bootloaderGone(*boot));
    EXPECT_EQ(bootloaderSetFeature(*boot, r.data(), 132), CommError);
    EXPECT_EQ(boot->received.size(), 2u);
    // Vanishing makes the device gone without a leave report, so the two states stay apart.
    EXPECT_FALSE(boot->left);
}

}  // namespace
