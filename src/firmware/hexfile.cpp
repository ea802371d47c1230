// Intel HEX image loader. The file is read in binary mode, the same way on
// every platform, in blocks through the C library and then one character at
// a time; every field is a fixed number of characters, whatever they are,
// converted like strtol in base 16. That keeps the reader free of line
// buffers: a line of any length, a record cut short or a field running
// across a line end cannot overrun anything. Binary mode matters: a text
// stream of the Windows C runtime ends at a Ctrl-Z byte, which would drop
// the records after it without a word.
#include "firmware/hexfile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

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
constexpr char segmentRecordText[] = "segment address record (type 02)";
constexpr char linearRecordText[] = "linear address record (type 04)";
constexpr char errorCaption[] = "Error";
constexpr char warningCaption[] = "Warning";

constexpr long dataRecord = 0x00;
constexpr long extendedSegmentRecord = 0x02;
constexpr long extendedLinearRecord = 0x04;

// Line ends seen so far, for messages: LF, CR LF and a lone CR each end one
// line.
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

// The blanks that strtol skips in the C locale.
inline bool isBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// strtol(text, nullptr, 16) over the `length` bytes at `text`, without
// needing a terminating NUL (a NUL byte is a non-digit like any other).
long convertField(const unsigned char *text, int length)
{
    int i = 0;
    while (i < length && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" with no digit after it converts to 0 either way, so the prefix
    // can be dropped without looking further.
    if (i + 1 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    long value = 0;
    for (; i < length; ++i) {
        const int digit = digits.value[text[i]];
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return negative ? -value : value;
}

// The loader's input: the file read in blocks, handed out one character at
// a time. `failed` is set when a read fails (the rest reads as the end).
struct Input {
    std::FILE *file;
    unsigned char block[hexReadBlockSize];
    size_t at = 0;
    size_t length = 0;
    bool failed = false;
    int error = 0;
};

inline int nextChar(Input &in)
{
    if (in.at == in.length) {
        if (in.failed)
            return EOF;
        in.length = std::fread(in.block, 1, sizeof in.block, in.file);
        in.at = 0;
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

// Puts back the character just read.
inline void putBack(Input &in) { --in.at; }

inline int nextChar(std::FILE *file) { return std::fgetc(file); }

// How a field ends: after its characters, or early at a ":" that is left
// unread (for fields that must not run into the next record).
enum FieldEnd : int {
    WholeField = 0,
    StopAtStartCode = 1,
};

// parseHex over either source, keeping count of the lines it reads across.
// With StopAtStartCode a ":" ends the field early and is put back; *stopped
// then tells so.
template <typename Source>
long readField(Source &source, int count, LineCount &lines, FieldEnd end = WholeField,
               bool *stopped = nullptr)
{
    unsigned char text[4];
    if (count > 4)
        count = 4;
    int length = 0;
    while (length < count) {
        const int c = nextChar(source);
        if (c == EOF)
            break;
        if constexpr (std::is_same_v<Source, Input>) {
            if (end == StopAtStartCode && c == ':') {
                putBack(source);
                *stopped = true;
                break;
            }
        }
        if (c <= '\r')
            countLine(lines, c);
        else
            lines.afterCr = false;
        text[length++] = static_cast<unsigned char>(c);
    }
    // Nearly every field is all digits.
    if (length == 2) {
        const int high = digits.value[text[0]], low = digits.value[text[1]];
        if ((high | low) >= 0)
            return high * 16 + low;
    }
    return convertField(text, length);
}

// The value of a type 02 or 04 record, `count` bytes of its data field,
// which ends early at a ":" (a record cut short): whether it is other than 0.
bool extendedValueIsNonZero(Input &in, LineCount &lines, int count)
{
    bool nonZero = false;
    bool stopped = false;
    for (int i = 0; i < count && !stopped; ++i)
        nonZero |= readField(in, 2, lines, StopAtStartCode, &stopped) != 0;
    return nonZero;
}

// Reads the data and the checksum of a data record of `n` bytes (a negative
// count is 0) at `address`, whose bytes go into dataBuffer, and shows the
// "Warning" of a bad checksum (owner `owner`). Returns how many bytes were
// stored.
// A record cut short, whose fields would run on into the next record, ends
// at that record's ":": the bytes read whole are kept, the one the ":" cuts
// and those after it are not, and the checksum, missing or cut, counts as 0.
// The search for the next record goes on at the ":", so that record is read:
// were it a type 04 record, the data after it must not be loaded 64 KiB too
// low.
int readDataRecord(QWidget *owner, Input &in, LineCount &lines, long n, int address)
{
    const int count = n < 0 ? 0 : static_cast<int>(n);
    unsigned sum = static_cast<unsigned>(n) + static_cast<unsigned>(address >> 8) +
                   static_cast<unsigned>(address);
    unsigned char *out = dataBuffer + address;
    bool cut = false;
    int stored = 0;
    while (stored < count) {
        const long b = readField(in, 2, lines, StopAtStartCode, &cut);
        if (cut)
            break;
        out[stored++] = static_cast<unsigned char>(b);
        sum += static_cast<unsigned>(b);
    }
    long checksum = 0;
    if (!cut) {
        checksum = readField(in, 2, lines, StopAtStartCode, &cut);
        if (cut)
            checksum = 0;
    }
    if (((sum + static_cast<unsigned>(checksum)) & 0xFFu) != 0)
        warningBox(owner,
                   formatText(checksumFormat, static_cast<unsigned>(address),
                              static_cast<unsigned>(address + count)),
                   warningCaption);
    return stored;
}

std::string above64kText(const char *path, int line, long type)
{
    return formatText(above64kFormat, line, path,
                      type == extendedSegmentRecord ? segmentRecordText : linearRecordText);
}

}  // namespace

unsigned char dataBuffer[imageSize];
int startAddress = imageSize;
int endAddress = 0;

void resetImage()
{
    std::memset(dataBuffer, 0xFF, sizeof dataBuffer);
    startAddress = imageSize;
    endAddress = 0;
}

long parseHex(std::FILE *file, int count)
{
    LineCount lines;
    return readField(file, count, lines);
}

int parseIntelHex(QWidget *owner, const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        const int error = errno;
        warningBox(owner, formatText(openErrorFormat, path, std::strerror(error)), errorCaption);
        return HexUnreadable;
    }

    const auto input = std::make_unique<Input>();
    Input &in = *input;
    in.file = file;
    LineCount lines;
    bool loadedData = false;
    for (;;) {
        int c;
        while ((c = nextChar(in)) != EOF && c != ':')
            countLine(lines, c);
        if (c == EOF)
            break;
        lines.afterCr = false;
        const int recordLine = lines.line;

        // A record cut short within its count, address or type holds
        // nothing that could be read; the search for the next record goes
        // on at the ":" that cut it.
        bool headerCut = false;
        const long n = readField(in, 2, lines, StopAtStartCode, &headerCut);
        const long address = headerCut ? 0 : readField(in, 4, lines, StopAtStartCode, &headerCut);
        const long type = headerCut ? 0 : readField(in, 2, lines, StopAtStartCode, &headerCut);
        if (headerCut)
            continue;
        const int count = n < 0 ? 0 : static_cast<int>(n);

        if (type == extendedSegmentRecord || type == extendedLinearRecord) {
            // The value is the record's data field. 0, which many tools
            // write before the first record, changes nothing. Only the
            // record's own characters count: a record cut short ends at the
            // next ":", and the search for the next record goes on right
            // after the type field, so that record is read.
            if (extendedValueIsNonZero(in, lines, count)) {
                std::fclose(file);
                resetImage();
                warningBox(owner, above64kText(path, recordLine, type), errorCaption);
                return HexAbove64k;
            }
            continue;
        }
        // Other record types, and data records whose address was written
        // with a minus sign, are passed over up to the next ":". Four
        // characters convert to at most 0xFFFF and two to at most 0xFF, so
        // every other data record lies inside dataBuffer.
        if (type != dataRecord || address < 0)
            continue;

        const int stored = readDataRecord(owner, in, lines, n, static_cast<int>(address));
        const int end = static_cast<int>(address) + stored;
        if (address < startAddress)
            startAddress = static_cast<int>(address);
        if (endAddress < end)
            endAddress = end;
        loadedData |= stored > 0;
    }

    std::fclose(file);
    if (in.failed) {
        resetImage();
        warningBox(owner, formatText(readErrorFormat, path, std::strerror(in.error)), errorCaption);
        return HexUnreadable;
    }
    // Read to its end without a single byte of data: a text file, an empty
    // file, a binary named .hex. Nothing would be written, and the switch
    // must not end as if it had been.
    if (!loadedData) {
        resetImage();
        warningBox(owner, formatText(noDataFormat, path), errorCaption);
        return HexNoData;
    }
    return HexLoaded;
}
