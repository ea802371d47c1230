// The window over the Windows backend (src/usb/hidport_windows.cpp), not the
// simulated bus: a device message that Windows sends to the window's
// procedure reaches the HID layer through Qt's native event filter, and the
// list is read again once it has settled. Under Wine on the `windows`
// platform (on `offscreen` there is no window procedure, and the test is
// skipped). No device of ours is attached: the list stays empty, and its
// rebuilds are counted.
#include <windows.h>

#include <dbt.h>

#include <QDeadlineTimer>
#include <QDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "window/mainwindow.h"
#include "resource.h"
#include "window/uiqt.h"
#include "usb/hidport_windows.h"

namespace {

// Waits until `rebuilds` has grown past `before`, at most the settle time
// and five seconds; then once more as long as the settle time, so that a
// rebuild too many shows too.
void awaitSettled(const int &rebuilds, int before)
{
    const QDeadlineTimer deadline(deviceSettleMs + 5000);
    while (rebuilds == before && !deadline.hasExpired())
        QTest::qWait(10);
    QTest::qWait(deviceSettleMs + 100);
}

TEST(WindowsWindowNews, ADeviceMessageToTheWindowRebuildsTheListOnce)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        GTEST_SKIP() << "needs the windows platform, not " << QGuiApplication::platformName().toStdString();
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *list = qobject_cast<QListWidget *>(uiControl(window.get(), IDC_LIST_PRODUCT));
    ASSERT_NE(list, nullptr);
    int rebuilds = 0;
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    // Whatever Wine itself tells of its own devices as it starts is over.
    for (int seen = -1; seen != rebuilds;) {
        seen = rebuilds;
        QTest::qWait(2 * deviceSettleMs + 200);
    }
    rebuilds = 0;

    // What some systems send alone, to every top-level window; three of
    // them in a row are one burst.
    for (int i = 0; i < 3; ++i)
        SendMessageW(handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    awaitSettled(rebuilds, 0);
    EXPECT_EQ(rebuilds, 1);

    // A HID interface arriving, as RegisterDeviceNotification has it sent.
    DEV_BROADCAST_DEVICEINTERFACE_W hid{};
    hid.dbcc_size = sizeof hid;
    hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    hid.dbcc_classguid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    SendMessageW(handle, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&hid));
    awaitSettled(rebuilds, 1);
    EXPECT_EQ(rebuilds, 2);

    // A volume arriving is no news of ours.
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    SendMessageW(handle, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    QTest::qWait(2 * deviceSettleMs);
    EXPECT_EQ(rebuilds, 2);
}

// Qt makes a window's native window anew (a change of flags, of screen, of
// parent): the news of HID devices, which the system sends where they were
// registered, still reaches the layer and rebuilds the list.
TEST(WindowsWindowNews, NewsStillComesOnceTheNativeWindowIsMadeAnew)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        GTEST_SKIP() << "needs the windows platform, not " << QGuiApplication::platformName().toStdString();
    std::unique_ptr<QDialog> window(createMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *list = qobject_cast<QListWidget *>(uiControl(window.get(), IDC_LIST_PRODUCT));
    ASSERT_NE(list, nullptr);
    int rebuilds = 0;
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    const HWND first = reinterpret_cast<HWND>(window->winId());
    ASSERT_NE(hidPortWindowsNewsWindow(), nullptr) << "no registration for device news";

    window->hide();
    window->windowHandle()->destroy();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const HWND second = reinterpret_cast<HWND>(window->winId());
    ASSERT_NE(second, first) << "the native window was not made anew";
    ASSERT_FALSE(IsWindow(first));
    for (int seen = -1; seen != rebuilds;) {
        seen = rebuilds;
        QTest::qWait(2 * deviceSettleMs + 200);
    }
    rebuilds = 0;

    const HWND news = hidPortWindowsNewsWindow();
    EXPECT_TRUE(news && IsWindow(news)) << "the registration went with the old native window";
    DEV_BROADCAST_DEVICEINTERFACE_W hid{};
    hid.dbcc_size = sizeof hid;
    hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    hid.dbcc_classguid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    SendMessageW(news, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&hid));
    awaitSettled(rebuilds, 0);
    EXPECT_EQ(rebuilds, 1);
}

}  // namespace
