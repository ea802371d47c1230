// Entry point of quenzel-cli (app/cli.h): Ctrl-C is the program's to count
// from the start, and the program ends with the code cliMain gives.
#include "app/cli.h"
#include "ui/uiterminal.h"
#include "usb/dllsearch.h"

int main(int argc, char **argv)
{
    usbRestrictDllSearch();
    uiTerminalCatchInterrupts();
    return cliMain(argc, argv);
}
