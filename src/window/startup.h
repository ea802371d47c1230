// The window program's start: what its command line asks for, and whether
// there is a display to show the window on. Nothing here needs a display, so
// that --help, --version and the reason a window cannot be shown come before
// the toolkit is started.
#pragma once

#include <string>

// What the command line of the window program asks for.
enum WindowStartAction {
    StartWindow,   // show the window, with `file` in the path field when not empty
    StartHelp,     // print windowUsageText and end with 0
    StartVersion,  // print the version line and end with 0
    StartMisuse,   // print `error` and the usage line and end with windowMisuseExit
};

struct WindowStart {
    WindowStartAction action = StartWindow;
    std::string file;   // as given (UTF-8 on Windows), not yet checked
    std::string error;  // for StartMisuse: what is wrong, one line
};

// Exit codes of the window program besides the window's own 0.
constexpr int windowNoDisplayExit = 1;
constexpr int windowMisuseExit = 2;

// Reads `argv[1..argc-1]`: "--help"/"-h", "--version", "--" (what follows is
// a file even when it starts with "-") and at most one FILE. The first of
// --help and --version wins over anything else.
WindowStart parseWindowArguments(int argc, char **argv);

// The help of `program` ("quenzel"), several lines ending in a line break.
std::string windowUsageText(const std::string &program);

// "quenzel 1.0.0" for `program` "quenzel", without a line break.
std::string windowVersionLine(const std::string &program);

// Empty when the toolkit can find a display here; otherwise one line (no line
// break) that says there is none and names quenzel-cli. Decided from the
// environment alone, without connecting to anything: on X11 and Wayland
// systems a display is named by DISPLAY or WAYLAND_DISPLAY, or a platform
// is chosen outright with QT_QPA_PLATFORM (offscreen, say).
std::string windowNoDisplayReason(const std::string &program);

// Lets what the program prints before it ends without a window (--help,
// --version, a misuse) reach the terminal it was started from. On Windows,
// where a windowed program started from a console has no standard streams
// unless they were redirected, it attaches to that console for the streams
// that have none; elsewhere the streams are the terminal's already. Called
// only when the program is about to print and end: a program attached to a
// console ends with it.
void windowReachTerminal();
