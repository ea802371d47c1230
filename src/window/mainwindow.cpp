// The main window's procedure: its commands, the device list (ScanUSB), the
// file choice and the About box. The window's controls come from its
// template (window/dialogtemplate.h), its events from window/windowevents.cpp.
#include "window/mainwindow.h"

#include <algorithm>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>

#include "window/dialogtemplate.h"
#include "switch/globals.h"
#include "switch/scan.h"
#include "switch/switch.h"
#include "window/windowevents.h"
#include "dialog.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

const char *const aboutText =
    "Quenzel for Vadrell controller adapters, (c) 2022 Vadrell, MIT License\n"
    "Version 1.0 (2022-01-01)\n\n**Note:**\n"
    "If your controller is not listed or not responding, disconnect the USB adapter and "
    "reconnect it while holding button 1.\nIt will then be shown as \"HIDboot\".";

namespace {

constexpr const char *aboutCaption = "About Quenzel";
// The dialog's filters, the first one chosen: HEX files by either ending
// (hexFileSuffixes), and any file (a HEX file by another name).
constexpr const char *hexFilterName = "Intel HEX files";
constexpr const char *allFilesFilterText = "All files (*)";

// "Intel HEX files (*.hex *.ihx)".
QString hexFilter()
{
    QStringList patterns;
    for (const char *suffix : hexFileSuffixes)
        patterns << QLatin1Char('*') + QLatin1String(suffix);
    return QString::fromLatin1(hexFilterName) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

// "Select...": the system's open-file dialog for an existing HEX file,
// opening on the file chosen last. The path goes into the field in the
// system's own notation (Qt hands it over with "/" on every system).
void chooseFile(QWidget *window)
{
    QFileDialog dialog(window);
    dialog.setNameFilters({hexFilter(), QString::fromLatin1(allFilesFilterText)});
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!szFile.empty())
        dialog.selectFile(QString::fromUtf8(szFile.data(), int(szFile.size())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QByteArray chosen = QDir::toNativeSeparators(dialog.selectedFiles().first()).toUtf8();
    useFile(window, std::string(chosen.constData(), size_t(chosen.size())));
}

}  // namespace

std::string fieldPathOf(const std::string &file)
{
    const QFileInfo info(QString::fromUtf8(file.data(), int(file.size())));
    if (!info.isFile())
        return std::string();
    const QByteArray path = QDir::toNativeSeparators(info.absoluteFilePath()).toUtf8();
    return std::string(path.constData(), size_t(path.size()));
}

void useFile(QWidget *window, const std::string &path)
{
    szFile = path;
    textSet(window, IDC_PATH, szFile);
}

int CustomMessageBox(QWidget *owner, const std::string &text, const std::string &caption,
                     int style, int iconResource)
{
    return iconBox(owner, text, caption, style, iconResource);
}

namespace {

// The row of the device table that is the device at `place` on the bus and
// `path`: the row with both; else, for a device that came back with another
// node (restarted, into its bootloader or out of it), the first row at
// `place`; where the place is not known, the row at `path`. -1 when none is
// (also when both are empty). One place may hold several nodes (an adapter
// with two HID interfaces): the path tells them apart.
int rowOfDevice(const std::string &place, const std::string &path)
{
    int samePlace = -1;
    for (int i = 0; i < usbTableRows(deviceTable); ++i) {
        const size_t r = size_t(i);
        if (place.empty()) {
            if (!path.empty() && deviceTable.path[r] == path)
                return i;
        } else if (deviceTable.place[r] == place) {
            if (deviceTable.path[r] == path)
                return i;
            if (samePlace < 0)
                samePlace = i;
        }
    }
    return samePlace;
}

// Rebuilds the device table and the list. When a device was found, selects
// its row if the device at `place` (or `path`, rowOfDevice) is listed, and
// row 0 otherwise; a list left empty has no selection.
void rebuildList(QWidget *window, const std::string &place, const std::string &path)
{
    listClear(window, IDC_LIST_PRODUCT);
    const int found = scanDevices(&deviceTable);
    for (const std::string &product : deviceTable.product)
        listAppend(window, IDC_LIST_PRODUCT, product);
    if (found != 0 && usbTableRows(deviceTable) > 0)
        listSelect(window, IDC_LIST_PRODUCT, std::max(0, rowOfDevice(place, path)));
}

}  // namespace

int ScanUSB(QWidget *window)
{
    rebuildList(window, std::string(), std::string());
    return 1;
}

int ScanUSBKeepingSelection(QWidget *window)
{
    const int selected = listSelection(window, IDC_LIST_PRODUCT);
    if (selected < 0 || selected >= usbTableRows(deviceTable)) {
        rebuildList(window, std::string(), std::string());
        return 1;
    }
    // Copies: the scan rebuilds the table they come from.
    const std::string place = deviceTable.place[size_t(selected)];
    const std::string path = deviceTable.path[size_t(selected)];
    rebuildList(window, place, path);
    return 1;
}

bool DialogProc(QWidget *window, int message, int param)
{
    switch (message) {
    case DialogInit:
        window->setWindowIcon(uiResourceIcon(IDI_APP));
        // Watched first, so that a device coming during the scan is not missed.
        watchDevices(window);
        ScanUSB(window);
        return true;
    case DialogCommand:
        // A disabled control gives no command, as under Windows' dialog
        // manager, even one that reaches the window by another way than a
        // click (a key, an accessibility action): during a switch every
        // control is, and nothing may start a second one.
        if (QWidget *control = uiControl(window, param & 0xFFFF); control && !control->isEnabled())
            return true;
        switch (param & 0xFFFF) {
        case IDC_CANCEL:
            endWindow(window, 0);
            return true;
        case IDC_ABOUT:
            CustomMessageBox(window, aboutText, aboutCaption, 0, IDI_APP);
            return true;
        case IDC_SWITCH:
            SwitchDevice(window);
            return true;
        case IDC_SELECT:
            chooseFile(window);
            return true;
        case IDC_RESCAN:
            ScanUSB(window);
            return true;
        default:
            return false;
        }
    case DialogDeviceChange:
        // Never during a switch, nor from a box it shows (a box runs an
        // event loop of its own): the switch's end takes it up.
        if (switchRunning) {
            devicesChanged = true;
            return true;
        }
        ScanUSBKeepingSelection(window);
        return true;
    case DialogClose:
        // During a switch the window stays until the switch is over.
        if (switchRunning) {
            closeRequested = true;
            return true;
        }
        endWindow(window, 0);
        return true;
    default:
        return false;
    }
}

QDialog *createMainWindow()
{
    auto *window = newMainDialog();
    buildDialog(window, mainDialogTemplate, DialogProc);
    return window;
}

int runMainWindow()
{
    QDialog *window = createMainWindow();
    const int result = window->exec();
    delete window;
    return result;
}
