// User-interface services: painting while the caller blocks, plain-text
// boxes, progress arithmetic, the test seams.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Controls {
    QDialog window;
    QLabel *label = new QLabel(&window);
    QLineEdit *field = new QLineEdit(&window);
    QProgressBar *bar = new QProgressBar(&window);
    QListWidget *list = new QListWidget(&window);
    Controls()
    {
        uiSetControlId(label, 10);
        uiSetControlId(field, 11);
        uiSetControlId(bar, 12);
        uiSetControlId(list, 13);
        label->setGeometry(0, 0, 200, 20);
        field->setGeometry(0, 20, 200, 20);
        bar->setGeometry(0, 40, 200, 20);
        list->setGeometry(0, 60, 200, 60);
        window.resize(220, 140);
        window.show();
        QApplication::processEvents();
    }
};

TEST(UiServices, TextAndProgressArePaintedBeforeTheCallReturns)
{
    Controls c;
    PaintCounter labelPaints, barPaints;
    c.label->installEventFilter(&labelPaints);
    c.bar->installEventFilter(&barPaints);

    // No event loop runs between these calls and the checks.
    textSet(&c.window, 10, "Switching...");
    EXPECT_EQ(c.label->text(), "Switching...");
    EXPECT_GE(labelPaints.paints, 1);

    progressSetRange(&c.window, 12, 0, 1024);
    progressSetStep(&c.window, 12, 128);
    const int before = barPaints.paints;
    progressStep(&c.window, 12);
    EXPECT_GT(barPaints.paints, before);
}

TEST(UiServices, ProgressStepsFromTheRangeStartAndKeepsThePositionInside)
{
    Controls c;
    progressSetPos(&c.window, 12, 0);
    // A range above the position moves the position to its start, so the
    // steps land exactly on the rounded block addresses.
    progressSetRange(&c.window, 12, 0x10000, 0x10400);
    EXPECT_EQ(c.bar->value(), 0x10000);
    progressSetStep(&c.window, 12, 128);
    for (int i = 1; i <= 8; ++i) {
        progressStep(&c.window, 12);
        EXPECT_EQ(c.bar->value(), 0x10000 + 128 * i);
    }
    EXPECT_EQ(c.bar->maximum(), 0x10400) << "no wrap at 65,536";

    // Position 0 on a bar whose range starts above it: the bar empties (Qt
    // alone would keep the full bar), and the next step is the first block.
    progressSetPos(&c.window, 12, 0);
    EXPECT_EQ(c.bar->value(), 0x10000);
    progressStep(&c.window, 12);
    EXPECT_EQ(c.bar->value(), 0x10000 + 128);
    // Above the range: the bar is full.
    progressSetPos(&c.window, 12, 0x20000);
    EXPECT_EQ(c.bar->value(), 0x10400);
}

TEST(UiServices, ListRowsGiveBackTheirBytesAndFieldsTheirPath)
{
    Controls c;
    listAppend(&c.window, 13, "Caf\xe9 ?");
    EXPECT_EQ(listRowText(&c.window, 13, 0), "Caf\xe9 ?");
    EXPECT_EQ(c.list->item(0)->text(), QString::fromUtf8("Caf\u00e9 ?"));
    EXPECT_EQ(listRowText(&c.window, 13, 5), "");
    EXPECT_EQ(listSelection(&c.window, 13), -1);
    listSelect(&c.window, 13, 0);
    EXPECT_EQ(listSelection(&c.window, 13), 0);
    listClear(&c.window, 13);
    EXPECT_EQ(listCount(&c.window, 13), 0);
    EXPECT_EQ(listSelection(&c.window, 13), -1);

    // Fields hold the local 8-bit encoding, in which the C library opens
    // files (UTF-8 on Linux, the ANSI code page on Windows).
    const QString shown = QString::fromUtf8("/home/j\u00f6rg/firmware/pad.hex");
    const QByteArray local = shown.toLocal8Bit();
    const std::string path(local.constData(), size_t(local.size()));
    ASSERT_NE(path.find("rg/firmware"), std::string::npos);
    ASSERT_EQ(path.find('?'), std::string::npos) << "the test name fits the local encoding";
    textSet(&c.window, 11, path);
    EXPECT_EQ(c.field->text(), shown);
    EXPECT_EQ(textGet(&c.window, 11), path);
    const std::string longPath = "/" + std::string(400, 'd') + "/x.hex";
    textSet(&c.window, 11, longPath);
    EXPECT_EQ(textGet(&c.window, 11), longPath) << "read whole";
}

