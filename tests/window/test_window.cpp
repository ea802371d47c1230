// The main window: template, device table, commands, file choice, About box.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "switch/switch.h"
#include "firmware/hexfile.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"
#include "usb/usbcalls.h"

namespace {

constexpr auto device = simDevice;

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        boxes.clear();
        uiSetBoxHook([this](const BoxCall &call) {
            boxes.push_back(call);
            return boxResultOk;
        });
    }
    void TearDown() override { uiSetBoxHook({}); }

    std::unique_ptr<QDialog> open()
    {
        std::unique_ptr<QDialog> w(createMainWindow());
        w->show();
        return w;
    }

    std::vector<std::string> rows(QWidget *w, int list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < listCount(w, list); ++i)
            out.push_back(listRowText(w, list, i));
        return out;
    }

    std::vector<BoxCall> boxes;
};

TEST_F(Window, ControlsFollowTheTemplate)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Vadrell - Quenzel");
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window is not resizable";
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowIcon().isNull());

    struct Expect {
        int id;
        const char *className;
        const char *text;
        bool visible;
    } expected[] = {
        {IDC_PROGRESS, "QProgressBar", nullptr, true},
        {IDC_STATUS, "QLabel", "", false},
        {IDC_LIST_PRODUCT, "QListWidget", nullptr, true},
        {IDC_LIST_MANUFACTURER, "QListWidget", nullptr, false},
        {IDC_LIST_VID, "QListWidget", nullptr, false},
        {IDC_LIST_PID, "QListWidget", nullptr, false},
        {IDC_PATH, "QLineEdit", "", true},
        {IDC_ABOUT, "QPushButton", "Help/About", true},
        {IDC_RESCAN, "QPushButton", "ReScan...", true},
        {IDC_SELECT, "QPushButton", "Select...", true},
        {IDC_SWITCH, "QPushButton", "SWITCH!", true},
        {IDC_CANCEL, "QPushButton", "Cancel", true},
        {IDC_ICON_STEP2, "QLabel", nullptr, true},
        {IDC_ICON_STEP1, "QLabel", nullptr, true},
    };
    for (const Expect &e : expected) {
        QWidget *c = uiControl(w.get(), e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_STREQ(c->metaObject()->className(), e.className) << e.id;
        EXPECT_EQ(c->isVisible(), e.visible) << e.id;
        if (e.text) {
            EXPECT_EQ(textGet(w.get(), e.id), e.text) << e.id;
        }
    }
    auto *path = qobject_cast<QLineEdit *>(uiControl(w.get(), IDC_PATH));
    EXPECT_TRUE(path->isReadOnly());
    EXPECT_TRUE(qobject_cast<QPushButton *>(uiControl(w.get(), IDC_SWITCH))->isDefault());
    EXPECT_EQ(qobject_cast<QProgressBar *>(uiControl(w.get(), IDC_PROGRESS))->value(), 0);
    for (int icon : {IDC_ICON_STEP1, IDC_ICON_STEP2}) {
        auto *picture = qobject_cast<QLabel *>(uiControl(w.get(), icon));
        EXPECT_FALSE(picture->pixmap().isNull()) << icon;
        EXPECT_EQ(picture->size(), QSize(32, 32)) << "drawn at the standard icon size";
    }

    QStringList labels;
    for (QLabel *l : w->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            labels << l->text();
    EXPECT_TRUE(labels.contains("1- Select connected device to switch :"));
    EXPECT_TRUE(labels.contains("2- Select new desired functionality :"));
}

TEST_F(Window, TabWalksTheTabStopsInTemplateOrder)
{
    auto w = open();
    const int order[] = {IDC_LIST_PRODUCT, IDC_ABOUT, IDC_RESCAN, IDC_SELECT, IDC_SWITCH,
                         IDC_CANCEL, IDC_LIST_PRODUCT};
    QWidget *current = uiControl(w.get(), IDC_LIST_PRODUCT);
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget *next = current->nextInFocusChain();
        while (next != current && !(next->isVisible() && next->isEnabled() &&
                                    (next->focusPolicy() & Qt::TabFocus)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, uiControl(w.get(), order[i])) << "after step " << i;
        current = next;
    }
    EXPECT_FALSE(uiControl(w.get(), IDC_PATH)->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(uiControl(w.get(), IDC_PROGRESS)->focusPolicy() & Qt::TabFocus);
}

TEST_F(Window, NothingOverlapsOrIsClipped)
{
    auto w = open();
    std::vector<QWidget *> shown;
    for (QWidget *c : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisibleTo(w.get()))
            shown.push_back(c);
    ASSERT_EQ(shown.size(), 12u) << "the status text is hidden until a switch";
    for (QWidget *c : shown) {
        EXPECT_TRUE(w->rect().contains(c->geometry())) << c->metaObject()->className();
        if (auto *l = qobject_cast<QLabel *>(c); l && !l->text().isEmpty()) {
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
        }
        // A button's text has the room inside the frame and margins that its
        // style draws (the native style's are wider than Fusion's).
        if (auto *b = qobject_cast<QPushButton *>(c)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            option.features = b->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
            if (b->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            const QRect inside = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            EXPECT_GE(inside.width(), b->fontMetrics().horizontalAdvance(b->text()))
                << b->text().toStdString() << " in " << b->style()->name().toStdString();
        }
        for (QWidget *o : shown) {
            if (o != c) {
                EXPECT_FALSE(c->geometry().intersects(o->geometry()))
                    << c->metaObject()->className() << " overlaps "
                    << o->metaObject()->className();
            }
        }
    }
}

// Each text of the switch shows whole in the status field, which stays in
// the window and clear of the other controls: in the application's font, and
// in a fixed-pitch one, where "Requesting HIDboot..." (21 characters) needs
// more than the template's 72 units (18 average characters).
TEST_F(Window, StatusTextsFitTheStatusField)
{
    const QFont applicationFont = QApplication::font();
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{applicationFont};
    const QFont fixedFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ASSERT_TRUE(QFontInfo(fixedFont).fixedPitch());
    for (const QFont &font : {applicationFont, fixedFont}) {
        QApplication::setFont(font);
        auto w = open();
        auto *status = qobject_cast<QLabel *>(uiControl(w.get(), IDC_STATUS));
        ASSERT_NE(status, nullptr);
        const std::string family = QFontInfo(status->font()).family().toStdString();
        ASSERT_EQ(family, QFontInfo(font).family().toStdString());
        controlShow(w.get(), IDC_STATUS);
        ASSERT_TRUE(status->isVisible());
        for (const char *text : {statusRequesting, statusSwitching, statusDone, statusFailed}) {
            textSet(w.get(), IDC_STATUS, text);
            EXPECT_GE(status->width(), status->sizeHint().width()) << text << " in " << family;
            EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()))
                << text << " in " << family;
            EXPECT_GE(status->height(), status->sizeHint().height()) << text << " in " << family;
        }
        EXPECT_TRUE(w->rect().contains(status->geometry())) << family;
        for (QWidget *c : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (c != status && c->isVisibleTo(w.get())) {
                EXPECT_FALSE(status->geometry().intersects(c->geometry()))
                    << "the status field overlaps a " << c->metaObject()->className() << " in "
                    << family;
            }
        }
    }
}

TEST_F(Window, ScanListsTheScanTableInOrderWithAlignedColumns)
{
    SimDevice quiet = device("quiet", 0x16C0, 0x27DC, u"Vadrell", u"Quiet");
    quiet.productReadable = false;
    SimDevice locked = device("locked", 0x0810, 0xE501, u"Vadrell", u"Locked pad");
    locked.openError = AccessDenied;
    simAttach(device("d1", 0x16C0, 0x27DA, u"Vadrell", u"Pad 27DA"));
    simAttach(device("d2", 0x046D, 0xC52B, u"Other", u"Receiver"));
    simAttach(locked);
    simAttach(quiet);
    simAttach(device("d3", 0x16C0, 0x05DF, u"Vadrell Boot", u"HIDBoot"));
    simAttach(device("d4", 0x16C0, 0x27DC, u"Vadr\u0113ll \u00e9", u"Pad \u00e9\u2603"));

    auto w = open();
    using Rows = std::vector<std::string>;
    EXPECT_EQ(rows(w.get(), IDC_LIST_PRODUCT), (Rows{"HIDBoot", "Pad \xe9?", "Locked pad", "Pad 27DA"}));
    // The device table behind the list, row for row.
    EXPECT_EQ(deviceTable.product, rows(w.get(), IDC_LIST_PRODUCT));
    EXPECT_EQ(deviceTable.manufacturer, (Rows{"Vadrell Boot", "Vadr?ll \xe9", "Vadrell", "Vadrell"}));
    EXPECT_EQ(deviceTable.vendorId, (Rows{"16C0", "16C0", "0810", "16C0"}));
    EXPECT_EQ(deviceTable.productId, (Rows{"05DF", "27DC", "E501", "27DA"}));
    EXPECT_EQ(deviceTable.path, (Rows{"d3", "d4", "locked", "d1"}));
    EXPECT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), 0);
    // The hidden columns of the template hold nothing: the table is the
    // device table's.
    for (int hidden : {IDC_LIST_MANUFACTURER, IDC_LIST_VID, IDC_LIST_PID}) {
        EXPECT_EQ(listCount(w.get(), hidden), 0);
        EXPECT_EQ(listSelection(w.get(), hidden), -1);
    }
    // The row text is shown as Latin-1, and the list gives the bytes back.
    auto *list = qobject_cast<QListWidget *>(uiControl(w.get(), IDC_LIST_PRODUCT));
    EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("Pad \u00e9?"));
}

