// User-interface services realised with Qt Widgets: the window's front end.
#include "ui/uiservices.h"
#include "window/uiqt.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "resource.h"

// The resources are linked from a static library, whose registration the
// linker would drop unless it is referenced.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace {

std::function<int(const BoxCall &)> boxHook;
std::function<void(int)> pauseHook;

const char *const controlIdProperty = "quenzelControlId";
const char *const stepProperty = "quenzelStep";

// Field and box texts are UTF-8 on every system: on Linux that is the local
// 8-bit encoding; on Windows the code page is UTF-8 only from 10 1903 on, and
// a path read from a field in another code page would lose each character
// it lacks.
QString utf8Text(const std::string &text) { return QString::fromUtf8(text.data(), int(text.size())); }
std::string utf8Bytes(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A PNG of the resources, read by Qt's built-in PNG reader alone: naming the
// format and turning off detection keeps Qt from loading every image-format
// plugin (and the SVG and JPEG libraries) to probe the file.
QPixmap resourcePng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

}  // namespace

QIcon uiResourceIcon(int iconResource)
{
    static const bool registered = (initResources(), true);
    (void)registered;
    QIcon icon;
    switch (iconResource) {
    case IDI_APP:
        for (int side : {16, 24, 32, 48, 256})
            icon.addPixmap(resourcePng(QStringLiteral(":/icons/quenzel-%1.png").arg(side)));
        break;
    case IDI_STEP1:
        icon.addPixmap(resourcePng(QStringLiteral(":/icons/step1.png")));
        break;
    case IDI_STEP2:
        icon.addPixmap(resourcePng(QStringLiteral(":/icons/step2.png")));
        break;
    default:
        break;
    }
    return icon;
}

