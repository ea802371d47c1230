// Simulated HID bus: the platform seam of the HID layer (usb/hidport.h)
// served from a table of simulated devices instead of the operating system.
// Tests and the demo link it in place of the platform backend.
//
// Time on the bus is simulated: simAdvance moves it on and runs the events
// that fall due (a device appearing after a delay, say). Tests usually route
// the program's pause into simAdvance; the demo adds real sleeps.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How a simulated device answers feature reports. Null handlers answer
// CommError. Handlers may attach and detach devices, also the one called.
struct SimFeatureHandlers {
    // Takes `length` bytes, byte 0 the report ID as the host passed it.
    // Returns a UsbError code.
    std::function<int(const unsigned char *data, int length)> set;
    // buffer[0] holds the report ID asked for; *length in: the host's buffer
    // size, out: bytes sent, report-ID byte included. Returns a UsbError code.
    std::function<int(unsigned char *buffer, int *length)> get;
};

struct SimDevice {
    std::string path;
    std::string place;  // its place on the bus; "" as on a system that cannot tell
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    std::u16string manufacturer;
    std::u16string product;
    bool manufacturerReadable = true;
    bool productReadable = true;
    int openError = 0;    // what opening gives: 0, AccessDenied, NotFound, InUse
    int listedTimes = 1;  // how often enumeration reports the path
    // What its report descriptor says of feature reports (UsbFeatureReports
    // of usb/usbcalls.h); 0, unknown, as on a system that does not tell.
    int featureReports = 0;
    SimFeatureHandlers feature;
};

// A device with these IDs and strings that opens and answers no report.
SimDevice simDevice(const std::string &path, unsigned short vendorId, unsigned short productId,
                    const std::u16string &manufacturer, const std::u16string &product);

// Detaches every device, drops pending events, claims, held locks and the
// open hook, sets the clock to 0.
void simClear();

// Attaches a device at the end of the enumeration order. A path already
// attached is replaced in place. Handles opened on an earlier device of the
// same path stay stale. Tells the HID layer that devices changed, as the
// system does (simSetDeviceNews).
void simAttach(const SimDevice &device);

// Detaches the device at `path`; open handles on it fail with CommError from
// then on, and the HID layer is told, as on attaching. Unknown paths are
// ignored (and nothing is told).
void simDetach(const std::string &path);

// Whether attaching and detaching tell the HID layer of the change (on at
// first and after simClear): off, devices come and go unannounced, as on a
// system whose device manager sends nothing (Linux without udevd).
void simSetDeviceNews(bool on);

// The kind of native message (hidPortWatchMessage's eventType) that the
// simulated bus takes for news of a device change, as Windows' device
// messages are; a test hands one to the window's event loop.
constexpr const char *simDeviceChangeMessage = "quenzel_sim_device_change";

// A USB device with these IDs at `place` whose HID interface is not there
// (yet): what a system shows while it installs the device's driver. A HID
// device attached with a place counts as such a USB device too. Attaching
// one again at a place replaces it; neither call tells the HID layer.
void simAttachUsbDevice(const std::string &place, unsigned short vendorId,
                        unsigned short productId);
void simDetachUsbDevice(const std::string &place);

// Whether a device is attached at `path`, and a pointer to it (null if not);
// the pointer is valid until the next attach or detach.
bool simAttached(const std::string &path);
SimDevice *simFind(const std::string &path);

// Whether a claim (usbClaimDevice) is held on `key`: "place P" or "path P",
// by this program or by "another process" (simHoldClaim).
bool simClaimed(const std::string &key);

// Opening a device locks it, as the platform backends do: while a handle of
// it is open (or another process holds it), every other open of it gets
// InUse. A device attached again at its path is a new node, unlocked.
//
// "Another process" of ours: holds the lock of the device attached at
// `path` now, until simReleaseNode. Returns false, holding nothing, when
// nothing is attached there or it is locked already.
bool simHoldNode(const std::string &path);
void simReleaseNode(const std::string &path);
// "Another process" of ours: holds the claim `key` ("place P", "path P")
// until simReleaseHeldClaim. Returns false when it is held already.
bool simHoldClaim(const std::string &key);
void simReleaseHeldClaim(const std::string &key);

// Has `hook` run at the start of every open (hidPortOpen) with the path to
// open, before the bus is looked at, so that a test can change the device
// there between the layer's check and its open. Empty: none; simClear drops
// it.
void simSetOpenHook(std::function<void(const std::string &path)> hook);

// Handles opened and not yet closed, over all devices.
int simOpenHandles();
// Number of successful opens since simClear.
int simOpenCount();
// Number of enumerations of the bus since simClear.
int simEnumerationCount();

// Simulated clock, in milliseconds.
long simNow();
// Runs `event` once the clock reaches now + `milliseconds` (0: at the next
// simAdvance, even simAdvance(0)). Events run in time order, ties in order of
// scheduling.
void simAfter(long milliseconds, std::function<void()> event);
// Moves the clock on by `milliseconds`, running the events that fall due.
void simAdvance(long milliseconds);

// Converts UTF-8 to UTF-16 code units, for building device strings.
std::u16string simUtf16(const std::string &utf8);