TEST_F(Window, NothingAttachedMeansAnEmptyListAndNoSelection)
{
    auto w = open();
    EXPECT_EQ(listCount(w.get(), IDC_LIST_PRODUCT), 0);
    EXPECT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), -1);

    // Devices counted but not listed (strings unreadable) select nothing either.
    SimDevice quiet = device("quiet", 0x16C0, 0x05DF, u"", u"");
    quiet.manufacturerReadable = false;
    simAttach(quiet);
    EXPECT_TRUE(DialogProc(w.get(), DialogCommand, IDC_RESCAN));
    EXPECT_EQ(listCount(w.get(), IDC_LIST_PRODUCT), 0);
    EXPECT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), -1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, RescanRebuildsAndSelectsRowZeroAgain)
{
    simAttach(device("a", 0x16C0, 0x27DC, u"Vadrell", u"Pad A"));
    simAttach(device("b", 0x16C0, 0x27DC, u"Vadrell", u"Pad B"));
    auto w = open();
    listSelect(w.get(), IDC_LIST_PRODUCT, 1);
    simDetach("a");
    simAttach(device("c", 0x16C0, 0x05DF, u"Vadrell Boot", u"HIDBoot"));
    const int enumerations = simEnumerationCount();
    QTest::mouseClick(uiControl(w.get(), IDC_RESCAN), Qt::LeftButton);
    EXPECT_EQ(simEnumerationCount() - enumerations, 1) << "one scan, one enumeration of the bus";
    EXPECT_EQ(rows(w.get(), IDC_LIST_PRODUCT), (std::vector<std::string>{"HIDBoot", "Pad B"}));
    EXPECT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), 0);
    EXPECT_EQ(deviceTable.path, (std::vector<std::string>{"c", "b"}));
}

