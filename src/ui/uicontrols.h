// The two controls that every front end's window has and that the logic
// below the front ends addresses: the status line and the progress bar. The
// ids are those of the main window's template (resources/resource.h holds
// the window's other controls).
#pragma once

constexpr int IDC_PROGRESS = 40007;
constexpr int IDC_STATUS = 40008;
