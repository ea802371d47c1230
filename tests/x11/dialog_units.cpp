// Prints the main window's template (resources/dialog.h) in pixels on this
// display, with the dialog font (the application font at 8 points), so that
// the drives that look at the window (tests/x11, tests/wine/run-demo.sh) take
// every position from the template and restate none:
//   x11_dialog_units [TEXT...]
//     base BASE_X BASE_Y
//       the dialog base units as the reference platform takes them (a
//       horizontal unit is a quarter of the average width of the 52 Latin
//       letters, rounded as that platform rounds it; a vertical unit an
//       eighth of the font's height);
//     window WIDTH HEIGHT
//       the client size of the template;
//     control NAME X Y WIDTH HEIGHT ADVANCE TEXT
//       each control of mainDialogItems, in template order: its rectangle in
//       client pixels as the template gives it (the window may widen a
//       label, the status field or a button about its centre when the font
//       needs more room; an icon is the platform's 32 x 32), the advance of
//       its text in pixels (0 when it has none) and the text; NAME is the
//       scripts' name for its control id, "labelN" for the N-th fixed label;
//     text ADVANCE TEXT
//       the advance of each TEXT argument, in pixels.
#include "../../resources/dialog.h"

#include <QApplication>
#include <QFontMetrics>

#include <cstdio>

namespace {

constexpr int iconSide = 32;  // the platform's icon size at 96 dpi, as the window draws it

struct ControlName {
    int id;
    const char *name;
};

constexpr ControlName controlNames[] = {
    {IDC_PROGRESS, "progress"},
    {IDC_STATUS, "status"},
    {IDC_LIST_PRODUCT, "list"},
    {IDC_LIST_MANUFACTURER, "list_manufacturer"},
    {IDC_LIST_VID, "list_vid"},
    {IDC_LIST_PID, "list_pid"},
    {IDC_PATH, "path"},
    {IDC_ABOUT, "about"},
    {IDC_RESCAN, "rescan"},
    {IDC_SELECT, "select"},
    {IDC_SWITCH, "switch"},
    {IDC_CANCEL, "cancel"},
    {IDC_ICON_STEP1, "icon_step1"},
    {IDC_ICON_STEP2, "icon_step2"},
};

const char *nameOf(int id)
{
    for (const ControlName &entry : controlNames) {
        if (entry.id == id)
            return entry.name;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QFont font = QApplication::font();
    font.setPointSize(mainDialogFontPoints);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    const auto x = [baseX](int units) { return (units * baseX + 2) / 4; };
    const auto y = [baseY](int units) { return (units * baseY + 4) / 8; };

    std::printf("base %d %d\n", baseX, baseY);
    std::printf("window %d %d\n", x(mainDialogWidth), y(mainDialogHeight));
    int labels = 0;
    for (const DialogItem &item : mainDialogItems) {
        char label[24];
        const char *name = nameOf(item.id);
        if (item.kind == ItemLabel) {
            std::snprintf(label, sizeof label, "label%d", ++labels);
            name = label;
        } else if (name == nullptr) {
            std::fprintf(stderr, "x11_dialog_units: control %d has no name here\n", item.id);
            return 1;
        }
        const bool icon = item.kind == ItemIcon;
        const QString text = QString::fromLatin1(item.text);
        std::printf("control %s %d %d %d %d %d%s%s\n", name, x(item.x), y(item.y),
                    icon ? iconSide : x(item.width), icon ? iconSide : y(item.height),
                    metrics.horizontalAdvance(text), text.isEmpty() ? "" : " ", item.text);
    }
    for (int i = 1; i < argc; ++i)
        std::printf("text %d %s\n", metrics.horizontalAdvance(QString::fromLocal8Bit(argv[i])),
                    argv[i]);
    return 0;
}
