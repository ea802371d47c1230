// The dialog template engine: builds a window's controls from a template in
// dialog units (DialogTemplate, resources/dialog.h), as Windows' dialog manager builds a
// dialog from its resource, and hands the presses of its buttons to the
// window procedure.
#pragma once

#include "dialog.h"

class QDialog;
class QWidget;

// Messages of a window procedure.
enum DialogMessage : int {
    DialogInit = 1,     // the window has been built; param unused
    DialogCommand = 2,  // a control was pressed; param: its id
    DialogClose = 3,    // the close box or the system menu; param unused
    // Devices came or went, and the news has settled (a burst of it is one
    // message); param unused.
    DialogDeviceChange = 4,
};

// A window procedure: returns true for a message it handled.
using DialogProcedure = bool (*)(QWidget *window, int message, int param);

// Builds `tmpl` into `dialog`: its caption, a title bar with the close box
// and no other, its font and its fixed size; each control at its place in
// pixels, with its id for the user-interface services, its visibility and
// whether the tab key stops at it; a push button that is pressed sends
// `procedure(dialog, DialogCommand, id)`. Then sends DialogInit.
void buildDialog(QDialog *dialog, const DialogTemplate &tmpl, DialogProcedure procedure);
