// The demo: the program's own window over simulated devices, for people
// without an adapter. One adapter is attached; SWITCH! restarts it into the
// bootloader after about 1.5 s, the bootloader takes a few milliseconds per
// block, and the adapter comes back with the new image. Every pause is real:
// the simulated clock follows the wall clock.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "window/startup.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

constexpr long rebootDelayMs = 1500;  // from the reboot request to the bootloader
constexpr int blockWriteMs = 5;       // the bootloader writing one 128-byte block
constexpr int demoPageSize = 128;     // an ATmega328P: 128-byte pages, 32 KiB flash
constexpr std::uint32_t demoFlashSize = 32768;
constexpr const char *demoHexName = "demo.hex";
// The window's caption, so that the demo is never taken for the real thing.
constexpr const char *demoCaption = "Vadrell - Quenzel demo";

// Waits for real, as the window's own pause does, and lets the same time
// pass on the simulated bus.
void realPause(int milliseconds)
{
    uiWindowPause(milliseconds);
    simAdvance(milliseconds);
}

// Data blocks take the time a real bootloader needs to erase and write them.
void slowWrites(SimDevice *bootloader)
{
    simWatchDataBlocks(bootloader, [](int) { realPause(blockWriteMs); });
}

// The HEX file shipped with the demo: beside the executable in the build
// tree, in share/quenzel once installed. Empty when neither is there.
std::string demoHexPath()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const QString &candidate :
         {bin.filePath(QString::fromLatin1(demoHexName)),
          bin.filePath(QStringLiteral("../share/quenzel/") + QString::fromLatin1(demoHexName))}) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            const QByteArray path = QDir::cleanPath(info.absoluteFilePath()).toUtf8();
            return std::string(path.constData(), size_t(path.size()));
        }
    }
    return std::string();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string noDisplay = windowNoDisplayReason("quenzel-demo");
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return windowNoDisplayExit;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenzel demo"));
    QApplication::setWindowIcon(uiResourceIcon(IDI_APP));

    auto adapter = simMakeAdapter(demoPageSize, demoFlashSize);
    adapter->rebootDelay = rebootDelayMs;
    adapter->onBootloaderAttached = slowWrites;
    simAttachAdapter(adapter);
    uiSetPauseHook(realPause);

    // The file dialog opens on the demo's HEX file; the path field stays
    // empty until it is chosen.
    szFile = demoHexPath();
    QDialog *window = createMainWindow();
    window->setWindowTitle(QString::fromLatin1(demoCaption));
    const int result = window->exec();
    delete window;
    return result;
}
