// One writer per device, between two processes of the program: while the
// first program (this test process, "A") switches a device, a second one
// ("B": this test program started again, in the role that
// VmSecondProgram.SwitchesTheRowItIsToldWhenTold gives it) lists it but may
// not write it, also from another network namespace or with a runtime folder
// of its own (another session), where only the lock of the device node keeps
// it off; the locks go with the program that held them, however it ends; and
// a user without rights on the nodes cannot block root's switch by taking
// whatever names it can.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "window/mainwindow.h"
#include "switch/switch.h"
#include "switch/globals.h"
#include "firmware/hexfile.h"
#include "resource.h"
#include "usb/hidport.h"
#include "vmtest.h"

extern char **environ;

namespace {

// B's role, from A: the directory of the files below, the place on the bus
// of the row to switch, whether to press "ReScan..." first, and the fixture.
constexpr const char *roleDirVariable = "QUENZEL_VM_SECOND_DIR";
constexpr const char *rolePlaceVariable = "QUENZEL_VM_SECOND_PLACE";
constexpr const char *roleRescanVariable = "QUENZEL_VM_SECOND_RESCAN";
constexpr const char *roleHexVariable = "QUENZEL_VM_SECOND_HEX";
// B makes "ready" once its window is up, goes on when A makes "go", and
// leaves what it saw in "result"; its output goes to "log".
constexpr const char *readyFile = "ready";
constexpr const char *goFile = "go";
constexpr const char *resultFile = "result";
constexpr const char *logFile = "log";

constexpr const char *inUseBox = "The device is used by another application";
// How long B may take to come up, or to finish once told to go: a Qt
// program started in the emulated guest.
constexpr int secondProgramMs = 30000;

using Clock = std::chrono::steady_clock;

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Writes `text` to `path` whole: the reader sees all of it or nothing.
void writeWhole(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".new";
    std::ofstream(temporary, std::ios::binary) << text;
    std::rename(temporary.c_str(), path.c_str());
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitForFile(const std::string &path, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exists(path)) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A setting of B's role, "" when A gave none.
std::string roleSetting(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// One line per field; a box's line breaks written as "\n".
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What B saw: the row it switched, the status at the end, its boxes.
struct SecondResult {
    std::string row;
    std::string status;
    std::vector<std::string> boxes;
};

SecondResult parseResult(const std::string &text)
{
    SecondResult result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : unescaped(line.substr(space + 1));
        if (key == "row")
            result.row = value;
        else if (key == "status")
            result.status = value;
        else if (key == "box")
            result.boxes.push_back(value);
    }
    return result;
}

// B, as A sees it. A test that stops early does not leave it running.
struct SecondProgram {
    std::string dir;
    pid_t pid = -1;
    std::string file(const char *name) const { return dir + "/" + name; }
    std::string log() const { return readAll(file(logFile)); }
    SecondProgram() = default;
    SecondProgram(const SecondProgram &) = delete;
    SecondProgram &operator=(const SecondProgram &) = delete;
    ~SecondProgram()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            (void)!std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// Where B runs besides the row it is given: in A's network namespace or in
// one of its own (as in a sandbox without network), with A's runtime folder
// (the same session) or one of its own (another session: then A's and B's
// place claims do not meet, and only the node lock stands between them).
struct SecondSetting {
    bool ownNetwork = false;
    bool ownRuntime = false;
};

constexpr const char *unshareProgram = "/usr/bin/unshare";

// Starts B for the row at `place` and waits until its window is up.
void startSecond(SecondProgram *second, const std::string &place, bool rescan,
                 const std::string &hex, SecondSetting setting = {})
{
    char dirTemplate[] = "/tmp/vmsecond.XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    second->dir = dirTemplate;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);

    // Everything exec needs is made before the fork: the child only execs.
    std::vector<std::string> settings;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "QUENZEL_VM_SECOND_", 18) != 0)
            settings.push_back(*e);
    settings.push_back(std::string(roleDirVariable) + "=" + second->dir);
    settings.push_back(std::string(rolePlaceVariable) + "=" + place);
    settings.push_back(std::string(roleRescanVariable) + "=" + (rescan ? "1" : "0"));
    settings.push_back(std::string(roleHexVariable) + "=" + hex);
    if (setting.ownRuntime) {
        const std::string runtime = second->dir + "/runtime";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        settings.erase(std::remove_if(settings.begin(), settings.end(),
                                      [](const std::string &s) {
                                          return s.rfind("XDG_RUNTIME_DIR=", 0) == 0;
                                      }),
                       settings.end());
        settings.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    std::vector<char *> envp;
    for (std::string &s : settings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=VmSecondProgram.*";
    std::string color = "--gtest_color=no";
    std::string unshare = unshareProgram, network = "--net", lastOption = "--";
    std::vector<char *> argv;
    if (setting.ownNetwork)
        argv = {&unshare[0], &network[0], &lastOption[0]};
    for (char *arg : {self, &filter[0], &color[0]})
        argv.push_back(arg);
    argv.push_back(nullptr);
    const char *program = setting.ownNetwork ? unshareProgram : self;
    const std::string logPath = second->file(logFile);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    second->pid = child;
    const auto end = Clock::now() + std::chrono::milliseconds(secondProgramMs);
    while (!exists(second->file(readyFile))) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0)
            << "the second program ended before its window was up:\n" << second->log();
        ASSERT_LT(Clock::now(), end) << "the second program's window did not come up:\n"
                                     << second->log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void tellSecondToGo(const SecondProgram &second) { writeWhole(second.file(goFile), "go\n"); }

// Waits for B to end and reads what it saw.
void finishSecond(SecondProgram *second, SecondResult *result)
{
    const auto end = Clock::now() + std::chrono::milliseconds(secondProgramMs);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(second->pid, &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(second->pid, SIGKILL);
        waitpid(second->pid, &status, 0);
    }
    second->pid = -1;
    ASSERT_NE(ended, 0) << "the second program did not end:\n" << second->log();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second->log();
    ASSERT_TRUE(exists(second->file(resultFile))) << second->log();
    *result = parseResult(readAll(second->file(resultFile)));
}

// The number after "blocks=" in a daemon's state line, or -1.
int blocksOf(const std::string &state)
{
    const size_t at = state.find("blocks=");
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 7);
}

// Waits up to `timeoutMs` until `done()`.
template <typename Done>
bool waitUntil(Done done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The reboot requests (one byte 0x5A to report 0) that reached `device` since
// `mark`.
int rebootRequestsSince(int device, long mark)
{
    int count = 0;
    for (const VmSetup &r : vmReportsSince(device, mark, 0))
        if (r.request == 0x09 && r.value == 0x0300 &&
            r.data == std::vector<unsigned char>{adapterRebootByte})
            ++count;
    return count;
}

std::string switchRowAt(QWidget *window, const std::string &place, const std::string &hex)
{
    const int row = vmRowAt(place);
    EXPECT_GE(row, 0) << "no row at " << place;
    listSelect(window, IDC_LIST_PRODUCT, row);
    textSet(window, IDC_PATH, vmFixture(hex));
    DialogProc(window, DialogCommand, IDC_SWITCH);
    return textGet(window, IDC_STATUS);
}

}  // namespace

// B's part: not a test of its own, skipped unless a VmClaim test starts it.
TEST(VmSecondProgram, SwitchesTheRowItIsToldWhenTold)
{
    const char *dir = std::getenv(roleDirVariable);
    if (!dir)
        GTEST_SKIP() << "the second program of the VmClaim tests, which start it";
    const std::string root = dir;
    const std::string place = roleSetting(rolePlaceVariable);
    const bool rescan = roleSetting(roleRescanVariable) == "1";
    const std::string hex = roleSetting(roleHexVariable);

    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    writeWhole(root + "/" + readyFile, "ready\n");
    ASSERT_TRUE(waitForFile(root + "/" + goFile, 2 * secondProgramMs));
    if (rescan)
        DialogProc(window.get(), DialogCommand, IDC_RESCAN);
    const int row = vmRowAt(place);
    std::string result;
    if (row < 0) {
        result = "row " + escaped("(none at " + place + ")") + "\n";
    } else {
        result = "row " + escaped(deviceTable.product.at(size_t(row))) + "\n";
        result += "status " + escaped(switchRowAt(window.get(), place, hex)) + "\n";
    }
    for (const BoxCall &box : boxes.calls)
        result += "box " + escaped(box.text) + "\n";
    writeWhole(root + "/" + resultFile, result);
}

// A uploads into the adapter's bootloader (slowed to some milliseconds a
// block); B rescans, sees the bootloader's row and presses SWITCH! on it:
// refused, nothing of B's reaches the device, the flash is exactly A's image.
// So also where B runs in a network namespace of its own, and in another
// session, where the bootloader's node lock alone refuses it.
struct WhereCase {
    const char *name;
    SecondSetting setting;
};

class VmClaimWhere : public ::testing::TestWithParam<WhereCase> {};

const WhereCase whereCases[] = {
    {"SameSession", {false, false}},
    {"OwnNetworkNamespace", {true, false}},
    {"OwnNetworkNamespaceAndSession", {true, true}},
};

std::string whereName(const ::testing::TestParamInfo<WhereCase> &info) { return info.param.name; }

TEST_P(VmClaimWhere, SecondProgramOnTheHidBootRowDuringTheUploadIsRefused)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";reboot=300;blockdelay=10");
    const std::string place = vmPlaceOf(vmFirstDevice);
    SecondProgram second;
    ASSERT_NO_FATAL_FAILURE(startSecond(&second, place, true, "table_m328", GetParam().setting));
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);

    // B goes once A's upload is under way, and is done while it still runs.
    std::string stateWhenBWasDone;
    bool bWent = false;
    std::thread watcher([&] {
        bWent = waitUntil([] { return blocksOf(vmCommand(vmFirstDevice, "state")) >= 20; },
                          secondProgramMs);
        if (!bWent)
            return;
        tellSecondToGo(second);
        waitForFile(second.file(resultFile), secondProgramMs);
        stateWhenBWasDone = vmCommand(vmFirstDevice, "state");
    });
    const std::string status = switchRowAt(window.get(), place, "table_m328");
    watcher.join();
    if (!bWent)
        tellSecondToGo(second);  // so that it ends
    SecondResult result;
    ASSERT_NO_FATAL_FAILURE(finishSecond(&second, &result));

    ASSERT_TRUE(bWent) << "A's upload never got to its 20th block";
    EXPECT_EQ(status, statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_EQ(result.row, bootloaderProductString);
    EXPECT_EQ(result.status, statusFailed);
    EXPECT_EQ(result.boxes, std::vector<std::string>{inUseBox});

    // The information, then A's blocks in rising order, each once, then the
    // leave report: all of it A's.
    const long first = switchImage.start & ~127L;
    const long last = (switchImage.end + 127L) & ~127L;
    const size_t blocks = size_t((last - first) / 128);
    EXPECT_EQ(stateWhenBWasDone.rfind("ok bootloader", 0), 0u) << stateWhenBWasDone;
    EXPECT_LT(blocksOf(stateWhenBWasDone), int(blocks)) << "B was done only after A's upload";
    const std::vector<VmSetup> reports = vmReportsSince(vmFirstDevice, mark, blocks + 3);
    ASSERT_EQ(reports.size(), blocks + 3);
    EXPECT_EQ(reports[0].value, 0x0300) << "the reboot request";
    EXPECT_EQ(reports[0].data, std::vector<unsigned char>{adapterRebootByte});
    EXPECT_EQ(reports[1].requestType, 0xA1) << "the device information";
    EXPECT_EQ(reports[1].value, 0x0301);
    for (size_t i = 0; i < blocks; ++i) {
        const VmSetup &r = reports[2 + i];
        ASSERT_EQ(r.value, 0x0302) << "report " << 2 + i;
        ASSERT_EQ(r.data.size(), 132u);
        EXPECT_EQ(r.data[1] | r.data[2] << 8 | r.data[3] << 16, first + long(i) * 128)
            << "block " << i;
    }
    EXPECT_EQ(reports.back().value, 0x0301) << "the leave report";
    EXPECT_EQ(reports.back().length, 7);
    vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
}

