// Entry point of quenzel-cli (cli/cli.h): Ctrl-C is the program's to count
// from the start, the arguments are read once as UTF-8 (on Windows from the
// wide command line, so that a path with any characters reaches the loader
// whole), and the program ends with the code cliMain gives.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/uiterminal.h"
#include "firmware/fileport.h"
#include "usb/dllsearch.h"

int main(int argc, char **argv)
{
    usbRestrictDllSearch();
    uiTerminalCatchInterrupts();
    std::vector<std::string> arguments = fileProgramArguments(argc, argv);
    std::vector<char *> words;
    for (std::string &argument : arguments)
        words.push_back(&argument[0]);
    words.push_back(nullptr);
    return cliMain(int(arguments.size()), words.data());
}