// The user cannot empty the list's selection: whatever they click or press,
// one row stays selected while the list has rows, and SWITCH! goes on past
// its check for a selected device.
TEST_F(Window, UserCannotEmptyTheSelection)
{
    simAttach(device("a", 0x16C0, 0x27DC, u"Vadrell", u"Pad A"));
    simAttach(device("b", 0x16C0, 0x27DC, u"Vadrell", u"Pad B"));
    struct Case {
        const char *name;
        int row;  // selected before
        std::function<void(QListWidget *)> act;
    };
    const Case cases[] = {
        {"click below the rows", 1,
         [](QListWidget *l) {
             QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                               QPoint(10, l->viewport()->height() - 3));
         }},
        {"Ctrl+click on the selected row", 0,
         [](QListWidget *l) {
             QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ControlModifier,
                               l->visualItemRect(l->item(0)).center());
         }},
        {"Ctrl+click on the other row's selection", 1,
         [](QListWidget *l) {
             QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ControlModifier,
                               l->visualItemRect(l->item(1)).center());
         }},
        {"Ctrl+Space", 1, [](QListWidget *l) { QTest::keyClick(l, Qt::Key_Space, Qt::ControlModifier); }},
        {"clearSelection", 0, [](QListWidget *l) { l->clearSelection(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = open();
        auto *list = qobject_cast<QListWidget *>(uiControl(w.get(), IDC_LIST_PRODUCT));
        ASSERT_EQ(list->count(), 2);
        ASSERT_GT(list->viewport()->height(), list->visualItemRect(list->item(1)).bottom() + 4)
            << "the list needs room below its rows";
        list->setFocus();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(c.row)).center());
        ASSERT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), c.row);

        c.act(list);
        EXPECT_EQ(listSelection(w.get(), IDC_LIST_PRODUCT), c.row);
        boxes.clear();
        textSet(w.get(), IDC_PATH, "");
        DialogProc(w.get(), DialogCommand, IDC_SWITCH);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "No new functionality selected!") << "the device check passed";
    }
}

