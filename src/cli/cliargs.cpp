// quenzel-cli's command line: the option table and what each option stores,
// the parser that reads the arguments by it, and the help text it lists.
#include "cli/cliparts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

// --help: the usage, what the program does and list's description; then
// list's options (from the option table), switch's heading, switch's
// options, and the rest.
constexpr const char *helpUsage =
    "Usage:\n"
    "  quenzel-cli list [--all] [--json]\n"
    "  quenzel-cli switch FILE [--device N | --id VVVV:PPPP] [--port PORT] [--path PATH]\n"
    "                          [--wait[=SECONDS]] [--repeat] [--ignore-checksum] [--verbose]\n"
    "  quenzel-cli help | --help | --version\n"
    "\n"
    "Puts the firmware (the functionality) of the Intel HEX file FILE into a Vadrell\n"
    "controller adapter, as the Quenzel window does: the adapter restarts into its\n"
    "bootloader, the file is written block by block, and the adapter starts the new\n"
    "firmware. A device already waiting in the bootloader (\"HIDBoot\") is written\n"
    "straight away when it is chosen by its row or by the bootloader's IDs\n"
    "(--id 16C0:05DF). FILE is read and checked before any device is touched.\n"
    "\n"
    "list      The devices the window would list, in its order, one per line:\n"
    "          row number, VVVV:PPPP (vendor and product ID), manufacturer,\n"
    "          product, what the row is: \"adapter\", \"bootloader\" (a device\n"
    "          waiting in the bootloader) or \"other\" (another maker's device),\n"
    "          the port the device sits at and its path.\n"
    "          The fields are separated by one tab character; tabs and line breaks\n"
    "          inside a device's strings are printed as spaces. For example\n"
    "            quenzel-cli list | cut -f 1,5\n";
// Stands apart from helpUsage because helpText() puts the lines generated for list's options
// between the two; the lines for switch's options follow this heading in the same way.
constexpr const char *helpSwitch = "switch    Switches one device:\n";
// Starts with a newline, since the option lines before it end with a line break each and a blank
// line is wanted between them and this text.
constexpr const char *helpEnd =
    "\n"
    "On a terminal the upload draws a progress bar; in a pipe or a file each phase\n"
    "is one line. Once a device has left its firmware the switch cannot be\n"
    "cancelled: the first Ctrl-C says so (in a batch, the batch ends after this\n"
    "switch), a second one stops after the current block and leaves the device\n"
    "waiting in its bootloader.\n"
    "\n"
    "Exit codes:\n"
    "  0    done (with --repeat: every device done)\n"
    "  1    the upload failed; the device waits in its bootloader\n"
    "  2    the command line is wrong\n"
    "  3    FILE was refused before any device was touched\n"
    "  4    no device, several and none chosen, or the chosen one gone\n"
    "  5    the system did not let the program open the device\n"
    "  6    the adapter did not restart into its bootloader\n"
    "  7    another Quenzel is writing the device\n"
    "  8    stopped by a second Ctrl-C; the device waits in its bootloader\n"
    "  130  stopped by Ctrl-C before any device was touched\n";

// An option's line in --help: its name, padded to this width, after two
// spaces; the text after one more space, and its further lines indented as
// far.
constexpr size_t helpNameWidth = 16;
// Two leading spaces, 16 columns of name and one space make 19, the column where an option's text
// starts. optionHelp() writes the first line's spacing piece by piece and uses this number for the
// further lines, so both must change together.
constexpr size_t helpTextIndent = 2 + helpNameWidth + 1;

// Longest --wait, in seconds (over three years).
constexpr std::int64_t longestWaitSeconds = 99999999;
// Highest row number --device takes.
constexpr std::int64_t highestRow = 99999;

