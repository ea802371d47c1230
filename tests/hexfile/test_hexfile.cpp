// The Intel HEX loader: field conversion against the C library's strtol, a
// table of edge cases, the error paths, and every fixture compared byte for
// byte with the image that srec_cat (srecord) makes of the same file.
#include <gtest/gtest.h>

#include <QWidget>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "firmware/hexfile.h"
#include "ui/uiservices.h"

namespace {

const std::string fixtureDir = std::string(QUENZEL_FIXTURES) + "/hex/";

std::string hexByte(int b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    return text;
}

// One record with a correct checksum (or a wrong one), LF-terminated.
std::string record(int type, int address, const std::vector<int> &bytes, bool badChecksum = false)
{
    int sum = int(bytes.size()) + (address >> 8) + address + type;
    std::string text = ":" + hexByte(int(bytes.size())) + hexByte(address >> 8) + hexByte(address) +
                       hexByte(type);
    for (int b : bytes) {
        text += hexByte(b);
        sum += b;
    }
    return text + hexByte(-sum + (badChecksum ? 1 : 0)) + "\n";
}
std::string data(int address, const std::vector<int> &bytes, bool badChecksum = false)
{
    return record(0, address, bytes, badChecksum);
}
const std::string eofRecord = ":00000001FF\n";

// Lowercase digits and CR LF line ends.
std::string lowerCrLf(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c == '\n')
            out += "\r\n";
        else
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<int> ramp(int first, int count)
{
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back((first + i) & 0xFF);
    return bytes;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shellQuoted(const std::string &path) { return "'" + path + "'"; }

// A scratch directory per test, and the boxes shown meanwhile.
class HexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "hexfile-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << std::strerror(errno);
        dir = pattern + "/";
        uiSetBoxHook([this](const BoxCall &box) {
            boxes.push_back(box);
            return boxResultOk;
        });
        resetImage();
    }
    void TearDown() override
    {
        uiSetBoxHook({});
        std::system(("rm -rf " + shellQuoted(dir)).c_str());
    }