namespace {

int showBox(QWidget *owner, const std::string &text, const std::string &caption, int icon,
            int iconResource)
{
    if (boxHook)
        return boxHook(BoxCall{owner, text, caption, icon, iconResource});
    // Keys and clicks given before the box appeared were meant for the
    // window, which was busy: Windows would hand a queued Return to the box,
    // which would close before the user saw it. They are dropped; a close
    // request waiting meanwhile still reaches the window, which a box's own
    // loop would not let through.
    discardPendingInput(owner ? owner->window() : nullptr);
    QMessageBox box(owner);
    box.setWindowTitle(utf8Text(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(utf8Text(text));
    if (icon == BoxIconProgram) {
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        box.setIconPixmap(uiResourceIcon(iconResource).pixmap(side, side));
    } else {
        box.setIcon(QMessageBox::Warning);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return boxResultOk;
}

template <typename T>
T *control(QWidget *window, int id)
{
    return qobject_cast<T *>(uiControl(window, id));
}

// Paints a control now: the caller may keep the event loop blocked for
// seconds, and what it shows must be seen meanwhile.
void paintNow(QWidget *w)
{
    if (w && w->isVisible())
        w->repaint();
}

void handleHeldWindowEvents(bool always);

}  // namespace

void uiSetControlId(QWidget *control, int id) { control->setProperty(controlIdProperty, id); }

QWidget *uiControl(QWidget *window, int id)
{
    if (!window)
        return nullptr;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        QVariant v = w->property(controlIdProperty);
        if (v.isValid() && v.toInt() == id)
            return w;
    }
    return nullptr;
}

int warningBox(QWidget *owner, const std::string &text, const std::string &caption)
{
    return showBox(owner, text, caption, BoxIconWarning, 0);
}

int iconBox(QWidget *owner, const std::string &text, const std::string &caption, int style,
            int iconResource)
{
    (void)style;  // 0, one OK button, is the only style the program uses
    return showBox(owner, text, caption, BoxIconProgram, iconResource);
}

void listClear(QWidget *window, int id)
{
    if (auto *list = control<QListWidget>(window, id))
        list->clear();
}

void listAppend(QWidget *window, int id, const std::string &text)
{
    if (auto *list = control<QListWidget>(window, id))
        list->addItem(QString::fromLatin1(text.data(), int(text.size())));
}

void listSelect(QWidget *window, int id, int row)
{
    if (auto *list = control<QListWidget>(window, id))
        list->setCurrentRow(row);
}

int listSelection(QWidget *window, int id)
{
    auto *list = control<QListWidget>(window, id);
    if (!list)
        return -1;
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

std::string listRowText(QWidget *window, int id, int row)
{
    auto *list = control<QListWidget>(window, id);
    if (!list || row < 0 || row >= list->count())
        return std::string();
    QByteArray bytes = list->item(row)->text().toLatin1();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

int listCount(QWidget *window, int id)
{
    auto *list = control<QListWidget>(window, id);
    return list ? list->count() : 0;
}

std::string textGet(QWidget *window, int id)
{
    QWidget *w = uiControl(window, id);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return utf8Bytes(edit->text());
    if (auto *label = qobject_cast<QLabel *>(w))
        return utf8Bytes(label->text());
    if (auto *button = qobject_cast<QPushButton *>(w))
        return utf8Bytes(button->text());
    return std::string();
}

void textSet(QWidget *window, int id, const std::string &text)
{
    QWidget *w = uiControl(window, id);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(utf8Text(text));
    else if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(utf8Text(text));
    else if (auto *button = qobject_cast<QPushButton *>(w))
        button->setText(utf8Text(text));
    paintNow(w);
    handleHeldWindowEvents(true);
}

void controlEnable(QWidget *window, int id, bool enable)
{
    if (QWidget *w = uiControl(window, id)) {
        w->setEnabled(enable);
        paintNow(w);
    }
}

void controlFocus(QWidget *window, int id)
{
    if (QWidget *w = uiControl(window, id))
        w->setFocus(Qt::OtherFocusReason);
}

void controlShow(QWidget *window, int id)
{
    if (QWidget *w = uiControl(window, id)) {
        w->show();
        paintNow(w);
    }
}

void progressSetPos(QWidget *window, int id, int value)
{
    if (auto *bar = control<QProgressBar>(window, id)) {
        // QProgressBar ignores a value outside its range, which would leave
        // the last upload's full bar standing.
        bar->setValue(qBound(bar->minimum(), value, bar->maximum()));
        paintNow(bar);
    }
}

void progressSetRange(QWidget *window, int id, int low, int high)
{
    if (auto *bar = control<QProgressBar>(window, id)) {
        bar->setRange(low, high);
        // The position is kept inside the new range, as Windows' progress bar
        // does; Qt would reset it to "no progress" instead.
        bar->setValue(qBound(low, bar->value(), high));
        paintNow(bar);
    }
}


void progressSetStep(QWidget *window, int id, int step)
{
    if (auto *bar = control<QProgressBar>(window, id))
        bar->setProperty(stepProperty, step);
}

void progressStep(QWidget *window, int id)
{
    auto *bar = control<QProgressBar>(window, id);
    if (!bar)
        return;
    QVariant step = bar->property(stepProperty);
    const int size = step.isValid() ? step.toInt() : 10;  // Windows' bar steps 10 by default
    // Like Windows' progress bar, a step past the end wraps round to the start.
    int next = qMax(bar->value(), bar->minimum()) + size;
    if (next > bar->maximum())
        next = bar->minimum() + (next - bar->maximum());
    // setValue repaints at once whenever the drawn bar changes, and only
    // then: a step too small to show costs no painting.
    bar->setValue(next);
    handleHeldWindowEvents(false);
}

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Drops user input aimed at one window while it is installed on the
// application. (An event filter is how Qt lets one look at events before
// their receiver does.)
class InputDropper : public QObject {
public:
    explicit InputDropper(QWidget *window) : window_(window) {}
    QWidget *window() const { return window_; }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!isUserInput(event->type()) || !window_)
            return false;
        if (receiver == window_->windowHandle())
            return true;
        auto *widget = qobject_cast<QWidget *>(receiver);
        return widget && widget->window() == window_;
    }

private:
    QPointer<QWidget> window_;
};

// The filters that drop the input of the windows held by uiHoldWindow, one
// per window, while it is held.
std::vector<std::unique_ptr<InputDropper>> heldInput;

// How often a progress step handles the held window's events at most: often
// enough for every question of the window system to be answered at once,
// seldom enough to cost the upload nothing.
constexpr qint64 stepEventsMs = 20;
QElapsedTimer sinceStepEvents;

// Handles what is waiting for the held window (its input dropped), if a
// window is held: always, or for a progress step only once stepEventsMs have
// passed since the last time.
void handleHeldWindowEvents(bool always)
{
    if (heldInput.empty())
        return;
    if (!always && sinceStepEvents.isValid() && sinceStepEvents.elapsed() < stepEventsMs)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceStepEvents.start();
}

}  // namespace

void uiHoldWindow(QWidget *window, bool hold)
{
    if (!window)
        return;
    QWidget *top = window->window();
    // Its own filter goes, and those of windows that are gone.
    for (auto it = heldInput.begin(); it != heldInput.end();) {
        if ((*it)->window() == top || !(*it)->window()) {
            QCoreApplication::instance()->removeEventFilter(it->get());
            it = heldInput.erase(it);
        } else {
            ++it;
        }
    }
    if (!hold)
        return;
    heldInput.push_back(std::make_unique<InputDropper>(top));
    QCoreApplication::instance()->installEventFilter(heldInput.back().get());
    sinceStepEvents.invalidate();
}

void uiWindowPause(int milliseconds)
{
    if (heldInput.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    // An event loop of its own until the deadline; whatever ends it early
    // (the application asked to quit) starts another for the rest.
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0)),
                           Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void discardPendingInput(QWidget *window)
{
    if (!window)
        return;
    InputDropper dropper(window);
    QCoreApplication::instance()->installEventFilter(&dropper);
    // Everything queued up to now, the window system's events and the posted
    // ones; the second round takes what the first one posted.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&dropper);
}

void endWindow(QWidget *window, int result)
{
    if (auto *dialog = qobject_cast<QDialog *>(window))
        dialog->done(result);
}

void uiPause(int milliseconds)
{
    if (pauseHook) {
        pauseHook(milliseconds);
        return;
    }
    uiWindowPause(milliseconds);
}

// Nothing in the window can stop a switch (its input is dropped while it
// runs): there is nothing to do while the device is busy. The points where
// the switch asks (before the reboot request, each attempt, each block) are
// where a held window's events are handled too.
void uiDeviceBusy(bool) {}
bool uiStopRequested()
{
    handleHeldWindowEvents(false);
    return false;
}

void uiSetBoxHook(std::function<int(const BoxCall &)> hook) { boxHook = std::move(hook); }
void uiSetPauseHook(std::function<void(int)> hook) { pauseHook = std::move(hook); }
