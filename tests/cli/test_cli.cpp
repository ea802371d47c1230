// quenzel-cli over the simulated devices, built as the demo is (the
// program's code over the simulated bus), without Qt: the list, every exit
// code, which device is chosen, --wait, a batch, Ctrl-C at each phase, and
// what a terminal and a pipe are shown. Pauses move the simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "clitest.h"
#include "switch/switch.h"
#include "firmware/devices.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "ui/uiservices.h"
#include "cli/uiterminal.h"
#include "usb/usbcalls.h"

namespace {

constexpr size_t firmwareBlocks = 227;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        closeStreams();
        simClear();
        uiTerminalReset();
        pausedMs = 0;
        onPause = nullptr;
        out = std::tmpfile();
        err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        uiTerminalSetStreams(out, err, false);
        uiSetPauseHook([this](int ms) {
            pausedMs += ms;
            if (onPause)
                onPause(ms);
            simAdvance(ms);
        });
        uiTerminalSetClockHook([] { return std::int64_t(simNow()); });
    }

    void TearDown() override
    {
        uiSetPauseHook({});
        uiTerminalSetClockHook({});
        uiTerminalReset();
        uiTerminalSetStreams(stdout, stderr, false);
        closeStreams();
        simClear();
        EXPECT_EQ(simOpenHandles(), 0) << "a handle was left open";
    }

    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quenzel-cli");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return cliMain(int(args.size()), argv.data());
    }

    void closeStreams()
    {
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        out = err = nullptr;
    }

    std::string output() { return contentsOf(out); }
    std::string errors() { return contentsOf(err); }

    // An adapter on port `port` (its bootloader at the same place), alike
    // in IDs and strings to every other.
    std::shared_ptr<SimAdapter> adapterOnPort(int port, long rebootDelay = 300)
    {
        auto adapter = simMakeAdapterOnPort(port);
        adapter->rebootDelay = rebootDelay;
        return adapter;
    }

    std::shared_ptr<SimAdapter> attachAdapter(int port = 1, long rebootDelay = 300)
    {
        auto adapter = adapterOnPort(port, rebootDelay);
        simAttachAdapter(adapter);
        return adapter;
    }

    std::FILE *out = nullptr;
    std::FILE *err = nullptr;
    long pausedMs = 0;
    std::function<void(int)> onPause;
};

// ---- list ----

TEST_F(Cli, ListShowsTheWindowsRowsInItsOrderSplitByTabs)
{
    simAttach(simDevice("sim/other", 0x0810, 0xE501, simUtf16("Some\tMaker"), simUtf16("Pad \u00e9\u2603")));
    attachAdapter(1);
    SimDevice quiet = simDevice("sim/quiet", 0x16C0, 0x27DA, simUtf16("Vadrell"), simUtf16("Quiet"));
    quiet.productReadable = false;  // counted, not listed
    simAttach(quiet);
    simAttachBootloader("sim/boot", simMakeBootloader(128, 32768), {}, "sim-2");

    EXPECT_EQ(run({"list"}), cliDone);
    // Scan-table order: the bootloader's IDs, 27DC, E501, 27DA.
    // The port and the path after the first five columns; a device on a
    // system that tells no place has an empty port.
    EXPECT_EQ(output(), "1\t16C0:05DF\tVadrell Boot\tHIDBoot\tbootloader\tsim-2\tsim/boot\n"
                        "2\t16C0:27DC\tVadrell\tVadrell Controller Adapter\tadapter\tsim-1\tsim/adapter1\n"
                        "3\t0810:E501\tSome Maker\tPad \xC3\xA9?\tother\t\tsim/other\n");
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(simOpenCount(), 0) << "listing opens no device";
}

TEST_F(Cli, ListOfNothingPrintsNoRowAndSaysWhatToCheck)
{
    // Another maker's device that the list does not show is no help.
    simAttach(simDevice("sim/mouse", 0x046D, 0xC077, simUtf16("Logitech"), simUtf16("Mouse")));
    for (const char *command : {"list", "switch"}) {
        SCOPED_TRACE(command);
        std::fflush(err);
        const size_t before = errors().size();
        if (std::string(command) == "list") {
            EXPECT_EQ(run({"list"}), cliDone);
        } else {
            EXPECT_EQ(run({"switch", firmwareHex}), cliNoDevice);
        }
        const std::string said = errors().substr(before);
        // The same words in both, then the About note's advice, the
        // platform's, and where to look further.
        EXPECT_EQ(said.rfind("quenzel-cli: no device attached\n", 0), 0u) << said;
        EXPECT_TRUE(contains(said, "reconnect it while holding button 1.\nIt will then be shown as "
                                   "\"HIDboot\".\n"))
            << said;
        EXPECT_TRUE(contains(said, std::string(usbNoDeviceHelp()) + "\n")) << said;
        EXPECT_TRUE(contains(said, "'quenzel-cli list --all' shows every HID device")) << said;
    }
    EXPECT_EQ(output(), "");
    EXPECT_EQ(simOpenCount(), 0);
}

// ---- the command line ----

TEST_F(Cli, AWrongCommandLineIsAUsageErrorAndTouchesNothing)
{
    auto adapter = attachAdapter();
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{}, "say what to do"},
        {{"flash", firmwareHex}, "unknown command 'flash'"},
        {{"switch"}, "switch needs the HEX file"},
        {{"switch", firmwareHex, firmwareHex}, "switch takes one HEX file"},
        {{"list", "--device", "1"}, "list takes nothing more"},
        {{"switch", firmwareHex, "--device", "0"}, "--device takes a row number"},
        {{"switch", firmwareHex, "--device", "two"}, "--device takes a row number"},
        {{"switch", firmwareHex, "--device"}, "--device needs a value"},
        {{"switch", firmwareHex, "--id", "16C0"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "16C0:27DCX"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id=-1:27DC"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "16C0:27D"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "016C0:27DC"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "0x12:27DC"}, "--id takes VVVV:PPPP"},
        {{"switch", firmwareHex, "--id", "16C0:27DC", "--id=16C0:27DA"}, "--id is given twice"},
        {{"switch", firmwareHex, "--device", "1", "--device=2"}, "--device is given twice"},
        {{"switch", firmwareHex, "--wait=5", "--wait"}, "--wait is given twice"},
        {{"switch", firmwareHex, "--device", "1", "--id", "16C0:27DC"}, "choose one"},
        {{"switch", firmwareHex, "--repeat", "--device", "1"}, "--repeat switches each device"},
        {{"switch", firmwareHex, "--repeat", "--wait=5"}, "--repeat waits as long as it takes"},
        {{"switch", firmwareHex, "--wait=0"}, "--wait takes a number of seconds"},
        {{"switch", firmwareHex, "--wait", "0"}, "--wait takes a number of seconds"},
        {{"switch", firmwareHex, "--wait=100000000"}, "--wait takes a number of seconds"},
        {{"switch", firmwareHex, "--wait="}, "--wait takes a number of seconds"},
        // After "--" every word is a file.
        {{"switch", "--", firmwareHex, "--device", "1"}, "switch takes one HEX file"},
        {{"switch", firmwareHex, "--repeat=1"}, "--repeat takes no value"},
        {{"switch", firmwareHex, "--force"}, "unknown option '--force'"},
        {{"switch", firmwareHex, "--device", "1", "--port", "sim-1"}, "--device and --port: choose one"},
        {{"switch", firmwareHex, "--path=sim/adapter1", "--device=1"}, "--device and --path: choose one"},
        {{"switch", firmwareHex, "--port="}, "--port takes a port"},
        {{"switch", firmwareHex, "--port"}, "--port needs a value"},
        {{"switch", firmwareHex, "--path", ""}, "--path takes a path"},
        {{"switch", firmwareHex, "--port", "sim-1", "--port=sim-2"}, "--port is given twice"},
        {{"switch", firmwareHex, "--repeat", "--path", "sim/adapter1"}, "--repeat switches each device"},
        {{"switch", firmwareHex, "--json"}, "--all and --json are for list"},
        {{"switch", firmwareHex, "--all"}, "--all and --json are for list"},
        {{"list", "--port", "sim-1"}, "list takes nothing more but --all and --json"},
        {{"list", "-v"}, "list takes nothing more but --all and --json"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"help", "list"}, "help takes nothing more"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::fflush(err);
        const size_t before = errors().size();
        EXPECT_EQ(run(c.args), cliUsage);
        const std::string said = errors().substr(before);
        EXPECT_TRUE(contains(said, c.says)) << said;
        EXPECT_TRUE(contains(said, "Try 'quenzel-cli --help'.")) << said;
    }
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(adapter->received.empty());
}