    std::string writeFile(const std::string &name, const std::string &text)
    {
        const std::string path = dir + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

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

    void expectImage(const std::vector<unsigned char> &reference, int start, int end)
    {
        EXPECT_EQ(startAddress, start);
        EXPECT_EQ(endAddress, end);
        int differences = 0;
        for (int a = 0; a < imageSize; ++a)
            if (dataBuffer[a] != reference[size_t(a)] && differences++ < 5)
                ADD_FAILURE() << "byte at 0x" << std::hex << a << ": loaded 0x" << int(dataBuffer[a])
                              << ", reference 0x" << int(reference[size_t(a)]);
        EXPECT_EQ(differences, 0);
    }

    std::string dir;
    std::vector<BoxCall> boxes;
};

bool imageIsEmpty()
{
    for (int a = 0; a < imageSize; ++a)
        if (dataBuffer[a] != 0xFF)
            return false;
    return startAddress == imageSize && endAddress == 0;
}

// ---- parseHex ------------------------------------------------------------

// A read-only stream over `text` (which must outlive it).
std::FILE *streamOf(const std::string &text)
{
    if (text.empty())
        return std::fopen("/dev/null", "r");
    return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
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
    auto check = [](const std::string &field) {
        std::FILE *file = streamOf(field);
        if (!file)
            return false;
        const long loaded = parseHex(file, int(field.size()));
        std::fclose(file);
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
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(failures, 0);
}

// ---- edge cases ----------------------------------------------------------

struct Bytes {
    int address;
    std::vector<int> bytes;
};
struct ExpectedBox {
    std::string caption;
    std::string text;  // "%PATH%" stands for the file's path
    bool whole;        // the whole text, else a part of it
};
struct EdgeCase {
    const char *name;
    std::string text;
    int result;
    int start, end;
    std::vector<Bytes> image;  // every byte not listed stays 0xFF
    std::vector<ExpectedBox> boxes;
    const char *srecOptions;  // also compare with srec_cat given these options; null: don't
};

void PrintTo(const EdgeCase &c, std::ostream *out) { *out << c.name; }

std::vector<EdgeCase> edgeCases()
{
    const std::string lineOf = "Line 3 of %PATH% holds an extended ";
    const ExpectedBox noData = {"Error", "%PATH% holds no data records", false};
    return {
        // Nothing to write: a failure, never an empty success.
        {"EmptyFile", "", 3, imageSize, 0, {}, {noData}, nullptr},
        {"NoStartCode", "hello\r\n\nworld 0011223344\n", 3, imageSize, 0, {}, {noData}, nullptr},
        {"OnlyEndOfFile", eofRecord, 3, imageSize, 0, {}, {noData}, nullptr},
        {"BinaryRenamedHex", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe:\x80\x01", 16), 3,
         imageSize, 0, {}, {noData}, nullptr},
        {"OnlyZeroLengthDataRecords", data(0x123, {}) + data(0x200, {}) + eofRecord, 3, imageSize, 0, {},
         {noData}, nullptr},
        {"OneRecord", ":0300300002337A1E\n" + eofRecord, 0, 0x30, 0x33, {{0x30, {0x02, 0x33, 0x7A}}},
         {}, ""},
        {"OverlapLaterWins", data(0x10, {0x11, 0x22, 0x33, 0x44}) + data(0x11, {0xAA, 0xBB}) + eofRecord,
         0, 0x10, 0x14, {{0x10, {0x11, 0xAA, 0xBB, 0x44}}}, {}, "-contradictory-bytes=warning %IN%"},
        {"OutOfOrder", data(0x200, {0xA1, 0xA2}) + data(0x1, {0xB1}) + data(0x80, {0xC1}) + eofRecord,
         0, 0x1, 0x202, {{0x1, {0xB1}}, {0x80, {0xC1}}, {0x200, {0xA1, 0xA2}}}, {}, ""},
        {"BadChecksumBetweenGoodOnes",
         data(0x00, {1, 2, 3, 4}) + data(0x10, {5, 6, 7, 8}, true) + data(0x20, {9}) + eofRecord, 0,
         0x00, 0x21, {{0x00, {1, 2, 3, 4}}, {0x10, {5, 6, 7, 8}}, {0x20, {9}}},
         {{"Warning", "Checksum error between address 0x10 and 0x14", true}}, "%IN% -ignore-checksums"},
        // The second record is two bytes short: its fields run on over the
        // line end, the next ":" and "02" as bytes 3 and 4, "00" as the
        // checksum; the record at 0x20 is eaten, the one at 0x30 is loaded.
        {"ShortRecordInTheMiddle",
         data(0x00, {0x11, 0x22}) + ":04001000AABB\n" + data(0x20, {0xCC, 0xDD}) + data(0x30, {0xEE}) +
             eofRecord,
         0, 0x00, 0x31, {{0x00, {0x11, 0x22}}, {0x10, {0xAA, 0xBB, 0x00, 0x02}}, {0x30, {0xEE}}},
         {{"Warning", "Checksum error between address 0x10 and 0x14", true}}, nullptr},
        // Cut off by the end of the file: all four bytes stored, the missing
        // ones as 0, and the missing checksum counts as 0.
        {"CutShortByEndOfFile", data(0x40, {0x55}) + ":04000000AA", 0, 0x00, 0x41,
         {{0x00, {0xAA, 0, 0, 0}}, {0x40, {0x55}}},
         {{"Warning", "Checksum error between address 0x0 and 0x4", true}}, nullptr},
        {"LowercaseAndCrLf", lowerCrLf(":0300300002337A1E\n" + data(0xFFF0, {0xC0, 0xFF}) + eofRecord), 0,
         0x30, 0xFFF2,
         {{0x30, {0x02, 0x33, 0x7A}}, {0xFFF0, {0xC0, 0xFF}}}, {}, ""},
        {"LoneCrLineEnds", ":0300300002337A1E\r:00000001FF\r", 0, 0x30, 0x33, {{0x30, {0x02, 0x33, 0x7A}}},
         {}, nullptr},
        // The largest record at the highest address: its last byte is 0x100FD,
        // two short of the image's end.
        {"RecordRunsPastFFFF", data(0xFF00, {0x42}) + data(0xFFFF, ramp(0, 255)) + eofRecord, 0, 0xFF00,
         0xFFFF + 255, {{0xFF00, {0x42}}, {0xFFFF, ramp(0, 255)}}, {}, ""},
        {"ZeroLengthDataRecordWidensTheRange", data(0x123, {}) + data(0x200, {0x77}) + eofRecord, 0, 0x123,
         0x201, {{0x200, {0x77}}}, {}, nullptr},
        {"RecordsAfterEndOfFileAreRead", data(0x0, {0x01}) + eofRecord + data(0x8, {0x02}), 0, 0x0, 0x9,
         {{0x0, {0x01}}, {0x8, {0x02}}}, {}, nullptr},
        {"OtherTypesSkipped",
         record(3, 0, {0, 0, 0x78, 0}) + record(5, 0, {0, 0, 1, 0}) + record(0x10, 0x40, {1, 2}) +
             data(0x50, {0x33}) + eofRecord,
         0, 0x50, 0x51, {{0x50, {0x33}}}, {}, nullptr},
        {"ExtendedAddressesZeroAreSkipped",
         record(4, 0, {0, 0}) + data(0x10, {0xAB}) + record(2, 0, {0, 0}) + data(0x20, {0xCD}) + eofRecord,
         0, 0x10, 0x21, {{0x10, {0xAB}}, {0x20, {0xCD}}}, {}, ""},
        {"ExtendedLinearAddressNotZero", data(0x10, {0xAB}) + "\n" + record(4, 0, {0x00, 0x01}) +
                                             data(0x10, {0xCD}) + eofRecord,
         2, imageSize, 0, {}, {{"Error", lineOf + "linear address record (type 04) other than 0", false}},
         nullptr},
        {"ExtendedSegmentAddressNotZero",
         data(0x10, {0xAB}) + "\r\n" + record(2, 0, {0x10, 0x00}) + data(0x20, {0xAB}) + eofRecord, 2,
         imageSize, 0, {}, {{"Error", lineOf + "segment address record (type 02) other than 0", false}},
         nullptr},
        // A minus sign in the address: the record is passed over like a
        // non-data record, bad checksum and all, and the next one is read.
        {"NegativeAddressSkipped", ":02-00100AABB00\n" + data(0x30, {0x99}), 0, 0x30, 0x31,
         {{0x30, {0x99}}}, {}, nullptr},
        // A minus sign in the count: no byte is stored and the range takes
        // the record as 0 bytes long, but the sum still adds -15.
        {"NegativeCountIsZeroBytes", ":-F01000011\n" + data(0x200, {0x77}), 0, 0x100, 0x201,
         {{0x200, {0x77}}}, {{"Warning", "Checksum error between address 0x100 and 0x100", true}},
         nullptr},
        // The file is read in binary mode on every platform: a Ctrl-Z byte
        // (which ends a text stream of the Windows C runtime) is passed over
        // like any other character between records, and so is CR before LF.
        {"CtrlZBetweenRecords", data(0x0, {0x01}) + "\x1a" + data(0x1, {0x02}) + "\x1a\r\n" +
             lowerCrLf(data(0x2, {0x03})),
         0, 0x0, 0x3, {{0x0, {0x01, 0x02, 0x03}}}, {}, nullptr},
        // Type 02 and 04 records cut short: their value ends at the next ":",
        // the search for a record goes on after their type field, and the
        // record that follows is loaded.
        {"ExtendedLinearCutShortBeforeItsValue", ":01000004\n" + data(0x10, {0xAB}), 0, 0x10, 0x11,
         {{0x10, {0xAB}}}, {}, nullptr},
        {"ExtendedLinearCutShortTwoBytes", ":02000004\n" + data(0x10, {0xAB}), 0, 0x10, 0x11,
         {{0x10, {0xAB}}}, {}, nullptr},
        {"ExtendedSegmentCutShortInItsValue", ":020000020\r\n" + data(0x10, {0xAB}), 0, 0x10, 0x11,
         {{0x10, {0xAB}}}, {}, nullptr},
        {"ExtendedLinearCutShortOnOneLine", ":02000004" + data(0x10, {0xAB}) + data(0x20, {0xCD}), 0,
         0x10, 0x21, {{0x10, {0xAB}}, {0x20, {0xCD}}}, {}, nullptr},
        // Cut short, but what is there is not 0: still refused.
        {"ExtendedLinearCutShortNotZero", data(0x10, {0xAB}) + ":0200000400\n:02000004" + "01\n" +
                                              data(0x20, {0xCD}),
         2, imageSize, 0, {}, {{"Error", "Line 3 of %PATH% holds an extended linear", false}}, nullptr},
    };
}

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
        if (c.boxes[i].whole)
            EXPECT_EQ(boxes[i].text, text);
        else
            EXPECT_NE(boxes[i].text.find(text), std::string::npos) << boxes[i].text;
    }

