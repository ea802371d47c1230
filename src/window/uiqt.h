// What the Qt front end of the user-interface services (uiservices_qt.cpp)
// offers the window's builder and its tests besides ui/uiservices.h: the ids
// by which the services find a window's controls, and the program's icons.
#pragma once

class QIcon;
class QWidget;

// Gives `control` the id by which the services find it in its window; the
// window's builder calls it once per control.
void uiSetControlId(QWidget *control, int id);
// The control with `id` in `window`, or null.
QWidget *uiControl(QWidget *window, int id);

// The program's icon with resource number `iconResource` (resources/
// resource.h), in every size it is drawn at; a null icon for other numbers.
QIcon uiResourceIcon(int iconResource);

// From uiHoldWindow(window, true) to uiHoldWindow(window, false) the window
// runs a command to its end (the switch) and stays responsive meanwhile:
// every key, click, wheel and touch aimed at it or its controls is dropped,
// while its other events (painting, the window system's questions, timers,
// accessibility, a close request) are handled during each pause, each text
// set and, every few milliseconds, the progress steps. Boxes shown meanwhile
// take their input as usual. Several windows may be held at once, each
// until its own release; holding a held window again changes nothing.
void uiHoldWindow(QWidget *window, bool hold);

// The window's pause: waits `milliseconds`; while a window is held, in an
// event loop of its own that handles that window's events as above, else
// handling nothing. uiPause is this unless a pause hook is set; a hook that
// lets real time pass (the demo) waits with it.
void uiWindowPause(int milliseconds);