// Whether `text` is one or more decimal digits.
bool isNumber(const std::string &text)
{
    // The test for empty comes first because all_of is true for an empty range, and "" would
    // otherwise count as a number. A sign, a space or a decimal point fails too, so "-5" and "+5"
    // are not numbers here.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: a byte from 0x80 up would reach isdigit as a
        // negative value, which is undefined behaviour.
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A decimal number from 1 to `largest`; false for anything else.
bool readCount(const std::string &text, std::int64_t largest, std::int64_t *value)
{
    // Eighteen digits fit a 64-bit integer whatever they are, so strtoll below cannot overflow.
    // The limit counts leading zeros as well: "007" reads as 7, but nineteen digits are refused
    // even when most of them are zeros.
    if (!isNumber(text) || text.size() > 18)
        return false;
    // No end pointer is needed, because isNumber() has already shown that the whole text is
    // digits.
    const std::int64_t number = std::strtoll(text.c_str(), nullptr, 10);
    // Zero is refused along with numbers above the limit, and *value is left as it was.
    // applyDevice() and applyWait() therefore store nonzero numbers only, which lets
    // checkSwitchOptions() test o.row and o.waitMs as plain conditions.
    if (number < 1 || number > largest)
        return false;
    *value = number;
    return true;
}

// Exactly four hexadecimal digits.
bool readHexId(const std::string &text, int *value)
{
    // The digits are checked before strtol because strtol alone would also take a sign, leading
    // spaces or "0x": "0x1F" has four characters but fails on the 'x'. "05DF" passes and gives
    // 1503; the largest value, "FFFF", is 65535 and fits an int.
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return false;
    *value = int(std::strtol(text.c_str(), nullptr, 16));
    return true;
}

// Splits at the first colon and holds both halves to four digits, so "16C0:05DF" passes, while
// "16C0:05DF:1" fails because its second half has six characters. *vendorId may already be written
// when the product half fails, so the results count only when this returns true.
bool readId(const std::string &text, int *vendorId, int *productId)
{
    const size_t colon = text.find(':');
    // The colon is tested first because colon + 1 would wrap round to 0 if none was found, and the
    // whole text would be read as the product half.
    return colon != std::string::npos && readHexId(text.substr(0, colon), vendorId) &&
           readHexId(text.substr(colon + 1), productId);
}

// What each option stores (the option table's `apply`): `value` is the
// option's value, nullptr where it has none.

bool applyAll(CliOptions *o, const char *, std::string *) { return o->all = true; }
// The flag functions return the value of the assignment, which is true, and so report success
// while storing the flag. They have no way to fail, hence the unnamed error parameter.
bool applyJson(CliOptions *o, const char *, std::string *) { return o->json = true; }
bool applyRepeat(CliOptions *o, const char *, std::string *) { return o->repeat = true; }
bool applyIgnoreChecksum(CliOptions *o, const char *, std::string *) { return o->ignoreChecksum = true; }
bool applyVerbose(CliOptions *o, const char *, std::string *) { return o->verbose = true; }
bool applyHelp(CliOptions *o, const char *, std::string *) { return o->help = true; }
bool applyVersion(CliOptions *o, const char *, std::string *) { return o->version = true; }

// `value` is not nullptr here: the table marks the option CliValueNeeded, and readOption() stops
// before calling this when no value was found. The same holds for applyId(), applyPort() and
// applyPath(), which also use it without a test.
bool applyDevice(CliOptions *o, const char *value, std::string *error)
{
    std::int64_t row = 0;
    if (!readCount(value, highestRow, &row)) {
        *error = std::string("--device takes a row number of the list (1, 2, ...), not '") + value +
                 "'";
        return false;
    }
    // The row stays 1-based, as the user typed it. The narrowing loses nothing, since readCount()
    // has limited the number to highestRow, 99999.
    o->row = int(row);
    return true;
}

bool applyId(CliOptions *o, const char *value, std::string *error)
{
    if (!readId(value, &o->vendorId, &o->productId)) {
        *error = std::string("--id takes VVVV:PPPP, two IDs of four hexadecimal digits, not '") +
                 value + "'";
        return false;
    }
    // Set only after both IDs were read, so byId means that vendorId and productId hold a complete
    // pair.
    return o->byId = true;
}

bool applyPort(CliOptions *o, const char *value, std::string *error)
{
    // An empty value can arrive as "--port=" or as an empty word after "--port". It is refused
    // here so that byPort goes with a port text that has something in it.
    if (!*value) {
        *error = "--port takes a port as the list shows it";
        return false;
    }
    o->port = value;
    return o->byPort = true;
}

bool applyPath(CliOptions *o, const char *value, std::string *error)
{
    // The same rule as for the port: "--path=" is an error and does not count as leaving the
    // option out.
    if (!*value) {
        *error = "--path takes a path as the list shows it";
        return false;
    }
    o->path = value;
    return o->byPath = true;
}

bool applyWait(CliOptions *o, const char *value, std::string *error)
{
    // Recorded before the value is looked at, because --wait without a number is complete as it
    // stands. In that case waitMs is not touched, and that is how a plain wait differs from one
    // with a time limit.
    o->wait = true;
    if (!value)
        return true;
    std::int64_t seconds = 0;
    // "--wait=" arrives here as an empty text, not as nullptr, and is refused like "--wait=soon".
    // "--wait 0" is refused too: readOption() takes the 0 because it is a number, and readCount()
    // starts at 1.
    if (!readCount(value, longestWaitSeconds, &seconds)) {
        *error = "--wait takes a number of seconds (1 to " + std::to_string(longestWaitSeconds) +
                 "), not '" + value + "'";
        return false;
    }
    // The product is formed in 64 bits, which the largest value needs: 99999999 seconds are
    // 99999999000 milliseconds, far beyond a 32-bit integer.
    o->waitMs = seconds * 1000;
    return true;
}

}  // namespace