// The manual page's text without its markup: requests (".B x") become their
// words, font changes and escapes their characters.
std::string manText(const std::string &line)
{
    std::string text = line;
    if (!text.empty() && text[0] == '.') {
        const size_t space = text.find(' ');
        text = space == std::string::npos ? std::string() : text.substr(space + 1);
    }
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            continue;
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == 'f' && i + 1 < text.size())
                ++i;  // \fI, \fB, \fP
            else if (next == '(' && i + 2 < text.size())
                i += 2, plain += '\'';  // \(lq, \(rq, \(aq
            else
                plain += next;  // \-, \e
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// The lines of section `name` of a manual page, without its heading.
std::string manSection(const std::string &page, const std::string &name)
{
    const size_t heading = page.find(".SH " + name + "\n");
    if (heading == std::string::npos)
        return std::string();
    const size_t from = page.find('\n', heading) + 1;
    return page.substr(from, page.find("\n.SH ", from) + 1 - from);
}

// Exit codes and their texts: the manual page's EXIT STATUS section (".TP",
// the code as its tag, then the text up to the next ".TP") ...
std::vector<std::pair<int, std::string>> manExitCodes(const std::string &page)
{
    std::vector<std::pair<int, std::string>> codes;
    std::istringstream in(manSection(page, "EXIT STATUS"));
    std::string line;
    bool tag = false;
    while (std::getline(in, line)) {
        if (line == ".TP") {
            tag = true;
        } else if (tag) {
            codes.push_back({std::atoi(manText(line).c_str()), std::string()});
            tag = false;
        } else if (!codes.empty()) {
            std::string &text = codes.back().second;
            text += (text.empty() ? "" : " ") + manText(line);
        }
    }
    return codes;
}

// ... and the help's lines under "Exit codes:" ("  code  text").
std::vector<std::pair<int, std::string>> helpExitCodes(const std::string &help)
{
    std::vector<std::pair<int, std::string>> codes;
    std::istringstream in(help.substr(help.find("Exit codes:\n")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        std::istringstream fields(line);
        int code = -1;
        std::string text;
        fields >> code >> std::ws;
        std::getline(fields, text);
        codes.push_back({code, text});
    }
    return codes;
}

// Every match in `text` of `pattern` (of its first group, where it has one).
std::set<std::string> matchesIn(const std::string &text, const char *pattern)
{
    std::set<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
         it != std::sregex_iterator(); ++it)
        found.insert(it->size() > 1 ? (*it)[1].str() : it->str());
    return found;
}

// Every "--option" named in `text`.
std::set<std::string> optionsIn(const std::string &text) { return matchesIn(text, "--[a-z][a-z-]*"); }

std::string fileText(const std::string &path)
{
    const std::vector<unsigned char> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The option table's long names.
std::set<std::string> longOptionsOfTable()
{
    std::set<std::string> names;
    for (size_t k = 0; k < cliOptionCount; ++k)
        if (std::strcmp(cliOptions[k].name, "--") != 0)
            names.insert(cliOptions[k].name);
    return names;
}

// The words of an option's tag or list: names, short names and value
// names ("--device", "N", "-v", "--"), without brackets, "=" and commas.
std::set<std::string> wordsOf(const std::string &text) { return matchesIn(text, "[A-Za-z0-9:-]+"); }

// What an option of the table is called where it is documented: its name,
// its short name and its value's name.
std::set<std::string> wordsOf(const CliOption &option)
{
    std::set<std::string> words = {option.name};
    if (option.shortName)
        words.insert(option.shortName);
    if (option.value)
        words.insert(option.value);
    return words;
}

// The tags of the manual page's OPTIONS (the line after each ".TP"), as
// plain text.
std::vector<std::string> manOptionTags(const std::string &page)
{
    std::vector<std::string> tags;
    std::istringstream in(manSection(page, "OPTIONS"));
    std::string line;
    bool tag = false;
    while (std::getline(in, line)) {
        if (tag)
            tags.push_back(manText(line));
        tag = line == ".TP";
    }
    return tags;
}

// The words the bash completion offers in the branch `label` ("''",
// "list", "switch") of its `case $command in`: the list after "compgen -W".
std::set<std::string> completionWords(const std::string &script, const std::string &label)
{
    const size_t cases = script.find("case $command in");
    const size_t branch = script.find("\n    " + label + ")\n", cases);
    if (cases == std::string::npos || branch == std::string::npos)
        return {};
    const size_t from = script.find("compgen -W '", branch);
    if (from == std::string::npos || from > script.find(";;", branch))
        return {};
    const size_t start = from + std::strlen("compgen -W '");
    return wordsOf(script.substr(start, script.find('\'', start) - start));
}

// The options whose values the completion offers: the "--name)" branches of
// its `case $prev in`.
std::set<std::string> completedValues(const std::string &script)
{
    const size_t from = script.find("case $prev in");
    return matchesIn(script.substr(from, script.find("esac", from) - from), "\n    (--[a-z-]+)\\)");
}

// The README's command-line table: its lines that start with "|".
std::string readmeCommandTable(const std::string &readme)
{
    std::istringstream in(readme.substr(readme.find("## The command line")));
    std::string line, table;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("## ", 0) != 0)
        if (line.rfind("|", 0) == 0)
            table += line + "\n";
    return table;
}

// --help, the manual page and the README's command-line section say the
// same: the same exit codes with the same texts, the same options, and every
// option is one the program takes.
TEST_F(Cli, HelpManualPageAndReadmeAgree)
{
    EXPECT_EQ(run({"--help"}), cliDone);
    const std::string help = output();
    const std::string manPage = fileText(QUENZEL_SOURCE_DIR "/packaging/quenzel-cli.1");
    ASSERT_FALSE(manPage.empty());

    const auto inHelp = helpExitCodes(help);
    const auto inManual = manExitCodes(manPage);
    const std::vector<int> every = {cliDone,     cliUploadFailed, cliUsage,  cliFileRefused,
                                    cliNoDevice, cliAccessDenied, cliNoResponse, cliInUse,
                                    cliStopped,  cliInterrupted};
    ASSERT_EQ(inHelp.size(), every.size()) << help;
    ASSERT_EQ(inManual.size(), every.size());
    for (size_t i = 0; i < every.size(); ++i) {
        SCOPED_TRACE("exit code " + std::to_string(every[i]));
        EXPECT_EQ(inHelp[i].first, every[i]);
        EXPECT_EQ(inManual[i].first, every[i]);
        EXPECT_FALSE(inHelp[i].second.empty());
        // The manual page may add a few words in parentheses.
        const std::string &manual = inManual[i].second, &said = inHelp[i].second;
        EXPECT_TRUE(manual == said || manual.rfind(said + " (", 0) == 0)
            << "manual page: " << manual << "\nhelp: " << said;
    }

    // The README's sentence of exit codes: "0 done, 1 upload failed, ...".
    const std::string readme = fileText(QUENZEL_SOURCE_DIR "/README.md");
    const std::string section = readme.substr(readme.find("## The command line"));
    const size_t from = section.find("The exit codes are the same on every system:");
    ASSERT_NE(from, std::string::npos);
    std::string sentence = section.substr(from, section.find('.', from) - from);
    std::replace(sentence.begin(), sentence.end(), '\n', ' ');
    std::vector<int> inReadme;
    const std::regex code("[:,] ([0-9]+) ");
    for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), code);
         it != std::sregex_iterator(); ++it)
        inReadme.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(inReadme, every) << sentence;

    // The options are the option table's.
    const std::set<std::string> options = longOptionsOfTable();
    EXPECT_EQ(optionsIn(help), options);
    EXPECT_EQ(optionsIn(manText(manSection(manPage, "SYNOPSIS"))), options);
    EXPECT_EQ(optionsIn(manText(manSection(manPage, "OPTIONS"))), options);
    for (const char *option : {"--device", "--id", "--wait", "--repeat", "--help", "--version"})
        EXPECT_EQ(options.count(option), 1u) << option;
    for (const std::string &option : options) {
        SCOPED_TRACE(option);
        std::fflush(err);
        const size_t before = errors().size();
        run({"list", option});
        EXPECT_FALSE(contains(errors().substr(before), "unknown option")) << errors();
    }

    EXPECT_EQ(run({"--version"}), cliDone);
    EXPECT_TRUE(contains(output(), std::string("quenzel-cli ") + QUENZEL_VERSION + "\n"));

    // "help" is --help.
    std::fflush(out);
    const size_t before = output().size();
    EXPECT_EQ(run({"help"}), cliDone);
    EXPECT_EQ(output().substr(before), help);
}