    if (c.srecOptions) {
        SCOPED_TRACE("compared with srec_cat");
        expectSameAsReference(path, c.srecOptions);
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
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "error opening " + path + ": " + std::strerror(ENOENT));
    EXPECT_EQ(startAddress, 0x1234);
    EXPECT_EQ(endAddress, 0x2345);
    for (int a = 0; a < imageSize; ++a)
        ASSERT_EQ(dataBuffer[a], static_cast<unsigned char>(a * 7));
}

// fopen opens a directory here; the failure comes with the first read.
TEST_F(HexTest, DirectoryGivesErrorReading)
{
    const std::string path = dir + "folder.hex";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "error reading " + path + ": " + std::strerror(EISDIR));
    EXPECT_TRUE(imageIsEmpty());
}

// ---- fixtures from real tools, against srec_cat ----------------------------

class HexFixture : public HexTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(HexFixture, MatchesSrecCat)
{
    const std::string path = fixtureDir + GetParam();
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << path;
    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_LT(startAddress, endAddress);
    expectSameAsReference(path);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HexFixture,
                         ::testing::Values("blink_m8.hex", "uart_m168.hex", "table_m328.hex",
                                           "full_m328.hex", "boot_m328.hex", "uart_m168_32.hex",
                                           "uart_m168_32_lower_crlf.hex", "gaps.hex",
                                           "past_ffff.hex", "full64k.hex"),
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
        ASSERT_EQ(parseIntelHex(nullptr, (fixtureDir + name).c_str()), 0);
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

// ---- where this loader deliberately differs from srec_cat ------------------

// srec_cat refuses a bad checksum; this loader warns once per record and keeps
// the data, giving the image srec_cat makes when told to ignore checksums.
TEST_F(HexTest, BadChecksumIsKeptUnlikeSrecCat)
{
    std::string text = readFile(fixtureDir + "uart_m168.hex");
    const size_t third = text.find(":", text.find(":", text.find(":") + 1) + 1);
    const size_t lineEnd = text.find("\r\n", third);
    ASSERT_NE(lineEnd, std::string::npos);
    text[lineEnd - 1] = text[lineEnd - 1] == '0' ? '1' : '0';
    const std::string path = writeFile("bad.hex", text);

    const std::string refused = "srec_cat " + shellQuoted(path) + " -Intel -o /dev/null -Binary 2>/dev/null";
    EXPECT_NE(std::system(refused.c_str()), 0) << "srec_cat was expected to refuse the checksum";

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    // avr-objcopy writes 16-byte records from 0: the third is 0x20..0x30.
    EXPECT_EQ(boxes[0].text, "Checksum error between address 0x20 and 0x30");
    expectSameAsReference(path, "%IN% -ignore-checksums");
}

// srec_cat stops at the end-of-file record; this loader reads on to the end
// of the file, giving the image of the file without that record.
TEST_F(HexTest, RecordsAfterEndOfFileAreReadUnlikeSrecCat)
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

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dataBuffer[0x1000], 0xDE);
    expectSameAsReference(withoutEof);
}

// srec_cat places the data after a type 04 record above 64 KiB; this loader
// refuses such a file and leaves the image empty, even what it had loaded.
TEST_F(HexTest, ExtendedAddressAbove64kIsRefusedUnlikeSrecCat)
{
    const std::string path = dir + "high.hex";
    const std::string command = "srec_cat -generate 0xFF00 0x10100 -constant 0x3C -o " + shellQuoted(path) +
                                " -Intel 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "srec_cat (srecord) is needed";
    const std::string text = readFile(path);
    ASSERT_NE(text.find(":020000040001F9"), std::string::npos) << text;

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str()), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find(path), std::string::npos);
    EXPECT_NE(boxes[0].text.find("type 04"), std::string::npos);
    EXPECT_TRUE(imageIsEmpty());
}

}  // namespace