// The options, in --help's order.
const CliOption cliOptions[] = {
    {"--all", nullptr, nullptr, CliFlag, "list", false,
     "every HID device the system shows, listed or not: IDs,\n"
     "manufacturer, product, port, path, whether you may open\n"
     "it, and why it is or is not in the list.",
     applyAll},
    {"--json", nullptr, nullptr, CliFlag, "list", false,
     "the same as a JSON array, one object per device.", applyJson},
    {"--device", nullptr, "N", CliValueNeeded, "switch", true, "the device in row N of the list;",
     applyDevice},
    {"--id", nullptr, "VVVV:PPPP", CliValueNeeded, "switch", true,
     "the one device with these IDs (four hexadecimal digits\n"
     "each); without either, the one device attached that is\n"
     "not waiting in the bootloader. With several attached and\n"
     "none chosen nothing is switched.",
     applyId},
    {"--port", nullptr, "PORT", CliValueNeeded, "switch", true,
     "only the device at this port, as the list shows it (a\n"
     "device waiting in the bootloader there only with\n"
     "--id 16C0:05DF).",
     applyPort},
    {"--path", nullptr, "PATH", CliValueNeeded, "switch", true,
     "only the device at this path, as the list shows it.", applyPath},
    {"--wait", nullptr, "SECONDS", CliNumberOptional, "switch", true,
     "wait for a matching device to be plugged in, at most\n"
     "SECONDS seconds (also --wait SECONDS).",
     applyWait},
    {"--repeat", nullptr, nullptr, CliFlag, "switch", false,
     "a batch: switch the matching device, wait until it is\n"
     "back with its new firmware and unplugged and the next one\n"
     "is plugged in, switch that one, and so on, with one line\n"
     "per device, until Ctrl-C; then a summary. An adapter that\n"
     "stays plugged in is switched once. With --port, only\n"
     "devices plugged in at that port.",
     applyRepeat},
    {"--", nullptr, nullptr, CliEndOfOptions, "switch", false,
     "the end of the options: FILE may start with \"-\".", nullptr},
    {"--ignore-checksum", nullptr, nullptr, CliFlag, "switch", false,
     "write FILE even where records' checksums are wrong (each\n"
     "is named in a warning); without it such a FILE is refused.",
     applyIgnoreChecksum},
    {"--verbose", "-v", nullptr, CliFlag, "switch", false,
     "a trace on the error stream of each open, each attempt and\n"
     "each report, with times, for a support request.",
     applyVerbose},
    {"--help", "-h", nullptr, CliFlag, nullptr, false, nullptr, applyHelp},
    {"--version", nullptr, nullptr, CliFlag, nullptr, false, nullptr, applyVersion},
};
// Must be computed here, where the array's size is known: the header declares cliOptions without a
// bound, so sizeof cannot be applied to it from other sources.
const size_t cliOptionCount = sizeof cliOptions / sizeof cliOptions[0];