// The option table is the one source: the manual page documents each of its
// options in its order (names, short names and values), the bash completion
// offers each for its command and completes the values of those that take
// one, and the README's table names each.
TEST_F(Cli, TheManualPageCompletionAndReadmeNameTheTablesOptions)
{
    const std::string manPage = fileText(QUENZEL_SOURCE_DIR "/packaging/quenzel-cli.1");
    const std::vector<std::string> tags = manOptionTags(manPage);
    ASSERT_EQ(tags.size(), cliOptionCount);
    for (size_t k = 0; k < cliOptionCount; ++k)
        EXPECT_EQ(wordsOf(tags[k]), wordsOf(cliOptions[k])) << "manual page's tag " << tags[k];

    const std::string completion =
        fileText(QUENZEL_SOURCE_DIR "/packaging/quenzel-cli.bash-completion");
    std::set<std::string> anyCommand = {"list", "switch", "help"}, list, switchOptions, values;
    for (size_t k = 0; k < cliOptionCount; ++k) {
        const CliOption &option = cliOptions[k];
        std::set<std::string> &to = !option.command                     ? anyCommand
                                    : std::strcmp(option.command, "list") == 0 ? list
                                                                               : switchOptions;
        to.insert(option.name);
        if (option.shortName)
            to.insert(option.shortName);
        if (option.takes == CliValueNeeded || option.takes == CliNumberOptional)
            values.insert(option.name);
    }
    EXPECT_EQ(completionWords(completion, "''"), anyCommand);
    EXPECT_EQ(completionWords(completion, "list"), list);
    EXPECT_EQ(completionWords(completion, "switch"), switchOptions);
    EXPECT_EQ(completedValues(completion), values);

    const std::string table = readmeCommandTable(fileText(QUENZEL_SOURCE_DIR "/README.md"));
    EXPECT_EQ(optionsIn(table), longOptionsOfTable()) << table;
    for (size_t k = 0; k < cliOptionCount; ++k) {
        const CliOption &option = cliOptions[k];
        EXPECT_TRUE(contains(table, std::string("`") + option.name))
            << option.name << " is not in the README's table";
        if (option.shortName) {
            EXPECT_TRUE(contains(table, std::string("`") + option.shortName + "`"))
                << option.shortName << " is not in the README's table";
        }
    }
}

// --help lists each option under its command, its text in one column.
TEST_F(Cli, HelpListsTheOptionsUnderTheirCommandsInOneColumn)
{
    EXPECT_EQ(run({"--help"}), cliDone);
    const std::string help = output();
    const size_t list = help.find("\nlist      "), switches = help.find("\nswitch    Switches");
    ASSERT_NE(list, std::string::npos);
    ASSERT_NE(switches, std::string::npos);
    EXPECT_TRUE(contains(help.substr(list, switches + 1 - list),
                         "  --all            every HID device the system shows, listed or not: IDs,\n"
                         "                   manufacturer, product, port, path, whether you may open\n"
                         "                   it, and why it is or is not in the list.\n"
                         "  --json           the same as a JSON array, one object per device.\n"))
        << help;
    const std::string switchPart = help.substr(switches);
    for (const char *lines :
         {"  --device N       the device in row N of the list;\n"
          "  --id VVVV:PPPP   the one device with these IDs (four hexadecimal digits\n",
          "  --wait[=SECONDS] wait for a matching device to be plugged in, at most\n"
          "                   SECONDS seconds (also --wait SECONDS).\n"
          "  --repeat         a batch:",
          "  --               the end of the options: FILE may start with \"-\".\n"
          "  --ignore-checksum write FILE even where records' checksums are wrong (each\n"
          "                   is named in a warning); without it such a FILE is refused.\n"
          "  -v, --verbose    a trace on the error stream of each open, each attempt and\n"
          "                   each report, with times, for a support request.\n\n"})
        EXPECT_TRUE(contains(switchPart, lines)) << lines;
    EXPECT_FALSE(contains(switchPart, "--all ")) << "a list option under switch";
}

// ---- which device ----

// The device the options choose, among what is attached: switched when it
// is the one, nothing sent to anyone otherwise.
struct ChoiceCase {
    const char *name;
    int adapters;          // identical adapters on ports 1, 2, ...
    bool otherMaker;       // another maker's device (0810:E501) too
    bool waitingBootloader; // a device waiting in the bootloader, on port 9
    std::vector<std::string> options;
    int exitCode;
    int switched;          // the adapter's port that was switched; 9: the bootloader; 0: none
    const char *says;      // on the error stream
};

class CliChoice : public Cli, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CliChoice, SwitchesTheOneChosenOrNothing)
{
    const ChoiceCase &c = GetParam();
    std::vector<std::shared_ptr<SimAdapter>> adapters;
    for (int port = 1; port <= c.adapters; ++port)
        adapters.push_back(attachAdapter(port));
    if (c.otherMaker)
        simAttach(simDevice("sim/other", 0x0810, 0xE501, simUtf16("Someone"), simUtf16("Pad")));
    auto waiting = simMakeBootloader(128, 32768);
    if (c.waitingBootloader)
        simAttachBootloader("sim/boot9", waiting, {}, "sim-9");

