// Entry point: one modal window, and the program ends when it does.
#include <QApplication>

#include <QIcon>

#include "app/mainwindow.h"
#include "resource.h"
#include "ui/uiqt.h"
#include "ui/uiservices.h"
#include "usb/dllsearch.h"

int main(int argc, char **argv)
{
    usbRestrictDllSearch();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenzel"));
    QApplication::setWindowIcon(uiResourceIcon(IDI_APP));
    return runMainWindow();
}
