// The Windows build of Qt that scripts/windows/toolchain.sh makes, checked
// under Wine: the platform plugin asked for is the one loaded, the native
// style is there with the windows platform, PNG images read and write
// through Qt's own libpng, and a widget window is shown and takes input.
// The platform comes from QT_QPA_PLATFORM (wine-run.sh sets it).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString requestedPlatform() { return QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")); }

TEST(QtWindows, LoadsTheRequestedPlatform)
{
    ASSERT_FALSE(requestedPlatform().isEmpty()) << "QT_QPA_PLATFORM did not reach the program";
    EXPECT_EQ(QGuiApplication::platformName(), requestedPlatform());
}

TEST(QtWindows, NativeStyleWithTheWindowsPlatform)
{
    EXPECT_TRUE(QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive))
        << qPrintable(QStyleFactory::keys().join(' '));
    if (QGuiApplication::platformName() == QLatin1String("windows")) {
        EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("windowsvista"));
    }
}

TEST(QtWindows, PngRoundTrip)
{
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("png"));
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(4, 2, QColor(10, 200, 30, 128));
    image.setPixelColor(0, 0, QColor(255, 0, 0));

    QByteArray bytes;
    QBuffer out(&bytes);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&out, "png").write(image));
    out.close();
    ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));

    QBuffer in(&bytes);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QImageReader reader(&in, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage back = reader.read();
    ASSERT_FALSE(back.isNull()) << qPrintable(reader.errorString());
    EXPECT_EQ(back.size(), image.size());
    EXPECT_EQ(back.pixelColor(4, 2), QColor(10, 200, 30, 128));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(back.pixelColor(2, 1).alpha(), 0);
}

TEST(QtWindows, WindowIsShownAndTakesAClick)
{
    QPushButton button(QStringLiteral("Flash"));
    button.resize(160, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, 10000));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_GT(button.fontMetrics().horizontalAdvance(button.text()), 0);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
