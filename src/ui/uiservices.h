// User-interface services: the operations that the program's logic asks of
// the user's screen. Two front ends realise them, one file each, and CMake
// links one per executable: the window (uiservices_qt.cpp, Qt Widgets) and
// the terminal of the command-line program (uiservices_term.cpp, no Qt).
//
// Controls are addressed by the window and their id (resources/resource.h).
// The window is a QWidget of the Qt front end; the terminal front end has
// one window, the terminal, whatever pointer is passed (callers pass null),
// with two controls: the status line (IDC_STATUS) and the progress bar
// (IDC_PROGRESS). An operation on a control a window does not have does
// nothing, and a read from one gives nothing (no row, -1, "").
//
// Texts: list rows hold single-byte device strings (each byte one Latin-1
// character, as the HID layer narrows them) and give the same bytes back.
// Field and box texts are UTF-8 on every system (on Linux the local 8-bit
// encoding; on Windows whatever the code page), so a path read from a field
// opens the file that was chosen.
// Everything here runs on the program's one thread and returns before the
// caller goes on; texts and progress set here are shown at once, even while
// the caller keeps the window's event loop busy. (While the window runs a
// switch, its events other than input are handled in its pauses, texts and
// progress steps: window/uiqt.h, uiHoldWindow.)
#pragma once

#include <functional>
#include <string>

#include "ui/uicontrols.h"

class QWidget;

// Icons of a box.
enum BoxIcon : int {
    BoxIconWarning = 0,  // the system's warning icon
    BoxIconProgram = 1,  // the program's own icon (iconResource)
};

// Button results of a box.
constexpr int boxResultOk = 1;

// printf into a string of whatever length the text needs, for the texts of
// boxes. (Shared by both front ends, in uitext.cpp.)
__attribute__((format(printf, 1, 2))) std::string formatText(const char *format, ...);

// Modal warning box owned by `owner`: warning icon, one OK button, plain text.
// Returns when OK is pressed; returns boxResultOk. On the terminal: the
// caption and the text on the error stream.
int warningBox(QWidget *owner, const std::string &text, const std::string &caption);

// The same with the program's icon `iconResource` in place of the warning
// icon. `style` 0 is one OK button. Returns the button pressed. On the
// terminal: the caption and the text on the output stream.
int iconBox(QWidget *owner, const std::string &text, const std::string &caption, int style,
            int iconResource);

// Lists: no rows and no selection / append a row at the end / select a row /
// the selected row or -1 / the whole text of a row ("" for a row not there) /
// the number of rows.
void listClear(QWidget *window, int id);
void listAppend(QWidget *window, int id, const std::string &text);
void listSelect(QWidget *window, int id, int row);
int listSelection(QWidget *window, int id);
std::string listRowText(QWidget *window, int id, int row);
int listCount(QWidget *window, int id);

// Text of a control (field, static text): read whole / set and show now.
std::string textGet(QWidget *window, int id);
void textSet(QWidget *window, int id, const std::string &text);

// Enable or disable a control; a disabled control takes no input.
void controlEnable(QWidget *window, int id, bool enable);
// Give a control the keyboard focus.
void controlFocus(QWidget *window, int id);
// Make a control visible; it stays so.
void controlShow(QWidget *window, int id);

// Progress bar: position, range (any int bounds, no wrap), step size, and one
// step, shown at once. A position outside the range is taken to the
// nearer end of it, as Windows' progress bar does: position 0 empties a bar
// whose range starts above 0.
void progressSetPos(QWidget *window, int id, int value);
void progressSetRange(QWidget *window, int id, int low, int high);
void progressSetStep(QWidget *window, int id, int step);
void progressStep(QWidget *window, int id);

// Handles what is waiting for `window` now (painting, window-system events)
// but drops every key and mouse button aimed at it or its controls: input
// the user gave while the caller kept the event loop blocked does not act
// afterwards.
void discardPendingInput(QWidget *window);

// Ends the modal window; its caller receives `result`.
void endWindow(QWidget *window, int result);

// Blocks the caller for `milliseconds`. On the terminal and in a window
// that runs no switch, nothing is handled meanwhile; a window that runs one
// handles its events other than input (window/uiqt.h, uiHoldWindow).
void uiPause(int milliseconds);

// From uiDeviceBusy(true) to uiDeviceBusy(false) a device is being written:
// stopping then would leave it half written. The window cannot be stopped
// during a switch anyway; on the terminal, Ctrl-C no longer ends the
// program then: the first says why the switch goes on, the second asks it to
// stop at the next point where it safely can (uiStopRequested).
void uiDeviceBusy(bool busy);

// Whether the user asked the switch to stop at the next block or attempt
// (a second Ctrl-C on the terminal while the device is busy). Always false
// in the window.
bool uiStopRequested();

// Test seams. A box hook receives every box in place of the modal dialog and
// returns its result; a pause hook receives every pause in place of the
// sleep. An empty function restores the real behaviour.
struct BoxCall {
    QWidget *owner;
    std::string text;
    std::string caption;
    int icon;          // BoxIcon
    int iconResource;  // for BoxIconProgram
};
void uiSetBoxHook(std::function<int(const BoxCall &)> hook);
void uiSetPauseHook(std::function<void(int milliseconds)> hook);
