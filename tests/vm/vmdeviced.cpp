// Device daemon for the virtual-machine suite: serves one configfs USB gadget
// with a FunctionFS function on dummy_hcd, so that the guest kernel's usbhid
// binds it and /dev/hidrawN appears. The gadget plays the devices of the
// simulated bus, from the same report models (sim/adapter.h,
// sim/bootloader.h): the adapter's running firmware, its HID bootloader, and
// a plain device for listing cases.
//
// Usage: vmdeviced [--two-interfaces] GADGET_DIR FFS_DIR UDC SOCKET LOG FLASH [PORT]
//   --two-interfaces  the gadget has two HID interfaces, as a firmware with
//               a second collection does: the adapter has a configuration
//               interface (numbered feature report 3, which refuses an
//               unnumbered report) before its own; the bootloader has its
//               own first and an unnumbered one after it, which takes
//               nothing; other roles answer on interface 0 alone
//   GADGET_DIR  the configfs gadget (strings/0x409 and the function linked
//               into a configuration already made)
//   FFS_DIR     where its FunctionFS instance is mounted
//   UDC         the device controller to bind to (dummy_udc.N)
//   SOCKET      Unix socket for commands from the tests
//   LOG         every control request and role change, one line each
//   FLASH       the bootloader's flash, written after each leave report
//   PORT        also take commands on this TCP port of 127.0.0.1, for the
//               Windows tests under Wine (whose sockets have no AF_UNIX)
//
// Commands, one line each, fields separated by ';', answered with one line
// ("ok ..." or "error ..."):
//   adapter;key=value...     present the running adapter (keys: vid, pid,
//                            product, page, flash, reboot, restart, ignore,
//                            and the bootloader faults below)
//   bootloader;key=value...  present the adapter's bootloader at once (keys
//                            as above; faults: infoerror, infolength,
//                            failblock, failerror, vanish, leaveerror, and
//                            cutleave: drop off the bus in the middle of the
//                            leave report, without answering it; and
//                            blockdelay: take that many ms for each data
//                            block, so that an upload lasts long enough for
//                            a second program to try the device meanwhile;
//                            and linger: stay on the bus that many ms after
//                            the leave report, answering nothing, before the
//                            adapter restarts, as a bootloader that is slow
//                            to let go of the bus does)
//   plain;vid=;pid=;manufacturer=;product=   a device that takes any report
//                            (key slow=MS: it waits that many ms before it
//                            answers each request on ep0, the report
//                            descriptor's too, as a slow or wedged foreign
//                            device does; the string descriptors are the
//                            kernel's gadget layer's, which no FunctionFS
//                            function can slow)
//   flap;times=N;on=MS;off=MS  the adapter joins and leaves the bus N
//                            times, on the bus for `on` ms, off for `off` ms
//   share                    give everybody read and write access to the
//                            hidraw node of the device on the bus now (as a
//                            udev rule would for the user at the seat)
//   off                      leave the bus
//   state                    "ok ROLE reboots=N restarts=N blocks=N"
#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/devices.h"
#include "firmware/upload.h"
#include "sim/adapter.h"
#include "sim/bootloader.h"
#include "usb/usbcalls.h"