// B has listed the adapter too, and presses SWITCH! on its row shortly after
// A did: refused, and A ends "Done!".
TEST(VmClaim, SecondProgramOnTheAdapterRowJustAfterTheFirstIsRefused)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";reboot=1300");
    const std::string place = vmPlaceOf(vmFirstDevice);
    SecondProgram second;
    ASSERT_NO_FATAL_FAILURE(startSecond(&second, place, false, "blink_m8"));
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);

    // 150 ms after A's SWITCH!, and not before A's reboot request is out (A
    // holds its claim from before it).
    const auto started = Clock::now();
    std::string stateWhenBWasDone;
    bool requested = false;
    std::thread watcher([&] {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(150));
        requested = waitUntil([mark] { return rebootRequestsSince(vmFirstDevice, mark) > 0; },
                              secondProgramMs);
        tellSecondToGo(second);
        waitForFile(second.file(resultFile), secondProgramMs);
        stateWhenBWasDone = vmCommand(vmFirstDevice, "state");
    });
    const std::string status = switchRowAt(window.get(), place, "table_m328");
    watcher.join();
    SecondResult result;
    ASSERT_NO_FATAL_FAILURE(finishSecond(&second, &result));

    EXPECT_TRUE(requested) << "A's reboot request never reached the adapter";
    EXPECT_EQ(status, statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    EXPECT_EQ(result.row, simAdapterProductString);
    EXPECT_EQ(result.status, statusFailed);
    EXPECT_EQ(result.boxes, std::vector<std::string>{inUseBox});
    EXPECT_EQ(blocksOf(stateWhenBWasDone), 0) << "B was done only once A's upload ran: "
                                              << stateWhenBWasDone;
    EXPECT_EQ(rebootRequestsSince(vmFirstDevice, mark), 1);
    vmExpectFlashIs("table_m328", 32768, vmFirstDevice);
    EXPECT_EQ(vmCommand(vmFirstDevice, "state"), "ok adapter reboots=1 restarts=1 blocks=227");
}