    std::vector<std::string> args = {"switch", firmwareHex};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run(args), c.exitCode);

    for (size_t i = 0; i < adapters.size(); ++i) {
        SCOPED_TRACE("adapter on port " + std::to_string(i + 1));
        if (int(i) + 1 == c.switched) {
            EXPECT_EQ(adapters[i]->bootloader->flash, flashWithFirmware());
            EXPECT_EQ(adapters[i]->restarts, 1);
        } else {
            EXPECT_TRUE(adapters[i]->received.empty());
            EXPECT_TRUE(adapters[i]->bootloader->received.empty());
        }
    }
    if (c.switched == 9) {
        EXPECT_EQ(waiting->flash, flashWithFirmware());
    } else {
        EXPECT_TRUE(waiting->received.empty());
    }
    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    EXPECT_EQ(contains(output(), "Done!\n"), c.exitCode == cliDone) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CliChoice,
    ::testing::Values(
        ChoiceCase{"TheOneAttached", 1, false, false, {}, cliDone, 1, ""},
        ChoiceCase{"NoneAttached", 0, false, false, {}, cliNoDevice, 0,
                   "quenzel-cli: no device attached\n"},
        ChoiceCase{"SeveralAndNoneChosen", 2, false, false, {}, cliNoDevice,
                   0, "2 devices are attached; choose one with --device N"},
        ChoiceCase{"RowTwoOfTwoIdentical", 2, false, false, {"--device", "2"}, cliDone, 2, ""},
        ChoiceCase{"RowOneOfTwoIdentical", 2, false, false, {"--device=1"}, cliDone, 1, ""},
        ChoiceCase{"ARowThatIsNotThere", 2, false, false, {"--device", "3"}, cliNoDevice, 0,
                   "there is no row 3"},
        ChoiceCase{"ByIdsBesideAnotherMaker", 1, true, false, {"--id", "16c0:27dc"}, cliDone, 1, ""},
        ChoiceCase{"ByIdsTwoMatch", 2, false, false, {"--id", "16C0:27DC"}, cliNoDevice, 0,
                   "2 devices are attached"},
        ChoiceCase{"ByIdsNoneAttached", 0, true, false, {"--id", "16C0:27DC"}, cliNoDevice, 0,
                   "quenzel-cli: no device 16C0:27DC attached\n"},
        // A device waiting in the bootloader may be any adapter type: it is
        // written only when it is named, by its row or by its own IDs.
        ChoiceCase{"ByIdsAnotherTypeWaitsInItsBootloader", 0, false, true, {"--id", "16C0:27DA"},
                   cliNoDevice, 0, "quenzel-cli: no device 16C0:27DA attached\n"},
        ChoiceCase{"ByIdsOnlyABootloaderWaits", 0, false, true, {"--id", "16C0:27DC"}, cliNoDevice,
                   0, "written only when chosen: --device N (its row below) or --id 16C0:05DF"},
        ChoiceCase{"NoneChosenOnlyABootloaderWaits", 0, false, true, {}, cliNoDevice, 0,
                   "quenzel-cli: no device attached\nquenzel-cli: a device waiting in the "
                   "bootloader is written only when chosen"},
        ChoiceCase{"NoneChosenAnAdapterBesideABootloader", 1, false, true, {}, cliDone, 1, ""},
        ChoiceCase{"ByTheBootloadersIds", 1, false, true, {"--id", "16C0:05DF"}, cliDone, 9, ""},
        ChoiceCase{"TheBootloaderByItsRow", 1, false, true, {"--device", "1"}, cliDone, 9, ""},
        // By the port and the path the list shows, among identical adapters.
        ChoiceCase{"ByPortTwoOfThreeIdentical", 3, false, false, {"--port", "sim-2"}, cliDone, 2, ""},
        ChoiceCase{"ByPortBesideABootloader", 2, true, true, {"--port=sim-1"}, cliDone, 1, ""},
        ChoiceCase{"ByPathOfTwoIdentical", 2, false, false, {"--path", "sim/adapter2"}, cliDone, 2, ""},
        ChoiceCase{"ByIdsAndPort", 2, true, false, {"--id", "16C0:27DC", "--port", "sim-2"}, cliDone,
                   2, ""},
        ChoiceCase{"APortWithNothing", 2, false, false, {"--port", "sim-7"}, cliNoDevice, 0,
                   "quenzel-cli: no device at port sim-7 attached\n"},
        ChoiceCase{"APathWithNothing", 2, false, false, {"--path", "sim/adapter"}, cliNoDevice, 0,
                   "quenzel-cli: no device at sim/adapter attached\n"},
        ChoiceCase{"IdsThatAreNotAtThePort", 1, true, false, {"--id", "0810:E501", "--port", "sim-1"},
                   cliNoDevice, 0, "quenzel-cli: no device 0810:E501 at port sim-1 attached\n"},
        // A bootloader's port alone does not name it; its path or its IDs do.
        ChoiceCase{"ThePortOfAWaitingBootloader", 1, false, true, {"--port", "sim-9"}, cliNoDevice, 0,
                   "written only when chosen: --device N (its row below) or --id 16C0:05DF (or "
                   "--path PATH)"},
        ChoiceCase{"TheBootloaderByItsPortAndIds", 1, false, true,
                   {"--port", "sim-9", "--id", "16C0:05DF"}, cliDone, 9, ""},
        ChoiceCase{"TheBootloaderByItsPath", 1, false, true, {"--path", "sim/boot9"}, cliDone, 9, ""}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// ---- how a switch ends, as an exit code ----

struct EndCase {
    const char *name;
    std::function<void(SimAdapter &)> fault;
    const char *file;  // null: the firmware
    int exitCode;
    const char *says;  // on the error stream
    bool deviceTouched;
};

class CliEnd : public Cli, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CliEnd, GivesItsExitCodeAndTheBoxOnTheErrorStream)
{
    const EndCase &c = GetParam();
    auto adapter = adapterOnPort(1);
    if (c.fault)
        c.fault(*adapter);
    simAttachAdapter(adapter);
    UsbClaim otherProgram = nullptr;
    if (std::string(c.name) == "InUse") {
        ASSERT_EQ(usbClaimDevice(&otherProgram, adapter->place, adapter->path), UsbSuccess);
    }

