// Layout of the main window, in dialog units of the dialog font: one
// horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height.
#pragma once

#include "resource.h"

enum DialogItemKind {
    ItemProgress,    // progress bar
    ItemStatus,      // static text that the program changes
    ItemList,        // single-selection list
    ItemPathField,   // read-only text field, scrolls horizontally
    ItemButton,      // push button
    ItemDefault,     // default push button: Enter presses it
    ItemLabel,       // fixed static text
    ItemIcon,        // picture at Windows' standard icon size
};

struct DialogItem {
    int id;  // -1 for controls the program never addresses
    DialogItemKind kind;
    const char *text;
    int x, y, width, height;  // dialog units; an icon's size is the standard one
    bool visible;
    bool tabStop;
    int image;  // icon resource of an ItemIcon
};

// A dialog's template: its caption, its size in dialog units of its font
// (the application's font at `fontPoints` points), and its controls in
// template order, which is also the tab order.
struct DialogTemplate {
    const char *caption;
    int width;
    int height;
    int fontPoints;
    const DialogItem *items;
    int itemCount;
};

constexpr const char *mainDialogCaption = "Vadrell - Quenzel";
constexpr int mainDialogWidth = 322;
constexpr int mainDialogHeight = 159;
constexpr int mainDialogFontPoints = 8;

// In template order, which is also the tab order.
constexpr DialogItem mainDialogItems[] = {
    {IDC_PROGRESS, ItemProgress, "", 17, 135, 290, 11, true, false, 0},
    {IDC_STATUS, ItemStatus, "", 19, 125, 72, 9, false, false, 0},
    {IDC_LIST_PRODUCT, ItemList, "", 60, 27, 245, 35, true, true, 0},
    {IDC_LIST_MANUFACTURER, ItemList, "", 60, 27, 245, 35, false, true, 0},
    {IDC_LIST_VID, ItemList, "", 60, 27, 245, 35, false, true, 0},
    {IDC_LIST_PID, ItemList, "", 60, 27, 245, 35, false, true, 0},
    {IDC_PATH, ItemPathField, "", 60, 81, 245, 12, true, false, 0},
    {IDC_ABOUT, ItemButton, "Help/About", 263, 10, 42, 14, true, true, 0},
    {IDC_RESCAN, ItemButton, "ReScan...", 17, 32, 36, 14, true, true, 0},
    {IDC_SELECT, ItemButton, "Select...", 17, 80, 36, 14, true, true, 0},
    {IDC_SWITCH, ItemDefault, "SWITCH!", 76, 106, 80, 14, true, true, 0},
    {IDC_CANCEL, ItemButton, "Cancel", 164, 106, 82, 14, true, true, 0},
    {-1, ItemLabel, "1- Select connected device to switch :", 31, 12, 122, 9, true, false, 0},
    {-1, ItemLabel, "2- Select new desired functionality :", 32, 65, 112, 9, true, false, 0},
    {IDC_ICON_STEP2, ItemIcon, "", 7, 58, 0, 0, true, false, IDI_STEP2},
    {IDC_ICON_STEP1, ItemIcon, "", 7, 7, 0, 0, true, false, IDI_STEP1},
};

constexpr DialogTemplate mainDialogTemplate = {mainDialogCaption, mainDialogWidth, mainDialogHeight,
                                               mainDialogFontPoints, mainDialogItems,
                                               int(sizeof mainDialogItems / sizeof mainDialogItems[0])};
