// libFuzzer target for the Intel HEX loader. Each input is written to a file
// and loaded, once letting bad checksums pass and once refusing them; then
// the image is checked against a second, deliberately plain reading of the
// same bytes held in memory (each record's fields cut out, checked with
// isxdigit and given to strtol), and against the invariants every load
// keeps:
// - nothing outside hexImage.bytes is written (AddressSanitizer sees to that);
// - bytes outside [hexImage.start, hexImage.end) are still 0xFF;
// - hexImage.start <= hexImage.end, or both keep their preset values;
// - a refused file leaves the image empty and says why in an "Error" box,
//   but for a refusal of bad checksums, whose "Warning" boxes are its only
//   ones;
// - refusing bad checksums changes only the outcome of a file that loads
//   with checksum warnings.
// At the end of a run it prints how many inputs were read past the loader's
// first and second read blocks (tests/fuzz/run.sh checks that some were).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "boxes.h"
#include "firmware/hexfile.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

struct Image {
    std::vector<unsigned char> bytes;
    int start = imageSize;
    int end = 0;
    int result = 0;
    std::vector<FuzzBox> boxes;
    // How far the plain reading got: the whole input, or the end of the
    // record that made it refuse the file.
    size_t readTo = 0;
};

// Inputs run, and how many of them the loader read past its first and its
// second read block; printed at exit by a process that ran any (in fork
// mode the parent runs none).
struct Reach {
    unsigned long inputs = 0;
    unsigned long pastOneBlock = 0;
    unsigned long pastTwoBlocks = 0;
    size_t longest = 0;
    ~Reach()
    {
        if (inputs == 0)
            return;
        std::fprintf(stderr,
                     "hexfile fuzz reach: %lu inputs, %lu read past %d bytes (one read block), "
                     "%lu past %d (two), the longest read %zu bytes\n",
                     inputs, pastOneBlock, hexReadBlockSize, pastTwoBlocks, 2 * hexReadBlockSize,
                     longest);
    }
};
Reach reach;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "hexfile fuzz check failed: %s\n", what);
    std::abort();
}

// The loader's reading of `data`, written another way: the input is an array,
// each record's fields are copied out, checked digit by digit and converted
// by strtol. Box texts are compared only by caption, plus the checksum
// message, which is fixed, and the line that the box of a damaged record or
// an extended address names.
// `image` is reused from input to input, so that its buffers stay allocated.
void model(const uint8_t *data, size_t size, Image &image)
{
    image.bytes.assign(size_t(imageSize), 0xFF);
    image.start = imageSize;
    image.end = 0;
    image.result = HexLoaded;
    image.boxes.clear();
    image.readTo = size;
    size_t at = 0;
    // A field of `width` characters, all hexadecimal digits; false (having
    // passed the first that is not one, or reached the end) otherwise.
    auto field = [&](int width, long *value) {
        std::string text;
        for (int i = 0; i < width; ++i) {
            if (at >= size)
                return false;
            const char c = char(data[at++]);
            if (c < '0' || !std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            text += c;
        }
        *value = std::strtol(text.c_str(), nullptr, 16);
        return true;
    };
    auto refuse = [&](int result, const std::string &box) {
        image.bytes.assign(size_t(imageSize), 0xFF);
        image.start = imageSize;
        image.end = 0;
        image.result = result;
        image.boxes.push_back({"Error", box});
        image.readTo = at;
    };
    bool anyData = false;
    for (;;) {
        while (at < size && data[at] != ':')
            ++at;
        if (at >= size) {
            if (!anyData)
                refuse(HexNoData, "");
            return;
        }
        const size_t recordAt = at++;
        // The boxes name the record's line: LF, CR LF and a lone CR before
        // it each end one.
        auto lineText = [&] {
            int line = 1;
            for (size_t i = 0; i < recordAt; ++i)
                line += data[i] == '\r' || (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'));
            return "Line " + std::to_string(line) + " of ";
        };
        long n = 0, address = 0, type = 0, checksum = 0;
        bool whole = field(2, &n) && field(4, &address) && field(2, &type);
        std::vector<long> bytes;
        for (long i = 0; whole && i < n; ++i) {
            long b = 0;
            whole = field(2, &b);
            bytes.push_back(b);
        }
        whole = whole && field(2, &checksum);
        if (!whole) {
            refuse(HexDamaged, lineText());
            return;
        }
        if (address > 0xFFFF || n > 0xFF)
            fail("a field converted beyond its width");
        if (type == 2 || type == 4) {
            for (long b : bytes)
                if (b != 0) {
                    refuse(HexAbove64k, lineText());
                    return;
                }
            continue;
        }
        if (type != 0)
            continue;
        long sum = n + (address >> 8) + address + checksum;
        for (size_t i = 0; i < bytes.size(); ++i) {
            image.bytes[size_t(address) + i] = static_cast<unsigned char>(bytes[i]);
            sum += bytes[i];
        }
        if ((sum & 0xFF) != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "Checksum error between address 0x%lx and 0x%lx", address,
                          address + n);
            image.boxes.push_back({"Warning", text});
        }
        if (address < image.start)
            image.start = int(address);
        if (image.end < address + n)
            image.end = int(address + n);
        anyData = anyData || n > 0;
    }
}

const std::string &inputPath()
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-hexfile-" + std::to_string(getpid()) +
               ".hex";
    }();
    return path;
}

