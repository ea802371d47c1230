// quenzel-cli and the files it must not write: a file with checksum errors
// is refused (exit 3) after a warning per record unless --ignore-checksum is
// given; a damaged file, or something that is not a regular file, is
// refused even then. Over the simulated bus, without Qt; nothing is sent to
// the adapter for a refused file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "clitest.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"

namespace {


// The firmware with the checksum of the records at these 0-based indices
// changed in its top bit (its first digit moved by 8), data untouched.
std::string withBadChecksums(const std::vector<int> &records)
{
    std::string text = readText(firmwareHex);
    int index = 0;
    // Records are counted by their colons, so index 0 is the first line of the file and an index
    // past the last record changes nothing.
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1), ++index) {
        if (std::find(records.begin(), records.end(), index) == records.end())
            continue;
        // The checksum is the last two digits before the carriage return, so this relies on the
        // firmware file having CRLF line ends.
        const size_t checksum = text.find('\r', at) - 2;
        const std::string digits = "0123456789ABCDEF";
        // Adding 8 modulo 16 flips the digit's top bit: '3' becomes 'B', and 'C' (12 + 8 = 20)
        // wraps to '4'. The lookup knows uppercase digits only.
        text[checksum] = digits[(digits.find(text[checksum]) + 8) % 16];
    }
    return text;
}