// Runs the window modally and does `action` once its loop runs; returns
// what the modal run returned.
int runAnd(QDialog *w, std::function<void()> action)
{
    QTimer::singleShot(0, w, std::move(action));
    return w->exec();
}

TEST_F(Window, CancelEscAndTheCloseBoxEndWithZero)
{
    {
        auto w = open();
        EXPECT_EQ(runAnd(w.get(), [&] { QTest::keyClick(w.get(), Qt::Key_Escape); }), 0);
        EXPECT_FALSE(w->isVisible());
    }
    {
        auto w = open();
        EXPECT_EQ(runAnd(w.get(), [&] { w->close(); }), 0);
    }
    {
        auto w = open();
        EXPECT_EQ(runAnd(w.get(), [&] {
                      QTest::mouseClick(uiControl(w.get(), IDC_CANCEL), Qt::LeftButton);
                  }),
                  0);
    }
    {
        auto w = open();
        EXPECT_FALSE(DialogProc(w.get(), DialogCommand, 12345));
        EXPECT_FALSE(DialogProc(w.get(), 999, 0));
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(Window, AboutShowsTheProgramIconBox)
{
    auto w = open();
    QTest::mouseClick(uiControl(w.get(), IDC_ABOUT), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, w.get());
    EXPECT_EQ(boxes[0].caption, "About Quenzel");
    EXPECT_EQ(boxes[0].icon, BoxIconProgram);
    EXPECT_EQ(boxes[0].iconResource, IDI_APP);
    const std::string tail =
        "\nVersion 1.0 (2022-01-01)\n\n**Note:**\nIf your controller is not listed or not "
        "responding, disconnect the USB adapter and reconnect it while holding button 1.\nIt "
        "will then be shown as \"HIDboot\".";
    const std::string &text = boxes[0].text;
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("Vadrell"), std::string::npos);
    EXPECT_NE(first.find("2022"), std::string::npos);

    // The first line states the licence of LICENSE, its year and holder, in
    // plain ASCII.
    QFile license(QStringLiteral(QUENZEL_LICENSE));
    ASSERT_TRUE(license.open(QIODevice::ReadOnly | QIODevice::Text)) << QUENZEL_LICENSE;
    const QStringList lines = QString::fromUtf8(license.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "MIT License");
    const QRegularExpressionMatch notice =
        QRegularExpression(QStringLiteral("^Copyright \\(c\\) (\\d{4}) (\\S.*)$")).match(lines[2]);
    ASSERT_TRUE(notice.hasMatch()) << lines[2].toStdString();
    EXPECT_NE(first.find("MIT License"), std::string::npos) << first;
    const std::string copyright = "(c) " + notice.captured(1).toStdString() + " " +
                                  notice.captured(2).toStdString();
    EXPECT_NE(first.find(copyright), std::string::npos) << first << " lacks " << copyright;
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << "not plain ASCII: " << first;
}

// Checks the file dialog, records what it offered first, then picks `choose`
// (or cancels when empty). A failed ASSERT here returns with the dialog open.
void checkAndAnswer(QFileDialog *dialog, QString *offered, const QString &choose)
{
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"Intel HEX files (*.hex *.ihx)", "All files (*)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), "Intel HEX files (*.hex *.ihx)");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    *offered = dialog->selectedFiles().value(0);
    if (choose.isEmpty()) {
        static_cast<QDialog *>(dialog)->reject();
        return;
    }
    // selectFile() leaves the file name field alone while it has the focus.
    if (QWidget *focused = dialog->focusWidget())
        focused->clearFocus();
    dialog->selectFile(choose);
    static_cast<QDialog *>(dialog)->accept();
}

constexpr int fileDialogWaitMs = 5000;

// Rejects a modal dialog that the test did not expect, so that its exec()
// returns; closes any other modal widget.
void rejectModal(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

// Presses "Select..." through the window procedure and answers the file
// dialog with checkAndAnswer() once it is the active modal widget, polling
// for it up to fileDialogWaitMs. Another modal widget on the way, no file
// dialog, or a file dialog left open is a test failure, and what is modal then
// is rejected: the test goes on and fails instead of hanging in an exec().
void selectAnswering(QWidget *window, QString *offered, const QString &choose)
{
    QTimer poll;
    poll.setInterval(10);
    const QDeadlineTimer deadline(fileDialogWaitMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (dialog) {
            poll.stop();
            checkAndAnswer(dialog, offered, choose);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the file dialog was left open";
                rejectModal(dialog);
            }
        } else if (modal) {
            ADD_FAILURE() << "a " << modal->metaObject()->className() << " (\""
                          << modal->windowTitle().toStdString()
                          << "\") is modal where the file dialog was expected";
            rejectModal(modal);
        } else if (deadline.hasExpired()) {
            poll.stop();
            ADD_FAILURE() << "no file dialog became active within " << fileDialogWaitMs << " ms";
        }
    });
    poll.start();
    DialogProc(window, DialogCommand, IDC_SELECT);
    if (poll.isActive())  // not stopped: no file dialog, no time-out
        ADD_FAILURE() << "Select... opened no file dialog";
}