// B is killed (SIGKILL) while it holds the claim and the adapter's node (it
// waits for a bootloader that never comes: the adapter ignores the request).
// Until then A's SWITCH! is refused; afterwards the same device switches.
// In another session only the node lock refuses A, and it goes as well.
TEST_P(VmClaimWhere, ClaimOfAKilledProgramIsGone)
{
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";ignore=1");
    const std::string place = vmPlaceOf(vmFirstDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    VmBoxes boxes;
    const long mark = vmLogMark(vmFirstDevice);
    SecondProgram second;
    ASSERT_NO_FATAL_FAILURE(startSecond(&second, place, false, "blink_m8", GetParam().setting));
    tellSecondToGo(second);
    ASSERT_TRUE(waitUntil([mark] { return rebootRequestsSince(vmFirstDevice, mark) > 0; },
                          secondProgramMs))
        << "B sent no reboot request:\n" << second.log();

    EXPECT_EQ(switchRowAt(window.get(), place, "blink_m8"), statusFailed);
    EXPECT_EQ(boxes.texts(), "[Error] " + std::string(inUseBox) + "\n");
    boxes.calls.clear();
    ASSERT_EQ(kill(second.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(second.pid, &status, 0), second.pid);
    second.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(exists(second.file(resultFile))) << "B ended its switch before it was killed";
    EXPECT_EQ(rebootRequestsSince(vmFirstDevice, mark), 1);

    // The same gadget, now answering the request, at the same place.
    vmBringAdapter(vmFirstDevice, ";reboot=300");
    ASSERT_EQ(vmPlaceOf(vmFirstDevice), place);
    DialogProc(window.get(), DialogCommand, IDC_RESCAN);
    EXPECT_EQ(switchRowAt(window.get(), place, "blink_m8"), statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    vmExpectFlashIs("blink_m8", 32768, vmFirstDevice);
}

INSTANTIATE_TEST_SUITE_P(Where, VmClaimWhere, ::testing::ValuesIn(whereCases), whereName);

// A process of user "nobody", which may open no hidraw node, takes every
// name it can for the adapter's place and path: the claims in a runtime
// folder of its own, and the abstract socket names that a claim once was. Root's switch of that adapter still ends "Done!".
TEST(VmClaim, NobodyTakingNamesDoesNotBlockRootsSwitch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root, with a process of nobody beside it";
    vmAllOff();
    vmForgetFlash(vmFirstDevice);
    vmBringAdapter(vmFirstDevice, ";reboot=300");
    const std::string place = vmPlaceOf(vmFirstDevice);
    std::unique_ptr<QDialog> window(createMainWindow());
    const int row = vmRowAt(place);
    ASSERT_GE(row, 0);
    const std::string path = deviceTable.path.at(size_t(row));

    char runtime[] = "/tmp/vmnobody.XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    ASSERT_EQ(chown(runtime, 65534, 65534), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        close(fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        std::string held;
        UsbDevice device = nullptr;
        held += hidPortOpen(path, &device) == UsbSuccess ? "node " : "";
        for (const std::string &key : {"place " + place, "path " + path}) {
            UsbClaim claim = nullptr;
            held += hidPortClaim(key, &claim) == UsbSuccess ? "claim " : "";
            const std::string name = "com.vadrell.Quenzel/claim/" + key;
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(),
                        std::min(name.size(), sizeof address.sun_path - 1));
            const auto length =
                socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address.sun_path - 1));
            held += bind(socket, reinterpret_cast<sockaddr *>(&address), length) == 0 ? "socket " : "";
        }
        held += "\n";
        (void)!write(fds[1], held.data(), held.size());
        for (;;)
            pause();
    }
    close(fds[1]);
    char said[128] = {};
    const ssize_t got = read(fds[0], said, sizeof said - 1);
    close(fds[0]);
    ASSERT_GT(got, 0) << "the squatter did not start";
    const std::string held(said);
    EXPECT_EQ(held.find("node"), std::string::npos) << "nobody could open the node: " << held;
    EXPECT_NE(held.find("claim"), std::string::npos) << held;
    EXPECT_NE(held.find("socket"), std::string::npos) << held;

    VmBoxes boxes;
    const std::string status = switchRowAt(window.get(), place, "blink_m8");
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    (void)!std::system((std::string("rm -rf '") + runtime + "'").c_str());

    EXPECT_EQ(status, statusDone);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.texts();
    vmExpectFlashIs("blink_m8", 32768, vmFirstDevice);
}