namespace {

// The option table's entry for the word `word`, whose option name (before
// any "=") is `name`; nullptr for none.
const CliOption *optionNamed(const std::string &word, const std::string &name)
{
    // Long names are compared with the part before "=", short ones with the whole word.
    // "--device=2" is therefore found as "--device", while "-v=1" matches nothing and ends as an
    // unknown option. The loop takes references, so the pointer returned is the address of the
    // table's own entry, which isGiven() relies on.
    for (const CliOption &option : cliOptions)
        if (name == option.name || (option.shortName && word == option.shortName))
            return &option;
    return nullptr;
}

// Compares addresses, not names, so "-v" and "--verbose" count as the same option. This works
// because the pointers in o.given come from optionNamed() and point into the table.
bool isGiven(const CliOptions &o, const CliOption &option)
{
    return std::find(o.given.begin(), o.given.end(), &option) != o.given.end();
}

// Whether an option only for `command` is given.
bool givenFor(const CliOptions &o, const char *command)
{
    return std::any_of(o.given.begin(), o.given.end(), [command](const CliOption *option) {
        // --help and --version have no command, so the pointer must be tested before strcmp reads
        // it; those two fit beside either command.
        return option->command && std::strcmp(option->command, command) == 0;
    });
}

// Reads `option`, named `name` in argv[*i], into *o: its value is
// `attached` ("--name=VALUE"; nullptr when the word has no "="), or else the
// next word, which *i then moves past (an optional value only when that word
// is a number). False with *error set when it is wrong.
bool readOption(const CliOption &option, const std::string &name, const char *attached, int argc,
                char **argv, int *i, CliOptions *o, std::string *error)
{
    // Must come before the push_back below, or the option would find itself in the list and its
    // first use would already be called a repeat. Flags have `once` false and may be repeated
    // without effect.
    if (option.once && isGiven(*o, option)) {
        *error = name + " is given twice";
        return false;
    }
    o->given.push_back(&option);
    const char *value = attached;
    // Tests for a nullptr, not for an empty text, so "--all=" is refused just as "--all=yes" is.
    if (option.takes == CliFlag && value) {
        *error = name + " takes no value";
        return false;
    }
    // Moving *i makes the loop in parseArguments() go on after the value. A needed value is taken
    // whatever it looks like, so a path may begin with "-". An optional one is taken only if it is
    // all digits: in "switch --wait fw.hex" the file stays a word, while "--wait 30" takes the 30.
    // A file whose name is a number can follow "--" to keep it from being read as seconds.
    if (!value && *i + 1 < argc &&
        (option.takes == CliValueNeeded ||
         (option.takes == CliNumberOptional && isNumber(argv[*i + 1]))))
        value = argv[++*i];
    if (!value && option.takes == CliValueNeeded) {
        *error = name + " needs a value";
        return false;
    }
    // `apply` is set for each entry that gets this far: the one entry without it is "--", which
    // parseArguments() handles itself.
    return option.apply(o, value, error);
}

// The checks of switch's options among themselves.
bool checkSwitchOptions(const CliOptions &o, std::string *error)
{
    // A row already names one device, so it cannot be combined with another choice. --id, --port
    // and --path may be given together. When several of them clash with --device, the message
    // names the first in the order id, port, path.
    if (o.row && (o.byId || o.byPort || o.byPath)) {
        *error = o.byId ? "--device and --id: choose one"
                        : (o.byPort ? "--device and --port: choose one"
                                    : "--device and --path: choose one");
        return false;
    }
    if (o.repeat && o.byPath) {
        *error = "--repeat switches each device plugged in, and each has a path of its own: use "
                 "--port, --id or nothing";
        return false;
    }
    // Reached only for --device without --id, --port or --path, since those combinations were
    // refused above.
    if (o.repeat && o.row) {
        *error = "--repeat switches each device plugged in, so rows make no sense: use --id or nothing";
        return false;
    }
    // applyWait() stores waitMs only when seconds were given, so this refuses "--repeat --wait=30"
    // and is not aimed at a bare --wait.
    if (o.repeat && o.waitMs) {
        *error = "--repeat waits as long as it takes: no --wait=SECONDS with it";
        return false;
    }
    return true;
}

// The command and its file from the words that are not options, and
// whether the options given fit the command.
bool checkCommand(const std::vector<std::string> &words, CliOptions *o, std::string *error)
{
    // Help and version win over any command, and the words are then not looked at, so "--help
    // switch" without a file is no error. Options that parseArguments() could not read have
    // already failed before this point.
    if (o->help || o->version)
        return true;
    if (words.empty()) {
        *error = "say what to do: list or switch FILE";
        return false;
    }
    o->command = words[0];
    if (o->command == "help") {
        if (words.size() > 1) {
            *error = "help takes nothing more";
            return false;
        }
        // Sets the same flag as --help, so the two need no separate handling later.
        return o->help = true;
    }
    if (o->command == "list") {
        // Options for switch are found through the table's `command` field, so a new switch option
        // is refused with list without a change here. "--" is not recorded in o->given and so
        // passes.
        if (words.size() > 1 || givenFor(*o, "switch")) {
            *error = "list takes nothing more but --all and --json";
            return false;
        }
        return true;
    }
    // Comes after list has returned, so whatever command is left cannot take these options. It
    // also comes before the test for an unknown command, so "foo --all" is told about --all first.
    if (givenFor(*o, "list")) {
        *error = "--all and --json are for list";
        return false;
    }
    if (o->command != "switch") {
        *error = "unknown command '" + o->command + "' (list or switch)";
        return false;
    }
    // The command itself is words[0], so exactly two words mean one file.
    if (words.size() != 2) {
        *error = words.size() < 2 ? "switch needs the HEX file" : "switch takes one HEX file";
        return false;
    }
    o->file = words[1];
    return checkSwitchOptions(*o, error);
}

}  // namespace