// The file dialog is answered through Qt's own dialog widgets. Where the
// platform has a file dialog of its own (Windows' on the windows platform),
// Qt's is asked for instead; the platform's own dialog is driven with the
// keyboard by tests/x11/run.sh and tests/wine/run-demo.sh.
struct QtFileDialog {
    const bool before = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    QtFileDialog() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
    ~QtFileDialog() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, before); }
};

// The path field shows the chosen file in the platform's own notation
// (backslashes on Windows), and that is the path the switch opens.
TEST_F(Window, SelectFillsThePathAndReopensOnTheLastFile)
{
    const QtFileDialog qtDialog;
    QTemporaryDir dir;
    // Markup-like characters that every platform allows in a file name.
    const QString first = dir.filePath("first [b]bold &amp; m\u00f6re.hex");
    const QString second = dir.filePath("second.hex");
    for (const QString &name : {first, second}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    szFile.clear();
    auto w = open();
    auto *path = qobject_cast<QLineEdit *>(uiControl(w.get(), IDC_PATH));

    const QString firstShown = QDir::toNativeSeparators(first);
    const QString secondShown = QDir::toNativeSeparators(second);

    QString offered;
    selectAnswering(w.get(), &offered, first);
    EXPECT_EQ(path->text(), firstShown);
    EXPECT_EQ(textGet(w.get(), IDC_PATH), firstShown.toLocal8Bit().toStdString());

    selectAnswering(w.get(), &offered, QString());  // cancelled: nothing changes
    EXPECT_EQ(QDir::fromNativeSeparators(offered), first) << "the dialog opens on the file chosen before";
    EXPECT_EQ(path->text(), firstShown);

    selectAnswering(w.get(), &offered, second);
    EXPECT_EQ(path->text(), secondShown);

    // The field takes no typing.
    path->setFocus();
    QTest::keyClicks(path, "typed");
    EXPECT_EQ(path->text(), secondShown);
}

// A file whose name has characters that no 8-bit code page holds (a snowman,
// Chinese) is the file that the loader opens from the path field: the
// field's local 8-bit text is UTF-8 on Linux and, through the program's
// manifest, on Windows too.
TEST_F(Window, ChosenPathWithAnyCharactersOpens)
{
    const QtFileDialog qtDialog;
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QString::fromUtf8("gamepad \u2603 \u56fa\u4ef6 m\u00f6re.hex"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENZEL_FIXTURES "/hex/blink_m8.hex"), chosen));
    szFile.clear();
    auto w = open();

    QString offered;
    selectAnswering(w.get(), &offered, chosen);
    ASSERT_EQ(qobject_cast<QLineEdit *>(uiControl(w.get(), IDC_PATH))->text(), QDir::toNativeSeparators(chosen));

    resetImage(&switchImage);
    EXPECT_EQ(parseIntelHex(w.get(), textGet(w.get(), IDC_PATH).c_str(), &switchImage), 0);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(switchImage.start, 0);
    EXPECT_GT(switchImage.end, 0);
    resetImage(&switchImage);
}

