// The guest tests' side of the device daemons.
#include "vmclient.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "usb/hidport.h"
#include "usb/usbcalls.h"

namespace {

// Where guest.sh lets the daemons keep their sockets, logs and flash files.
std::string stateDir()
{
    const char *dir = std::getenv("QUENZEL_VM_STATE");
    return dir ? dir : "/run/vm";
}

std::string devicePath(int device, const char *suffix)
{
    return stateDir() + "/dev" + std::to_string(device) + suffix;
}

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

}  // namespace

std::string vmCommand(int device, const std::string &line)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", devicePath(device, ".sock").c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return "error no daemon for device " + std::to_string(device);
    }
    const std::string request = line + "\n";
    std::string reply;
    if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            reply.push_back(c);
    }
    close(fd);
    return reply.empty() ? "error no reply" : reply;
}

long vmLogMark(int device)
{
    struct stat st {};
    return stat(devicePath(device, ".log").c_str(), &st) == 0 ? long(st.st_size) : 0;
}

std::vector<std::string> vmLogSince(int device, long mark)
{
    std::ifstream in(devicePath(device, ".log"), std::ios::binary);
    in.seekg(mark);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<VmSetup> vmSetupsSince(int device, long mark)
{
    return vmParseSetups(vmLogSince(device, mark));
}

bool vmWaitDevice(int vendorId, int productId, const char *manufacturer, bool present,
                  int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<HidPortEntry> entries;
        hidPortEnumerate(&entries);
        bool found = false;
        for (const HidPortEntry &e : entries)
            if (e.vendorId == vendorId && e.productId == productId &&
                (!manufacturer || usbNarrowString(e.manufacturer) == manufacturer) &&
                access(e.path.c_str(), F_OK) == 0)
                found = true;
        if (found == present)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<unsigned char> vmFlash(int device) { return readFile(devicePath(device, ".flash")); }

void vmForgetFlash(int device) { unlink(devicePath(device, ".flash").c_str()); }

std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size)
{
    const char *dir = std::getenv("QUENZEL_VM_REFERENCE");
    std::vector<unsigned char> image =
        readFile(std::string(dir ? dir : ".") + "/" + hexName + ".bin");
    if (image.empty())
        return image;
    image.resize(size_t(size), 0xFF);
    return image;
}