// Options and words may come in any order, as in "--device 2 switch fw.hex". Whether they fit
// together can thus be judged only after the last argument, by checkCommand(). The first error
// ends the reading, and *o may then be partly filled.
bool parseArguments(int argc, char **argv, CliOptions *o, std::string *error)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The length is tested before a[0] is read, which also makes an empty argument and a lone
        // "-" plain words. After "--" everything is a word, even "--json".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        // The option's name ("--device" of "--device=2") and its value, if
        // one came with it.
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        // With no "=" this is substr(0, npos), the whole word. The split is at the first "=", so
        // "--path=a=b" has the name "--path" and the value "a=b".
        const std::string name = a.substr(0, equals);
        const CliOption *option = optionNamed(a, name);
        // "--=x" would otherwise match the "--" entry by its name and silently end the options, so
        // a "--" with a value attached is refused as unknown.
        if (!option || (option->takes == CliEndOfOptions && equals != std::string::npos)) {
            *error = "unknown option '" + a + "'";
            return false;
        }
        if (option->takes == CliEndOfOptions)
            optionsEnded = true;
        else if (!readOption(*option, name,
                             equals == std::string::npos ? nullptr : argv[i] + equals + 1, argc,
                             argv, &i, o, error))
            return false;
    }
    return checkCommand(words, o, error);
}

namespace {

// An option's name in --help: "--device N", "--wait[=SECONDS]", "-v, --verbose".
std::string helpName(const CliOption &option)
{
    // Joins as std::string from the first operand on, since two C strings cannot be added with
    // "+".
    std::string name = option.shortName ? std::string(option.shortName) + ", " + option.name
                                         : std::string(option.name);
    if (option.takes == CliNumberOptional)
        return name + "[=" + option.value + "]";
    return option.value ? name + " " + option.value : name;
}

// --help's lines of the options for `command`.
std::string optionHelp(const char *command)
{
    std::string text;
    for (const CliOption &option : cliOptions) {
        // --help and --version have neither a text nor a command and are skipped; the usage lines
        // name them instead. Testing for nullptr first keeps strcmp and the loop below from
        // reading through it.
        if (!option.help || !option.command || std::strcmp(option.command, command) != 0)
            continue;
        std::string name = helpName(option);
        // Taking the larger of the two sizes makes resize pad without cutting. "--wait[=SECONDS]"
        // fills the 16 columns exactly; "--ignore-checksum" has 17 characters, so its first line
        // of text starts one column further right.
        name.resize(std::max(name.size(), helpNameWidth), ' ');
        text += "  " + name + " ";
        // Each round copies one line and steps past its '\n'. The last line has none, so `line`
        // lands on the terminating zero and the loop ends. The table's texts therefore must not
        // end in '\n' themselves; the line break is added here.
        for (const char *line = option.help; *line;) {
            const char *end = std::strchr(line, '\n');
            const size_t length = end ? size_t(end - line) : std::strlen(line);
            // The first line follows the name and needs no indent.
            if (line != option.help)
                text += std::string(helpTextIndent, ' ');
            text.append(line, length).append("\n");
            line += end ? length + 1 : length;
        }
    }
    return text;
}

}  // namespace

std::string helpText()
{
    // The second operand is a std::string, which makes the whole chain string concatenation and
    // not pointer arithmetic.
    return helpUsage + optionHelp("list") + helpSwitch + optionHelp("switch") + helpEnd;
}
