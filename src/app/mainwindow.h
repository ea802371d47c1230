// The main window: its template, the device table, the file choice and the
// About box; the window procedure that dispatches its commands.
#pragma once

#include <string>

class QDialog;
class QWidget;

// Messages of the window procedure.
enum DialogMessage : int {
    DialogInit = 1,     // the window has been built; param unused
    DialogCommand = 2,  // a control was pressed; param: its id
    DialogClose = 3,    // the close box or the system menu; param unused
    // Devices came or went, and the news has settled (a burst of it is one
    // message); param unused.
    DialogDeviceChange = 4,
};

// Builds the main window from its template and sends it DialogInit. The
// caller owns the window.
QDialog *createMainWindow();

// Shows the main window modally, without an owner, until it ends; returns the
// value with which it ended (0 for "Cancel", Esc and the close box).
int runMainWindow();

// The window procedure: returns true for a message it handled.
bool DialogProc(QWidget *window, int message, int param);

// Rebuilds the device table (app/globals.h) from the attached devices, in
// scan-table order (app/scan.h), shows its product column as the list, and
// selects row 0 if there is one. Returns 1.
int ScanUSB(QWidget *window);

// As ScanUSB, but the selection stays on the device that was selected when
// it is still listed: the row at the same place on the bus, or, for a device
// whose place is not known, at the same path. Otherwise row 0. Returns 1.
int ScanUSBKeepingSelection(QWidget *window);

// Milliseconds that news of devices coming and going must rest before the
// list is read again: a device that restarts sends several in a burst.
constexpr int deviceSettleMs = 300;

// Modal box owned by `owner` with the program's icon `iconResource` in place
// of a system icon; `style` 0 is one OK button. Returns the button pressed.
int CustomMessageBox(QWidget *owner, const std::string &text, const std::string &caption,
                     int style, int iconResource);

// The About box's text.
extern const char *const aboutText;
