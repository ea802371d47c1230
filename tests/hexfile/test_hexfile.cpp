// The Intel HEX loader: field conversion against the C library's strtol, a
// table of edge cases, the error paths, and every fixture compared byte for
// byte with the image that srec_cat (srecord) made of the same file when the
// tests were built. Runs the same on every platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hextest.h"

namespace {

using namespace hextest;

// ---- parseHex ------------------------------------------------------------

// A read-only stream over `text`: a temporary file, the portable way.
std::FILE *streamOf(const std::string &text)
{
    std::FILE *file = std::tmpfile();
    if (!file)
        return nullptr;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        std::fclose(file);
        return nullptr;
    }
    std::rewind(file);
    return file;
}
TEST(ParseHex, ConvertsExactlyCountCharactersWhenAllAreDigits)
{
    struct Case {
        std::string text;
        int count;
        long value;  // -1: not all digits
        int next;    // the character read after the field, EOF at the end
    };
    const Case cases[] = {
        {"1A:", 2, 0x1A, ':'},
        {"ff", 2, 0xFF, EOF},
        {"Ab12", 4, 0xAB12, EOF},
        {"FFFF0", 4, 0xFFFF, '0'},
        {"0000", 4, 0, EOF},
        {" F7", 2, -1, '7'},
        {"-1", 2, -1, EOF},
        {"+F", 2, -1, EOF},
        {"0x", 2, -1, EOF},
        {"0xAB", 4, -1, EOF},
        {"1:02", 2, -1, '0'},
        {"\r\n1", 2, -1, '1'},
        {"1G23", 4, -1, EOF},
        {std::string("1\0" "2", 3), 2, -1, '2'},
        {"F", 2, -1, EOF},  // the file ends inside the field
        {"", 2, -1, EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("field \"" + c.text + "\"");
        std::FILE *file = streamOf(c.text);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(parseHex(file, c.count), c.value);
        EXPECT_EQ(std::fgetc(file), c.next);
        std::fclose(file);
    }
}

// Every pair of bytes against the C library: strtol's value where isxdigit
// holds for both (in the C locale), -1 otherwise.
TEST(ParseHex, AgreesWithTheCLibraryOnEveryTwoCharacterField)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    int failures = 0;
    for (int a = 0; a < 256 && failures < 5; ++a)
        for (int b = 0; b < 256 && failures < 5; ++b) {
            const char field[3] = {char(a), char(b), 0};
            std::rewind(file);
            ASSERT_EQ(std::fwrite(field, 1, 2, file), 2u);
            std::rewind(file);
            const long loaded = parseHex(file, 2);
            const long reference =
                std::isxdigit(a) && std::isxdigit(b) ? std::strtol(field, nullptr, 16) : -1;
            if (loaded != reference) {
                ++failures;
                ADD_FAILURE() << "bytes " << std::hex << a << " " << b << ": " << loaded << ", expected "
                              << reference;
            }
        }
    std::fclose(file);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(failures, 0);
}

// ---- edge cases ----------------------------------------------------------

class HexEdgeCase : public HexTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(HexEdgeCase, LoadsAsExpected)
{
    const EdgeCase &c = GetParam();
    const std::string path = writeFile("case.hex", c.text);
    QWidget owner;
    EXPECT_EQ(parseIntelHex(&owner, path.c_str(), &hexImage, c.checksumPolicy), c.result);
    EXPECT_EQ(hexImage.start, c.start);
    EXPECT_EQ(hexImage.end, c.end);

    std::vector<unsigned char> expected(size_t(imageSize), 0xFF);
    for (const Bytes &run : c.image)
        for (size_t i = 0; i < run.bytes.size(); ++i)
            expected[size_t(run.address) + i] = static_cast<unsigned char>(run.bytes[i]);
    for (int a = 0; a < imageSize; ++a)
        ASSERT_EQ(hexImage.bytes[a], expected[size_t(a)]) << "at 0x" << std::hex << a;

    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::string text = c.boxes[i].text;
        const size_t at = text.find("%PATH%");
        if (at != std::string::npos)
            text.replace(at, 6, path);
        EXPECT_EQ(boxes[i].caption, c.boxes[i].caption);
        EXPECT_EQ(boxes[i].owner, &owner);
        EXPECT_EQ(boxes[i].icon, BoxIconWarning);
        if (c.boxes[i].match == BoxText::Whole)
            EXPECT_EQ(boxes[i].text, text);
        else
            EXPECT_NE(boxes[i].text.find(text), std::string::npos) << boxes[i].text;
    }

}