// Runs `look` on the next box, once it is shown, from inside its own loop:
// the box's owner may first let the events already waiting run.
void onceABoxIsShown(std::function<void(QMessageBox *)> look)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, look] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            look(box);
        }
    });
    poll->start(5);
}

TEST(UiServices, BoxesShowMarkupAsPlainText)
{
    Controls c;
    const std::string text = "error opening <b>/tmp/<i>x</i>.hex</b>: No such file";
    QString shownText, shownTitle;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    onceABoxIsShown([&](QMessageBox *box) {
        shownText = box->text();
        shownTitle = box->windowTitle();
        format = box->textFormat();
        icon = box->icon();
        parent = box->parentWidget();
        box->accept();
    });
    EXPECT_EQ(warningBox(&c.window, text, "Error"), boxResultOk);
    EXPECT_EQ(shownText.toStdString(), text);
    EXPECT_EQ(shownTitle, "Error");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(parent, &c.window);

    bool hasPixmap = false;
    onceABoxIsShown([&](QMessageBox *box) {
        format = box->textFormat();
        hasPixmap = !box->iconPixmap().isNull();
        box->accept();
    });
    iconBox(&c.window, "<a href=x>About</a>", "About", 0, 101);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(hasPixmap) << "the program's icon in place of a system icon";
}

TEST(UiServices, HooksReplaceBoxesAndPauses)
{
    std::vector<BoxCall> boxes;
    std::vector<int> pauses;
    uiSetBoxHook([&](const BoxCall &b) { boxes.push_back(b); return 7; });
    uiSetPauseHook([&](int ms) { pauses.push_back(ms); });
    EXPECT_EQ(warningBox(nullptr, "t", "Warning"), 7);
    uiPause(100);
    uiPause(1000);
    uiSetBoxHook({});
    uiSetPauseHook({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].icon, BoxIconWarning);
    EXPECT_EQ(pauses, (std::vector<int>{100, 1000}));
}


// Posts a left click on `button`, as the window system hands one over.
void postClick(QPushButton *button)
{
    const QPointF at = QPointF(button->rect().center());
    const QPointF global = QPointF(button->mapToGlobal(button->rect().center()));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// While a window is held its pauses run its event loop: timers fire, other
// windows take their input, a box shown meanwhile is answered with a key;
// clicks on the held window's own controls are dropped, during the pause
// and once it is released.
TEST(UiServices, AHeldWindowPausesWithEventsButWithoutItsInput)
{
    Controls c;
    auto *held = new QPushButton(QStringLiteral("held"), &c.window);
    held->setGeometry(0, 120, 100, 20);
    held->show();
    QDialog other;
    auto *free = new QPushButton(QStringLiteral("free"), &other);
    free->resize(100, 20);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    int heldClicks = 0, freeClicks = 0, ticks = 0;
    QObject::connect(held, &QPushButton::clicked, [&] { ++heldClicks; });
    QObject::connect(free, &QPushButton::clicked, [&] { ++freeClicks; });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);

    uiHoldWindow(&c.window, true);
    postClick(held);
    postClick(free);
    QElapsedTimer clock;
    clock.start();
    uiPause(200);
    const qint64 paused = clock.elapsed();
    EXPECT_GE(paused, 200);
    EXPECT_LT(paused, 1000);
    EXPECT_GE(ticks, 5) << "timers fired " << ticks << " times in 200 ms";
    EXPECT_EQ(heldClicks, 0) << "the held window took a click";
    EXPECT_EQ(freeClicks, 1) << "another window's click was dropped";

    // The real box, owned by the held window, closed with Return.
    bool answered = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            user.stop();
            QTest::keyClick(box, Qt::Key_Return);
            answered = true;
        }
    });
    user.start(20);
    EXPECT_EQ(warningBox(&c.window, "during the hold", "Error"), boxResultOk);
    EXPECT_TRUE(answered);

    uiHoldWindow(&c.window, false);
    QApplication::processEvents();
    EXPECT_EQ(heldClicks, 0);
    // Released: the window takes clicks again, and a pause handles nothing.
    postClick(held);
    QApplication::processEvents();
    EXPECT_EQ(heldClicks, 1);
    ticks = 0;
    uiPause(50);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
