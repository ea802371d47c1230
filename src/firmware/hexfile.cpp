// Intel HEX image loader. The file is read in binary mode, the same way on
// every platform, in blocks through the C library and then one character at
// a time; every field of a record is a fixed number of hexadecimal digits.
// That keeps the reader free of line buffers: a line of any length cannot
// overrun anything, and a record cut short or with any other character in a
// field is seen as damaged at that character. Binary mode matters: a text
// stream of the Windows C runtime ends at a Ctrl-Z byte, which would drop
// the records after it without a word.
#include "firmware/hexfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/fileport.h"
#include "ui/uiservices.h"

namespace {

constexpr char openErrorFormat[] = "error opening %s: %s";
constexpr char readErrorFormat[] = "error reading %s: %s";
constexpr char checksumFormat[] = "Checksum error between address 0x%x and 0x%x";
constexpr char above64kFormat[] =
    "Line %d of %s holds an extended %s other than 0. This program loads only files whose "
    "addresses fit in 16 bits (the first 64 KiB), so nothing was loaded.";
constexpr char noDataFormat[] =
    "%s holds no data records: it is not the Intel HEX file of a firmware, so there is "
    "nothing to write.";
constexpr char damagedFormat[] =
    "Line %d of %s holds a damaged record: %s in its %s, where a hexadecimal digit belongs. "
    "Nothing was loaded.";
constexpr char notAFileFormat[] = "%s is %s, not a file, so it was not read.";
constexpr char notRegularFormat[] = "%s is not a regular file, so it was not read.";
constexpr char tooLargeFormat[] =
    "%s is larger than 16 MiB, far more than the Intel HEX file of a 64 KiB firmware, so it "
    "was not read.";
static_assert(hexFileSizeLimit == 16LL * 1024 * 1024, "the text above names the limit");
constexpr char segmentRecordText[] = "segment address record (type 02)";
constexpr char linearRecordText[] = "linear address record (type 04)";
constexpr char errorCaption[] = "Error";
constexpr char warningCaption[] = "Warning";

// The fields of a record, as the damaged-record box names them.
constexpr char countFieldName[] = "byte count";
constexpr char addressFieldName[] = "address";
constexpr char typeFieldName[] = "record type";
constexpr char dataFieldName[] = "data";
constexpr char checksumFieldName[] = "checksum";

constexpr long dataRecord = 0x00;
constexpr long extendedSegmentRecord = 0x02;
constexpr long extendedLinearRecord = 0x04;

// Line ends seen so far, for messages: LF, CR LF and a lone CR each end one
// line. Only what lies between records is counted: a line end inside a
// record damages it.
struct LineCount {
    int line = 1;
    bool afterCr = false;
};

inline void countLine(LineCount &lines, int c)
{
    if (c == '\n') {
        if (!lines.afterCr)
            ++lines.line;
        lines.afterCr = false;
    } else if (c == '\r') {
        ++lines.line;
        lines.afterCr = true;
    } else {
        lines.afterCr = false;
    }
}

// Value of a hexadecimal digit, -1 for any other byte.
struct DigitTable {
    signed char value[256];
    constexpr DigitTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<signed char>(10 + i);
            value['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr DigitTable digits;

// The loader's input: the file read in blocks, handed out one character at
// a time. `failed` is set when a read fails, `tooLarge` when the file has
// grown past hexFileSizeLimit since it was opened (the rest reads as the
// end either way).
struct Input {
    std::FILE *file;
    unsigned char block[hexReadBlockSize];
    size_t at = 0;
    size_t length = 0;
    std::int64_t total = 0;
    bool failed = false;
    bool tooLarge = false;
    int error = 0;
};

inline int nextChar(Input &in)
{
    if (in.at == in.length) {
        if (in.failed || in.tooLarge)
            return EOF;
        in.length = std::fread(in.block, 1, sizeof in.block, in.file);
        in.at = 0;
        in.total += static_cast<std::int64_t>(in.length);
        if (in.total > hexFileSizeLimit) {
            in.tooLarge = true;
            in.length = 0;
            return EOF;
        }
        if (in.length == 0) {
            if (std::ferror(in.file)) {
                in.failed = true;
                in.error = errno;
            }
            return EOF;
        }
    }
    return in.block[in.at++];
}

inline int nextChar(std::FILE *file) { return std::fgetc(file); }

// Reads `count` characters (at most 4) from `source`, fewer only at the end
// of the file. Returns their value when all are hexadecimal digits;
// otherwise -1, with *bad (when given) the first character that is not one,
// EOF for the end of the file.
template <typename Source>
long readField(Source &source, int count, int *bad = nullptr)
{
    if (count > 4)
        count = 4;
    long value = 0;
    int first = 0;
    bool damaged = false;
    for (int i = 0; i < count; ++i) {
        const int c = nextChar(source);
        if (c == EOF) {
            if (!damaged)
                first = EOF;
            damaged = true;
            break;
        }
        const int digit = digits.value[c];
        if (digit < 0 && !damaged) {
            first = c;
            damaged = true;
        }
        value = value * 16 + digit;
    }
    if (damaged) {
        if (bad)
            *bad = first;
        return -1;
    }
    return value;
}

// "the line ends", "a ':'", "the character 'G'", "the byte 0x1A": what
// stands in a field where a digit belongs.
std::string damageText(int c)
{
    if (c == EOF)
        return "the file ends";
    if (c == '\n' || c == '\r')
        return "the line ends";
    if (c == ':')
        return "a ':'";
    if (c >= 0x20 && c < 0x7F)
        return formatText("the character '%c'", c);
    return formatText("the byte 0x%02X", static_cast<unsigned>(c));
}

// A record read whole: its fields, and for a damaged one the field and the
// character where a digit was missing.
struct Record {
    long count = 0;
    long address = 0;
    long type = 0;
    long checksum = 0;
    unsigned sum = 0;  // of the count, address, type and data bytes
    bool nonZeroData = false;
    const char *damagedField = nullptr;
    int damagedBy = 0;
};

// Reads one field of `width` digits into *value, or marks the record damaged
// in field `name`. Returns whether the field was whole.
bool readRecordField(Input &in, Record &r, int width, const char *name, long *value)
{
    *value = readField(in, width, &r.damagedBy);
    if (*value >= 0)
        return true;
    r.damagedField = name;
    return false;
}

// Reads the rest of a record after its ":". A data record's bytes go into
// `bytes` (an image's) at its address as they are read (a damaged file is then
// emptied by the caller); another record's data is read for its value only.
// A count is at most 0xFF and an address at most 0xFFFF, so every data
// record lies inside an image.
void readRecord(Input &in, Record &r, unsigned char *bytes)
{
    if (!readRecordField(in, r, 2, countFieldName, &r.count) ||
        !readRecordField(in, r, 4, addressFieldName, &r.address) ||
        !readRecordField(in, r, 2, typeFieldName, &r.type))
        return;
    r.sum = static_cast<unsigned>(r.count) + static_cast<unsigned>(r.address >> 8) +
            static_cast<unsigned>(r.address) + static_cast<unsigned>(r.type);
    unsigned char *out = r.type == dataRecord ? bytes + r.address : nullptr;
    for (long i = 0; i < r.count; ++i) {
        long b;
        if (!readRecordField(in, r, 2, dataFieldName, &b))
            return;
        if (out)
            out[i] = static_cast<unsigned char>(b);
        r.nonZeroData |= b != 0;
        r.sum += static_cast<unsigned>(b);
    }
    readRecordField(in, r, 2, checksumFieldName, &r.checksum);
}

}  // namespace

void resetImage(FirmwareImage *image)
{
    std::memset(image->bytes, 0xFF, sizeof image->bytes);
    image->start = imageSize;
    image->end = 0;
}

long parseHex(std::FILE *file, int count) { return readField(file, count); }

namespace {

// A file that grew past hexFileSizeLimit, seen before or while it is read:
// closed, the image emptied, the box shown.
int refuseTooLarge(QWidget *owner, const char *path, FirmwareImage *image, std::FILE *file)
{
    std::fclose(file);
    resetImage(image);
    warningBox(owner, formatText(tooLargeFormat, path), errorCaption);
    return HexTooLarge;
}

// A file refused for what one of its records holds: closed, the image
// emptied, `text` shown. Returns `result`.
int refuseFile(QWidget *owner, FirmwareImage *image, std::FILE *file, const std::string &text,
               int result)
{
    std::fclose(file);
    resetImage(image);
    warningBox(owner, text, errorCaption);
    return result;
}

// A data record read whole (its bytes already in the image): the image's
// range grows over it, and a wrong checksum gets its "Warning". Returns
// whether the checksum was right.
bool takeDataRecord(QWidget *owner, const Record &r, FirmwareImage *image)
{
    const int address = static_cast<int>(r.address);
    const int end = address + static_cast<int>(r.count);
    const bool checksumRight = ((r.sum + static_cast<unsigned>(r.checksum)) & 0xFFu) == 0;
    if (!checksumRight)
        warningBox(owner,
                   formatText(checksumFormat, static_cast<unsigned>(address), static_cast<unsigned>(end)),
                   warningCaption);
    if (address < image->start)
        image->start = address;
    if (image->end < end)
        image->end = end;
    return checksumRight;
}

// Opens the file at `path` for the loader: a regular file no larger than
// hexFileSizeLimit. Returns HexLoaded with the open file in *file, or the
// refusal (HexUnreadable, HexNotAFile, HexTooLarge) after its box, nothing
// left open.
int openHexFile(QWidget *owner, const char *path, FirmwareImage *image, std::FILE **file)
{
    std::int64_t size = 0;
    int error = 0;
    const int opened = fileOpenRegular(path, file, &size, &error);
    if (opened == FileOpenFailed) {
        warningBox(owner, formatText(openErrorFormat, path, std::strerror(error)), errorCaption);
        return HexUnreadable;
    }
    if (opened != FileOpened) {
        const char *kind = opened == FileIsFolder   ? "a folder"
                           : opened == FileIsDevice ? "a device"
                           : opened == FileIsPipe   ? "a named pipe (FIFO)"
                           : opened == FileIsSocket ? "a socket"
                                                    : nullptr;
        resetImage(image);
        warningBox(owner, kind ? formatText(notAFileFormat, path, kind) : formatText(notRegularFormat, path),
                   errorCaption);
        return HexNotAFile;
    }
    if (size > hexFileSizeLimit)
        return refuseTooLarge(owner, path, image, *file);
    return HexLoaded;
}

}  // namespace

int parseIntelHex(QWidget *owner, const char *path, FirmwareImage *image, int checksumPolicy)
{
    std::FILE *file = nullptr;
    const int opened = openHexFile(owner, path, image, &file);
    if (opened != HexLoaded)
        return opened;

    const auto input = std::make_unique<Input>();
    Input &in = *input;
    in.file = file;
    LineCount lines;
    bool loadedData = false;
    bool badChecksum = false;
    for (;;) {
        int c;
        while ((c = nextChar(in)) != EOF && c != ':')
            countLine(lines, c);
        if (c == EOF)
            break;
        lines.afterCr = false;
        const int recordLine = lines.line;

        Record r;
        readRecord(in, r, image->bytes);
        if (in.tooLarge)
            return refuseTooLarge(owner, path, image, file);
        if (r.damagedField) {
            if (in.failed)
                break;  // said below as a failed read
            return refuseFile(owner, image, file,
                              formatText(damagedFormat, recordLine, path,
                                         damageText(r.damagedBy).c_str(), r.damagedField),
                              HexDamaged);
        }

        if (r.type == extendedSegmentRecord || r.type == extendedLinearRecord) {
            // 0, which many tools write before the first record, changes
            // nothing.
            if (r.nonZeroData)
                return refuseFile(owner, image, file,
                                  formatText(above64kFormat, recordLine, path,
                                             r.type == extendedSegmentRecord ? segmentRecordText
                                                                             : linearRecordText),
                                  HexAbove64k);
            continue;
        }
        // Other record types, the end-of-file record among them, are
        // passed over; reading goes on to the end of the file.
        if (r.type != dataRecord)
            continue;

        badChecksum |= !takeDataRecord(owner, r, image);
        loadedData |= r.count > 0;
    }

    if (in.tooLarge)
        return refuseTooLarge(owner, path, image, file);
    std::fclose(file);
    if (in.failed) {
        resetImage(image);
        warningBox(owner, formatText(readErrorFormat, path, std::strerror(in.error)), errorCaption);
        return HexUnreadable;
    }
    // Read to its end without a single byte of data: a text file, an empty
    // file, a binary named .hex. Nothing would be written, and the switch
    // must not end as if it had been.
    if (!loadedData) {
        resetImage(image);
        warningBox(owner, formatText(noDataFormat, path), errorCaption);
        return HexNoData;
    }
    // Each record's "Warning" has been shown; the caller that refuses such
    // a file says so itself.
    if (badChecksum && checksumPolicy == HexRefuseBadChecksums) {
        resetImage(image);
        return HexBadChecksum;
    }
    return HexLoaded;
}
