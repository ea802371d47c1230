// The Windows tests' side of the guest (wineclient.h).
#include "wineclient.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// A path of the guest's Unix file system on Wine's Z: drive.
std::string onZ(const std::string &unixPath)
{
    // Turns "/run/vm/dev0.log" into "Z:\run\vm\dev0.log". The path has to be absolute: without its
    // leading slash it would be relative to the current directory of drive Z:.
    std::string path = "Z:" + unixPath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string fromEnvironment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset and gives the fallback.
    return value && *value ? value : fallback;
}

// Where guest.sh lets the daemons keep their logs and flash files.
std::string devicePath(int device, const char *suffix)
{
    return onZ(
        fromEnvironment("QUENZEL_VM_STATE", "/run/vm") + "/dev" + std::to_string(device) + suffix);
}

std::vector<unsigned char> readFile(const std::string &path)
{
    // A file that can't be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::string &path, long from)
{
    // Binary mode keeps `from` a plain byte offset, so a mark taken from the file's size lands
    // where the log ended then.
    std::ifstream in(path, std::ios::binary);
    in.seekg(from);
    return vmWholeLines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

struct Winsock {
    bool ready = false;
    Winsock()
    {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (ready)
            WSACleanup();
    }
};

}  // namespace

int vmDeviceCount()
{
    return std::atoi(fromEnvironment("QUENZEL_VM_GADGETS", "0").c_str());
}

std::string vmCommand(int device, const std::string &line)
{
    // Built on the first command and kept until the process ends. A failed WSAStartup is not tried
    // again: each later command returns the error too.
    static Winsock winsock;
    if (!winsock.ready)
        return "error no winsock";
    // Each device has its own port, counted up from the base: with the default base, device 2 is
    // at 47102.
    const int port = std::atoi(fromEnvironment("QUENZEL_VM_PORT_BASE", "47100").c_str()) + device;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET ||
        connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == SOCKET_ERROR) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        return "error no daemon for device " + std::to_string(device) + " on port " +
            std::to_string(port);
    }
    // One connection carries one command: a line out, a line back, then the socket is closed.
    const std::string request = line + "\n";
    std::string reply;
    if (send(s, request.data(), int(request.size()), 0) == int(request.size())) {
        char c;
        // Reads byte by byte up to the newline, which is dropped. A closed connection or an error
        // also ends the loop, and what came before it is returned as the reply. No receive timeout
        // is set here, so the call waits as long as the daemon takes.
        while (recv(s, &c, 1, 0) == 1 && c != '\n')
            reply.push_back(c);
    }
    closesocket(s);
    // Failures found on this side come back as text starting with "error", so a caller's test for
    // the "ok" prefix covers them too.
    return reply.empty() ? "error no reply" : reply;
}

long vmLogMark(int device)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Without a log yet the mark is 0, and vmSetupsSince then reads the log from its start.
    if (!GetFileAttributesExA(devicePath(device, ".log").c_str(), GetFileExInfoStandard, &data))
        return 0;
    return long(data.nFileSizeLow);
}

std::vector<VmSetup> vmSetupsSince(int device, long mark)
{
    return vmParseSetups(readLines(devicePath(device, ".log"), mark));
}

std::vector<unsigned char> vmFlash(int device)
{
    return readFile(devicePath(device, ".flash"));
}

void vmForgetFlash(int device)
{
    DeleteFileA(devicePath(device, ".flash").c_str());
}

std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size)
{
    std::vector<unsigned char> image = readFile(
        onZ(fromEnvironment("QUENZEL_VM_REFERENCE", "/nonexistent") + "/" + hexName + ".bin"));
    // Must come before the padding: a missing reference would otherwise become a full image of
    // 0xFF bytes instead of an empty result.
    if (image.empty())
        return image;
    // A shorter image is filled up with 0xFF to `size`; a longer one is cut to it.
    image.resize(size_t(size), 0xFF);
    return image;
}

std::string wineFixture(const std::string &hexName)
{
    return onZ(std::string(QUENZEL_FIXTURES) + "/hex/" + hexName + ".hex");
}

bool wineWaitListed(unsigned short vendorId, unsigned short productId, bool present, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The listing is checked before the clock, so even a timeout of 0 gets one look.
    for (;;) {
        hid_device_info *list = hid_enumerate(vendorId, productId);
        const bool listed = list != nullptr;
        hid_free_enumeration(list);
        if (listed == present)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool wineWaitCount(unsigned short vendorId, unsigned short productId, int count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        hid_device_info *list = hid_enumerate(vendorId, productId);
        int listed = 0;
        // Counts hidapi's entries, not physical devices: one device may have several entries under
        // the same IDs.
        for (const hid_device_info *d = list; d; d = d->next)
            ++listed;
        hid_free_enumeration(list);
        if (listed == count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string kernelHidName(unsigned short vendorId, unsigned short productId)
{
    char id[32];
    // For 16C0:27DA this gives "HID_ID=0003:000016C0:000027DA", zero-padded upper-case hex,
    // because the uevent line is compared whole.
    std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X", 3, vendorId, productId);
    const std::string classDir = onZ("/sys/class/hidraw");
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((classDir + "\\hidraw*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return std::string();
    std::string name;
    do {
        bool match = false;
        std::string hidName;
        for (const std::string &line :
            readLines(classDir + "\\" + entry.cFileName + "\\device\\uevent", 0)) {
            if (line == id)
                match = true;
            // Kept whether or not the ID has matched yet, so the order of the two lines in uevent
            // does not matter. 9 is the length of "HID_NAME=".
            if (line.rfind("HID_NAME=", 0) == 0)
                hidName = line.substr(9);
        }
        // The first matching node with a name ends the search; no match gives an empty string, as
        // having no hidraw node does.
        if (match)
            name = hidName;
    } while (name.empty() && FindNextFileA(find, &entry));
    FindClose(find);
    return name;
}
