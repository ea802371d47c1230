// The main window: the window procedure that dispatches its messages, the
// device list, the file choice and the About box.
#pragma once

#include <string>

class QDialog;
class QWidget;

#include "window/dialogtemplate.h"

// Builds the main window from its template (resources/dialog.h) and sends it
// DialogInit. The caller owns the window.
QDialog *createMainWindow();

// Shows the main window modally, without an owner, until it ends; returns the
// value with which it ended (0 for "Cancel", Esc and the close box).
int runMainWindow();

// The window procedure: returns true for a message it handled.
bool DialogProc(QWidget *window, int message, int param);

// Rebuilds the device table (switch/globals.h) from the attached devices, in
// scan-table order (switch/scan.h), shows its product column as the list, and
// selects row 0 if there is one. Returns 1.
int ScanUSB(QWidget *window);

// As ScanUSB, but the selection stays on the device that was selected when
// it is still listed: the row at the same place on the bus and the same path
// (one place may hold several nodes), else the first row at that place (the
// device came back with another node), or, for a device whose place is not
// known, the row at the same path. Otherwise row 0. Returns 1.
int ScanUSBKeepingSelection(QWidget *window);

// Milliseconds that news of devices coming and going must rest before the
// list is read again: a device that restarts sends several in a burst.
constexpr int deviceSettleMs = 300;

// The endings of a HEX file's name, in either form toolchains give it: the
// file dialog's first filter and what a drop takes (in any case).
constexpr const char *hexFileSuffixes[] = {".hex", ".ihx"};

// Puts `path` (UTF-8, in the system's notation) into the path field and
// makes it the file that the next "Select..." opens on.
void useFile(QWidget *window, const std::string &path);

// The path field's text for `file` (UTF-8) named on the window program's
// command line: absolute, in the system's notation, UTF-8. Empty when it is
// not an existing file.
std::string fieldPathOf(const std::string &file);

// Modal box owned by `owner` with the program's icon `iconResource` in place
// of a system icon; `style` 0 is one OK button. Returns the button pressed.
int CustomMessageBox(QWidget *owner, const std::string &text, const std::string &caption,
                     int style, int iconResource);

// The About box's text.
extern const char *const aboutText;
