// Paths Windows' 8-bit calls cannot open: a folder whose name has characters
// outside the system's code page, and paths of MAX_PATH (260) characters or
// more. This program and quenzel-cli-ansi carry no manifest, so they run
// with the system's code page (Wine's 1252, no UTF-8), as every program does
// on Windows before 10 1903, where the manifest's UTF-8 setting is ignored;
// quenzel-cli.exe carries it. The file is loaded by the loader, by
// quenzel-cli from its command line, and by the window from its path field.
#include <windows.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "switch/globals.h"
#include "window/mainwindow.h"
#include "firmware/hexfile.h"
#include "resource.h"
#include "sim/adapter.h"
#include "sim/simhid.h"
#include "window/uiqt.h"
#include "ui/uiservices.h"

namespace {

// The image the tests load and upload (static: it is 64 KiB).
FirmwareImage hexImage;

constexpr const char *fixtureName = "table_m328.hex";
const std::string fixture = std::string(QUENZEL_FIXTURES) + "/hex/" + fixtureName;

// Greek and Chinese ("firmware"): none of them is in code page 1252, nor all
// of them in any one 8-bit code page.
const QString foreignFolder = QString::fromUtf8("\u03a5\u03bb\u03b9\u03ba\u03cc \u56fa\u4ef6");

std::wstring wide(const QString &text) { return text.toStdWString(); }
std::string utf8(const QString &text) { return text.toUtf8().toStdString(); }

// The system's name for `path`, long or not (the wide calls, "\\?\").
std::wstring longName(const QString &path) { return L"\\\\?\\" + wide(QDir::toNativeSeparators(path)); }

// Makes `folder` and its parents under `base` (which exists), with the wide
// calls, and puts the fixture into it. Returns the file's path, in Windows'
// notation.
QString placeFixture(const QString &base, const QString &folder)
{
    QString made = base;
    for (const QString &part : folder.split(QLatin1Char('/'))) {
        made += QLatin1Char('/') + part;
        if (!CreateDirectoryW(longName(made).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            ADD_FAILURE() << "cannot make the folder " << utf8(made) << ": " << GetLastError();
    }
    const QString file = made + QLatin1Char('/') + QString::fromLatin1(fixtureName);
    std::ifstream in(fixture, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HANDLE out = CreateFileW(longName(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (text.empty() || out == INVALID_HANDLE_VALUE ||
        !WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr) || written != text.size())
        ADD_FAILURE() << "cannot copy the fixture to " << utf8(file) << ": " << GetLastError();
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return QDir::toNativeSeparators(file);
}

// A folder name of 60 characters; four of them make any path long.
QString longPart(int n) { return QStringLiteral("folder-%1-").arg(n) + QString(50, QLatin1Char('x')); }
QString longFolder(const QString &last = QString())
{
    QStringList parts;
    for (int n = 1; n <= 4; ++n)
        parts << longPart(n);
    if (!last.isEmpty())
        parts << last;
    return parts.join(QLatin1Char('/'));
}

struct LoadedImage {
    int start = 0;
    int end = 0;
    std::vector<unsigned char> bytes;
};
LoadedImage loadedNow()
{
    return {hexImage.start, hexImage.end, std::vector<unsigned char>(hexImage.bytes, hexImage.bytes + imageSize)};
}
bool operator==(const LoadedImage &a, const LoadedImage &b)
{
    return a.start == b.start && a.end == b.end && a.bytes == b.bytes;
}

class WidePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        base = scratch.path();
        uiSetBoxHook([this](const BoxCall &box) {
            boxes.push_back(box.text);
            return boxResultOk;
        });
        resetImage(&hexImage);
        ASSERT_EQ(parseIntelHex(nullptr, fixture.c_str(), &hexImage), HexLoaded);
        reference = loadedNow();
        resetImage(&hexImage);
        ASSERT_TRUE(boxes.empty());
    }
    void TearDown() override
    {
        uiSetBoxHook({});
        // QTemporaryDir removes only what its own calls reach.
        removeTree(longName(base));
    }
    static void removeTree(const std::wstring &folder)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(folder + L"\\" + name);
                else
                    DeleteFileW((folder + L"\\" + name).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    // The files of the cases: (what it is, its path in Windows' notation).
    std::vector<std::pair<const char *, QString>> placedFiles()
    {
        std::vector<std::pair<const char *, QString>> files = {
            {"folder outside the code page", placeFixture(base, foreignFolder)},
            {"path over MAX_PATH", placeFixture(base, longFolder())},
            {"both", placeFixture(base, longFolder(foreignFolder))},
        };
        EXPECT_LT(files[0].second.size(), MAX_PATH);
        EXPECT_GT(files[1].second.size(), MAX_PATH);
        return files;
    }

    QTemporaryDir scratch;
    QString base;
    std::vector<std::string> boxes;
    LoadedImage reference;
};

TEST_F(WidePaths, ThisProgramRunsWithoutTheUtf8CodePage)
{
    EXPECT_NE(GetACP(), unsigned(CP_UTF8));
    // So that a narrow call could not name the folder.
    EXPECT_NE(QString::fromLocal8Bit(foreignFolder.toLocal8Bit()), foreignFolder);
}

TEST_F(WidePaths, TheLoaderOpensThem)
{
    for (const auto &[what, path] : placedFiles()) {
        SCOPED_TRACE(what);
        boxes.clear();
        resetImage(&hexImage);
        EXPECT_EQ(parseIntelHex(nullptr, utf8(path).c_str(), &hexImage), HexLoaded);
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        EXPECT_TRUE(loadedNow() == reference) << "not the fixture's image";
    }
    // Relative to the current folder, and long once it is made absolute.
    wchar_t previous[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(QDir::toNativeSeparators(base)).c_str()));
    boxes.clear();
    resetImage(&hexImage);
    const QString relative = QDir::toNativeSeparators(longFolder(foreignFolder)) + QStringLiteral("\\") +
                             QString::fromLatin1(fixtureName);
    EXPECT_EQ(parseIntelHex(nullptr, utf8(relative).c_str(), &hexImage), HexLoaded);
    EXPECT_TRUE(loadedNow() == reference);
    SetCurrentDirectoryW(previous);
    // A long path to nothing is told as a missing file.
    boxes.clear();
    resetImage(&hexImage);
    const std::string missing =
        utf8(QDir::toNativeSeparators(base + QLatin1Char('/') + longFolder(foreignFolder))) + "\\none.hex";
    EXPECT_EQ(parseIntelHex(nullptr, missing.c_str(), &hexImage), HexUnreadable);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "error opening " + missing + ": No such file or directory");
}

// What quenzel-cli switch `path` ends with, run with the wide command line (and its
// output, for the failure's message).
int runCli(const char *program, const QString &path, std::string *output)
{
    const QString exe = QDir::toNativeSeparators(QString::fromUtf8(program[0] == '/' ? "Z:" : "") +
                                                 QString::fromUtf8(program));
    std::wstring command = L"\"" + wide(exe) + L"\" switch \"" + wide(path) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    wchar_t folder[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"qcl", 0, name);
    HANDLE log = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        CloseHandle(log);
        return -1;
    }
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(child.hProcess, 99);
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    SetFilePointer(log, 0, nullptr, FILE_BEGIN);
    char text[4096];
    DWORD got = 0;
    output->clear();
    if (ReadFile(log, text, sizeof text, &got, nullptr))
        output->assign(text, got);
    CloseHandle(log);
    return int(code);
}

// The file loaded, no adapter attached (Wine has none): exit 4, not 3.
TEST_F(WidePaths, QuenzelCliOpensThemFromItsCommandLine)
{
    constexpr int fileLoadedNoDevice = 4;
    const auto files = placedFiles();
    for (const char *program : {QUENZEL_CLI_ANSI, QUENZEL_CLI}) {
        SCOPED_TRACE(program);
        for (const auto &[what, path] : files) {
            SCOPED_TRACE(what);
            std::string output;
            EXPECT_EQ(runCli(program, path, &output), fileLoadedNoDevice) << output;
            EXPECT_EQ(output.find("error opening"), std::string::npos) << output;
        }
    }
}

// The window with a simulated adapter, whose switches go through at once.
class WidePathsWindow : public WidePaths {
protected:
    void SetUp() override
    {
        WidePaths::SetUp();
        simClear();
        adapter = simMakeAdapter(128, 32768);
        adapter->place = "1-1";
        simAttachAdapter(adapter);
        uiSetPauseHook([](int ms) { simAdvance(ms); });
        window.reset(createMainWindow());
        window->show();
        field = qobject_cast<QLineEdit *>(uiControl(window.get(), IDC_PATH));
        ASSERT_NE(field, nullptr);
    }
    void TearDown() override
    {
        window.reset();
        uiSetPauseHook({});
        simClear();
        WidePaths::TearDown();
    }

