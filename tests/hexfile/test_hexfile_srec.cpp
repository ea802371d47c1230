// Where the HEX loader stands against srec_cat (srecord), run at test time
// on the machine itself: the edge cases that srec_cat can read, and the three
// places where this loader deliberately differs from it. Needs srec_cat on
// the PATH; without it these tests fail, they do not skip. (Built where the
// tests run on the build machine, not in a cross build.)
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hextest.h"

namespace {

using namespace hextest;

std::string shellQuoted(const std::string &path) { return "'" + path + "'"; }

class SrecTest : public HexTest {
protected:
    // The image srec_cat makes of `path` over
    // 0..0x100FF, filled with 0xFF, and the range its data covers. It is run
    // twice, filled with 0xFF and with 0x00: a byte is data where both agree.
    // srec_cat must be there; without it the comparison fails. `options` are
    // srec_cat's, with "%IN%" standing for the input file and its format.
    void referenceImage(const std::string &path, const std::string &options,
                        std::vector<unsigned char> &image, int &start, int &end)
    {
        std::vector<unsigned char> zeroFilled;
        for (int fill : {0xFF, 0x00}) {
            const std::string out = dir + "reference-" + std::to_string(fill) + ".bin";
            std::string input = options.empty() ? "%IN%" : options;
            input.replace(input.find("%IN%"), 4, shellQuoted(path) + " -Intel");
            const std::string command = "srec_cat " + input + " -crop 0 0x10100 -fill " + std::to_string(fill) +
                                        " 0 0x10100 -o " + shellQuoted(out) + " -Binary 2>" +
                                        shellQuoted(dir + "srec_cat.err");
            const int status = std::system(command.c_str());
            ASSERT_EQ(status, 0) << "srec_cat (Debian package srecord) failed or is missing: "
                                 << command << "\n" << readFile(dir + "srec_cat.err");
            const std::string bytes = readFile(out);
            ASSERT_EQ(bytes.size(), size_t(imageSize));
            (fill == 0xFF ? image : zeroFilled).assign(bytes.begin(), bytes.end());
        }
        start = imageSize;
        end = 0;
        for (int a = 0; a < imageSize; ++a)
            if (image[size_t(a)] == zeroFilled[size_t(a)]) {
                if (start == imageSize)
                    start = a;
                end = a + 1;
            }
    }

    // Loads `path` and expects it to match srec_cat's image of it.
    void expectSameAsReference(const std::string &path, const std::string &options = "")
    {
        std::vector<unsigned char> reference;
        int start = 0, end = 0;
        referenceImage(path, options, reference, start, end);
        if (HasFatalFailure())
            return;
        expectImage(reference, start, end);
    }
};

// The edge cases that srec_cat reads too give its image.
class SrecEdgeCase : public SrecTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(SrecEdgeCase, GivesTheImageSrecCatMakes)
{
    const EdgeCase &c = GetParam();
    const std::string path = writeFile("case.hex", c.text);
    QWidget owner;
    EXPECT_EQ(parseIntelHex(&owner, path.c_str()), c.result);
    expectSameAsReference(path, c.srecOptions);
}

// The cases marked for srec_cat; it refuses the others or reads them
// otherwise.
std::vector<EdgeCase> srecCases()
{
    std::vector<EdgeCase> cases;
    for (const EdgeCase &c : edgeCases())
        if (c.srec == SrecCat::Compared)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SrecEdgeCase, ::testing::ValuesIn(srecCases()),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) { return info.param.name; });

// ---- where this loader deliberately differs from srec_cat ------------------

