// The guest tests' side of the device daemons.
#include "vmclient.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Device 1 with ".sock" gives /run/vm/dev1.sock when QUENZEL_VM_STATE is unset.
std::string devicePath(int device, const char *suffix)
{
    return stateDir() + "/dev" + std::to_string(device) + suffix;
}

// A file that can't be opened reads as empty, just like one with no bytes; vmFlash and
// vmReferenceImage pass that on as "none".
std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

}  // namespace

int vmDeviceCount()
{
    // Text that isn't a number also counts as 0, since atoi returns 0 for it.
    const char *count = std::getenv("QUENZEL_VM_GADGETS");
    return count ? std::atoi(count) : 0;
}

// Each command has a connection of its own: the daemon reads one line, runs it, answers with one
// line and closes. It does so in the same loop that serves ep0 and its timers, so the reply comes
// only once that loop gets to the client.
std::string vmCommand(int device, const std::string &line)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", devicePath(device, ".sock").c_str());
    // A failed socket() and a failed connect() share this branch, so the descriptor is closed only
    // if there is one.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return "error no daemon for device " + std::to_string(device);
    }
    const std::string request = line + "\n";
    std::string reply;
    // Byte by byte up to the newline, which is left out of the reply. End of file or a read error
    // ends the loop too, so a reply cut short is returned as far as it came, and one without a
    // single byte becomes "error no reply".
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
    // The daemon opens, appends to and closes its log for each line, so the file's size is the
    // place where the next line starts. With no log yet the mark is 0, and everything written
    // later counts as new.
    struct stat st {};
    return stat(devicePath(device, ".log").c_str(), &st) == 0 ? long(st.st_size) : 0;
}