namespace {

// HID class requests and descriptor types.
constexpr int hidGetReport = 0x01;
constexpr int hidSetReport = 0x09;
constexpr int hidSetIdle = 0x0A;
constexpr int hidDescriptorType = 0x21;
constexpr int hidReportDescriptorType = 0x22;
constexpr int featureReportType = 3;
// The bootloader's data-block report (firmware/upload.cpp).
constexpr int dataReportId = 2;

// Report descriptors. The HID class descriptor in the configuration names one
// length for the report descriptor, and FunctionFS takes the configuration
// once, so both descriptors have the same length: the adapter's is padded
// with Push/Pop pairs, which change nothing.
//
// Adapter: one unnumbered 1-byte feature report.
const std::vector<unsigned char> adapterReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage 1
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x95, 0x01,        //   Report Count 1
    0x09, 0x00,        //   Usage 0
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xA4, 0xB4, 0xA4, 0xB4, 0xA4, 0xB4,  // Push, Pop: padding
    0xA4, 0xB4, 0xA4, 0xB4, 0xA4, 0xB4,
    0xC0,              // End Collection
};
// Bootloader: feature report 1 (7 bytes with its ID) and 2 (132 bytes).
const std::vector<unsigned char> bootloaderReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage 1
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x85, 0x01,        //   Report ID 1
    0x95, 0x06,        //   Report Count 6
    0x09, 0x00,        //   Usage 0
    0xB2, 0x02, 0x01,  //   Feature (Data, Variable, Absolute, Buffered Bytes)
    0x85, 0x02,        //   Report ID 2
    0x95, 0x83,        //   Report Count 131
    0x09, 0x00,        //   Usage 0
    0xB2, 0x02, 0x01,  //   Feature (Data, Variable, Absolute, Buffered Bytes)
    0xC0,              // End Collection
};
constexpr int reportDescriptorLength = 33;
// The second interface's: numbered feature report 3 (8 bytes with its ID),
// padded to the same length.
const std::vector<unsigned char> configurationReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x02,        // Usage 2
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x85, 0x03,        //   Report ID 3
    0x95, 0x07,        //   Report Count 7
    0x09, 0x00,        //   Usage 0
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xA4, 0xB4, 0xA4, 0xB4, 0xA4, 0xB4, 0xA4, 0xB4, 0xA4, 0xB4,  // Push, Pop: padding
    0xC0,              // End Collection
};
constexpr int configurationReportId = 3;

// bcdDevice of each role, so that a listing shows which one answered.
constexpr const char *adapterRelease = "0x0100";
constexpr const char *bootloaderRelease = "0x0200";
constexpr const char *plainRelease = "0x0300";

// Milliseconds from the reboot request until the running firmware drops off
// the bus: it answers the request first.
constexpr long rebootDropDelay = 20;

enum Role { RoleOff, RoleAdapter, RoleBootloader, RolePlain };
const char *const roleNames[] = {"off", "adapter", "bootloader", "plain"};

struct Plain {
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    std::string manufacturer;
    std::string product;
    long slowMs = 0;  // the wait before each answer on ep0
};

// Program-wide state of the daemon.
std::string gadgetDir;
std::string udcName;
std::string logPath;
std::string flashPath;
int ep0 = -1;
Role role = RoleOff;
bool bound = false;
std::shared_ptr<SimAdapter> adapter;
Plain plain;
// Fault: the bootloader drops off the bus in the middle of the leave report.
bool cutLeave = false;
// Milliseconds the bootloader takes for each data block before taking its
// data stage.
long blockDelay = 0;
// Milliseconds the bootloader stays on the bus after its leave report, and
// whether it is staying now.
long lingerMs = 0;
bool lingering = false;
// Whether the gadget has the second HID interface (--two-interfaces).
bool twoInterfaces = false;

struct Timer {
    long due;
    std::function<void()> run;
};
std::vector<Timer> timers;