INSTANTIATE_TEST_SUITE_P(Table, HexEdgeCase, ::testing::ValuesIn(edgeCases()),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) { return info.param.name; });

// ---- files that cannot be read -------------------------------------------

TEST_F(HexTest, MissingFileGivesErrorBoxAndLeavesImageUntouched)
{
    for (int a = 0; a < imageSize; ++a)
        hexImage.bytes[a] = static_cast<unsigned char>(a * 7);
    hexImage.start = 0x1234;
    hexImage.end = 0x2345;
    const std::string path = dir + "no such file.hex";
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexUnreadable);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "error opening " + path + ": " + std::strerror(ENOENT));
    EXPECT_EQ(hexImage.start, 0x1234);
    EXPECT_EQ(hexImage.end, 0x2345);
    for (int a = 0; a < imageSize; ++a)
        ASSERT_EQ(hexImage.bytes[a], static_cast<unsigned char>(a * 7));
}

// Only regular files are read: a folder (and, in test_hexfile_posix.cpp, a
// pipe and devices) is refused before anything is read from it, and so is a
// file larger than any Intel HEX text of a 64 KiB image could be.
TEST_F(HexTest, FolderIsNotAFile)
{
    const std::string path = dir + "folder.hex";
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path)));
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexNotAFile);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, path + " is a folder, not a file, so it was not read.");
    EXPECT_TRUE(imageIsEmpty());
}

TEST_F(HexTest, FileAboveTheSizeLimitIsRefusedAndOneAtItIsRead)
{
    // Records from the start and blanks up to the limit (sparse where the
    // file system allows): read to the end at the limit, refused one above.
    const std::string records = data(0x10, {0xAB}) + eofRecord;
    const std::string path = writeFile("large.hex", records);
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t(hexFileSizeLimit), error);
    ASSERT_FALSE(error) << error.message();
    // resize_file fills with NUL bytes, which are passed over between records.
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(hexImage.bytes[0x10], 0xAB);

    resetImage(&hexImage);
    std::filesystem::resize_file(path, std::uintmax_t(hexFileSizeLimit) + 1, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexTooLarge);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, path + " is larger than 16 MiB, far more than the Intel HEX file of a "
                                    "64 KiB firmware, so it was not read.");
    EXPECT_TRUE(imageIsEmpty());
}

// ---- fixtures from real tools, against srec_cat ----------------------------

// srec_cat's image of a fixture, made when the tests were built (CMake runs
// it on the build machine): 0..0x100FF filled with 0xFF, and again filled
// with 0x00; a byte is data where both agree, which gives the range.
void buildReference(const std::string &name, std::vector<unsigned char> &image, int &start, int &end)
{
    const std::string base = std::string(QUENZEL_HEX_REFERENCES) + "/" + name;
    const std::string ff = readFile(base + ".ff.bin");
    const std::string zero = readFile(base + ".00.bin");
    ASSERT_EQ(ff.size(), size_t(imageSize)) << base << ".ff.bin";
    ASSERT_EQ(zero.size(), size_t(imageSize)) << base << ".00.bin";
    image.assign(ff.begin(), ff.end());
    start = imageSize;
    end = 0;
    for (int a = 0; a < imageSize; ++a)
        if (ff[size_t(a)] == zero[size_t(a)]) {
            if (start == imageSize)
                start = a;
            end = a + 1;
        }
}

class HexFixture : public HexTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(HexFixture, MatchesSrecCat)
{
    const std::string name = GetParam();
    const std::string path = fixtureDir + name + ".hex";
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    std::vector<unsigned char> reference;
    int start = 0, end = 0;
    buildReference(name, reference, start, end);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_LT(hexImage.start, hexImage.end);
    expectImage(reference, start, end);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HexFixture,
                         ::testing::Values(QUENZEL_HEX_FIXTURES),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
// Upper and lower case, LF and CR LF, 16- and 32-byte records of the same
// program give one image.
TEST_F(HexTest, RecordLengthCaseAndLineEndsDoNotMatter)
{
    std::vector<unsigned char> first;
    int start = 0, end = 0;
    for (const char *name : {"uart_m168.hex", "uart_m168_32.hex", "uart_m168_32_lower_crlf.hex"}) {
        resetImage(&hexImage);
        ASSERT_EQ(parseIntelHex(nullptr, (fixtureDir + name).c_str(), &hexImage), HexLoaded);
        if (first.empty()) {
            first.assign(hexImage.bytes, hexImage.bytes + imageSize);
            start = hexImage.start;
            end = hexImage.end;
            continue;
        }
        SCOPED_TRACE(name);
        expectImage(first, start, end);
    }
}
}  // namespace