// Gives a test one attached adapter on the simulated bus, temporary files that capture both output
// streams, and a folder of its own. Tests with several cases call TearDown and SetUp again for
// each, so the two must stay repeatable as a pair.
class CliChecksum : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        uiTerminalReset();
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        uiTerminalSetStreams(out, err, false);
        // Pauses advance the simulated clock that the clock hook below reads, so waiting ends
        // without real time passing.
        uiSetPauseHook([](int ms) { simAdvance(ms); });
        uiTerminalSetClockHook([] { return std::int64_t(simNow()); });
        adapter = simMakeAdapterOnPort(1);
        simAttachAdapter(adapter);
        // The name depends only on the seed and the test, so a repeated SetUp gives the same path,
        // and paths built from dir earlier in the test stay right.
        dir = std::filesystem::temp_directory_path() /
              ("quenzel-cli-checksum-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }

    void TearDown() override
    {
        uiSetPauseHook({});
        uiTerminalSetClockHook({});
        uiTerminalReset();
        // The terminal goes back to the standard streams before the temporary ones are closed, so
        // it is not left with a closed stream.
        uiTerminalSetStreams(stdout, stderr, false);
        std::fclose(out);
        std::fclose(err);
        simClear();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string writeFile(const std::string &name, const std::string &text)
    {
        const std::string path = (dir / name).string();
        // Binary mode keeps the CRLF line ends as they are, and the temporary stream closes at the
        // end of this statement, so the file is complete before the program reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    int run(std::vector<std::string> args)
    {
        // The program name goes in before any pointer is taken, because inserting can move the
        // strings that argv points into.
        args.insert(args.begin(), "quenzel-cli");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // The count comes from args, since argv has one entry more, the closing null: {"switch",
        // path} gives 3 arguments and 4 entries.
        return cliMain(int(args.size()), argv.data());
    }

    bool adapterTouched() const { return !adapter->received.empty() || !adapter->bootloader->received.empty(); }

    std::FILE *out = nullptr;
    std::FILE *err = nullptr;
    std::shared_ptr<SimAdapter> adapter;
    std::filesystem::path dir;
};

// A record here holds 16 bytes, so record 3 covers 0x30 up to 0x40 and record 10 covers 0xa0 up to
// 0xb0. These match the indices given to withBadChecksums.
const std::string warning3 = "Warning: Checksum error between address 0x30 and 0x40\n";
const std::string warning10 = "Warning: Checksum error between address 0xa0 and 0xb0\n";

TEST_F(CliChecksum, BadChecksumsAreRefusedUnlessIgnored)
{
    const std::string bad = withBadChecksums({3, 10});
    const struct {
        const char *name;
        std::vector<std::string> options;
        int exitCode;
    } cases[] = {
        {"alone", {}, cliFileRefused},
        {"a batch", {"--repeat"}, cliFileRefused},
        {"waiting for a device", {"--wait=5"}, cliFileRefused},
        {"--ignore-checksum", {"--ignore-checksum"}, cliDone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each case first takes that state down; the
        // framework's own TearDown clears up after the last case.
        TearDown();
        SetUp();
        const std::string path = writeFile("bad.hex", bad);
        std::vector<std::string> args = {"switch", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(args), c.exitCode);
        // Both warnings are expected in file order whether or not the file is written; only a
        // refusal adds the error line after them.
        std::string said = warning3 + warning10;
        if (c.exitCode == cliFileRefused) {
            said += "Error: " + path +
                    " was refused for its checksum errors, so nothing was written. --ignore-checksum "
                    "writes it anyway.\n";
            EXPECT_FALSE(adapterTouched());
            EXPECT_EQ(contentsOf(out), "");
        } else {
            // Only checksum digits were changed, so the flash must equal that of the undamaged
            // firmware.
            EXPECT_EQ(adapter->bootloader->flash, flashWithFirmware());
            EXPECT_NE(contentsOf(out).find("Done!\n"), std::string::npos);
        }
        EXPECT_EQ(contentsOf(err), said);
    }
}

TEST_F(CliChecksum, GoodChecksumsAreWrittenEitherWay)
{
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "--ignore-checksum" : "without --ignore-checksum");
        TearDown();
        SetUp();
        std::vector<std::string> args = {"switch", firmwareHex};
        if (ignore)
            args.push_back("--ignore-checksum");
        EXPECT_EQ(run(args), cliDone);
        EXPECT_EQ(adapter->bootloader->flash, flashWithFirmware());
        // With good checksums the option itself must cause no warning.
        EXPECT_EQ(contentsOf(err), "");
    }
}

// Damaged or not a file: refused whatever the options, before any device
// is touched.
TEST_F(CliChecksum, WhatIsNotAWholeFileIsRefusedEvenIgnoringChecksums)
{
    std::string lostPair = readText(firmwareHex);
    // The data starts 9 characters after the colon: the colon, 2 digits of length, 4 of address
    // and 2 of type. Without these two digits the record is one byte shorter than its length field
    // says.
    lostPair.erase(lostPair.find(':', 1) + 9, 2);  // the second record's first data byte
    const std::string damaged = (dir / "damaged.hex").string();
    const std::string folder = (dir / "folder.hex").string();
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {damaged, "Error: Line 2 of " + damaged + " holds a damaged record: the line ends in its checksum"},
        {folder, "Error: " + folder + " is a folder, not a file, so it was not read.\n"},
    };
    for (const auto &c : cases)
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE(c.path + (ignore ? " --ignore-checksum" : ""));
            TearDown();
            SetUp();
            // The file or folder is made anew for each run, because TearDown removes the whole
            // folder.
            if (c.path == folder)
                std::filesystem::create_directory(folder);
            else
                writeFile("damaged.hex", lostPair);
            std::vector<std::string> args = {"switch", c.path};
            if (ignore)
                args.push_back("--ignore-checksum");
            EXPECT_EQ(run(args), cliFileRefused);
            // Searching backwards from position 0 can match only at the start, so the refusal must
            // be the first thing said, while the damaged file's message may go on after this text.
            EXPECT_EQ(contentsOf(err).rfind(c.says, 0), 0u) << contentsOf(err);
            EXPECT_FALSE(adapterTouched());
        }
}

TEST_F(CliChecksum, TheOptionBelongsToSwitchAndIsInTheHelp)
{
    EXPECT_EQ(run({"list", "--ignore-checksum"}), cliUsage);
    EXPECT_NE(contentsOf(err).find("list takes nothing more"), std::string::npos);
    EXPECT_EQ(run({"--help"}), cliDone);
    const std::string help = contentsOf(out);
    EXPECT_NE(help.find("[--ignore-checksum]"), std::string::npos) << help;
    // The line break and indent in the search text tie the match to the option's own help line,
    // not to its mention in the usage.
    EXPECT_NE(help.find("\n  --ignore-checksum write FILE even where records' checksums are wrong"),
              std::string::npos)
        << help;
}

}  // namespace
