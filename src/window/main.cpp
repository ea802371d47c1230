// Entry point: one modal window, and the program ends when it does. The
// command line may name the HEX file; --help and --version, and the want of
// a display, are answered before the toolkit starts.
#include <QApplication>

#include <QDialog>
#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/fileport.h"
#include "window/mainwindow.h"
#include "window/startup.h"
#include "resource.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/dllsearch.h"

namespace {

constexpr const char *programName = "quenzel";

}  // namespace

int main(int argc, char **argv)
{
    usbRestrictDllSearch();
    std::vector<std::string> arguments = fileProgramArguments(argc, argv);
    // The pointers lead into the strings of `arguments`, so that vector must stay unchanged while
    // `words` is in use. There is no closing null pointer; the count passed along marks the end.
    std::vector<char *> words;
    for (std::string &argument : arguments)
        words.push_back(&argument[0]);
    const WindowStart start = parseWindowArguments(int(words.size()), words.data());
    // Comes before the first output, since on Windows this may reopen stdout and stderr on the
    // parent's console.
    if (start.action != StartWindow)
        windowReachTerminal();
    switch (start.action) {
    case StartHelp:
        std::fputs(windowUsageText(programName).c_str(), stdout);
        return 0;
    case StartVersion:
        std::printf("%s\n", windowVersionLine(programName).c_str());
        return 0;
    case StartMisuse:
        std::fprintf(stderr, "%s: %s\nUsage: %s [FILE]  (%s --help says more)\n", programName,
                     start.error.c_str(), programName, programName);
        return windowMisuseExit;
    case StartWindow:
        break;
    }
    std::string file;
    if (!start.file.empty()) {
        // A directory also gives an empty path here, as only an existing file passes. A relative
        // name becomes absolute.
        file = fieldPathOf(start.file);
        if (file.empty()) {
            windowReachTerminal();
            std::fprintf(stderr, "%s: %s: no such file\n", programName, start.file.c_str());
            return windowMisuseExit;
        }
    }
    // Asked before QApplication is constructed, because Qt aborts the process when it cannot reach
    // a display.
    const std::string noDisplay = windowNoDisplayReason(programName);
    if (!noDisplay.empty()) {
        windowReachTerminal();
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return windowNoDisplayExit;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenzel"));
    QApplication::setWindowIcon(uiResourceIcon(IDI_APP));
    if (file.empty())
        return runMainWindow();
    QDialog *window = createMainWindow();
    // The path field exists only once the window is built, and exec() blocks until it closes, so
    // the file is set in between.
    useFile(window, file);
    const int result = window->exec();
    // Widgets must be gone before `application` is destroyed at the return.
    delete window;
    return result;
}