// ---- a file dropped on the window ----

// What became of a drag: whether the window took it while it was over the
// window (the source shows the platform's no-drop cursor where it does
// not), and whether it took the drop. The window system hands both to the
// window as it hands a user's drag (QWindowSystemInterface), at `at`, so Qt
// finds the control there and the window behind it.
struct DragOutcome {
    bool over;
    bool dropped;
};

DragOutcome dragAndDrop(QWidget *window, const QMimeData &data, QPoint at, Qt::DropActions actions)
{
    QWindow *handle = window->windowHandle();
    const QPlatformDragQtResponse over =
        QWindowSystemInterface::handleDrag(handle, &data, at, actions, Qt::LeftButton, {});
    // Dropped whatever the answer was, as a careless source might: the drop
    // itself must be refused too.
    const QPlatformDropQtResponse dropped =
        QWindowSystemInterface::handleDrop(handle, &data, at, actions, Qt::LeftButton, {});
    return {over.isAccepted(), dropped.isAccepted()};
}

// The middle of control `id` in the window's coordinates.
QPoint middleOf(QWidget *window, int id)
{
    QWidget *c = uiControl(window, id);
    return c->mapTo(window, c->rect().center());
}

struct DropCase {
    const char *name;
    std::vector<const char *> files;  // made in a temporary folder; "dir:" a folder, "gone:" none
    const char *remote;               // a URL that is not a local file, or null
    Qt::DropActions actions;
    bool taken;
};

void PrintTo(const DropCase &c, std::ostream *out) { *out << c.name; }