    // SWITCH! with the field as it is: the adapter runs the fixture.
    void switchAndCheck()
    {
        boxes.clear();
        adapter->firmware.clear();
        adapter->bootloader->flash.assign(adapter->bootloader->flash.size(), 0xFF);
        ASSERT_EQ(listCount(window.get(), IDC_LIST_PRODUCT), 1);
        listSelect(window.get(), IDC_LIST_PRODUCT, 0);
        DialogProc(window.get(), DialogCommand, IDC_SWITCH);
        EXPECT_EQ(textGet(window.get(), IDC_STATUS), "Done!");
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        ASSERT_FALSE(adapter->firmware.empty());
        EXPECT_TRUE(std::equal(adapter->firmware.begin(), adapter->firmware.end(), reference.bytes.begin()))
            << "the adapter does not run the file's image";
        simAdvance(5000);
    }

    std::shared_ptr<SimAdapter> adapter;
    std::unique_ptr<QDialog> window;
    QLineEdit *field = nullptr;
};

// The path as the user types or pastes it into the field.
TEST_F(WidePathsWindow, TheWindowOpensThemFromItsPathField)
{
    for (const auto &[what, path] : placedFiles()) {
        SCOPED_TRACE(what);
        field->setText(path);
        switchAndCheck();
    }
}

// The file named on the window program's command line (quenzel FILE, as
// "Open with" starts it), as main hands it over: UTF-8 from the wide command
// line.
TEST_F(WidePathsWindow, TheWindowOpensThemFromItsCommandLine)
{
    for (const auto &[what, path] : placedFiles()) {
        SCOPED_TRACE(what);
        field->clear();
        const std::string shown = fieldPathOf(utf8(path));
        ASSERT_EQ(shown, utf8(QDir::toNativeSeparators(path)));
        useFile(window.get(), shown);
        switchAndCheck();
    }
}

// The file dropped on the window, as the window system hands a drop over.
TEST_F(WidePathsWindow, TheWindowOpensThemDropped)
{
    for (const auto &[what, path] : placedFiles()) {
        SCOPED_TRACE(what);
        field->clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = field->mapTo(window.get(), field->rect().center());
        QWindowSystemInterface::handleDrag(window->windowHandle(), &data, at, Qt::CopyAction,
                                           Qt::LeftButton, {});
        EXPECT_TRUE(QWindowSystemInterface::handleDrop(window->windowHandle(), &data, at,
                                                       Qt::CopyAction, Qt::LeftButton, {})
                        .isAccepted());
        EXPECT_EQ(utf8(field->text()), utf8(path));
        switchAndCheck();
    }
}

// The file chosen with "Select..." (Qt's own dialog, which a test can
// answer).
TEST_F(WidePathsWindow, TheWindowOpensThemChosen)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    for (const auto &[what, path] : placedFiles()) {
        SCOPED_TRACE(what);
        field->clear();
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
            answered = true;
        });
        poll.start(10);
        QTimer::singleShot(10000, [&] {
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                modal->reject();
        });
        DialogProc(window.get(), DialogCommand, IDC_SELECT);
        ASSERT_TRUE(answered) << "no file dialog";
        EXPECT_EQ(utf8(field->text()), utf8(path));
        switchAndCheck();
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

}  // namespace