void load(Image &image, int checksumPolicy)
{
    resetImage(&hexImage);
    fuzzBoxes.clear();
    image.result = parseIntelHex(nullptr, inputPath().c_str(), &hexImage, checksumPolicy);
    image.bytes.assign(hexImage.bytes, hexImage.bytes + imageSize);
    image.start = hexImage.start;
    image.end = hexImage.end;
    image.boxes = fuzzBoxes;
}

// The loader's boxes `a` against `b`: the same captions, and the same texts
// when `wholeText`; otherwise each "Warning" text the same and each "Error"
// text starting with b's (an empty one matches any).
bool sameBoxes(const std::vector<FuzzBox> &a, const std::vector<FuzzBox> &b, bool wholeText)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].caption != b[i].caption)
            return false;
        if ((wholeText || a[i].caption == "Warning") && a[i].text != b[i].text)
            return false;
        if (a[i].text.compare(0, b[i].text.size(), b[i].text) != 0)
            return false;
    }
    return true;
}

// Every byte outside [start, end) is 0xFF; all of them for an empty range.
bool onlyErasedOutside(const Image &image)
{
    static const std::vector<unsigned char> erased(size_t(imageSize), 0xFF);
    const unsigned char *bytes = image.bytes.data();
    if (image.start >= image.end)
        return std::memcmp(bytes, erased.data(), size_t(imageSize)) == 0;
    return std::memcmp(bytes, erased.data(), size_t(image.start)) == 0 &&
           std::memcmp(bytes + image.end, erased.data(), size_t(imageSize - image.end)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *file = std::fopen(inputPath().c_str(), "wb");
    if (!file)
        fail("cannot write the input file");
    if (size && std::fwrite(data, 1, size, file) != size)
        fail("cannot write the input file");
    std::fclose(file);

    static Image first, second, expected;
    load(first, HexWarnBadChecksums);
    if (first.result != HexLoaded && first.result != HexAbove64k && first.result != HexNoData &&
        first.result != HexDamaged)
        fail("result neither HexLoaded, HexAbove64k, HexNoData nor HexDamaged");
    const bool preset = first.start == imageSize && first.end == 0;
    if (!preset && !(0 <= first.start && first.start <= first.end && first.end <= imageSize))
        fail("address range out of order or outside the image");
    if (!onlyErasedOutside(first))
        fail("a byte outside [hexImage.start, hexImage.end) changed");
    if (first.result != HexLoaded &&
        (!preset || first.boxes.empty() || first.boxes.back().caption != "Error"))
        fail("a refused file left data or no Error box");
    if (first.result == HexLoaded && first.start >= first.end)
        fail("a file without data was taken");

    model(data, size, expected);
    if (first.result != expected.result)
        fail("result differs from the plain reading");
    if (first.start != expected.start || first.end != expected.end)
        fail("range differs from the plain reading");
    if (first.bytes != expected.bytes)
        fail("image differs from the plain reading");
    if (!sameBoxes(first.boxes, expected.boxes, false))
        fail("boxes differ from the plain reading");

    ++reach.inputs;
    if (expected.readTo > size_t(hexReadBlockSize))
        ++reach.pastOneBlock;
    if (expected.readTo > 2 * size_t(hexReadBlockSize))
        ++reach.pastTwoBlocks;
    if (reach.longest < expected.readTo)
        reach.longest = expected.readTo;

    // Refusing bad checksums: the same boxes; a file that loaded with a
    // warning is refused with the image empty, any other ends as before.
    load(second, HexRefuseBadChecksums);
    if (!sameBoxes(second.boxes, first.boxes, true))
        fail("refusing bad checksums changed the boxes");
    bool warned = false;
    for (const FuzzBox &box : first.boxes)
        warned |= box.caption == "Warning";
    if (first.result == HexLoaded && warned) {
        if (second.result != HexBadChecksum || second.start != imageSize || second.end != 0 ||
            !onlyErasedOutside(second))
            fail("a file with checksum errors was not refused, or left data");
    } else if (second.result != first.result || second.start != first.start || second.end != first.end ||
               second.bytes != first.bytes) {
        fail("refusing bad checksums changed the load of a file without checksum errors");
    }
    return 0;
}
