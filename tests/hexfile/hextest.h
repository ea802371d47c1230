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

// Whether a case is also loaded by srec_cat and the two images compared.
enum class SrecCat : int {
    NotCompared,  // srec_cat refuses the file or reads it otherwise
    Compared,
};

// How a box's text is checked.
enum class BoxText : int {
    Whole,
    Contains,
};

struct Bytes {
    int address;
    std::vector<int> bytes;
};
struct ExpectedBox {
    std::string caption;
    std::string text;  // "%PATH%" stands for the file's path
    BoxText match;
};

// One row of the table: a file's text and what loading it gives. A row is
// written as edgeCase(name, text) followed by what it expects, e.g.
//   edgeCase("OneRecord", text).loads(0x30, 0x33).bytes(0x30, {2, 0x33, 0x7A})
// Every byte not listed with bytes() stays 0xFF; a row lists every box.
struct EdgeCase {
    const char *name = "";
    std::string text;
    int result = -1;  // a HexResult; a row that names none fails
    int start = imageSize;
    int end = 0;
    std::vector<Bytes> image;
    std::vector<ExpectedBox> boxes;
    SrecCat srec = SrecCat::NotCompared;
    std::string srecOptions;  // srec_cat's input options, "%IN%" for the file and its format

    // Read to its end: result HexLoaded, with the range [start, end).
    EdgeCase &loads(int first, int last)
    {
        result = HexLoaded;
        start = first;
        end = last;
        return *this;
    }
    // Not loaded: the result, and the image left empty.
    EdgeCase &refused(int why)
    {
        result = why;
        start = imageSize;
        end = 0;
        return *this;
    }
    EdgeCase &bytes(int address, const std::vector<int> &values)
    {
        image.push_back({address, values});
        return *this;
    }
    // A "Warning" box with exactly this text.
    EdgeCase &warning(const std::string &whole)
    {
        boxes.push_back({"Warning", whole, BoxText::Whole});
        return *this;
    }
    // An "Error" box whose text contains this.
    EdgeCase &errorContaining(const std::string &part)
    {
        boxes.push_back({"Error", part, BoxText::Contains});
        return *this;
    }
    // Also gives the image that srec_cat makes of it, with these options.
    EdgeCase &sameAsSrecCat(const std::string &options = "%IN%")
    {
        srec = SrecCat::Compared;
        srecOptions = options;
        return *this;
    }
};

inline EdgeCase edgeCase(const char *name, const std::string &text)
{
    EdgeCase c;
    c.name = name;
    c.text = text;
    return c;
}

inline void PrintTo(const EdgeCase &c, std::ostream *out) { *out << c.name; }

