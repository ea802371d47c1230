// The main window and its window procedure.
#include "app/mainwindow.h"

#include <algorithm>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>

#include "app/globals.h"
#include "app/scan.h"
#include "app/switch.h"
#include "dialog.h"
#include "ui/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

const char *const aboutText =
    "Quenzel for Vadrell controller adapters, (c) 2022 Vadrell, MIT License\n"
    "Version 1.0 (2022-01-01)\n\n**Note:**\n"
    "If your controller is not listed or not responding, disconnect the USB adapter and "
    "reconnect it while holding button 1.\nIt will then be shown as \"HIDboot\".";

namespace {

constexpr const char *aboutCaption = "About Quenzel";
constexpr const char *hexFilterText = "Intel HEX files (*.hex)";
constexpr const char *hexSuffix = ".hex";  // of a file that may be dropped, in any case
constexpr int standardIconSize = 32;  // the platform's icon size at 96 dpi

// Puts `path` (local 8-bit, the platform's notation) into the path field and
// makes it the file that the next "Select..." opens on.
void useFile(QWidget *window, const QByteArray &path)
{
    szFile.assign(path.constData(), size_t(path.size()));
    textSet(window, IDC_PATH, szFile);
}

// The file a drag carries, in the platform's notation, when the window takes
// it: one local file, no more, whose name ends in ".hex" in any case, and no
// switch running. Otherwise empty.
QByteArray droppedHexFile(const QMimeData *data)
{
    if (switchRunning || !data || !data->hasUrls())
        return QByteArray();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QByteArray();
    const QString file = urls.first().toLocalFile();
    if (!file.endsWith(QLatin1String(hexSuffix), Qt::CaseInsensitive) || !QFileInfo(file).isFile())
        return QByteArray();
    return QDir::toNativeSeparators(file).toLocal8Bit();
}

// Takes a drag that carries a file the window takes, as a copy (a move
// would have the source delete the file); refuses any other, and the source
// shows the platform's no-drop cursor. Returns whether it was taken.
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

// The dialog hands Esc and the close box to the window procedure, as the
// platform's dialog manager does, and every native message of the program to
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
        if (takeDrag(event))
            useFile(this, droppedHexFile(event->mimeData()));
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

// Dialog units to pixels, as the platform converts them: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth
// of its height.
struct DialogUnits {
    int baseX;
    int baseY;
    int x(int units) const { return (units * baseX + 2) / 4; }
    int y(int units) const { return (units * baseY + 4) / 8; }
};

DialogUnits dialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

// The width the status field needs for the widest text the switch puts in it.
int widestStatusWidth(QLabel *status)
{
    const QString text = status->text();
    int widest = 0;
    for (const char *shown : {statusRequesting, statusSwitching, statusDone, statusFailed}) {
        status->setText(QString::fromLatin1(shown));
        widest = qMax(widest, status->sizeHint().width());
    }
    status->setText(text);
    return widest;
}

// The width a button needs around its whole text, starting from `width`: the
// text inside the frame and margins that the style draws (the native style
// on Windows takes four pixels a side, Fusion one).
int buttonWidthForText(QPushButton *button, int width, int height)
{
    button->resize(width, height);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return qMax(width, button->fontMetrics().horizontalAdvance(button->text()) + width - inside.width());
}

// The progress bar is drawn in separate blocks inside a sunken double
// border, like the platform's segmented bar. Qt's own styles draw a smooth
// bar, so a style sheet draws this one.
constexpr const char *segmentedBarSheet =
    "QProgressBar { border: 2px inset palette(mid); background: palette(base); }"
    "QProgressBar::chunk { background: palette(highlight); width: 8px; margin: 1px; }";

// The platform's single-selection list cannot be emptied by the user: a
// click into its empty part, Ctrl+click on the selected row or Ctrl+Space
// leave the row selected that was (SWITCH! would otherwise say that no
// device is selected, with one plainly listed).
constexpr const char *lastRowProperty = "quenzelLastRow";

void keepOneRowSelected(QListWidget *list)
{
    if (!list->selectedItems().isEmpty()) {
        list->setProperty(lastRowProperty, list->currentRow());
        return;
    }
    if (list->count() == 0)
        return;
    int row = list->property(lastRowProperty).toInt();  // 0 before any selection
    if (row < 0 || row >= list->count())
        row = 0;
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

QWidget *buildItem(QDialog *window, const DialogItem &item, const DialogUnits &du)
{
    QWidget *w = nullptr;
    const QString text = QString::fromLatin1(item.text);
    switch (item.kind) {
    case ItemProgress: {
        auto *bar = new QProgressBar(window);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setStyleSheet(QString::fromLatin1(segmentedBarSheet));
        w = bar;
        break;
    }
    case ItemStatus:
    case ItemLabel: {
        auto *label = new QLabel(text, window);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = label;
        break;
    }
    case ItemList: {
        auto *list = new QListWidget(window);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (item.visible)
            QObject::connect(list, &QListWidget::itemSelectionChanged, list,
                             [list] { keepOneRowSelected(list); });
        w = list;
        break;
    }
    case ItemPathField: {
        auto *field = new QLineEdit(window);
        field->setReadOnly(true);
        w = field;
        break;
    }
    case ItemButton:
    case ItemDefault: {
        auto *button = new QPushButton(text, window);
        button->setAutoDefault(true);
        button->setDefault(item.kind == ItemDefault);
        const int id = item.id;
        QObject::connect(button, &QPushButton::clicked, window,
                         [window, id] { DialogProc(window, DialogCommand, id); });
        w = button;
        break;
    }
    case ItemIcon: {
        auto *picture = new QLabel(window);
        picture->setPixmap(uiResourceIcon(item.image).pixmap(QSize(standardIconSize, standardIconSize),
                                       window->devicePixelRatioF()));
        w = picture;
        break;
    }
    }
    if (item.kind == ItemIcon) {
        w->setGeometry(du.x(item.x), du.y(item.y), standardIconSize, standardIconSize);
    } else {
        int width = du.x(item.width);
        // A fixed label keeps its whole text: fonts other than the one the
        // layout was drawn with may need a few pixels more.
        if (item.kind == ItemLabel)
            width = qMax(width, w->sizeHint().width());
        // The status field likewise keeps the widest text of the switch.
        if (item.kind == ItemStatus)
            width = qMax(width, widestStatusWidth(static_cast<QLabel *>(w)));
        // A button keeps its whole text too, widened about its centre.
        int x = du.x(item.x);
        if (item.kind == ItemButton || item.kind == ItemDefault) {
            width = buttonWidthForText(static_cast<QPushButton *>(w), width, du.y(item.height));
            x -= (width - du.x(item.width)) / 2;
        }
        w->setGeometry(x, du.y(item.y), width, du.y(item.height));
    }
    if (item.id >= 0)
        uiSetControlId(w, item.id);
    if (item.tabStop)
        w->setFocusPolicy(Qt::StrongFocus);
    else if (item.kind == ItemPathField)
        w->setFocusPolicy(Qt::ClickFocus);  // can be clicked into, not tabbed to
    else
        w->setFocusPolicy(Qt::NoFocus);
    w->setVisible(item.visible);
    return w;
}

// "Select...": the platform's open-file dialog for an existing HEX file,
// opening on the file chosen last. The path goes into the field in the
// platform's own notation (Qt hands it over with "/" on every platform).
void chooseFile(QWidget *window)
{
    QFileDialog dialog(window);
    dialog.setNameFilter(QString::fromLatin1(hexFilterText));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!szFile.empty())
        dialog.selectFile(QString::fromLocal8Bit(szFile.data(), int(szFile.size())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    useFile(window, QDir::toNativeSeparators(dialog.selectedFiles().first()).toLocal8Bit());
}

}  // namespace

int CustomMessageBox(QWidget *owner, const std::string &text, const std::string &caption,
                     int style, int iconResource)
{
    return iconBox(owner, text, caption, style, iconResource);
}

namespace {

// The row of the device table that is the device at `place` on the bus (at
// `path` when the place is not known), or -1 (also when both are empty).
int rowOfDevice(const std::string &place, const std::string &path)
{
    for (int i = 0; i < usbTableRows(deviceTable); ++i) {
        const size_t r = size_t(i);
        if (!place.empty() ? deviceTable.place[r] == place : !path.empty() && deviceTable.path[r] == path)
            return i;
    }
    return -1;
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
    auto *window = new DialogWindow();
    window->setWindowTitle(QString::fromLatin1(mainDialogCaption));
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    QFont font = QApplication::font();
    font.setPointSize(mainDialogFontPoints);
    window->setFont(font);
    const DialogUnits du = dialogUnits(font);
    window->setFixedSize(du.x(mainDialogWidth), du.y(mainDialogHeight));

    QWidget *previousTabStop = nullptr;
    for (const DialogItem &item : mainDialogItems) {
        QWidget *w = buildItem(window, item, du);
        if (item.tabStop) {
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, w);
            previousTabStop = w;
        }
    }
    DialogProc(window, DialogInit, 0);
    return window;
}

int runMainWindow()
{
    QDialog *window = createMainWindow();
    const int result = window->exec();
    delete window;
    return result;
}
