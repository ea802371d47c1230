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
#include <random>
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
TEST(ParseHex, ConvertsExactlyCountCharactersLikeStrtol)
{
    struct Case {
        std::string text;
        int count;
        long value;
        int next;  // the character read after the field, EOF at the end
    };
    const Case cases[] = {
        {"1A:", 2, 0x1A, ':'},
        {"ff", 2, 0xFF, EOF},
        {"Ab12", 4, 0xAB12, EOF},
        {"FFFF0", 4, 0xFFFF, '0'},
        {" F7", 2, 0xF, '7'},
        {"\tF", 2, 0xF, EOF},
        {"-1", 2, -1, EOF},
        {"-FFF", 4, -0xFFF, EOF},
        {"+F", 2, 0xF, EOF},
        {"0x", 2, 0, EOF},
        {"0xAB", 4, 0xAB, EOF},
        {"0X1g", 4, 1, EOF},
        {"0xg1", 4, 0, EOF},
        {"1:02", 2, 1, '0'},
        {":100", 2, 0, '0'},
        {"\n:10", 4, 0, EOF},
        {"\r\n1", 2, 0, '1'},
        {"G1", 2, 0, EOF},
        {"1G23", 4, 1, EOF},
        {std::string("1\0" "2", 3), 2, 1, '2'},
        {"F", 2, 0xF, EOF},  // the file ends inside the field
        {"", 2, 0, EOF},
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

// Every pair of bytes, and many 4-character fields over the characters that
// matter, against strtol of the same characters in the C locale.
TEST(ParseHex, AgreesWithStrtolOnEveryTwoCharacterFieldAndRandomFourCharacterOnes)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // One scratch file for all fields: each is written over the start of it
    // and read back; every field has the length parseHex is asked for.
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto check = [file](const std::string &field) {
        std::rewind(file);
        if (std::fwrite(field.data(), 1, field.size(), file) != field.size())
            return false;
        std::rewind(file);
        const long loaded = parseHex(file, int(field.size()));
        const long reference = std::strtol(field.c_str(), nullptr, 16);
        if (loaded != reference)
            ADD_FAILURE() << "field of bytes " << std::hex << int((unsigned char)field[0]) << " "
                          << int((unsigned char)field[1]) << "...: " << loaded << " vs strtol "
                          << reference;
        return loaded == reference;
    };
    int failures = 0;
    for (int a = 0; a < 256 && failures < 5; ++a)
        for (int b = 0; b < 256 && failures < 5; ++b)
            failures += !check(std::string{char(a), char(b)});

    const char characters[] = " \t\n\v\f\r+-0xXaAfF9gG:\x1a\xff";
    const std::string alphabet(characters, sizeof characters);  // with the NUL
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 50000 && failures < 5; ++i) {
        std::string field;
        for (int k = 0; k < 4; ++k)
            field += alphabet[pick(random)];
        failures += !check(field);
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
    EXPECT_EQ(parseIntelHex(&owner, path.c_str()), c.result);
    EXPECT_EQ(startAddress, c.start);
    EXPECT_EQ(endAddress, c.end);

    std::vector<unsigned char> expected(size_t(imageSize), 0xFF);
    for (const Bytes &run : c.image)
        for (size_t i = 0; i < run.bytes.size(); ++i)
            expected[size_t(run.address) + i] = static_cast<unsigned char>(run.bytes[i]);
    for (int a = 0; a < imageSize; ++a)
        ASSERT_EQ(dataBuffer[a], expected[size_t(a)]) << "at 0x" << std::hex << a;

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
        dataBuffer[a] = static_cast<unsigned char>(a * 7);
    startAddress = 0x1234;
    endAddress = 0x2345;
    const std::string path = dir + "no such file.hex";
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexUnreadable);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "error opening " + path + ": " + std::strerror(ENOENT));
    EXPECT_EQ(startAddress, 0x1234);
    EXPECT_EQ(endAddress, 0x2345);
    for (int a = 0; a < imageSize; ++a)
        ASSERT_EQ(dataBuffer[a], static_cast<unsigned char>(a * 7));
}

// A folder in place of a file: one Error box, nothing loaded. (Linux opens a
// folder and fails at the first read; Windows refuses to open it.)
TEST_F(HexTest, FolderGivesAnErrorBox)
{
    const std::string path = dir + "folder.hex";
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path)));
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexUnreadable);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    const std::string &text = boxes[0].text;
    const bool reading = text == "error reading " + path + ": " + std::strerror(EISDIR);
    const bool opening = text == "error opening " + path + ": " + std::strerror(EACCES);
    EXPECT_TRUE(reading || opening) << text;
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
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_LT(startAddress, endAddress);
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
        resetImage();
        ASSERT_EQ(parseIntelHex(nullptr, (fixtureDir + name).c_str()), HexLoaded);
        if (first.empty()) {
            first.assign(dataBuffer, dataBuffer + imageSize);
            start = startAddress;
            end = endAddress;
            continue;
        }
        SCOPED_TRACE(name);
        expectImage(first, start, end);
    }
}
}  // namespace
