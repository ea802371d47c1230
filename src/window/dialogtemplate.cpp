// The dialog template engine (window/dialogtemplate.h).
#include "window/dialogtemplate.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "switch/switch.h"
#include "dialog.h"
#include "window/uiqt.h"

namespace {

constexpr int standardIconSize = 32;  // Windows' standard icon size at 96 dpi

// Dialog units to pixels, as Windows converts them: a horizontal unit is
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
// border, like Windows' segmented bar. Qt's own styles draw a smooth
// bar, so a style sheet draws this one.
constexpr const char *segmentedBarSheet =
    "QProgressBar { border: 2px inset palette(mid); background: palette(base); }"
    "QProgressBar::chunk { background: palette(highlight); width: 8px; margin: 1px; }";

// Windows' single-selection list cannot be emptied by the user: a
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

// Makes one control of the template, at its place and size.
QWidget *buildItem(QDialog *window, const DialogItem &item, const DialogUnits &du,
                  DialogProcedure procedure)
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
                         [window, id, procedure] { procedure(window, DialogCommand, id); });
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

}  // namespace

void buildDialog(QDialog *dialog, const DialogTemplate &tmpl, DialogProcedure procedure)
{
    dialog->setWindowTitle(QString::fromLatin1(tmpl.caption));
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    QFont font = QApplication::font();
    font.setPointSize(tmpl.fontPoints);
    dialog->setFont(font);
    const DialogUnits du = dialogUnits(font);
    dialog->setFixedSize(du.x(tmpl.width), du.y(tmpl.height));

    QWidget *previousTabStop = nullptr;
    for (int i = 0; i < tmpl.itemCount; ++i) {
        const DialogItem &item = tmpl.items[i];
        QWidget *w = buildItem(dialog, item, du, procedure);
        if (item.tabStop) {
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, w);
            previousTabStop = w;
        }
    }
    procedure(dialog, DialogInit, 0);
}
