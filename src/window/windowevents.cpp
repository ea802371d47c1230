// The main window's events, as Qt delivers them, turned into the window
// procedure's messages (window/windowevents.h): Esc, the close box, a file
// dropped on it, and news of devices coming and going.
#include "window/windowevents.h"

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <string>

#include "window/dialogtemplate.h"
#include "switch/globals.h"
#include "window/mainwindow.h"
#include "resource.h"
#include "usb/usbcalls.h"

namespace {

// Whether `file` ends in one of hexFileSuffixes, in any case.
bool hasHexSuffix(const QString &file)
{
    for (const char *suffix : hexFileSuffixes)
        if (file.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    return false;
}

// The file a drag carries, in the system's notation, when the window takes
// it: one local file, no more, whose name ends in ".hex" or ".ihx" in any
// case, and no switch running. Otherwise empty.
QByteArray droppedHexFile(const QMimeData *data)
{
    if (switchRunning || !data || !data->hasUrls())
        return QByteArray();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QByteArray();
    const QString file = urls.first().toLocalFile();
    if (!hasHexSuffix(file) || !QFileInfo(file).isFile())
        return QByteArray();
    return QDir::toNativeSeparators(file).toUtf8();
}

// Takes a drag that carries a file the window takes, as a copy (a move
// would have the source delete the file); refuses any other, and the source
// shows the system's no-drop cursor. Returns whether it was taken.
bool takeDrag(QDropEvent *event)
{
    const bool copy = event->possibleActions() & Qt::CopyAction;
    if ((!copy && !(event->possibleActions() & Qt::LinkAction)) ||
        droppedHexFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    event->setDropAction(copy ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
    return true;
}

// The dialog hands Esc and the close box to the window procedure, as
// Windows' dialog manager does, and every native message of the program to
// the HID layer, which may find news of devices in it (Windows' device
// messages). A file may be dropped on it.
class DialogWindow : public QDialog, public QAbstractNativeEventFilter {
public:
    DialogWindow() : QDialog(nullptr)
    {
        setAcceptDrops(true);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        usbWatchMessage(eventType.constData(), message);
        return false;
    }

protected:
    void reject() override { DialogProc(this, DialogCommand, IDC_CANCEL); }
    // The procedure ends the window itself (or, during a switch, keeps the
    // request for later): Qt is not to close it on its own.
    void closeEvent(QCloseEvent *event) override
    {
        DialogProc(this, DialogClose, 0);
        event->ignore();
    }
    void dragEnterEvent(QDragEnterEvent *event) override { takeDrag(event); }
    void dragMoveEvent(QDragMoveEvent *event) override { takeDrag(event); }
    void dropEvent(QDropEvent *event) override
    {
        if (!takeDrag(event))
            return;
        const QByteArray file = droppedHexFile(event->mimeData());
        useFile(this, std::string(file.constData(), size_t(file.size())));
    }
};

// ---- devices coming and going ----

// The settle timer of the window whose list follows the devices: restarted
// by every piece of news, it sends DialogDeviceChange once the news has
// rested for deviceSettleMs. (The program has one window; a test's later
// window takes over.)
QPointer<QTimer> settleTimer;

// The HID layer has news of devices. During a switch the list is left
// alone, and the news is kept for the switch's end; otherwise it waits for
// the burst to settle.
void deviceNews()
{
    if (switchRunning) {
        devicesChanged = true;
        return;
    }
    if (settleTimer)
        settleTimer->start();
}

// Has the list of `window` follow the devices: the settle timer, and the
// system's descriptor on the window's event loop where it has one (no
// thread, no polling).
}  // namespace

void watchDevices(QWidget *window)
{
    auto *timer = new QTimer(window);
    timer->setSingleShot(true);
    timer->setInterval(deviceSettleMs);
    QObject::connect(timer, &QTimer::timeout, window,
                     [window] { DialogProc(window, DialogDeviceChange, 0); });
    settleTimer = timer;
    const int descriptor = usbWatchDevices(reinterpret_cast<void *>(window->winId()), deviceNews);
    if (descriptor >= 0) {
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, window);
        QObject::connect(notifier, &QSocketNotifier::activated, window, [] { usbWatchRead(); });
    }
}

QDialog *newMainDialog() { return new DialogWindow(); }
