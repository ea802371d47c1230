// Where the HEX loader stands against srec_cat (srecord), run at test time
// on the machine itself: the edge cases that srec_cat can read, and the three
// places where this loader deliberately differs from it. Needs srec_cat on
// the PATH; without it these tests fail, they do not skip. (Built where the
// tests run on the build machine, not in a cross build.)
#include <gtest/gtest.h>

#include <QWidget>
#include <cctype>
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
    EXPECT_EQ(parseIntelHex(&owner, path.c_str(), &hexImage, c.checksumPolicy), c.result);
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

// ---- damaged files: refused here exactly where srec_cat refuses them -------

// What srec_cat says of `path` (its error stream), and whether it read it.
struct SrecVerdict {
    bool accepted = false;
    std::string said;
};

SrecVerdict srecVerdictOf(const std::string &path, const std::string &errorPath)
{
    const std::string command = "srec_cat -disable-sequence-warnings " + shellQuoted(path) +
                                " -Intel -o /dev/null -Binary 2>" + shellQuoted(errorPath);
    SrecVerdict verdict;
    verdict.accepted = std::system(command.c_str()) == 0;
    // srec_cat wraps its messages: one blank for every run of white space.
    for (char c : readFile(errorPath))
        if (!std::isspace(static_cast<unsigned char>(c)))
            verdict.said += c;
        else if (!verdict.said.empty() && verdict.said.back() != ' ')
            verdict.said += ' ';
    return verdict;
}

const std::string digitExpected = "hexadecimal digit expected";

