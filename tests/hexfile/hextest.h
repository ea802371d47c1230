// Shared by the HEX loader's tests: records written by hand, a scratch
// folder per test with the boxes shown meanwhile, and the table of edge cases.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/hexfile.h"
#include "ui/uiservices.h"

namespace hextest {

const std::string fixtureDir = std::string(QUENZEL_FIXTURES) + "/hex/";

inline std::string hexByte(int b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    return text;
}

// One record with a correct checksum (or a wrong one), LF-terminated.
inline std::string record(int type, int address, const std::vector<int> &bytes, bool badChecksum = false)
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
inline std::string data(int address, const std::vector<int> &bytes, bool badChecksum = false)
{
    return record(0, address, bytes, badChecksum);
}
const std::string eofRecord = ":00000001FF\n";

// Lowercase digits and CR LF line ends.
inline std::string lowerCrLf(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c == '\n')
            out += "\r\n";
        else
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::vector<int> ramp(int first, int count)
{
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back((first + i) & 0xFF);
    return bytes;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch folder per test, and the boxes shown meanwhile.
class HexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        dir = scratch.path().toStdString() + "/";
        uiSetBoxHook([this](const BoxCall &box) {
            boxes.push_back(box);
            return boxResultOk;
        });
        resetImage();
    }
    void TearDown() override { uiSetBoxHook({}); }

    std::string writeFile(const std::string &name, const std::string &text)
    {
        const std::string path = dir + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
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


    QTemporaryDir scratch;
    std::string dir;
    std::vector<BoxCall> boxes;
};

inline bool imageIsEmpty()
{
    for (int a = 0; a < imageSize; ++a)
        if (dataBuffer[a] != 0xFF)
            return false;
    return startAddress == imageSize && endAddress == 0;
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

inline void PrintTo(const EdgeCase &c, std::ostream *out) { *out << c.name; }

inline std::vector<EdgeCase> edgeCases()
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
        // A data record cut short: a ":" inside its data or its checksum ends
        // it there. The bytes read whole are kept (the line end and the ":"
        // make no byte), the range covers them, the missing checksum counts
        // as 0, and the record that the ":" starts is loaded.
        {"DataCutShortBeforeData",
         data(0x00, {0x11, 0x22}) + ":04001000AABB\n" + data(0x20, {0xCC, 0xDD}) + data(0x30, {0xEE}) +
             eofRecord,
         0, 0x00, 0x31, {{0x00, {0x11, 0x22}}, {0x10, {0xAA, 0xBB}}, {0x20, {0xCC, 0xDD}}, {0x30, {0xEE}}},
         {{"Warning", "Checksum error between address 0x10 and 0x14", true}}, nullptr},
        {"DataCutShortInItsChecksum", ":02001000AABB\n" + data(0x20, {0xCD}), 0, 0x10, 0x21,
         {{0x10, {0xAA, 0xBB}}, {0x20, {0xCD}}},
         {{"Warning", "Checksum error between address 0x10 and 0x12", true}}, nullptr},
        // The linear address record that follows is read, so the file is
        // refused, not loaded 64 KiB too low.
        {"DataCutShortBeforeExtendedLinear",
         data(0x00, {0x11}) + ":10FFF000AABB\n" + record(4, 0, {0x00, 0x01}) + data(0x10, {0xCD}) +
             eofRecord,
         2, imageSize, 0, {}, {{"Warning", "Checksum error between address 0xfff0 and 0x10000", true},
                               {"Error", lineOf + "linear address record (type 04) other than 0", false}},
         nullptr},
        {"DataCutShortBeforeEndOfFile", data(0x00, {0x11}) + ":04001000AABB\n" + eofRecord, 0, 0x00, 0x12,
         {{0x00, {0x11}}, {0x10, {0xAA, 0xBB}}},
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


}  // namespace hextest
