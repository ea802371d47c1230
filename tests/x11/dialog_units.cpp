// Prints what the main window's template comes to in pixels on this display,
// with the dialog font (the application font at 8 points):
//   x11_dialog_units             ->  "baseX baseY width height"
//     the base units as the reference platform takes them (a horizontal unit
//     is a quarter of the average width of the 52 Latin letters, rounded as
//     that platform rounds it; a vertical unit an eighth of the font's
//     height) and the client size of the 322 x 159 unit window;
//   x11_dialog_units TEXT...     ->  one "advance" per TEXT, in pixels.
#include <QApplication>
#include <QFontMetrics>

#include <cstdio>

int main(int argc, char **argv)
{
    constexpr int widthUnits = 322;
    constexpr int heightUnits = 159;
    constexpr int points = 8;
    QApplication application(argc, argv);
    QFont font = QApplication::font();
    font.setPointSize(points);
    const QFontMetrics metrics(font);
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            std::printf("%d\n", metrics.horizontalAdvance(QString::fromLocal8Bit(argv[i])));
        return 0;
    }
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    std::printf("%d %d %d %d\n", baseX, baseY, (widthUnits * baseX + 2) / 4,
                (heightUnits * baseY + 4) / 8);
    return 0;
}