// Whether python3-intelhex reads `path` without an error.
bool intelhexAccepts(const std::string &path)
{
    const std::string python = QUENZEL_INTELHEX_PYTHON;
    if (python.empty()) {
        ADD_FAILURE() << "no python3 with the intelhex module (Debian package python3-intelhex)";
        return true;
    }
    const std::string command = python + " -c 'import intelhex, sys; intelhex.IntelHex(sys.argv[1])' " +
                                shellQuoted(path) + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Every damaged row of the edge-case table: srec_cat refuses it too, for a
// missing hexadecimal digit, and so does python3-intelhex (but for the rows
// they read otherwise: both stop at the end-of-file record, and srec_cat
// takes a ":" only at the start of a line).
TEST_F(SrecTest, DamagedRowsAreRefusedBySrecCatAndIntelhexToo)
{
    int rows = 0;
    for (const EdgeCase &c : edgeCases()) {
        if (c.result != HexDamaged || c.srec == SrecCat::ReadsOtherwise)
            continue;
        SCOPED_TRACE(c.name);
        ++rows;
        const std::string path = writeFile("damaged.hex", c.text);
        const SrecVerdict verdict = srecVerdictOf(path, dir + "srec_cat.err");
        EXPECT_FALSE(verdict.accepted);
        EXPECT_NE(verdict.said.find(digitExpected), std::string::npos) << verdict.said;
        EXPECT_FALSE(intelhexAccepts(path)) << "python3-intelhex read it";
    }
    EXPECT_GT(rows, 0);
}

// A real file (avr-objcopy, CR LF), its first two records and its
// end-of-file record damaged one character at a time: the character
// deleted, or replaced by a line end, by a "G", or (a digit) by the digit 8
// away, which changes its byte by 0x80 or 0x08. The loader refuses the file
// as damaged exactly when srec_cat says a hexadecimal digit was expected;
// where srec_cat finds a data record's checksum wrong, the loader warns of
// it and, refusing bad checksums, refuses the file. (Where the two differ
// otherwise, srec_cat refusing what the loader passes over, is the
// loader's choice: text after a record, records after the end-of-file
// record, a lone CR as a line end.)
TEST_F(SrecTest, OneCharacterDamagedGivesSrecCatsVerdict)
{
    const std::string original = readFile(fixtureDir + "blink_m8.hex");
    const size_t secondLineEnd = original.find('\n', original.find('\n') + 1);
    const size_t eofRecord = original.find(":00000001FF");
    ASSERT_NE(secondLineEnd, std::string::npos);
    ASSERT_NE(eofRecord, std::string::npos);
    std::vector<size_t> positions;
    for (size_t at = 0; at < original.size(); ++at)
        if ((at < secondLineEnd || at >= eofRecord) && original[at] != '\r' && original[at] != '\n')
            positions.push_back(at);

    int damaged = 0, badChecksums = 0, mutations = 0;
    for (size_t at : positions) {
        const char was = original[at];
        std::vector<std::string> texts;
        texts.push_back(std::string(original).erase(at, 1));
        for (char by : {'\n', 'G'})
            texts.push_back(std::string(original).replace(at, 1, 1, by));
        if (std::isxdigit(static_cast<unsigned char>(was))) {
            const char *digits = "0123456789ABCDEF";
            const int value = int(std::string(digits).find(char(std::toupper(was))));
            texts.push_back(std::string(original).replace(at, 1, 1, digits[(value + 8) % 16]));
        }
        for (const std::string &text : texts) {
            ++mutations;
            SCOPED_TRACE("character " + std::to_string(at) + " damaged:\n" + text.substr(0, 120));
            const std::string path = writeFile("mutated.hex", text);
            const SrecVerdict verdict = srecVerdictOf(path, dir + "srec_cat.err");
            const bool srecDigit = verdict.said.find(digitExpected) != std::string::npos;
            const bool srecChecksum = verdict.said.find("checksum mismatch") != std::string::npos;

            resetImage(&hexImage);
            boxes.clear();
            const int result = parseIntelHex(nullptr, path.c_str(), &hexImage);
            EXPECT_EQ(result == HexDamaged, srecDigit) << "srec_cat: " << verdict.said;
            if (result == HexDamaged) {
                ++damaged;
                EXPECT_TRUE(imageIsEmpty());
                continue;
            }
            // Only data records' checksums are checked: a record whose type
            // the damage changed (00 into 08 or 80, or a digit lost before
            // it) is another record, which is skipped.
            const size_t lineStart = original.rfind('\n', at) + 1;
            if (!srecChecksum || at >= eofRecord || text[lineStart] != ':' ||
                text.compare(lineStart + 7, 2, "00") != 0)
                continue;
            ++badChecksums;
            bool warned = false;
            for (const BoxCall &box : boxes)
                warned |= box.caption == "Warning";
            EXPECT_TRUE(warned) << "srec_cat: " << verdict.said;
            resetImage(&hexImage);
            EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage, HexRefuseBadChecksums), HexBadChecksum);
            EXPECT_TRUE(imageIsEmpty());
        }
    }
    // Most damage is of the kind both refuse; some only breaks a checksum.
    EXPECT_GT(damaged, mutations / 2);
    EXPECT_GT(badChecksums, 10);
}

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

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexLoaded);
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

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexLoaded);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(hexImage.bytes[0x1000], 0xDE);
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

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexAbove64k);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find(path), std::string::npos);
    EXPECT_NE(boxes[0].text.find("type 04"), std::string::npos);
    EXPECT_TRUE(imageIsEmpty());
}

// The same file with the checksum of the record before its type 04 record
// missing: the file is damaged, refused as such naming that record's line
// (srec_cat refuses it too), and nothing is loaded, 64 KiB too low or at all.
TEST_F(SrecTest, ARecordCutShortBeforeAnExtendedAddressIsDamaged)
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
    for (size_t i = 0; i + 3 < linear; ++i)
        line += text[i] == '\n';
    const std::string path = writeFile("cut.hex", text);

    EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexDamaged);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "Line " + std::to_string(line) + " of " + path +
                                 " holds a damaged record: the line ends in its checksum, where a "
                                 "hexadecimal digit belongs. Nothing was loaded.");
    EXPECT_TRUE(imageIsEmpty());
    EXPECT_NE(srecVerdictOf(path, dir + "srec_cat.err").said.find(digitExpected), std::string::npos);
}

}  // namespace