class DropTest : public Window, public ::testing::WithParamInterface<DropCase> {};

// A single local file named *.hex (any case) fills the path field, and the
// next "Select..." opens on it; anything else is refused and changes
// nothing. Dropped on the path field, where a user aims.
TEST_P(DropTest, TakesOneLocalHexFileAndNothingElse)
{
    const DropCase &c = GetParam();
    const QtFileDialog qtDialog;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QUrl> urls;
    for (const char *spec : c.files) {
        QString name = QString::fromUtf8(spec);
        if (name.startsWith("dir:")) {
            ASSERT_TRUE(QDir(dir.path()).mkdir(name.mid(4)));
            name = name.mid(4);
        } else if (name.startsWith("gone:")) {
            name = name.mid(5);
        } else {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        urls << QUrl::fromLocalFile(dir.filePath(name));
    }
    if (c.remote)
        urls << QUrl(QString::fromLatin1(c.remote));
    QMimeData data;
    data.setUrls(urls);
    // What the field and the file dialog had before.
    const QString before = dir.filePath("before.hex");
    {
        QFile f(before);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::string beforeShown = QDir::toNativeSeparators(before).toLocal8Bit().toStdString();
    szFile = beforeShown;
    auto w = open();
    textSet(w.get(), IDC_PATH, beforeShown);

    const DragOutcome outcome = dragAndDrop(w.get(), data, middleOf(w.get(), IDC_PATH), c.actions);

    EXPECT_EQ(outcome.over, c.taken);
    EXPECT_EQ(outcome.dropped, c.taken);
    const QString expected = c.taken ? urls.first().toLocalFile() : before;
    const std::string expectedShown = QDir::toNativeSeparators(expected).toLocal8Bit().toStdString();
    EXPECT_EQ(textGet(w.get(), IDC_PATH), expectedShown);
    EXPECT_EQ(szFile, expectedShown);
    QString offered;
    selectAnswering(w.get(), &offered, QString());
    EXPECT_EQ(QDir::fromNativeSeparators(offered), expected) << "Select... opens elsewhere";
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropTest,
    ::testing::Values(
        DropCase{"LowerCaseHex", {"firmware.hex"}, nullptr, Qt::CopyAction | Qt::MoveAction, true},
        DropCase{"UpperCaseHex", {"FIRMWARE.HEX"}, nullptr, Qt::CopyAction, true},
        DropCase{"MixedCaseHex", {"Firmware.Hex"}, nullptr, Qt::CopyAction, true},
        DropCase{"IhxAsTheFileDialogOffers", {"firmware.IHX"}, nullptr, Qt::CopyAction, true},
        DropCase{"LinkOnly", {"firmware.hex"}, nullptr, Qt::LinkAction, true},
        DropCase{"TextFile", {"notes.txt"}, nullptr, Qt::CopyAction, false},
        DropCase{"HexNotAtTheEnd", {"firmware.hex.txt"}, nullptr, Qt::CopyAction, false},
        DropCase{"TwoHexFiles", {"one.hex", "two.hex"}, nullptr, Qt::CopyAction, false},
        DropCase{"HexAndRemote", {"one.hex"}, "https://example.com/two.hex", Qt::CopyAction, false},
        DropCase{"RemoteHex", {}, "https://example.com/firmware.hex", Qt::CopyAction, false},
        DropCase{"FolderNamedHex", {"dir:folder.hex"}, nullptr, Qt::CopyAction, false},
        DropCase{"FileThatIsNotThere", {"gone:gone.hex"}, nullptr, Qt::CopyAction, false},
        // Taking a move would have the source delete the file.
        DropCase{"MoveOnly", {"firmware.hex"}, nullptr, Qt::MoveAction, false}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return info.param.name; });

// The whole window takes a file, wherever it is dropped: on the list, a
// button, a label, the path field, the progress bar. A text without URLs
// is refused everywhere.
TEST_F(Window, ADropAnywhereOnTheWindowIsTheWindows)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("anywhere.hex");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QMimeData hex;
    hex.setUrls({QUrl::fromLocalFile(file)});
    QMimeData text;
    text.setText(file);
    auto w = open();
    for (int id : {IDC_LIST_PRODUCT, IDC_SWITCH, IDC_CANCEL, IDC_PROGRESS, IDC_PATH, IDC_ICON_STEP1}) {
        SCOPED_TRACE(id);
        textSet(w.get(), IDC_PATH, "");
        const DragOutcome refused = dragAndDrop(w.get(), text, middleOf(w.get(), id), Qt::CopyAction);
        EXPECT_FALSE(refused.over);
        EXPECT_FALSE(refused.dropped);
        const DragOutcome taken = dragAndDrop(w.get(), hex, middleOf(w.get(), id), Qt::CopyAction);
        EXPECT_TRUE(taken.over);
        EXPECT_TRUE(taken.dropped);
        EXPECT_EQ(textGet(w.get(), IDC_PATH), QDir::toNativeSeparators(file).toLocal8Bit().toStdString());
    }
    const DragOutcome corner = dragAndDrop(w.get(), hex, QPoint(2, 2), Qt::CopyAction);
    EXPECT_TRUE(corner.over && corner.dropped);
}

// While a switch runs nothing is taken: its file is the one it began with,
// and a drop then must not put another in the field. Once it is over, the
// same drop is taken.
TEST_F(Window, NothingIsTakenDuringASwitch)
{
    auto adapter = simMakeAdapter(128, 32768);
    adapter->rebootDelay = 300;
    simAttachAdapter(adapter);
    QTemporaryDir dir;
    const QString dropped = dir.filePath("dropped.hex");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENZEL_FIXTURES "/hex/blink_m8.hex"), dropped));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    const std::string switched = QUENZEL_FIXTURES "/hex/table_m328.hex";
    auto w = open();
    textSet(w.get(), IDC_PATH, switched);
    // A drag that the window took before the switch, dropped during it.
    const QPoint at = middleOf(w.get(), IDC_PATH);
    ASSERT_TRUE(QWindowSystemInterface::handleDrag(w->windowHandle(), &data, at, Qt::CopyAction,
                                                   Qt::LeftButton, {})
                    .isAccepted());
    bool earlyTried = false;
    bool earlyDropped = false;
    std::vector<DragOutcome> during;
    uiSetPauseHook([&](int ms) {
        if (!earlyTried) {
            earlyTried = true;
            earlyDropped = QWindowSystemInterface::handleDrop(w->windowHandle(), &data, at,
                                                              Qt::CopyAction, Qt::LeftButton, {})
                               .isAccepted();
        } else {
            during.push_back(dragAndDrop(w.get(), data, at, Qt::CopyAction));
        }
        simAdvance(ms);
    });

    DialogProc(w.get(), DialogCommand, IDC_SWITCH);
    uiSetPauseHook({});

    EXPECT_EQ(textGet(w.get(), IDC_STATUS), "Done!");
    ASSERT_TRUE(earlyTried);
    EXPECT_FALSE(earlyDropped) << "a drag taken before the switch was dropped during it";
    ASSERT_EQ(during.size(), 3u);  // the other waits for the bootloader, the pause after the upload
    for (const DragOutcome &o : during) {
        EXPECT_FALSE(o.over);
        EXPECT_FALSE(o.dropped);
    }
    EXPECT_EQ(textGet(w.get(), IDC_PATH), switched);
    const DragOutcome after = dragAndDrop(w.get(), data, middleOf(w.get(), IDC_PATH), Qt::CopyAction);
    EXPECT_TRUE(after.over && after.dropped);
    EXPECT_EQ(textGet(w.get(), IDC_PATH), QDir::toNativeSeparators(dropped).toLocal8Bit().toStdString());
}

}  // namespace