    EXPECT_EQ(run({"switch", c.file ? c.file : firmwareHex.c_str()}), c.exitCode);
    usbReleaseClaim(otherProgram);

    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    EXPECT_EQ(!adapter->received.empty(), c.deviceTouched);
    if (!c.deviceTouched) {
        EXPECT_TRUE(adapter->bootloader->received.empty());
    }
    // A file refused ends before any status; every other end says how.
    const char *status = c.exitCode == cliDone ? "Done!\n" : "Failed!\n";
    EXPECT_EQ(contains(output(), status), c.exitCode != cliFileRefused) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CliEnd,
    ::testing::Values(
        EndCase{"Done", {}, nullptr, cliDone, "", true},
        EndCase{"FileMissing", {}, "/no/such/folder/firmware.hex", cliFileRefused,
                "Error: error opening /no/such/folder/firmware.hex: ", false},
        EndCase{"FileWithoutData", {}, QUENZEL_FIXTURES "/hex/uart_m168.c", cliFileRefused,
                "holds no data records", false},
        EndCase{"AccessDenied", [](SimAdapter &a) { a.openError = AccessDenied; }, nullptr,
                cliAccessDenied, "Error: Access to device denied\n", false},
        EndCase{"InUse", {}, nullptr, cliInUse, "Error: The device is used by another application\n",
                false},
        EndCase{"NoResponse", [](SimAdapter &a) { a.ignoresRequest = true; }, nullptr, cliNoResponse,
                "Error: Adapter did not respond to HIDboot request.\nPlease invoke manual request",
                true},
        EndCase{"UploadFailed", [](SimAdapter &a) { a.bootloader->failBlock = 3; }, nullptr,
                cliUploadFailed, "Error: Error uploading data block: Communication error with device\n",
                true}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// Where the system tells no places, a second bootloader that comes with the
// adapter's leaves no way to tell which is the adapter's: neither is
// written, and the end is "no (single) device".
TEST_F(Cli, SeveralBootloadersThatNoPlaceTellsApartAreNotWritten)
{
    auto adapter = adapterOnPort(1);
    adapter->place = "";
    auto second = simMakeBootloader(128, 32768);
    adapter->onBootloaderAttached = [&](SimDevice *) {
        simAttachBootloader("sim/second", second, {}, "");
    };
    simAttachAdapter(adapter);

    EXPECT_EQ(run({"switch", firmwareHex}), cliNoDevice);

    EXPECT_TRUE(contains(errors(), "Error: More than one device waits in the HID bootloader"))
        << errors();
    EXPECT_EQ(adapter->received, (std::vector<std::vector<unsigned char>>{{0x5A}}));
    EXPECT_TRUE(adapter->bootloader->received.empty());
    EXPECT_TRUE(second->received.empty());
    EXPECT_TRUE(contains(output(), "Failed!\n")) << output();
}

TEST_F(Cli, AccessDeniedPrintsTheWindowsHelp)
{
    auto adapter = adapterOnPort(1);
    adapter->openError = AccessDenied;
    simAttachAdapter(adapter);
    EXPECT_EQ(run({"switch", firmwareHex}), cliAccessDenied);
    EXPECT_TRUE(contains(errors(), std::string("Access to device denied\n") + usbAccessHelp() + "\n"))
        << errors();
}

// ---- --wait ----

TEST_F(Cli, WaitTakesTheDeviceWhenItIsPluggedIn)
{
    const struct {
        const char *name;
        bool inItsBootloader;  // plugged in holding button 1
        const char *ids;
    } cases[] = {{"adapter", false, "16C0:27DC"}, {"bootloader", true, "16C0:05DF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto adapter = adapterOnPort(1);
        simAfter(2000, [adapter, c] {
            if (c.inItsBootloader)
                simAttachBootloader(adapter->bootloaderPath, adapter->bootloader, {}, adapter->place);
            else
                simAttachAdapter(adapter);
        });
        EXPECT_EQ(run({"switch", firmwareHex, "--wait", "--id", c.ids}), cliDone);
        EXPECT_EQ(adapter->bootloader->flash, flashWithFirmware());
        EXPECT_TRUE(contains(output(), std::string("Waiting for a device ") + c.ids +
                                           " to be plugged in...\n"));
        EXPECT_EQ(countOf(output(), "Waiting for"), 1u);
        EXPECT_GE(pausedMs, 2000);
        TearDown();
    }
}

// --id names the devices with these IDs, and no other: a device waiting in
// the bootloader (of any adapter type) that comes meanwhile is left alone.
TEST_F(Cli, WaitForAnAdapterTakesNoBootloader)
{
    auto waiting = simMakeBootloader(128, 32768);
    simAfter(1000, [waiting] { simAttachBootloader("sim/boot9", waiting, {}, "sim-9"); });
    EXPECT_EQ(run({"switch", firmwareHex, "--wait=3", "--id", "16C0:27DA"}), cliNoDevice);
    EXPECT_TRUE(waiting->received.empty());
    EXPECT_TRUE(contains(errors(), "quenzel-cli: no device 16C0:27DA came within 3 seconds.\n"))
        << errors();
}

// --wait=N and --wait N wait exactly N seconds of pauses: a device plugged in
// at the last moment is taken, and none gives up at N seconds, not a poll
// later. The time is counted in 64 bits (a 32-bit count of milliseconds ends
// above 2,147,483 seconds).
TEST_F(Cli, WaitWithALimitWaitsExactlyThat)
{
    const struct {
        std::vector<std::string> args;
        long pluggedInAt;  // -1: never
        int exitCode;
    } cases[] = {
        {{"--wait=3"}, -1, cliNoDevice},
        {{"--wait", "3"}, -1, cliNoDevice},
        {{"--wait=3"}, 3000, cliDone},
        {{"--wait", "3"}, 3000, cliDone},
        {{"--wait=2147484"}, 2000, cliDone},
        {{"--wait", "99999999"}, 2000, cliDone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back() + " plugged in at " + std::to_string(c.pluggedInAt));
        SetUp();
        auto adapter = adapterOnPort(1);
        long firstReportAt = -1;
        onPause = [&](int) {
            if (firstReportAt < 0 && !adapter->received.empty())
                firstReportAt = simNow();
        };
        if (c.pluggedInAt >= 0)
            simAfter(c.pluggedInAt, [adapter] { simAttachAdapter(adapter); });
        std::vector<std::string> args = {"switch", firmwareHex};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), c.exitCode);
        if (c.exitCode == cliNoDevice) {
            EXPECT_EQ(pausedMs, 3000);
            EXPECT_TRUE(contains(errors(), "quenzel-cli: no device came within 3 seconds.\n"))
                << errors();
        } else {
            EXPECT_EQ(adapter->restarts, 1);
            // The reboot request went out before the first pause after
            // the device came.
            EXPECT_EQ(firstReportAt, c.pluggedInAt) << "not taken when it came";
        }
        TearDown();
    }
}

// --wait=SECONDS is real time, not a count of polls: where each look at the
// bus takes time of its own (a scan of a real system's HID devices does),
// the wait still ends at SECONDS, not SECONDS plus the time of the scans.
TEST_F(Cli, WaitEndsAfterItsSecondsHoweverLongTheScansTake)
{
    const long scanMs = 150;  // every poll's look at the bus, on top of its pause
    onPause = [&](int) { simAdvance(scanMs); };
    EXPECT_EQ(run({"switch", firmwareHex, "--wait=3"}), cliNoDevice);
    EXPECT_TRUE(contains(errors(), "quenzel-cli: no device came within 3 seconds.\n")) << errors();
    EXPECT_GE(simNow(), 3000);
    EXPECT_LE(simNow(), 3000 + scanMs) << "the wait went on for the time of its scans";

    // A device plugged in just before the seconds are up is still taken.
    SetUp();
    auto adapter = adapterOnPort(1);
    onPause = [&](int) { simAdvance(scanMs); };
    simAfter(2900, [adapter] { simAttachAdapter(adapter); });
    EXPECT_EQ(run({"switch", firmwareHex, "--wait=3"}), cliDone) << errors();
    EXPECT_EQ(adapter->restarts, 1);
}

// "--wait" before the file takes no value from it; "--" ends the options, so
// that a file whose name starts with "-" can be given.
TEST_F(Cli, WaitBeforeTheFileAndAFileAfterTheEndOfTheOptions)
{
    auto adapter = attachAdapter();
    EXPECT_EQ(run({"switch", "--wait", firmwareHex}), cliDone) << errors();

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quenzel-cli-dash";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(firmwareHex, folder / "-firmware.hex",
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const int withDash = run({"switch", "--", "-firmware.hex"});
    const int withoutDash = run({"switch", "-firmware.hex"});
    std::filesystem::current_path(here);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(withDash, cliDone) << errors();
    EXPECT_EQ(withoutDash, cliUsage);
    EXPECT_TRUE(contains(errors(), "unknown option '-firmware.hex'")) << errors();
    EXPECT_EQ(adapter->restarts, 2);
}

TEST_F(Cli, AFileThatIsRefusedIsSaidBeforeAnyWait)
{
    EXPECT_EQ(run({"switch", "/no/such/firmware.hex", "--wait"}), cliFileRefused);
    EXPECT_EQ(pausedMs, 0);
    EXPECT_FALSE(contains(output(), "Waiting"));
}

// ---- a batch ----

// A bootloader that stays listed `ms` after its leave report, as one does
// on a real bus while the adapter starts its firmware: its node is there,
// answering nothing, and goes before the adapter is back.
void lingerAfterLeave(SimAdapter &adapter, long ms)
{
    adapter.restartDelay = ms + 300;
    adapter.onBootloaderAttached = [ms](SimDevice *device) {
        const std::string path = device->path, place = device->place;
        auto set = device->feature.set;
        device->feature.set = [set, path, place, ms](const unsigned char *data, int length) {
            const int result = set(data, length);
            if (!simAttached(path)) {
                SimDevice listed = simDevice(path, bootloaderVendorId, bootloaderProductId,
                                             simUtf16(bootloaderVendorString),
                                             simUtf16(bootloaderProductString));
                listed.place = place;
                simAttach(listed);
                simAfter(ms, [path] { simDetach(path); });
            }
            return result;
        };
    };
}

// The operator at a workbench during a batch: plugs `adapters` into port 1
// one after another (each with nodes of its own). Once the batch has said
// how the current one ended and it has settled (back with its new firmware
// when it is done), the operator unplugs it `unplugAfterMs` later and plugs
// the next one in `gapMs` after that; after the last one, Ctrl-C. Another
// Ctrl-C comes at `giveUpAtMs` of simulated time, so that a batch that
// waits for ever ends all the same.
struct Bench {
    std::vector<std::shared_ptr<SimAdapter>> adapters;
    long unplugAfterMs = 1000;
    long gapMs = 2000;
    long giveUpAtMs = 300000;
    size_t current = 0;
    long settledSince = -1;
    bool ended = false;
};

std::vector<std::shared_ptr<SimAdapter>> adaptersOnOnePort(int count)
{
    std::vector<std::shared_ptr<SimAdapter>> adapters;
    for (int n = 0; n < count; ++n) {
        auto a = simMakeAdapterOnPort(1);  // the same port: the same place
        a->rebootDelay = 300;
        a->path = "sim/hidraw" + std::to_string(2 * n);
        a->bootloaderPath = "sim/hidraw" + std::to_string(2 * n + 1);
        adapters.push_back(a);
    }
    return adapters;
}

class CliBatch : public Cli {
protected:
    // Starts the bench: the first adapter is plugged in; the operator acts
    // at each pause of the program.
    void operate(Bench &bench)
    {
        simAttachAdapter(bench.adapters[0]);
        onPause = [this, &bench](int) {
            if (simNow() >= bench.giveUpAtMs) {
                uiTerminalInterrupt();
                bench.giveUpAtMs = simNow() + 60000;
            }
            if (bench.ended)
                return;
            SimAdapter &a = *bench.adapters[bench.current];
            const std::string said = output();
            const std::string number = "Device " + std::to_string(bench.current + 1) + ": ";
            const bool done = contains(said, number + statusDone);
            const bool failed = contains(said, number + statusFailed);
            if (!(failed || (done && simAttached(a.path))))
                return;
            if (bench.settledSince < 0)
                bench.settledSince = simNow();
            if (simNow() - bench.settledSince < bench.unplugAfterMs)
                return;
            simDetach(a.path);
            simDetach(a.bootloaderPath);
            bench.settledSince = -1;
            if (++bench.current == bench.adapters.size()) {
                bench.ended = true;
                simAfter(bench.gapMs, [] { uiTerminalInterrupt(); });
                return;
            }
            simAfter(bench.gapMs, [next = bench.adapters[bench.current]] { simAttachAdapter(next); });
        };
    }
};

// Five adapters on one port, one after another: the second may not be
// opened, the third fails its upload (it stays in its bootloader and is
// unplugged so), the fourth ignores the reboot request. Each is switched
// once, and the exit code is that of the first failure.
TEST_F(CliBatch, SwitchesEachAdapterPluggedInUntilCtrlC)
{
    Bench bench;
    bench.adapters = adaptersOnOnePort(5);
    bench.adapters[1]->openError = AccessDenied;
    bench.adapters[2]->bootloader->failBlock = 5;
    bench.adapters[3]->ignoresRequest = true;
    operate(bench);

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliAccessDenied);

