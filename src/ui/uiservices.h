// User-interface services: the operations that the program's logic asks of
// the windowing platform, realised with Qt Widgets. Controls are addressed by
// the window and their id (resources/resource.h).
//
// Texts: list rows hold single-byte device strings (each byte one Latin-1
// character, as the HID layer narrows them) and give the same bytes back.
// Field and box texts are in the local 8-bit encoding (UTF-8 on Linux), so a
// path read from a field opens the file that was chosen.
// Everything here runs on the window's thread and returns before the caller
// goes on; texts and progress set here are painted at once, even while the
// caller keeps the event loop blocked.
#pragma once

#include <functional>
#include <string>

class QIcon;
class QWidget;

// Icons of a box.
enum BoxIcon : int {
    BoxIconWarning = 0,  // the platform's warning icon
    BoxIconProgram = 1,  // the program's own icon (iconResource)
};

// Button results of a box.
constexpr int boxResultOk = 1;

// printf into a string of whatever length the text needs, for the texts of
// boxes. (Implemented without Qt, in uitext.cpp.)
__attribute__((format(printf, 1, 2))) std::string formatText(const char *format, ...);

// Modal warning box owned by `owner`: warning icon, one OK button, plain text.
// Returns when OK is pressed; returns boxResultOk.
int warningBox(QWidget *owner, const std::string &text, const std::string &caption);

// The same with the program's icon `iconResource` in place of the warning
// icon. `style` 0 is one OK button. Returns the button pressed.
int iconBox(QWidget *owner, const std::string &text, const std::string &caption, int style,
            int iconResource);

// Gives `control` the id by which the functions below find it in its
// window; the window's builder calls it once per control.
void uiSetControlId(QWidget *control, int id);
// The control with `id` in `window`, or null.
QWidget *uiControl(QWidget *window, int id);

// The program's icon with resource number `iconResource` (resources/
// resource.h), in every size it is drawn at; a null icon for other numbers.
QIcon uiResourceIcon(int iconResource);

// Lists: no rows and no selection / append a row at the end / select a row /
// the selected row or -1 / the whole text of a row ("" for a row not there).
void listClear(QWidget *window, int id);
void listAppend(QWidget *window, int id, const std::string &text);
void listSelect(QWidget *window, int id, int row);
int listSelection(QWidget *window, int id);
std::string listRowText(QWidget *window, int id, int row);
int listCount(QWidget *window, int id);

// Text of a control (field, static text): read whole / set and paint now.
std::string textGet(QWidget *window, int id);
void textSet(QWidget *window, int id, const std::string &text);

// Enable or disable a control; a disabled control takes no input.
void controlEnable(QWidget *window, int id, bool enable);
// Give a control the keyboard focus.
void controlFocus(QWidget *window, int id);
// Make a control visible; it stays so.
void controlShow(QWidget *window, int id);

// Progress bar: position, range (any int bounds, no wrap), step size, and one
// step, painted at once. A position outside the range is taken to the
// nearer end of it, as the platform's bar does: position 0 empties a bar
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

// Blocks the thread for `milliseconds`, handling nothing.
void uiPause(int milliseconds);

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
