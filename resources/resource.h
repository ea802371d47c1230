// Resource and control ids of the program's window.
#pragma once

// The status line and the progress bar, which every front end has.
#include "../src/ui/uicontrols.h"

// Dialog template of the main window.
constexpr int IDD_MAIN = 100;

// Icons.
constexpr int IDI_APP = 101;
constexpr int IDI_STEP2 = 105;
constexpr int IDI_STEP1 = 106;

// Controls of the main window.
constexpr int IDC_CANCEL = 2;
constexpr int IDC_ABOUT = 9;
constexpr int IDC_SWITCH = 40000;
constexpr int IDC_SELECT = 40001;
constexpr int IDC_RESCAN = 40002;
constexpr int IDC_ICON_STEP2 = 40003;
constexpr int IDC_ICON_STEP1 = 40004;
constexpr int IDC_PATH = 40005;
constexpr int IDC_LIST_PRODUCT = 40009;
constexpr int IDC_LIST_VID = 40010;
constexpr int IDC_LIST_PID = 40011;
constexpr int IDC_LIST_MANUFACTURER = 40012;