    const std::string said = output();
    EXPECT_TRUE(contains(said, "Device 1: Done!\n")) << said;
    EXPECT_TRUE(contains(said, "Device 2: Failed! (access denied)\n")) << said;
    EXPECT_TRUE(contains(said, "Device 3: Failed! (the upload failed; it waits in its bootloader)\n"))
        << said;
    EXPECT_TRUE(contains(said, "Device 4: Failed! (it did not restart into its bootloader)\n"))
        << said;
    EXPECT_TRUE(contains(said, "Device 5: Done!\n")) << said;
    EXPECT_FALSE(contains(said, "Device 6:")) << said;
    EXPECT_TRUE(contains(said, "Batch ended: 5 switched, 2 done, 3 failed.\n")) << said;
    EXPECT_EQ(bench.adapters[0]->firmware, flashWithFirmware());
    EXPECT_EQ(bench.adapters[4]->firmware, flashWithFirmware());
    EXPECT_TRUE(bench.adapters[2]->firmware.empty());
    EXPECT_TRUE(bench.adapters[1]->received.empty());
    EXPECT_EQ(bench.adapters[3]->received.size(), 1u) << "the silent adapter was asked twice";
    for (size_t n : {0, 2, 4})
        EXPECT_EQ(bench.adapters[n]->reboots, 1) << "adapter " << n + 1 << " was switched other than once";
    EXPECT_TRUE(contains(errors(), "Error uploading data block")) << errors();
}

// The next adapter plugged into the port within one poll of the last one's
// unplugging: the batch sees another device there, and switches it.
TEST_F(CliBatch, ANextAdapterWithinOnePollIsSwitched)
{
    Bench bench;
    bench.adapters = adaptersOnOnePort(2);
    bench.gapMs = cliPollMs / 2;
    operate(bench);

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliDone);
    EXPECT_TRUE(contains(output(), "Batch ended: 2 switched, 2 done, 0 failed.\n")) << output();
    for (const auto &a : bench.adapters) {
        EXPECT_EQ(a->reboots, 1);
        EXPECT_EQ(a->firmware, flashWithFirmware());
    }
}

// An adapter whose bootloader stays listed a little over a second after its
// leave report (longer than the switch's pause), and that then stays
// plugged in for a minute: the bootloader's going is not the adapter being
// unplugged, and the adapter back is not the next one. Switched once.
TEST_F(CliBatch, AnAdapterThatStaysIsSwitchedOnceThoughItsBootloaderLingers)
{
    Bench bench;
    bench.adapters = adaptersOnOnePort(1);
    lingerAfterLeave(*bench.adapters[0], 1200);
    bench.unplugAfterMs = 60000;
    operate(bench);

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliDone);
    EXPECT_EQ(bench.adapters[0]->reboots, 1) << output();
    EXPECT_EQ(bench.adapters[0]->firmware, flashWithFirmware());
    EXPECT_TRUE(contains(output(), "Batch ended: 1 switched, 1 done, 0 failed.\n")) << output();
    EXPECT_GE(simNow(), 60000);
}

// A device waiting in the bootloader on another port is not named: the
// batch leaves it alone and switches the adapter, following it into its
// own bootloader.
TEST_F(CliBatch, TakesNoBootloaderThatIsNotNamed)
{
    auto stray = simMakeBootloader(128, 32768);
    simAttachBootloader("sim/boot9", stray, {}, "sim-9");
    Bench bench;
    bench.adapters = adaptersOnOnePort(1);
    operate(bench);

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliDone);
    EXPECT_TRUE(contains(output(), "Batch ended: 1 switched, 1 done, 0 failed.\n")) << output();
    EXPECT_EQ(bench.adapters[0]->firmware, flashWithFirmware());
    EXPECT_TRUE(stray->received.empty());
}

// One Ctrl-C during a switch: the switch goes on to its end, and the batch
// ends after it, without waiting for the next adapter.
TEST_F(CliBatch, OneCtrlCDuringASwitchEndsTheBatchAfterIt)
{
    Bench bench;
    bench.adapters = adaptersOnOnePort(2);
    bench.giveUpAtMs = 60000;
    bench.adapters[0]->onBootloaderAttached = [](SimDevice *device) {
        simWatchDataBlocks(device, [](int block) {
            if (block == 10)
                uiTerminalInterrupt();
        });
    };
    operate(bench);

    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliDone);
    const std::string said = output();
    EXPECT_TRUE(contains(said, "Device 1: Done!\nBatch ended: 1 switched, 1 done, 0 failed.\n"))
        << said;
    EXPECT_FALSE(contains(said, "Unplug it")) << said;
    EXPECT_LT(simNow(), 60000) << "the batch went on";
    EXPECT_EQ(bench.adapters[0]->firmware, flashWithFirmware());
    EXPECT_TRUE(bench.adapters[1]->received.empty());
    EXPECT_TRUE(contains(errors(), "The switch cannot be cancelled now")) << errors();
}

TEST_F(Cli, RepeatEndedBeforeAnyAdapterIsInterrupted)
{
    onPause = [&](int) {
        if (pausedMs > 1000)
            uiTerminalInterrupt();
    };
    EXPECT_EQ(run({"switch", firmwareHex, "--repeat"}), cliInterrupted);
    EXPECT_TRUE(contains(output(), "Batch ended: 0 switched, 0 done, 0 failed.\n")) << output();
}

// ---- Ctrl-C ----

// Ctrl-C while no device is busy ends the program without touching one;
// once the adapter has left its firmware the first one only says why the
// switch goes on, and a second one stops it at the next block or attempt,
// leaving the device in its bootloader.
struct InterruptCase {
    const char *name;
    int presses;
    // When they come: in the wait for a device (--wait), in the wait for the
    // bootloader, or at this data block.
    enum { WaitingForTheDevice, WaitingForTheBootloader, AtBlock } when;
    int block;
    int exitCode;
    size_t blocksWritten;
    const char *says;
};

class CliInterrupt : public Cli, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterrupt, StopsOnlyWhereNothingIsLeftHalfWritten)
{
    const InterruptCase &c = GetParam();
    auto adapter = adapterOnPort(1);
    if (c.when == InterruptCase::WaitingForTheDevice)
        simAfter(5000, [adapter] { simAttachAdapter(adapter); });
    else
        simAttachAdapter(adapter);
    auto press = [&] {
        for (int i = 0; i < c.presses; ++i)
            uiTerminalInterrupt();
    };
    bool pressed = false;
    onPause = [&](int ms) {
        if (pressed)
            return;
        if ((c.when == InterruptCase::WaitingForTheDevice && ms == cliPollMs) ||
            (c.when == InterruptCase::WaitingForTheBootloader && ms == 100)) {
            pressed = true;
            press();
        }
    };
    if (c.when == InterruptCase::AtBlock) {
        adapter->onBootloaderAttached = [&](SimDevice *device) {
            simWatchDataBlocks(device, [&](int block) {
                if (block == c.block && !pressed) {
                    pressed = true;
                    press();
                }
            });
        };
    }

    std::vector<std::string> args = {"switch", firmwareHex};
    if (c.when == InterruptCase::WaitingForTheDevice)
        args.push_back("--wait");
    EXPECT_EQ(run(args), c.exitCode);
    simAdvance(1000);  // an adapter stopped while it restarts has come up meanwhile