std::vector<std::string> vmLogSince(int device, long mark)
{
    std::ifstream in(devicePath(device, ".log"), std::ios::binary);
    in.seekg(mark);
    return vmWholeLines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::vector<VmSetup> vmSetupsSince(int device, long mark)
{
    return vmParseSetups(vmLogSince(device, mark));
}

// Looks at every hidraw device listed, not at one gadget: with two gadgets of the same IDs, either
// one satisfies `present`, and both must be gone for !present. vmWaitGadget ties the wait to a
// single gadget.
bool vmWaitDevice(int vendorId, int productId, const char *manufacturer, bool present,
                  int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<HidPortEntry> entries;
        hidPortEnumerate(&entries);
        bool found = false;
        // F_OK asks only whether the node exists, so this also works for a user who may not open
        // it. An entry whose node is already gone counts as absent.
        for (const HidPortEntry &e : entries)
            if (e.vendorId == vendorId && e.productId == productId &&
                (!manufacturer || usbNarrowString(e.manufacturer) == manufacturer) &&
                access(e.path.c_str(), F_OK) == 0)
                found = true;
        if (found == present)
            return true;
        // The deadline is checked after a look, so even a timeout of 0 looks once.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The names of the entries of `dir` that `keep` accepts.
template <typename Keep>
std::vector<std::string> entriesOf(const std::string &dir, Keep keep)
{
    // A directory that is missing, as these are when the gadget leaves the bus, gives an empty
    // list. The order is readdir's, not sorted.
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (keep(std::string(e->d_name)))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The host side of gadget N: dummy_udc.N is wired to dummy_hcd.N.
std::string controllerOf(int device)
{
    return "/sys/devices/platform/dummy_hcd." + std::to_string(device);
}

bool allDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The USB device's directory in sysfs, or "" when it is off the bus.
std::string usbDeviceDir(int device)
{
    const std::string place = vmPlaceOf(device);
    if (place.empty())
        return std::string();
    // Place "2-1" of device 0 gives /sys/devices/platform/dummy_hcd.0/usb2/2-1.
    return controllerOf(device) + "/usb" + place.substr(0, place.find('-')) + "/" + place;
}

// A sysfs attribute's first line, or "" when it can't be read.
std::string attribute(const std::string &path)
{
    // getline drops the newline that sysfs puts after the value, so callers can compare the whole
    // string.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string vmPlaceOf(int device)
{
    // /sys/devices/platform/dummy_hcd.N/usbB is the root hub of bus B; the
    // gadget, on its one port, is the USB device "B-1" below it.
    const std::string controller = controllerOf(device);
    for (const std::string &hub : entriesOf(controller, [](const std::string &name) {
             return name.rfind("usb", 0) == 0 && allDigits(name.substr(3));
         })) {
        const std::string bus = hub.substr(3);
        const std::vector<std::string> devices =
            entriesOf(controller + "/" + hub, [&bus](const std::string &name) {
                // On bus 2 this keeps "2-1" and drops "2-0:1.0", the root hub's own interface:
                // names with a colon are interfaces, not devices.
                return name.rfind(bus + "-", 0) == 0 && name.find(':') == std::string::npos;
            });
        if (!devices.empty())
            return devices.front();
    }
    return std::string();
}

std::string vmHidrawOf(int device)
{
    // USB device, its interfaces ("2-1:1.0"), their HID devices
    // ("0003:16C0:27DC.0004"), and the hidraw node of each.
    const std::string usb = usbDeviceDir(device);
    if (usb.empty())
        return std::string();
    const std::string place = usb.substr(usb.rfind('/') + 1);
    for (const std::string &interface : entriesOf(usb, [&place](const std::string &name) {
             return name.rfind(place + ":", 0) == 0;
         })) {
        const std::string interfaceDir = usb + "/" + interface;
        for (const std::string &hid : entriesOf(interfaceDir, [](const std::string &name) {
                 // HID devices are named bus:vendor:product.instance, and 0003 is the bus number
                 // for USB.
                 return name.rfind("0003:", 0) == 0;
             })) {
            for (const std::string &node :
                 entriesOf(interfaceDir + "/" + hid + "/hidraw", [](const std::string &name) {
                     return name.rfind("hidraw", 0) == 0;
                 }))
                return "/dev/" + node;
        }
    }
    return std::string();
}

bool vmWaitGadget(int device, int vendorId, int productId, const char *manufacturer,
                  int timeoutMs)
{
    char ids[2][8];
    // sysfs shows the IDs as four lower-case hex digits without a prefix, so 0x16C0 has to become
    // "16c0" to match.
    std::snprintf(ids[0], sizeof ids[0], "%04x", unsigned(vendorId));
    std::snprintf(ids[1], sizeof ids[1], "%04x", unsigned(productId));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Everything is looked up afresh in each round, because the gadget may leave or change its
        // role between two reads. An attribute that vanishes meanwhile reads as "", which matches
        // no ID, and the next round tries again.
        const std::string usb = usbDeviceDir(device);
        const std::string node = usb.empty() ? std::string() : vmHidrawOf(device);
        if (!node.empty() && access(node.c_str(), F_OK) == 0 &&
            attribute(usb + "/idVendor") == ids[0] && attribute(usb + "/idProduct") == ids[1] &&
            (!manufacturer || attribute(usb + "/manufacturer") == manufacturer))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool vmWaitOffTheBus(int device, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!vmPlaceOf(device).empty()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The daemon writes the flash under another name and renames it into place, so a read here doesn't
// meet a half-written file.
std::vector<unsigned char> vmFlash(int device) { return readFile(devicePath(device, ".flash")); }

void vmForgetFlash(int device) { unlink(devicePath(device, ".flash").c_str()); }

std::vector<unsigned char> vmReferenceImage(const std::string &hexName, long size)
{
    const char *dir = std::getenv("QUENZEL_VM_REFERENCE");
    std::vector<unsigned char> image =
        readFile(std::string(dir ? dir : ".") + "/" + hexName + ".bin");
    // A missing image stays empty instead of being padded, or it would look like a fully erased
    // flash.
    if (image.empty())
        return image;
    // Pads or cuts to `size`: an image of 1000 bytes with size 32768 gets 31768 bytes of 0xFF
    // after it, and a longer one loses its end.
    image.resize(size_t(size), 0xFF);
    return image;
}
