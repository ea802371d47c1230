// Makes the fuzzer's large seeds from the real HEX fixtures, laid against the
// loader's read blocks so that mutations start where a block ends:
// - table_m328.hex (avr-objcopy, CR LF) and full64k.hex (srec_cat, LF), each
//   cut to whole records that fill two read blocks and 2 KiB of a third,
//   with an end-of-file record after them;
// - table_m328.hex's records, whole, laid so that one record's start code
//   is the last byte of the first block and another's checksum runs across
//   the end of the second, so that a mutation there damages a record at a
//   block's edge;
// - the same records past the second block, then a type 04 record of 1,
//   which the loader must find and refuse, and again with a record cut
//   short there, which makes the file damaged.
// Usage: seeds FIXTURE_DIR OUT_DIR. Prints the fuzzer's longest input, three
// read blocks, on its standard output; exits non-zero on any failure.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/hexfile.h"

namespace {

const size_t block = size_t(hexReadBlockSize);

bool readLines(const std::string &path, std::vector<std::string> &lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Each line with its line end; the end-of-file record is left out.
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string line = all.substr(at, end - at);
        if (line.compare(0, 11, ":00000001FF") != 0)
            lines.push_back(line);
        at = end;
    }
    return !lines.empty();
}

bool write(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// Appends lines from `next` on while the text stays within `length` bytes.
void fillTo(std::string &text, size_t length, const std::vector<std::string> &lines, size_t &next)
{
    while (next < lines.size() && text.size() + lines[next].size() <= length)
        text += lines[next++];
}

// Pads with line ends to `length` bytes.
void padTo(std::string &text, size_t length)
{
    if (text.size() < length)
        text.append(length - text.size(), '\n');
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: seeds FIXTURE_DIR OUT_DIR\n");
        return 2;
    }
    const std::string fixtures = std::string(argv[1]) + "/";
    const std::string out = std::string(argv[2]) + "/";
    const size_t limit = 3 * block;
    const std::string eof = ":00000001FF\r\n";

    std::vector<std::string> table, full;
    if (!readLines(fixtures + "table_m328.hex", table) || !readLines(fixtures + "full64k.hex", full)) {
        std::fprintf(stderr, "seeds: cannot read the fixtures in %s\n", fixtures.c_str());
        return 1;
    }
    bool ok = true;

    for (const auto &[name, lines] : {std::make_pair("table_m328_head.hex", &table),
                                     std::make_pair("full64k_head.hex", &full)}) {
        std::string text;
        size_t next = 0;
        fillTo(text, 2 * block + 2048 - eof.size(), *lines, next);
        ok = ok && write(out + name, text + eof);
    }

    // Whole records whose start code is the last byte of the first block,
    // and whose checksum's first digit is the last byte of the second.
    {
        std::string text;
        size_t next = 0;
        fillTo(text, block - 1, table, next);
        padTo(text, block - 1);
        const size_t acrossFirst = text.size();
        text += table[next++];
        fillTo(text, 2 * block - 256, table, next);
        // The first digit of the next record's checksum.
        const size_t checksumAt = table[next].find_last_not_of("\r\n") - 1;
        padTo(text, 2 * block - 1 - checksumAt);
        const size_t acrossSecond = text.size() + checksumAt;
        text += table[next++];
        fillTo(text, 2 * block + 2048 - eof.size(), table, next);
        if (text[acrossFirst] != ':' || acrossFirst != block - 1 || acrossSecond != 2 * block - 1) {
            std::fprintf(stderr, "seeds: the records of block_edges.hex are not where they belong\n");
            return 1;
        }
        ok = ok && write(out + "block_edges.hex", text + eof);
    }

    // Past the second block: a type 04 record of 1, and a record cut short.
    {
        std::string text;
        size_t next = 0;
        fillTo(text, 2 * block + 512, table, next);
        std::string above = text + ":020000040001F9\r\n";
        std::string cut = text + table[next].substr(0, 36) + "\r\n";
        size_t more = next;
        fillTo(above, 2 * block + 2048 - eof.size(), table, more);
        more = next + 1;
        fillTo(cut, 2 * block + 2048 - eof.size(), table, more);
        ok = ok && write(out + "above64k_past_two_blocks.hex", above + eof) &&
             write(out + "damaged_past_two_blocks.hex", cut + eof);
    }

    if (!ok) {
        std::fprintf(stderr, "seeds: cannot write the seeds into %s\n", out.c_str());
        return 1;
    }
    std::printf("%zu\n", limit);
    return 0;
}
