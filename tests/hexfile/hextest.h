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

// The image the loader's tests read files into (static: it is 64 KiB).
inline FirmwareImage hexImage;

namespace hextest {

const std::string fixtureDir = std::string(QUENZEL_FIXTURES) + "/hex/";

inline std::string hexByte(int b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    return text;
}

// One record with a correct checksum (or one off by `checksumOffset`),
// LF-terminated.
inline std::string record(int type, int address, const std::vector<int> &bytes, int checksumOffset = 0)
{
    int sum = int(bytes.size()) + (address >> 8) + address + type;
    std::string text = ":" + hexByte(int(bytes.size())) + hexByte(address >> 8) + hexByte(address) +
                       hexByte(type);
    for (int b : bytes) {
        text += hexByte(b);
        sum += b;
    }
    return text + hexByte(-sum + checksumOffset) + "\n";
}
inline std::string data(int address, const std::vector<int> &bytes, int checksumOffset = 0)
{
    return record(0, address, bytes, checksumOffset);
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
        resetImage(&hexImage);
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
        EXPECT_EQ(hexImage.start, start);
        EXPECT_EQ(hexImage.end, end);
        int differences = 0;
        for (int a = 0; a < imageSize; ++a)
            if (hexImage.bytes[a] != reference[size_t(a)] && differences++ < 5)
                ADD_FAILURE() << "byte at 0x" << std::hex << a << ": loaded 0x" << int(hexImage.bytes[a])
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
        if (hexImage.bytes[a] != 0xFF)
            return false;
    return hexImage.start == imageSize && hexImage.end == 0;
}

// ---- edge cases ----------------------------------------------------------

// Whether a case is also loaded by srec_cat and the two images compared.
enum class SrecCat : int {
    NotCompared,     // srec_cat refuses the file, or reads it otherwise
    Compared,
    ReadsOtherwise,  // a damaged file that srec_cat refuses (or not) for another reason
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
    int checksumPolicy = HexWarnBadChecksums;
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
    // Loaded with HexRefuseBadChecksums.
    EdgeCase &refusingBadChecksums()
    {
        checksumPolicy = HexRefuseBadChecksums;
        return *this;
    }
    // Refused as damaged, with the "Error" that names the record's line and
    // says what stands where a digit belongs.
    EdgeCase &damaged(int line, const std::string &what)
    {
        refused(HexDamaged);
        boxes.push_back({"Error",
                         "Line " + std::to_string(line) + " of %PATH% holds a damaged record: " + what +
                             ", where a hexadecimal digit belongs. Nothing was loaded.",
                         BoxText::Whole});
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
    EdgeCase &srecReadsOtherwise()
    {
        srec = SrecCat::ReadsOtherwise;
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
    // The record: three bytes, the middle "00" lost, the count left.
    std::string lostPair = data(0x10, {0xAA, 0x00, 0xBB});
    lostPair.erase(11, 2);
    // A good record across the end of the loader's first read block, and a
    // damaged one whose fault (the line end) is the first character of the
    // second block.
    const size_t block = size_t(hexReadBlockSize);
    std::string acrossBlock = data(0x00, {0x11});
    acrossBlock.append(block - 5 - acrossBlock.size(), '\n');
    acrossBlock += data(0x20, {0xCD, 0xEF}) + eofRecord;
    std::string faultAtBlock = data(0x00, {0x11});
    faultAtBlock.append(block - 12 - faultAtBlock.size(), '\n');
    faultAtBlock += ":01002000CDE\n" + data(0x30, {0x99});
    return {
        // Nothing to write: a failure, never an empty success.
        edgeCase("EmptyFile", "").refused(HexNoData).errorContaining(noData),
        edgeCase("NoStartCode", "hello\r\n\nworld 0011223344\n").refused(HexNoData).errorContaining(noData),
        edgeCase("OnlyEndOfFile", eofRecord).refused(HexNoData).errorContaining(noData),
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
        // ---- checksums: complete but wrong
        edgeCase("BadChecksumBetweenGoodOnes",
                 data(0x00, {1, 2, 3, 4}) + data(0x10, {5, 6, 7, 8}, 1) + data(0x20, {9}) + eofRecord)
            .loads(0x00, 0x21)
            .bytes(0x00, {1, 2, 3, 4})
            .bytes(0x10, {5, 6, 7, 8})
            .bytes(0x20, {9})
            .warning("Checksum error between address 0x10 and 0x14")
            .sameAsSrecCat("%IN% -ignore-checksums"),
        // Off in the top bit alone: the sum is compared on all 8 bits.
        edgeCase("ChecksumOffBy0x80", data(0x00, {1, 2}) + data(0x10, {0x7F}, 0x80) + eofRecord)
            .loads(0x00, 0x11)
            .bytes(0x00, {1, 2})
            .bytes(0x10, {0x7F})
            .warning("Checksum error between address 0x10 and 0x11"),
        edgeCase("BadChecksumsRefused", data(0x00, {1, 2}) + data(0x10, {3}, 0x80) + data(0x20, {4}, 1) +
                                            data(0x30, {5}) + eofRecord)
            .refusingBadChecksums()
            .refused(HexBadChecksum)
            .warning("Checksum error between address 0x10 and 0x11")
            .warning("Checksum error between address 0x20 and 0x21"),
        edgeCase("GoodChecksumsLoadedWhenRefusingBadOnes", data(0x00, {1, 2}) + data(0x10, {0xFF}) + eofRecord)
            .refusingBadChecksums()
            .loads(0x00, 0x11)
            .bytes(0x00, {1, 2})
            .bytes(0x10, {0xFF}),
        // What else is wrong with the file is said first.
        edgeCase("BadChecksumAndNoData", data(0x10, {}, 1))
            .refusingBadChecksums()
            .refused(HexNoData)
            .warning("Checksum error between address 0x10 and 0x10")
            .errorContaining(noData),
        edgeCase("BadChecksumThenExtendedLinearNotZero",
                 data(0x10, {0xAB}, 1) + "\n" + record(4, 0, {0x00, 0x01}) + data(0x10, {0xCD}))
            .refusingBadChecksums()
            .refused(HexAbove64k)
            .warning("Checksum error between address 0x10 and 0x11")
            .errorContaining(lineOf + "linear address record (type 04) other than 0"),
        // ---- damaged records: the whole file refused, naming the line
        edgeCase("LostBytePairCountKept", data(0x00, {0x11}) + lostPair + data(0x20, {0xCC}) + eofRecord)
            .damaged(2, "the line ends in its checksum"),
        edgeCase("LineEndsInData", data(0x00, {0x11, 0x22}) + ":04001000AABB\n" + data(0x20, {0xCC}) + eofRecord)
            .damaged(2, "the line ends in its data"),
        edgeCase("StartCodeInData", ":02001000AA" + data(0x20, {0xCD}))
            .damaged(1, "a ':' in its data"),
        edgeCase("HalfAChecksum", data(0x00, {0x11}) + "\r\n" + ":0100100011E\r\n" + eofRecord)
            .damaged(3, "the line ends in its checksum"),
        edgeCase("FileEndsInData", data(0x40, {0x55}) + ":04000000AA")
            .damaged(2, "the file ends in its data"),
        edgeCase("FileEndsInChecksum", data(0x40, {0x55}) + ":0100000011E")
            .damaged(2, "the file ends in its checksum"),
        edgeCase("LineEndsInCount", data(0x00, {0x11}) + ":1\n" + data(0x10, {0xCD}))
            .damaged(2, "the line ends in its byte count"),
        edgeCase("LineEndsInAddress", data(0x00, {0x11}) + ":0400\n" + data(0x10, {0xCD}))
            .damaged(2, "the line ends in its address"),
        edgeCase("LetterInType", ":0100000G11EE\n").damaged(1, "the character 'G' in its record type"),
        edgeCase("SignInAddress", ":02-00100AABB00\n" + data(0x30, {0x99}))
            .damaged(1, "the character '-' in its address"),
        edgeCase("SignInCount", ":-F01000011\n" + data(0x200, {0x77}))
            .damaged(1, "the character '-' in its byte count"),
        edgeCase("BlankInCount", ": 1000000FF00\n").damaged(1, "the character ' ' in its byte count"),
        edgeCase("BlankInAddress", ":01 0000000FF00\n").damaged(1, "the character ' ' in its address"),
        edgeCase("PrefixInData", ":010000000x11\n").damaged(1, "the character 'x' in its data"),
        edgeCase("ControlByteInData", std::string(":0100000011\x1a" "E\n")).damaged(1, "the byte 0x1A in its checksum"),
        edgeCase("NulInCount", std::string(":0\0" "00000011EE\n", 14)).damaged(1, "the byte 0x00 in its byte count"),
        edgeCase("BinaryRenamedHex", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe:\x80\x01", 16))
            .damaged(1, "the byte 0x80 in its byte count")
            .srecReadsOtherwise(),
        // Every record type is read whole, whatever is done with it.
        edgeCase("ExtendedLinearCutShort", ":02000004\n" + data(0x10, {0xAB})).damaged(1, "the line ends in its data"),
        edgeCase("ExtendedSegmentCutInItsValue", ":020000020\r\n" + data(0x10, {0xAB}))
            .damaged(1, "the line ends in its data"),
        edgeCase("StartAddressCutShort", data(0x10, {0xAB}) + record(3, 0, {0, 0, 0x78, 0}) + ":0400000300007800\n")
            .damaged(3, "the line ends in its checksum"),
        edgeCase("EndOfFileRecordCutShort", data(0x10, {0xAB}) + ":00000001F\n").damaged(2, "the line ends in its checksum"),
        // Records after the end-of-file record are read, damaged ones too.
        edgeCase("DamagedAfterEndOfFile", data(0x10, {0xAB}) + eofRecord + ":0100200011\n")
            .damaged(3, "the line ends in its checksum")
            .srecReadsOtherwise(),
        edgeCase("DamagedAfterAGoodRecordAcrossAReadBlock", faultAtBlock)
            .damaged(int(block - 12 - data(0x00, {0x11}).size()) + 2, "the line ends in its checksum"),
        edgeCase("GoodRecordAcrossAReadBlock", acrossBlock)
            .loads(0x00, 0x22)
            .bytes(0x00, {0x11})
            .bytes(0x20, {0xCD, 0xEF})
            .sameAsSrecCat(),
        // ---- what the loader passes over
        edgeCase("LowercaseAndCrLf",
                 lowerCrLf(":0300300002337A1E\n" + data(0xFFF0, {0xC0, 0xFF}) + eofRecord))
            .loads(0x30, 0xFFF2)
            .bytes(0x30, {0x02, 0x33, 0x7A})
            .bytes(0xFFF0, {0xC0, 0xFF})
            .sameAsSrecCat(),
        edgeCase("LoneCrLineEnds", ":0300300002337A1E\r:00000001FF\r")
            .loads(0x30, 0x33)
            .bytes(0x30, {0x02, 0x33, 0x7A}),
        // Text after a whole record, and records sharing a line, are passed
        // over and read (srec_cat refuses both: "end-of-line expected").
        edgeCase("TextAfterARecord", ":0100000011EE00 comment\n" + data(0x1, {0x22}) + data(0x2, {0x33}) + eofRecord)
            .loads(0x0, 0x3)
            .bytes(0x0, {0x11, 0x22, 0x33}),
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
        // The file is read in binary mode on every platform: a Ctrl-Z byte
        // (which ends a text stream of the Windows C runtime) is passed over
        // like any other character between records, and so is CR before LF.
        edgeCase("CtrlZBetweenRecords", data(0x0, {0x01}) + "\x1a" + data(0x1, {0x02}) + "\x1a\r\n" +
                                            lowerCrLf(data(0x2, {0x03})))
            .loads(0x0, 0x3)
            .bytes(0x0, {0x01, 0x02, 0x03}),
    };
}


}  // namespace hextest