long nowMs()
{
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void after(long ms, std::function<void()> run) { timers.push_back({nowMs() + ms, std::move(run)}); }

void logLine(const std::string &line)
{
    if (FILE *f = std::fopen(logPath.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string hexBytes(const unsigned char *data, int count)
{
    std::string text;
    char two[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        text += two;
    }
    return text.empty() ? "-" : text;
}

bool writeAttribute(const std::string &name, const std::string &value)
{
    const std::string path = gadgetDir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        std::fprintf(stderr, "vmdeviced: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string line = value + "\n";
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    if (!ok)
        std::fprintf(stderr, "vmdeviced: write %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return ok;
}

std::string hex4(unsigned short value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void unbind()
{
    if (!bound)
        return;
    writeAttribute("UDC", "");
    bound = false;
}

// Leaves the bus and comes back with `next` as identity.
void present(Role next)
{
    unbind();
    lingering = false;
    role = next;
    logLine(std::string("role ") + roleNames[role]);
    unsigned short vendor = 0, product = 0;
    std::string manufacturer, productText, release;
    switch (role) {
    case RoleOff:
        return;
    case RoleAdapter:
        vendor = adapter->vendorId;
        product = adapter->productId;
        manufacturer = adapterVendorString;
        productText = adapter->product;
        release = adapterRelease;
        break;
    case RoleBootloader:
        vendor = bootloaderVendorId;
        product = bootloaderProductId;
        manufacturer = bootloaderVendorString;
        productText = bootloaderProductString;
        release = bootloaderRelease;
        break;
    case RolePlain:
        vendor = plain.vendorId;
        product = plain.productId;
        manufacturer = plain.manufacturer;
        productText = plain.product;
        release = plainRelease;
        break;
    }
    writeAttribute("idVendor", hex4(vendor));
    writeAttribute("idProduct", hex4(product));
    writeAttribute("bcdDevice", release);
    writeAttribute("strings/0x409/manufacturer", manufacturer);
    writeAttribute("strings/0x409/product", productText);
    bound = writeAttribute("UDC", udcName);
}

void saveFlash(const std::vector<unsigned char> &flash)
{
    const std::string temporary = flashPath + ".new";
    if (FILE *f = std::fopen(temporary.c_str(), "wb")) {
        std::fwrite(flash.data(), 1, flash.size(), f);
        std::fclose(f);
        std::rename(temporary.c_str(), flashPath.c_str());
    }
}

// The running firmware asked to restart: it drops off the bus and, after the
// adapter's reboot delay, its bootloader appears.
void rebootAdapter()
{
    after(rebootDropDelay, [] {
        unbind();
        role = RoleOff;
        logLine("role off");
    });
    if (adapter->rebootDelay < 0)
        return;
    after(std::max(rebootDropDelay, adapter->rebootDelay), [] {
        adapter->bootloader->left = false;
        present(RoleBootloader);
    });
}

// The bootloader leaves the bus; after a leave report the adapter comes back
// running the image that was written.
void bootloaderGoes()
{
    unbind();
    role = RoleOff;
    logLine("role off");
    if (!adapter->bootloader->left)
        return;
    adapter->firmware = adapter->bootloader->flash;
    saveFlash(adapter->firmware);
    logLine("flash saved");
    after(adapter->restartDelay, [] {
        ++adapter->restarts;
        present(RoleAdapter);
    });
}

// The bootloader is done (left or vanished): off the bus, after a leave
// report only once it has lingered as long as it was told to.
void bootloaderOff()
{
    if (lingering)
        return;
    if (adapter->bootloader->left && lingerMs > 0) {
        lingering = true;
        logLine("lingering " + std::to_string(lingerMs));
        after(lingerMs, [] {
            lingering = false;
            bootloaderGoes();
        });
        return;
    }
    bootloaderGoes();
}

// ---- control requests on ep0 ----

void stall(const usb_ctrlrequest &setup)
{
    // FunctionFS halts ep0 when the program reads for an IN request or writes
    // for an OUT request.
    unsigned char dummy = 0;
    if (setup.bRequestType & USB_DIR_IN) {
        if (read(ep0, &dummy, 0) >= 0)
            std::fprintf(stderr, "vmdeviced: stall did not halt\n");
    } else {
        if (write(ep0, &dummy, 0) >= 0)
            std::fprintf(stderr, "vmdeviced: stall did not halt\n");
    }
}

void sendIn(const unsigned char *data, int count)
{
    if (write(ep0, data, size_t(count)) < 0)
        std::fprintf(stderr, "vmdeviced: ep0 write: %s\n", std::strerror(errno));
}

// Reads the data stage of an OUT request (also acknowledges a request
// without data). Returns the bytes read, or -1.
int receiveOut(unsigned char *data, int count)
{
    ssize_t got = read(ep0, data, size_t(count));
    if (got < 0)
        std::fprintf(stderr, "vmdeviced: ep0 read: %s\n", std::strerror(errno));
    return int(got);
}

const std::vector<unsigned char> &reportDescriptor()
{
    return role == RoleBootloader ? bootloaderReportDescriptor : adapterReportDescriptor;
}

// With two interfaces: the one that is not the role's own (the adapter's
// configuration interface 0, the bootloader's unnumbered interface 1), or -1.
int otherInterface()
{
    if (!twoInterfaces)
        return -1;
    if (role == RoleAdapter)
        return 0;
    return role == RoleBootloader ? 1 : -1;
}

// A request to the other interface: its report descriptor, SET_IDLE, and
// SET_REPORT of the configuration report (logged, taken, ignored); every
// other request, an unnumbered report among them, is stalled. Returns false
// for a request that is not the other interface's.
bool handleOtherInterface(const usb_ctrlrequest &setup, const char *head)
{
    const int other = otherInterface();
    if (other < 0 || (setup.bRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE ||
        (setup.wIndex & 0xFF) != other)
        return false;
    const int type = setup.bRequestType & USB_TYPE_MASK;
    const std::string line = std::string(head) + " if" + std::to_string(other);
    if (setup.bRequest == USB_REQ_GET_DESCRIPTOR && (setup.bRequestType & USB_DIR_IN) &&
        (setup.wValue >> 8) == hidReportDescriptorType) {
        const std::vector<unsigned char> &d =
            role == RoleAdapter ? configurationReportDescriptor : adapterReportDescriptor;
        const int count = std::min<int>(int(d.size()), setup.wLength);
        sendIn(d.data(), count);
        logLine(line + " in " + hexBytes(d.data(), count));
        return true;
    }
    if (type == USB_TYPE_CLASS && setup.bRequest == hidSetIdle && !(setup.bRequestType & USB_DIR_IN)) {
        receiveOut(nullptr, 0);
        logLine(line + " ack");
        return true;
    }
    if (type == USB_TYPE_CLASS && setup.bRequest == hidSetReport &&
        !(setup.bRequestType & USB_DIR_IN) && role == RoleAdapter &&
        (setup.wValue & 0xFF) == configurationReportId) {
        std::vector<unsigned char> data(setup.wLength, 0);
        const int got = receiveOut(data.data(), int(data.size()));
        logLine(line + " out " + hexBytes(data.data(), std::max(0, got)));
        return true;
    }
    stall(setup);
    logLine(line + " stall");
    return true;
}

// The model's answer to a SET feature report. The data stage completes the
// request on the bus, so a report that the model refuses must be stalled
// before its data is read: the model first runs on a copy with the bytes the
// header gives (ID byte, zeros), and a refusal there stalls the request and
// keeps the copy's state. A refusal that depends on the data itself can only
// be noted.
struct SetOutcome {
    int result = 0;
    bool stalled = false;
    bool cut = false;  // the device leaves the bus before answering
    int action = AdapterStay;
    std::vector<unsigned char> data;
};

SetOutcome modelSet(const usb_ctrlrequest &setup)
{
    SetOutcome out;
    const int length = setup.wLength;
    const int reportId = setup.wValue & 0xFF;
    std::vector<unsigned char> probe(size_t(length), 0);
    if (reportId != 0 && length > 0)
        probe[0] = static_cast<unsigned char>(reportId);
    if (role == RoleBootloader) {
        SimBootloader trial = *adapter->bootloader;
        out.result = bootloaderSetFeature(trial, probe.data(), length);
        if (out.result != 0) {
            *adapter->bootloader = trial;
            out.stalled = true;
            return out;
        }
        // The leave report needs no data to be acted on: with the cut fault
        // the bootloader starts the firmware at once, leaving the request
        // unanswered.
        if (cutLeave && trial.left && !adapter->bootloader->left) {
            *adapter->bootloader = trial;
            out.cut = true;
            return out;
        }
    } else if (role == RoleAdapter) {
        SimAdapter trial = *adapter;
        int action = AdapterStay;
        out.result = adapterSetFeature(trial, probe.data(), length, &action);
        if (out.result != 0) {
            *adapter = trial;
            out.stalled = true;
            return out;
        }
    }
    if (role == RoleBootloader && reportId == dataReportId && blockDelay > 0)
        usleep(useconds_t(blockDelay * 1000));
    out.data.assign(size_t(length), 0);
    const int got = length > 0 ? receiveOut(out.data.data(), length) : receiveOut(nullptr, 0);
    out.data.resize(size_t(std::max(0, got)));
    if (got < 0) {
        out.result = -1;
        return out;
    }
    const int count = int(out.data.size());
    if (role == RoleBootloader)
        out.result = bootloaderSetFeature(*adapter->bootloader, out.data.data(), count);
    else if (role == RoleAdapter)
        out.result = adapterSetFeature(*adapter, out.data.data(), count, &out.action);
    return out;
}

void handleSetup(const usb_ctrlrequest &setup)
{
    char head[64];
    std::snprintf(head, sizeof head, "setup %02x %02x %04x %04x %04x", setup.bRequestType,
                  setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
    const int type = setup.bRequestType & USB_TYPE_MASK;
    const int descriptor = setup.wValue >> 8;
    if (role == RolePlain && plain.slowMs > 0)
        usleep(useconds_t(plain.slowMs * 1000));
    if (handleOtherInterface(setup, head))
        return;

    if (setup.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) &&
        setup.bRequest == USB_REQ_GET_DESCRIPTOR && descriptor == hidReportDescriptorType) {
        const std::vector<unsigned char> &d = reportDescriptor();
        const int count = std::min<int>(int(d.size()), setup.wLength);
        sendIn(d.data(), count);
        logLine(std::string(head) + " in " + hexBytes(d.data(), count));
        return;
    }
    if (type == USB_TYPE_CLASS && setup.bRequest == hidSetIdle &&
        !(setup.bRequestType & USB_DIR_IN)) {
        receiveOut(nullptr, 0);
        logLine(std::string(head) + " ack");
        return;
    }
    if (type == USB_TYPE_CLASS && setup.bRequest == hidGetReport &&
        (setup.bRequestType & USB_DIR_IN)) {
        std::vector<unsigned char> buffer(std::max<int>(1, setup.wLength), 0);
        buffer[0] = static_cast<unsigned char>(setup.wValue & 0xFF);
        int length = setup.wLength;
        int result = CommError;
        if (descriptor == featureReportType && role == RoleBootloader)
            result = bootloaderGetFeature(*adapter->bootloader, buffer.data(), &length);
        else if (descriptor == featureReportType && role == RoleAdapter)
            result = adapterGetFeature(*adapter, buffer.data(), &length);
        if (result != 0) {
            stall(setup);
            logLine(std::string(head) + " stall " + std::to_string(result));
        } else {
            sendIn(buffer.data(), length);
            logLine(std::string(head) + " in " + hexBytes(buffer.data(), length));
        }
        if (role == RoleBootloader && bootloaderGone(*adapter->bootloader))
            bootloaderOff();
        return;
    }
    if (type == USB_TYPE_CLASS && setup.bRequest == hidSetReport &&
        !(setup.bRequestType & USB_DIR_IN)) {
        const Role was = role;
        SetOutcome out = modelSet(setup);
        if (out.stalled) {
            stall(setup);
            logLine(std::string(head) + " stall " + std::to_string(out.result));
        } else if (out.cut) {
            logLine(std::string(head) + " cut");
        } else {
            logLine(std::string(head) + " out " + hexBytes(out.data.data(), int(out.data.size())) +
                    (out.result != 0 ? " refused " + std::to_string(out.result) : ""));
        }
        if (was == RoleAdapter && out.action == AdapterReboot)
            rebootAdapter();
        if (was == RoleBootloader && bootloaderGone(*adapter->bootloader))
            bootloaderOff();
        return;
    }
    stall(setup);
    logLine(std::string(head) + " stall unknown");
}

void handleEp0()
{
    // One event at a time: FunctionFS expects the answer to a SETUP event
    // before the next read.
    usb_functionfs_event event;
    ssize_t got = read(ep0, &event, sizeof event);
    if (got != ssize_t(sizeof event))
        return;
    switch (event.type) {
    case FUNCTIONFS_SETUP:
        handleSetup(event.u.setup);
        break;
    case FUNCTIONFS_BIND:
        logLine("event bind");
        break;
    case FUNCTIONFS_UNBIND:
        logLine("event unbind");
        break;
    case FUNCTIONFS_ENABLE:
        logLine("event enable");
        break;
    case FUNCTIONFS_DISABLE:
        logLine("event disable");
        break;
    default:
        break;
    }
}

// ---- FunctionFS descriptors ----

void put16(std::vector<unsigned char> &out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(std::vector<unsigned char> &out, unsigned value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Interface `number` (class 3), HID class descriptor, interrupt IN endpoint
// `endpoint`.
void putInterface(std::vector<unsigned char> &out, int number, int endpoint, int interval)
{
    const unsigned char interfaceDescriptor[] = {9, USB_DT_INTERFACE, static_cast<unsigned char>(number),
                                                 0, 1, 3, 0, 0, 1};
    out.insert(out.end(), std::begin(interfaceDescriptor), std::end(interfaceDescriptor));
    const unsigned char hid[] = {9, hidDescriptorType, 0x11, 0x01, 0, 1, hidReportDescriptorType,
                                 reportDescriptorLength & 0xFF, reportDescriptorLength >> 8};
    out.insert(out.end(), std::begin(hid), std::end(hid));
    const unsigned char endpointDescriptor[] = {7, USB_DT_ENDPOINT,
                                                static_cast<unsigned char>(USB_DIR_IN | endpoint),
                                                USB_ENDPOINT_XFER_INT, 8, 0,
                                                static_cast<unsigned char>(interval)};
    out.insert(out.end(), std::begin(endpointDescriptor), std::end(endpointDescriptor));
}

bool writeDescriptors()
{
    const int interfaces = twoInterfaces ? 2 : 1;
    std::vector<unsigned char> body;
    put32(body, unsigned(3 * interfaces));  // full-speed descriptors
    put32(body, unsigned(3 * interfaces));  // high-speed descriptors
    for (int i = 0; i < interfaces; ++i)
        putInterface(body, i, i + 1, 10);
    for (int i = 0; i < interfaces; ++i)
        putInterface(body, i, i + 1, 4);
    std::vector<unsigned char> blob;
    put32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(blob, unsigned(12 + body.size()));
    put32(blob, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    blob.insert(blob.end(), body.begin(), body.end());
    if (write(ep0, blob.data(), blob.size()) != ssize_t(blob.size())) {
        std::fprintf(stderr, "vmdeviced: descriptors: %s\n", std::strerror(errno));
        return false;
    }
    // One string, the interface's name, in US English.
    const char name[] = "HID";
    std::vector<unsigned char> strings;
    put32(strings, FUNCTIONFS_STRINGS_MAGIC);
    put32(strings, unsigned(16 + 2 + sizeof name));
    put32(strings, 1);  // strings per language
    put32(strings, 1);  // languages
    put16(strings, 0x0409);
    strings.insert(strings.end(), name, name + sizeof name);
    if (write(ep0, strings.data(), strings.size()) != ssize_t(strings.size())) {
        std::fprintf(stderr, "vmdeviced: strings: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// ---- commands ----

std::map<std::string, std::string> parseFields(const std::string &line, std::string *verb)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        size_t end = line.find(';', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string part = line.substr(start, end - start);
        if (first) {
            *verb = part;
            first = false;
        } else if (!part.empty()) {
            const size_t eq = part.find('=');
            fields[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
        }
        start = end + 1;
    }
    return fields;
}

long number(const std::map<std::string, std::string> &fields, const std::string &key, long fallback)
{
    auto it = fields.find(key);
    return it == fields.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 0);
}

// A fresh adapter (and bootloader) from the command's fields.
void makeAdapter(const std::map<std::string, std::string> &f)
{
    adapter = simMakeAdapter(int(number(f, "page", 128)), number(f, "flash", 32768));
    adapter->vendorId = static_cast<unsigned short>(number(f, "vid", simAdapterVendorId));
    adapter->productId = static_cast<unsigned short>(number(f, "pid", simAdapterProductId));
    if (f.count("product"))
        adapter->product = f.at("product");
    adapter->rebootDelay = number(f, "reboot", 300);
    adapter->restartDelay = number(f, "restart", 0);
    adapter->ignoresRequest = number(f, "ignore", 0) != 0;
    SimBootloader &boot = *adapter->bootloader;
    boot.infoError = int(number(f, "infoerror", 0));
    boot.infoLength = int(number(f, "infolength", 7));
    boot.failBlock = int(number(f, "failblock", 0));
    boot.failBlockError = int(number(f, "failerror", 5));
    boot.vanishAfterReports = int(number(f, "vanish", 0));
    boot.leaveError = int(number(f, "leaveerror", 0));
    cutLeave = number(f, "cutleave", 0) != 0;
    blockDelay = std::max(0L, number(f, "blockdelay", 0));
    lingerMs = std::max(0L, number(f, "linger", 0));
    lingering = false;
}

// The hidraw node of the device this gadget plays, found by its host
// controller: dummy_udc.N is wired to dummy_hcd.N. Empty when there is none.
std::string hidrawNode()
{
    const std::string hcd = "/" + std::string("dummy_hcd") + udcName.substr(udcName.rfind('.')) + "/";
    const std::string classDir = "/sys/class/hidraw";
    DIR *dir = opendir(classDir.c_str());
    if (!dir)
        return std::string();
    std::string node;
    while (const dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, "hidraw", 6) != 0)
            continue;
        char real[PATH_MAX];
        if (realpath((classDir + "/" + e->d_name).c_str(), real) &&
            std::strstr(real, hcd.c_str()) != nullptr)
            node = std::string("/dev/") + e->d_name;
    }
    closedir(dir);
    return node;
}

std::string runCommand(const std::string &line)
{
    std::string verb;
    const std::map<std::string, std::string> f = parseFields(line, &verb);
    logLine("command " + line);
    if (verb == "share") {
        const std::string node = hidrawNode();
        if (node.empty())
            return "error no hidraw node";
        if (chmod(node.c_str(), 0666) != 0)
            return "error chmod " + node + ": " + std::strerror(errno);
        logLine("shared " + node);
        return "ok shared " + node;
    }
    if (verb != "state")
        timers.clear();
    if (verb == "adapter") {
        makeAdapter(f);
        present(RoleAdapter);
    } else if (verb == "bootloader") {
        makeAdapter(f);
        present(RoleBootloader);
    } else if (verb == "plain") {
        plain.vendorId = static_cast<unsigned short>(number(f, "vid", 0x16C0));
        plain.productId = static_cast<unsigned short>(number(f, "pid", 0x27DC));
        plain.manufacturer = f.count("manufacturer") ? f.at("manufacturer") : "";
        plain.product = f.count("product") ? f.at("product") : "";
        plain.slowMs = std::max(0L, number(f, "slow", 0));
        if (!adapter)
            makeAdapter({});
        present(RolePlain);
    } else if (verb == "flap") {
        makeAdapter(f);
        const long on = std::max(1L, number(f, "on", 700));
        const long off = std::max(1L, number(f, "off", 300));
        const long times = number(f, "times", 10);
        for (long i = 0; i < times; ++i) {
            after(i * (on + off), [] { present(RoleAdapter); });
            after(i * (on + off) + on, [] { present(RoleOff); });
        }
    } else if (verb == "off") {
        present(RoleOff);
    } else if (verb == "state") {
        // Reported below.
    } else {
        return "error unknown command";
    }
    if (verb != "state" && verb != "flap" && role != RoleOff && !bound)
        return "error could not bind the gadget";
    std::string reply = std::string("ok ") + roleNames[role];
    if (adapter)
        reply += " reboots=" + std::to_string(adapter->reboots) +
                 " restarts=" + std::to_string(adapter->restarts) +
                 " blocks=" + std::to_string(adapter->bootloader->blocksWritten);
    return reply;
}

void serveClient(int client)
{
    std::string line;
    char c;
    while (read(client, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    const std::string reply = runCommand(line) + "\n";
    if (write(client, reply.data(), reply.size()) < 0)
        std::fprintf(stderr, "vmdeviced: reply: %s\n", std::strerror(errno));
    close(client);
}

int listenOn(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        std::fprintf(stderr, "vmdeviced: socket %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    return fd;
}

// The same commands on 127.0.0.1:port.
int listenOnLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        std::fprintf(stderr, "vmdeviced: port %d: %s\n", port, std::strerror(errno));
        return -1;
    }
    return fd;
}

void runDueTimers()
{
    for (;;) {
        auto next = std::min_element(timers.begin(), timers.end(),
                                     [](const Timer &a, const Timer &b) { return a.due < b.due; });
        if (next == timers.end() || next->due > nowMs())
            return;
        std::function<void()> run = std::move(next->run);
        timers.erase(next);
        run();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--two-interfaces") == 0) {
        twoInterfaces = true;
        --argc;
        ++argv;
    }
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: vmdeviced [--two-interfaces] GADGET_DIR FFS_DIR UDC SOCKET LOG FLASH [PORT]\n");
        return 2;
    }
    gadgetDir = argv[1];
    const std::string ffsDir = argv[2];
    udcName = argv[3];
    const std::string socketPath = argv[4];
    logPath = argv[5];
    flashPath = argv[6];
    static_assert(sizeof(usb_functionfs_event) == 12, "FunctionFS event layout");
    if (int(bootloaderReportDescriptor.size()) != reportDescriptorLength ||
        int(adapterReportDescriptor.size()) != reportDescriptorLength ||
        int(configurationReportDescriptor.size()) != reportDescriptorLength) {
        std::fprintf(stderr, "vmdeviced: report descriptors must be %d bytes\n",
                     reportDescriptorLength);
        return 1;
    }

    ep0 = open((ffsDir + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0) {
        std::fprintf(stderr, "vmdeviced: open ep0: %s\n", std::strerror(errno));
        return 1;
    }
    if (!writeDescriptors())
        return 1;
    const int listener = listenOn(socketPath);
    if (listener < 0)
        return 1;
    const int loopback = argc == 8 ? listenOnLoopback(std::atoi(argv[7])) : -1;
    if (argc == 8 && loopback < 0)
        return 1;
    logLine("ready");
    std::fprintf(stderr, "vmdeviced: ready on %s\n", udcName.c_str());

    for (;;) {
        long wait = -1;
        for (const Timer &t : timers)
            wait = wait < 0 ? t.due : std::min(wait, t.due);
        if (wait >= 0)
            wait = std::max(0L, wait - nowMs());
        pollfd fds[3] = {{ep0, POLLIN, 0}, {listener, POLLIN, 0}, {loopback, POLLIN, 0}};
        int ready = poll(fds, loopback >= 0 ? 3 : 2, int(wait));
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready > 0 && (fds[0].revents & POLLIN))
            handleEp0();
        for (int i = 1; i < 3; ++i) {
            if (ready > 0 && fds[i].fd >= 0 && (fds[i].revents & POLLIN)) {
                int client = accept(fds[i].fd, nullptr, nullptr);
                if (client >= 0)
                    serveClient(client);
            }
        }
        runDueTimers();
    }
}