// srec_cat refuses a bad checksum; this loader warns once per record and keeps
// the data, giving the image srec_cat makes when told to ignore checksums.
TEST_F(SrecTest, BadChecksumIsKeptUnlikeSrecCat)
{
    std::string text = readFile(fixtureDir + "uart_m168.hex");
    const size_t third = text.find(":", text.find(":", text.find(":") + 1) + 1);
    const size_t lineEnd = text.find("\r\n", third);
    ASSERT_NE(lineEnd, std::string::npos);
    text[lineEnd - 1] = text[lineEnd - 1] == '0' ? '1' : '0';
    const std::string path = writeFile("bad.hex", text);

    const std::string refused = "srec_cat " + shellQuoted(path) + " -Intel -o /dev/null -Binary 2>/dev/null";
    EXPECT_NE(std::system(refused.c_str()), 0) << "srec_cat was expected to refuse the checksum";

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexLoaded);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    // avr-objcopy writes 16-byte records from 0: the third is 0x20..0x30.
    EXPECT_EQ(boxes[0].text, "Checksum error between address 0x20 and 0x30");
    expectSameAsReference(path, "%IN% -ignore-checksums");
}

// srec_cat stops at the end-of-file record; this loader reads on to the end
// of the file, giving the image of the file without that record.
TEST_F(SrecTest, RecordsAfterEndOfFileAreReadUnlikeSrecCat)
{
    const std::string program = readFile(fixtureDir + "blink_m8.hex");
    const size_t eof = program.find(":00000001FF");
    ASSERT_NE(eof, std::string::npos);
    const std::string tail = data(0x1000, {0xDE, 0xAD, 0xBE, 0xEF});
    const std::string path = writeFile("after.hex", program + tail);
    const std::string withoutEof = writeFile("without.hex", program.substr(0, eof) + tail);

    std::vector<unsigned char> stopped;
    int start = 0, end = 0;
    referenceImage(path, "", stopped, start, end);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(stopped[0x1000], 0xFF) << "srec_cat was expected to stop at the end-of-file record";

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dataBuffer[0x1000], 0xDE);
    expectSameAsReference(withoutEof);
}

// srec_cat places the data after a type 04 record above 64 KiB; this loader
// refuses such a file and leaves the image empty, even what it had loaded.
TEST_F(SrecTest, ExtendedAddressAbove64kIsRefusedUnlikeSrecCat)
{
    const std::string path = dir + "high.hex";
    const std::string command = "srec_cat -generate 0xFF00 0x10100 -constant 0x3C -o " + shellQuoted(path) +
                                " -Intel 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "srec_cat (srecord) is needed";
    const std::string text = readFile(path);
    ASSERT_NE(text.find(":020000040001F9"), std::string::npos) << text;

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexAbove64k);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find(path), std::string::npos);
    EXPECT_NE(boxes[0].text.find("type 04"), std::string::npos);
    EXPECT_TRUE(imageIsEmpty());
}

// The same file with the last two characters of the record before its type
// 04 record missing: that record ends at the ":" and the type 04 record is
// still read, so the file is still refused, naming the line of that record;
// nothing is loaded 64 KiB too low.
TEST_F(SrecTest, ExtendedAddressAfterARecordCutShortIsStillRefused)
{
    const std::string generated = dir + "high.hex";
    const std::string command = "srec_cat -generate 0xFF00 0x10100 -constant 0x3C -o " +
                                shellQuoted(generated) + " -Intel 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "srec_cat (srecord) is needed";
    std::string text = readFile(generated);
    const size_t linear = text.find(":020000040001F9");
    ASSERT_NE(linear, std::string::npos) << text;
    ASSERT_GE(linear, 3u);
    ASSERT_EQ(text[linear - 1], '\n');
    text.erase(linear - 3, 2);
    int line = 1;
    for (size_t i = 0; i + 2 < linear; ++i)
        line += text[i] == '\n';
    const std::string path = writeFile("cut.hex", text);

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexAbove64k);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_NE(boxes[1].text.find("Line " + std::to_string(line) + " of " + path), std::string::npos)
        << boxes[1].text;
    EXPECT_NE(boxes[1].text.find("type 04"), std::string::npos);
    EXPECT_TRUE(imageIsEmpty());
}

}  // namespace
