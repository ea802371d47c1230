// main() of every test binary: a QApplication on the offscreen platform
// (or the one QT_QPA_PLATFORM names).
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <gtest/gtest.h>

namespace {

// The offscreen platform's theme asks for the families "Sans Serif" and
// "monospace", which are fontconfig's names: on Linux fontconfig gives them
// DejaVu Sans and DejaVu Sans Mono. A Windows Qt has no fontconfig; its
// offscreen platform reads the font files of one folder (wine-run.sh gives it
// DejaVu) and, for a family it does not know, takes the first family it has,
// whatever its kind. The names get the faces they get on Linux.
void giveGenericFamiliesTheirFaces()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return;
    const struct {
        const char *generic;
        const char *face;
    } families[] = {{"Sans Serif", "DejaVu Sans"}, {"monospace", "DejaVu Sans Mono"}};
    for (const auto &f : families) {
        const QString generic = QString::fromLatin1(f.generic);
        const QString face = QString::fromLatin1(f.face);
        if (!QFontDatabase::hasFamily(generic) && QFontDatabase::hasFamily(face))
            QFont::insertSubstitution(generic, face);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    giveGenericFamiliesTheirFaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
