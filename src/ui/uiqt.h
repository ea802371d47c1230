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