inline std::vector<EdgeCase> edgeCases()
{
    const std::string lineOf = "Line 3 of %PATH% holds an extended ";
    const std::string noData = "%PATH% holds no data records";
    // Two records cut short at the loader's read blocks: the ":" after the
    // first is the last character of the first block, the one after the
    // second the first character of the third block.
    const size_t block = size_t(hexReadBlockSize);
    const std::string secondCut = ":04003000EEFF";
    std::string blockEdges = data(0x00, {0x11}) + "\n" + ":04001000AABB";
    blockEdges.insert(0, block - 1 - blockEdges.size(), '\n');
    blockEdges += data(0x20, {0xCD});
    blockEdges.append(2 * block - secondCut.size() - blockEdges.size(), '\n');
    blockEdges += secondCut + data(0x40, {0x99}) + eofRecord;
    return {
        // Nothing to write: a failure, never an empty success.
        edgeCase("EmptyFile", "").refused(HexNoData).errorContaining(noData),
        edgeCase("NoStartCode", "hello\r\n\nworld 0011223344\n").refused(HexNoData).errorContaining(noData),
        edgeCase("OnlyEndOfFile", eofRecord).refused(HexNoData).errorContaining(noData),
        edgeCase("BinaryRenamedHex", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe:\x80\x01", 16))
            .refused(HexNoData)
            .errorContaining(noData),
        edgeCase("OnlyZeroLengthDataRecords", data(0x123, {}) + data(0x200, {}) + eofRecord)
            .refused(HexNoData)
            .errorContaining(noData),
        edgeCase("OneRecord", ":0300300002337A1E\n" + eofRecord)
            .loads(0x30, 0x33)
            .bytes(0x30, {0x02, 0x33, 0x7A})
            .sameAsSrecCat(),
        edgeCase("OverlapLaterWins",
                 data(0x10, {0x11, 0x22, 0x33, 0x44}) + data(0x11, {0xAA, 0xBB}) + eofRecord)
            .loads(0x10, 0x14)
            .bytes(0x10, {0x11, 0xAA, 0xBB, 0x44})
            .sameAsSrecCat("-contradictory-bytes=warning %IN%"),
        edgeCase("OutOfOrder", data(0x200, {0xA1, 0xA2}) + data(0x1, {0xB1}) + data(0x80, {0xC1}) + eofRecord)
            .loads(0x1, 0x202)
            .bytes(0x1, {0xB1})
            .bytes(0x80, {0xC1})
            .bytes(0x200, {0xA1, 0xA2})
            .sameAsSrecCat(),
        edgeCase("BadChecksumBetweenGoodOnes",
                 data(0x00, {1, 2, 3, 4}) + data(0x10, {5, 6, 7, 8}, true) + data(0x20, {9}) + eofRecord)
            .loads(0x00, 0x21)
            .bytes(0x00, {1, 2, 3, 4})
            .bytes(0x10, {5, 6, 7, 8})
            .bytes(0x20, {9})
            .warning("Checksum error between address 0x10 and 0x14")
            .sameAsSrecCat("%IN% -ignore-checksums"),
        // A data record cut short: a ":" inside its data or its checksum ends
        // it there. The bytes read whole are kept (the line end and the ":"
        // make no byte), the range covers them, the missing checksum counts
        // as 0, and the record that the ":" starts is loaded.
        edgeCase("DataCutShortBeforeData", data(0x00, {0x11, 0x22}) + ":04001000AABB\n" +
                                               data(0x20, {0xCC, 0xDD}) + data(0x30, {0xEE}) + eofRecord)
            .loads(0x00, 0x31)
            .bytes(0x00, {0x11, 0x22})
            .bytes(0x10, {0xAA, 0xBB})
            .bytes(0x20, {0xCC, 0xDD})
            .bytes(0x30, {0xEE})
            .warning("Checksum error between address 0x10 and 0x14"),
        edgeCase("DataCutShortInItsChecksum", ":02001000AABB\n" + data(0x20, {0xCD}))
            .loads(0x10, 0x21)
            .bytes(0x10, {0xAA, 0xBB})
            .bytes(0x20, {0xCD})
            .warning("Checksum error between address 0x10 and 0x12"),
        // The linear address record that follows is read, so the file is
        // refused, not loaded 64 KiB too low.
        edgeCase("DataCutShortBeforeExtendedLinear", data(0x00, {0x11}) + ":10FFF000AABB\n" +
                                                         record(4, 0, {0x00, 0x01}) + data(0x10, {0xCD}) +
                                                         eofRecord)
            .refused(HexAbove64k)
            .warning("Checksum error between address 0xfff0 and 0x10000")
            .errorContaining(lineOf + "linear address record (type 04) other than 0"),
        // Cut within its count, address or type: nothing of it can be
        // read, and the record after it is read as it stands.
        edgeCase("HeaderCutShortBeforeExtendedLinear", data(0x00, {0x11}) + ":1\n" +
                                                           record(4, 0, {0x00, 0x01}) +
                                                           data(0x10, {0xCD}) + eofRecord)
            .refused(HexAbove64k)
            .errorContaining(lineOf + "linear address record (type 04) other than 0"),
        edgeCase("HeaderCutShortBeforeData", data(0x00, {0x11}) + ":0400\n" + data(0x10, {0xCD}) +
                                                 eofRecord)
            .loads(0x00, 0x11)
            .bytes(0x00, {0x11})
            .bytes(0x10, {0xCD}),
        edgeCase("DataCutShortBeforeEndOfFile", data(0x00, {0x11}) + ":04001000AABB\n" + eofRecord)
            .loads(0x00, 0x12)
            .bytes(0x00, {0x11})
            .bytes(0x10, {0xAA, 0xBB})
            .warning("Checksum error between address 0x10 and 0x14"),
        edgeCase("DataCutShortAtReadBlockEdges", blockEdges)
            .loads(0x00, 0x41)
            .bytes(0x00, {0x11})
            .bytes(0x10, {0xAA, 0xBB})
            .bytes(0x20, {0xCD})
            .bytes(0x30, {0xEE, 0xFF})
            .bytes(0x40, {0x99})
            .warning("Checksum error between address 0x10 and 0x14")
            .warning("Checksum error between address 0x30 and 0x34"),
        // Cut off by the end of the file: all four bytes stored, the missing
        // ones as 0, and the missing checksum counts as 0.
        edgeCase("CutShortByEndOfFile", data(0x40, {0x55}) + ":04000000AA")
            .loads(0x00, 0x41)
            .bytes(0x00, {0xAA, 0, 0, 0})
            .bytes(0x40, {0x55})
            .warning("Checksum error between address 0x0 and 0x4"),
        edgeCase("LowercaseAndCrLf",
                 lowerCrLf(":0300300002337A1E\n" + data(0xFFF0, {0xC0, 0xFF}) + eofRecord))
            .loads(0x30, 0xFFF2)
            .bytes(0x30, {0x02, 0x33, 0x7A})
            .bytes(0xFFF0, {0xC0, 0xFF})
            .sameAsSrecCat(),
        edgeCase("LoneCrLineEnds", ":0300300002337A1E\r:00000001FF\r")
            .loads(0x30, 0x33)
            .bytes(0x30, {0x02, 0x33, 0x7A}),
        // The largest record at the highest address: its last byte is 0x100FD,
        // two short of the image's end.
        edgeCase("RecordRunsPastFFFF", data(0xFF00, {0x42}) + data(0xFFFF, ramp(0, 255)) + eofRecord)
            .loads(0xFF00, 0xFFFF + 255)
            .bytes(0xFF00, {0x42})
            .bytes(0xFFFF, ramp(0, 255))
            .sameAsSrecCat(),
        edgeCase("ZeroLengthDataRecordWidensTheRange", data(0x123, {}) + data(0x200, {0x77}) + eofRecord)
            .loads(0x123, 0x201)
            .bytes(0x200, {0x77}),
        edgeCase("RecordsAfterEndOfFileAreRead", data(0x0, {0x01}) + eofRecord + data(0x8, {0x02}))
            .loads(0x0, 0x9)
            .bytes(0x0, {0x01})
            .bytes(0x8, {0x02}),
        edgeCase("OtherTypesSkipped", record(3, 0, {0, 0, 0x78, 0}) + record(5, 0, {0, 0, 1, 0}) +
                                          record(0x10, 0x40, {1, 2}) + data(0x50, {0x33}) + eofRecord)
            .loads(0x50, 0x51)
            .bytes(0x50, {0x33}),
        edgeCase("ExtendedAddressesZeroAreSkipped", record(4, 0, {0, 0}) + data(0x10, {0xAB}) +
                                                        record(2, 0, {0, 0}) + data(0x20, {0xCD}) + eofRecord)
            .loads(0x10, 0x21)
            .bytes(0x10, {0xAB})
            .bytes(0x20, {0xCD})
            .sameAsSrecCat(),
        edgeCase("ExtendedLinearAddressNotZero",
                 data(0x10, {0xAB}) + "\n" + record(4, 0, {0x00, 0x01}) + data(0x10, {0xCD}) + eofRecord)
            .refused(HexAbove64k)
            .errorContaining(lineOf + "linear address record (type 04) other than 0"),
        edgeCase("ExtendedSegmentAddressNotZero",
                 data(0x10, {0xAB}) + "\r\n" + record(2, 0, {0x10, 0x00}) + data(0x20, {0xAB}) + eofRecord)
            .refused(HexAbove64k)
            .errorContaining(lineOf + "segment address record (type 02) other than 0"),
        // A minus sign in the address: the record is passed over like a
        // non-data record, bad checksum and all, and the next one is read.
        edgeCase("NegativeAddressSkipped", ":02-00100AABB00\n" + data(0x30, {0x99}))
            .loads(0x30, 0x31)
            .bytes(0x30, {0x99}),
        // A minus sign in the count: no byte is stored and the range takes
        // the record as 0 bytes long, but the sum still adds -15.
        edgeCase("NegativeCountIsZeroBytes", ":-F01000011\n" + data(0x200, {0x77}))
            .loads(0x100, 0x201)
            .bytes(0x200, {0x77})
            .warning("Checksum error between address 0x100 and 0x100"),
        // The file is read in binary mode on every platform: a Ctrl-Z byte
        // (which ends a text stream of the Windows C runtime) is passed over
        // like any other character between records, and so is CR before LF.
        edgeCase("CtrlZBetweenRecords", data(0x0, {0x01}) + "\x1a" + data(0x1, {0x02}) + "\x1a\r\n" +
                                            lowerCrLf(data(0x2, {0x03})))
            .loads(0x0, 0x3)
            .bytes(0x0, {0x01, 0x02, 0x03}),
        // Type 02 and 04 records cut short: their value ends at the next ":",
        // the search for a record goes on after their type field, and the
        // record that follows is loaded.
        edgeCase("ExtendedLinearCutShortBeforeItsValue", ":01000004\n" + data(0x10, {0xAB}))
            .loads(0x10, 0x11)
            .bytes(0x10, {0xAB}),
        edgeCase("ExtendedLinearCutShortTwoBytes", ":02000004\n" + data(0x10, {0xAB}))
            .loads(0x10, 0x11)
            .bytes(0x10, {0xAB}),
        edgeCase("ExtendedSegmentCutShortInItsValue", ":020000020\r\n" + data(0x10, {0xAB}))
            .loads(0x10, 0x11)
            .bytes(0x10, {0xAB}),
        edgeCase("ExtendedLinearCutShortOnOneLine", ":02000004" + data(0x10, {0xAB}) + data(0x20, {0xCD}))
            .loads(0x10, 0x21)
            .bytes(0x10, {0xAB})
            .bytes(0x20, {0xCD}),
        // Cut short, but what is there is not 0: still refused.
        edgeCase("ExtendedLinearCutShortNotZero",
                 data(0x10, {0xAB}) + ":0200000400\n:02000004" + "01\n" + data(0x20, {0xCD}))
            .refused(HexAbove64k)
            .errorContaining("Line 3 of %PATH% holds an extended linear"),
    };
}


}  // namespace hextest