    ASSERT_TRUE(pressed);
    EXPECT_EQ(size_t(adapter->bootloader->blocksWritten), c.blocksWritten);
    EXPECT_TRUE(contains(errors(), c.says)) << errors();
    if (c.exitCode == cliStopped) {
        EXPECT_FALSE(adapter->bootloader->left) << "a stopped upload sent the leave report";
        EXPECT_TRUE(simAttached(adapter->bootloaderPath)) << "the device is not in its bootloader";
        EXPECT_TRUE(contains(errors(), "The same command with --id 16C0:05DF (or --device N, its row in 'quenzel-cli list') finishes the job."));
    }
    if (c.exitCode == cliInterrupted) {
        EXPECT_TRUE(adapter->received.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presses, CliInterrupt,
    ::testing::Values(
        InterruptCase{"WhileWaitingForTheDevice", 1, InterruptCase::WaitingForTheDevice, 0,
                      cliInterrupted, 0, ""},
        InterruptCase{"OnceWhileTheAdapterRestarts", 1, InterruptCase::WaitingForTheBootloader, 0,
                      cliDone, firmwareBlocks, "The switch cannot be cancelled now"},
        InterruptCase{"TwiceWhileTheAdapterRestarts", 2, InterruptCase::WaitingForTheBootloader, 0,
                      cliStopped, 0, "Stopping after the current block."},
        InterruptCase{"OnceDuringTheUpload", 1, InterruptCase::AtBlock, 10, cliDone, firmwareBlocks,
                      "The switch goes on. Press Ctrl-C once more"},
        InterruptCase{"TwiceDuringTheUpload", 2, InterruptCase::AtBlock, 10, cliStopped, 10,
                      "Stopping after the current block."}),
    [](const ::testing::TestParamInfo<InterruptCase> &info) { return std::string(info.param.name); });

// ---- a terminal and a pipe ----

TEST_F(Cli, APipeGetsOneLinePerPhaseAndATerminalTheBar)
{
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        SetUp();
        uiTerminalSetStreams(out, err, terminal);
        auto adapter = attachAdapter();
        EXPECT_EQ(run({"switch", firmwareHex}), cliDone);
        const std::string said = output();
        if (!terminal) {
            EXPECT_EQ(said, "Row 1: Vadrell Controller Adapter (16C0:27DC)\n"
                            "Requesting HIDboot...\n"
                            "Switching...\n"
                            "Done!\n");
        } else {
            EXPECT_TRUE(contains(said, "Requesting HIDboot...\nSwitching...\n\r[")) << said;
            EXPECT_TRUE(contains(said, "\r[" + std::string(40, '#') + "] 100%\nDone!\n")) << said;
            // Redrawn as it moves, not once per block.
            const size_t draws = countOf(said, "\r[");
            EXPECT_GE(draws, 40u);
            EXPECT_LT(draws, firmwareBlocks);
        }
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(adapter->restarts, 1);
        TearDown();
    }
}

// ---- for scripts and support ----

// A JSON value, read by a strict parser of RFC 8259's grammar: what a
// script's JSON library would make of the program's output.
struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: UTF-8
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json &operator[](const std::string &key) const
    {
        static const Json missing;
        for (const auto &m : members)
            if (m.first == key)
                return m.second;
        return missing;
    }
    bool has(const std::string &key) const
    {
        return std::any_of(members.begin(), members.end(), [&](const auto &m) { return m.first == key; });
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string &text) : s(text) {}

    // The whole text as one value; false for anything that is not JSON.
    bool read(Json *value)
    {
        if (!readValue(value))
            return false;
        space();
        return at == s.size();
    }

private:
    const std::string &s;
    size_t at = 0;

    void space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    bool word(const char *w)
    {
        const size_t n = std::strlen(w);
        if (s.compare(at, n, w) != 0)
            return false;
        at += n;
        return true;
    }
    static void appendUtf8(std::string *out, unsigned c)
    {
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | (c >> 6));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xE0 | (c >> 12));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    bool readString(std::string *out)
    {
        if (at >= s.size() || s[at] != '"')
            return false;
        for (++at; at < s.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20)
                return false;  // control characters must be escaped
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            if (++at >= s.size())
                return false;
            const char e = s[at];
            const char *plain = std::strchr("\"\\/bfnrt", e);
            if (e && plain) {
                const char *meaning = "\"\\/\b\f\n\r\t";
                *out += meaning[plain - "\"\\/bfnrt"];
            } else if (e == 'u') {
                if (at + 4 >= s.size())
                    return false;
                const std::string digits = s.substr(at + 1, 4);
                if (!std::all_of(digits.begin(), digits.end(),
                                 [](char d) { return std::isxdigit(static_cast<unsigned char>(d)); }))
                    return false;
                appendUtf8(out, unsigned(std::stoul(digits, nullptr, 16)));
                at += 4;
            } else {
                return false;
            }
        }
        return false;
    }
    bool readValue(Json *v)
    {
        space();
        if (at >= s.size())
            return false;
        const char c = s[at];
        if (c == '{') {
            v->type = Json::Object;
            ++at;
            space();
            if (at < s.size() && s[at] == '}')
                return ++at, true;
            for (;;) {
                space();
                std::string key;
                Json member;
                if (!readString(&key))
                    return false;
                space();
                if (at >= s.size() || s[at++] != ':' || !readValue(&member))
                    return false;
                v->members.emplace_back(key, member);
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return at < s.size() && s[at++] == '}';
            }
        }
        if (c == '[') {
            v->type = Json::Array;
            ++at;
            space();
            if (at < s.size() && s[at] == ']')
                return ++at, true;
            for (;;) {
                Json item;
                if (!readValue(&item))
                    return false;
                v->items.push_back(item);
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return at < s.size() && s[at++] == ']';
            }
        }
        if (c == '"') {
            v->type = Json::String;
            return readString(&v->text);
        }
        if (word("true") || word("false")) {
            v->type = Json::Bool;
            v->boolean = s[at - 1] == 'e' && s[at - 2] == 'u';
            return true;
        }
        if (word("null"))
            return true;
        const size_t from = at;
        if (at < s.size() && s[at] == '-')
            ++at;
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
            (s[at] == '0' && at + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[at + 1]))))
            return false;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
            ++at;
        v->type = Json::Number;
        v->number = std::stod(s.substr(from, at - from));
        return true;
    }
};

Json parseJson(const std::string &text)
{
    Json value;
    EXPECT_TRUE(JsonReader(text).read(&value)) << "not JSON:\n" << text;
    return value;
}

TEST_F(Cli, ListJsonIsAnArrayOfTheRowsWithTheirStringsIntact)
{
    // Strings that a careless writer breaks: a quote, a backslash, a
    // control character, a tab, Latin-1 beyond ASCII.
    simAttach(simDevice("sim/other", 0x0810, 0xE501, simUtf16("Say \"hi\"\\ \x01"),
                        simUtf16("Pad\t\u00e9")));
    auto adapter = adapterOnPort(1);
    adapter->openError = AccessDenied;  // listed, but not to be opened
    simAttachAdapter(adapter);
    simAttachBootloader("sim/boot", simMakeBootloader(128, 32768), {}, "sim-2");

    EXPECT_EQ(run({"list", "--json"}), cliDone);
    const Json list = parseJson(output());
    ASSERT_EQ(list.type, Json::Array);
    ASSERT_EQ(list.items.size(), 3u);
    const struct {
        double row;
        const char *vid, *pid, *manufacturer, *product, *kind, *port, *path;
        bool access;
    } rows[] = {
        {1, "16C0", "05DF", "Vadrell Boot", "HIDBoot", "bootloader", "sim-2", "sim/boot", true},
        {2, "16C0", "27DC", "Vadrell", "Vadrell Controller Adapter", "adapter", "sim-1",
         "sim/adapter1", false},
        {3, "0810", "E501", "Say \"hi\"\\ \x01", "Pad\t\xC3\xA9", "other", "", "sim/other", true},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const Json &o = list.items[i];
        ASSERT_EQ(o.type, Json::Object);
        EXPECT_EQ(o.members.size(), 9u);
        EXPECT_EQ(o["row"].type, Json::Number);
        EXPECT_EQ(o["row"].number, rows[i].row);
        EXPECT_EQ(o["vid"].text, rows[i].vid);
        EXPECT_EQ(o["pid"].text, rows[i].pid);
        EXPECT_EQ(o["manufacturer"].text, rows[i].manufacturer);
        EXPECT_EQ(o["product"].text, rows[i].product);
        EXPECT_EQ(o["kind"].text, rows[i].kind);
        EXPECT_EQ(o["port"].type, Json::String);
        EXPECT_EQ(o["port"].text, rows[i].port);
        EXPECT_EQ(o["path"].text, rows[i].path);
        EXPECT_EQ(o["access"].type, Json::Bool);
        EXPECT_EQ(o["access"].boolean, rows[i].access);
    }
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(simOpenCount(), 0) << "finding access opened a device";

    // Nothing attached: an empty array, and the advice on the error stream.
    simClear();
    std::fflush(out);
    const size_t before = output().size();
    EXPECT_EQ(run({"list", "--json"}), cliDone);
    const Json none = parseJson(output().substr(before));
    EXPECT_EQ(none.type, Json::Array);
    EXPECT_TRUE(none.items.empty());
    EXPECT_TRUE(contains(errors(), "no device attached\n")) << errors();
}

