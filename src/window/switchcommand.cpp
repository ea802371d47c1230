// The window's SWITCH! command: the selected row and the path field, the
// checks, the locked controls and the ends around the device sequence
// (switch/switch.cpp).
#include <string>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "resource.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

constexpr const char *errorCaption = "Error";
constexpr const char *noDeviceText = "No connected device selected!";
constexpr const char *noFileText = "No new functionality selected!";

// The controls that take no input while a switch runs. "Cancel" is one of
// them: it could not end the window before the switch is over, and a button
// that looks pressable but does nothing tells the user nothing. A close
// request (the close box) is remembered and carried out after the switch.
constexpr int lockedControls[] = {IDC_SWITCH, IDC_RESCAN, IDC_ABOUT, IDC_SELECT,
                                  IDC_LIST_PRODUCT, IDC_PATH, IDC_CANCEL};

void lockControls(QWidget *window, bool locked)
{
    // Keys and clicks the user gave while the switch kept the window
    // blocked are still queued; on a control that is enabled again they
    // would act now (a space meant for "Cancel" would press "SWITCH!" and
    // flash the adapter a second time). They are dropped first.
    if (!locked)
        discardPendingInput(window);
    for (int id : lockedControls)
        controlEnable(window, id, !locked);
    // Disabling the focused "SWITCH!" moved the focus on to "Cancel", where
    // the next Enter would end the program; Enter belongs to the default
    // button, so the focus goes back to it.
    if (!locked)
        controlFocus(window, IDC_SWITCH);
}

}  // namespace

int SwitchDevice(QWidget *window)
{
    // The whole path: a shortened one would name a different file.
    selectedFile = textGet(window, IDC_PATH);

    if (!switchSelectRow(deviceTable, listSelection(window, IDC_LIST_PRODUCT), &selectedDevice) ||
        selectedDevice.product.empty()) {
        // With nothing listed, what to check comes with it.
        if (usbTableRows(deviceTable) == 0)
            warningBox(window, std::string(noDeviceText) + "\n\n" + switchNoDeviceAdvice(),
                       errorCaption);
        else
            warningBox(window, noDeviceText, errorCaption);
        return 1;
    }
    if (selectedFile.empty()) {
        warningBox(window, noFileText, errorCaption);
        return 1;
    }
    progressSetPos(window, IDC_PROGRESS, 0);
    switchRunning = true;
    closeRequested = false;
    devicesChanged = false;
    lockControls(window, true);
    // The window keeps answering the window system (painting, its pings,
    // timers, accessibility, the close box) while its input is dropped, so
    // that it never looks hung and nothing given meanwhile acts.
    uiHoldWindow(window, true);
    controlShow(window, IDC_STATUS);

    const int result = switchSelectedDevice(window, selectedDevice, selectedFile, &switchImage);
    // A device that was touched may have gone, restarted or come back: the
    // list shows what is there now. Otherwise the selection stays, so that
    // the next SWITCH! goes to the same row.
    if (switchTouchedDevice(result))
        ScanUSB(window);
    lockControls(window, false);
    textSet(window, IDC_STATUS, switchOutcome(result).status);
    uiHoldWindow(window, false);
    switchRunning = false;
    // Devices that came or went during the switch: the list follows them
    // now, once, from the list the switch's own scan made.
    if (devicesChanged) {
        devicesChanged = false;
        DialogProc(window, DialogDeviceChange, 0);
    }
    // The close box clicked during the switch takes effect now.
    if (closeRequested) {
        closeRequested = false;
        DialogProc(window, DialogClose, 0);
    }
    return result == SwitchDone ? 0 : 1;
}
