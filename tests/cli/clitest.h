// What the command line's tests share: the firmware they write, the image
// it leaves in a 32 KiB flash, and the text a stream of the program holds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// An ATmega328P program built by avr-gcc (avr-objcopy: 16-byte records, CR
// LF; 28,956 bytes from address 0), and srec_cat's flat image of it.
inline const std::string firmwareHex = std::string(QUENZEL_FIXTURES) + "/hex/table_m328.hex";
inline const std::string firmwareBin = std::string(QUENZEL_SWITCH_FIXTURES) + "/table_m328.bin";

inline std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline std::string readText(const std::string &path)
{
    const std::vector<unsigned char> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A 32 KiB flash, erased, with the firmware written from address 0.
inline std::vector<unsigned char> flashWithFirmware()
{
    std::vector<unsigned char> flash(32768, 0xFF);
    const std::vector<unsigned char> program = readFile(firmwareBin);
    std::copy(program.begin(), program.end(), flash.begin());
    return flash;
}

// Everything written to `file` so far (a temporary file the program writes
// as its stream); it is left positioned at its end for more.
inline std::string contentsOf(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fseek(file, 0, SEEK_END);
    return text;
}