// Every HID device, whoever made it, with why it is listed or not.
TEST_F(Cli, ListAllShowsEveryDeviceAndWhyItIsOrIsNotListed)
{
    simAttach(simDevice("sim/mouse", 0x046D, 0xC077, simUtf16("Logitech"), simUtf16("USB Mouse")));
    auto open = adapterOnPort(1);
    simAttachAdapter(open);
    auto denied = adapterOnPort(2);
    denied->openError = AccessDenied;
    simAttachAdapter(denied);
    SimDevice quiet = simDevice("sim/quiet", 0x16C0, 0x27DA, simUtf16("Vadrell"), simUtf16("Quiet"));
    quiet.productReadable = false;
    quiet.place = "sim-3";
    simAttach(quiet);
    simAttachBootloader("sim/boot", simMakeBootloader(128, 32768), {}, "sim-4");
    SimDevice held = simDevice("sim/keyboard", 0x046D, 0xC31C, simUtf16("Logitech"), simUtf16("Keyboard"));
    held.openError = InUse;
    simAttach(held);

    // In the bus's order, which is not the list's.
    struct Expected {
        const char *path;
        const Json::Type row;  // Number: listed
        double rowNumber;
        const char *kind;
        bool access;
        const char *accessWord;
        const char *reason;
    };
    const Expected expected[] = {
        {"sim/mouse", Json::Null, 0, "unlisted", true, "access",
         "not listed: not one of the IDs the list shows"},
        {"sim/adapter1", Json::Number, 2, "adapter", true, "access", "row 2: an adapter"},
        {"sim/adapter2", Json::Number, 3, "adapter", false, "no access",
         "row 3: an adapter; you may not open it: the udev rule is missing (below)"},
        {"sim/quiet", Json::Null, 0, "unlisted", true, "access",
         "not listed: our IDs, but its strings cannot be read"},
        {"sim/boot", Json::Number, 1, "bootloader", true, "access", "row 1: waiting in the bootloader"},
        {"sim/keyboard", Json::Null, 0, "unlisted", false, "in use",
         "not listed: not one of the IDs the list shows"},
    };

    EXPECT_EQ(run({"list", "--all", "--json"}), cliDone);
    const Json all = parseJson(output());
    ASSERT_EQ(all.items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected &e = expected[i];
        const Json &o = all.items[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(o["path"].text, e.path);
        EXPECT_EQ(o["row"].type, e.row);
        EXPECT_EQ(o["row"].number, e.rowNumber);
        EXPECT_EQ(o["kind"].text, e.kind);
        EXPECT_EQ(o["access"].boolean, e.access);
        EXPECT_EQ(o["reason"].text, e.reason);
    }
    EXPECT_EQ(all.items[0]["vid"].text, "046D");
    EXPECT_EQ(all.items[0]["pid"].text, "C077");
    EXPECT_EQ(all.items[0]["manufacturer"].text, "Logitech");
    EXPECT_EQ(all.items[3]["product"].type, Json::Null) << "a string not read is null";
    EXPECT_EQ(all.items[3]["port"].text, "sim-3");
    // The rule, once, for the adapter that may not be opened.
    EXPECT_EQ(errors(), std::string(usbAccessHelp()) + "\n");

    // The same as lines of tab-separated fields.
    std::fflush(out);
    const size_t before = output().size();
    EXPECT_EQ(run({"list", "--all"}), cliDone);
    std::istringstream lines(output().substr(before));
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(n, std::size(expected)) << line;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 7u) << line;
        EXPECT_EQ(fields[4], expected[n].path);
        EXPECT_EQ(fields[5], expected[n].accessWord);
        EXPECT_EQ(fields[6], expected[n].reason);
        ++n;
    }
    EXPECT_EQ(n, std::size(expected));
    EXPECT_EQ(output().substr(before, output().find('\n', before) - before),
              "046D:C077\tLogitech\tUSB Mouse\t\tsim/mouse\taccess\tnot listed: not one of the IDs "
              "the list shows");
    EXPECT_TRUE(contains(output(), "16C0:27DA\tVadrell\t?\tsim-3\tsim/quiet\t")) << output();
    EXPECT_EQ(simOpenCount(), 0) << "finding access opened a device";
    EXPECT_TRUE(open->received.empty());
}

// -v: every open, every attempt to find the bootloader and every report,
// each with its time, on the error stream; the output as without it.
TEST_F(Cli, VerboseTracesEachOpenAttemptAndReport)
{
    auto adapter = attachAdapter(1, 300);
    EXPECT_EQ(run({"switch", "-v", firmwareHex}), cliDone);
    EXPECT_EQ(output(), "Row 1: Vadrell Controller Adapter (16C0:27DC)\nRequesting HIDboot...\n"
                        "Switching...\nDone!\n");
    std::istringstream lines(errors());
    const std::regex shape("quenzel-cli: \\[ *[0-9]+\\.[0-9]{3} s\\] (.*)");
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        said.push_back(m[1]);
    }
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(said[0], "open 16C0:27DC at sim/adapter1 on port sim-1: ok");
    EXPECT_EQ(said[1], "send feature report 0, 2 bytes: ok");
    // The adapter stays open until its bootloader is. The bootloader comes
    // 300 ms after the request: attempts that find nothing at the adapter's
    // port, then the one that opens it; then the adapter is closed.
    size_t i = 2;
    int misses = 0;
    while (i < said.size() && said[i] == "open 16C0:05DF on port sim-1: The specified device was not found")
        ++misses, ++i;
    EXPECT_GE(misses, 2);
    ASSERT_LT(i + 2, said.size());
    EXPECT_EQ(said[i++], "open 16C0:05DF at sim/boot1 on port sim-1: ok");
    EXPECT_EQ(said[i++], "close");
    // The upload, into the bootloader the wait opened: the device
    // information, each block at its address in order, the leave report.
    EXPECT_EQ(said[i++], "read feature report 1, 7 bytes: ok");
    for (size_t block = 0; block < firmwareBlocks; ++block) {
        char text[80];
        std::snprintf(text, sizeof text, "send feature report 2, 132 bytes, address 0x%06zX: ok",
                      block * 128);
        ASSERT_LT(i, said.size());
        ASSERT_EQ(said[i++], text);
    }
    ASSERT_LT(i + 1, said.size());
    EXPECT_EQ(said[i++], "send feature report 1, 7 bytes: ok");
    EXPECT_EQ(said[i++], "close");
    EXPECT_EQ(i, said.size());
    EXPECT_EQ(adapter->restarts, 1);

    // The trace ends with the program: a later one without -v says nothing.
    usbCloseDevice(nullptr);
    UsbDevice device = nullptr;
    const size_t before = errors().size();
    ASSERT_EQ(usbOpenPath(&device, adapter->path, adapter->place, 0x16C0, nullptr, 0x27DC, nullptr),
              UsbSuccess);
    usbCloseDevice(device);
    EXPECT_EQ(errors().size(), before) << errors();
}

// A device gone before it is opened: the command line's own words for
// looking again, not the window's button.
TEST_F(Cli, ADeviceGoneIsToldToListAgainOnTheCommandLine)
{
    auto adapter = adapterOnPort(1);
    adapter->openError = NotFound;
    simAttachAdapter(adapter);
    EXPECT_EQ(run({"switch", firmwareHex}), cliNoDevice);
    EXPECT_TRUE(contains(errors(), "The selected device is no longer connected.\nReconnect it; "
                                   "'quenzel-cli list' shows the rows again.\n"))
        << errors();
    EXPECT_FALSE(contains(errors(), "ReScan")) << errors();
}

// A batch pinned to one port switches what is plugged in there and leaves
// an adapter at another port alone (without --port the two would be
// "several", and the batch would wait for one to go).
TEST_F(Cli, ABatchPinnedToAPortTakesOnlyWhatIsPluggedInThere)
{
    auto elsewhere = attachAdapter(1);
    auto pinned = attachAdapter(2);
    onPause = [&](int) {
        if (contains(output(), "Device 1: Done!") && simAttached(pinned->path))
            simDetach(pinned->path);
        if (simNow() > 60000)
            uiTerminalInterrupt();
        if (contains(output(), "Unplug it") && !simAttached(pinned->path) &&
            !simAttached(pinned->bootloaderPath))
            uiTerminalInterrupt();
    };
    EXPECT_EQ(run({"switch", firmwareHex, "--repeat", "--port", "sim-2"}), cliDone);
    EXPECT_TRUE(contains(output(), "Batch ended: 1 switched, 1 done, 0 failed.\n")) << output();
    EXPECT_EQ(pinned->reboots, 1);
    EXPECT_EQ(pinned->firmware, flashWithFirmware());
    EXPECT_TRUE(elsewhere->received.empty());
    EXPECT_LT(simNow(), 60000) << "the batch did not end by itself";
}

}  // namespace
