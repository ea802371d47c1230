// The platform seam under the HID layer. One source file per platform
// implements it: hidport_hidraw.cpp on Linux, hidport_hidapi.cpp on Windows
// and macOS, and the simulated bus (sim/simhid.cpp) for tests and the demo.
// usbcalls.cpp is its only caller; every function returns the layer's own
// codes, converted from the platform's errors here at the edge.
#pragma once

#include <string>
#include <vector>

#include "usb/usbcalls.h"

// What enumeration knows of one attached HID device without opening it.
struct HidPortEntry {
    std::string path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    bool manufacturerRead = false;  // false: the string could not be read
    std::u16string manufacturer;    // UTF-16 code units
    bool productRead = false;
    std::u16string product;
    // Where the device sits on the bus, kept across a restart on the same
    // port; empty where the platform cannot tell.
    std::string place;
    // What its report descriptor says of its feature reports
    // (UsbFeatureReports); UsbFeatureUnknown where the system does not tell.
    int featureReports = UsbFeatureUnknown;
};

// Appends the attached HID devices to *entries in the platform's order. A
// path may appear more than once; the caller keeps the first. With `wanted`
// (`count` pairs of IDs) a backend may leave out devices with other IDs, and
// does not read their strings where it can tell their IDs first (Windows: a
// string read is a request to the device); without it, every device.
void hidPortEnumerate(std::vector<HidPortEntry> *entries, const UsbIds *wanted = nullptr,
                      int count = 0);

// Opens the device at `path` for writing. An open device is ours alone:
// another process of ours opening it gets InUse, and so does a second open
// of it in this process while the first handle is open (the lock is on the
// open, not on the process), so never open one node twice at once. The lock
// holds in every namespace and session the platform has, is open only to
// those who may open the device, and goes with the handle or its holder,
// however the holder ends. Returns 0 and stores the handle, or AccessDenied
// (no rights), NotFound (gone), InUse (held by another open), CommError.
UsbError hidPortOpen(const std::string &path, UsbDevice *device);

// Whether a USB device with these IDs is at `place` now, HID interface or
// not: 1 yes, 0 no, -1 the platform cannot tell. `place` is not empty.
int hidPortUsbPresent(const std::string &place, int vendor, int product);

// Releases a handle from hidPortOpen.
void hidPortClose(UsbDevice device);

// Sends a feature report: `length` bytes, byte 0 the report ID (0 for an
// unnumbered report). Returns 0 or CommError.
UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length);

// Reads the feature report whose ID is in buffer[0]; *length in: the buffer's
// size, out: bytes received including byte 0. Returns 0 or CommError.
UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length);

// What a user can do about a device that may not be opened for lack of
// rights on this platform: plain text of a few lines, ending without a line
// break.
const char *hidPortAccessHelp();

// Whether this user may open the device at `path` for reading and writing,
// found without taking it from anyone and without a claim: 0, AccessDenied,
// NotFound, InUse.
UsbError hidPortMayOpen(const std::string &path);

// What a user can check on this platform when no device of ours is listed:
// plain text of a few lines ending without a line break, or "".
const char *hidPortNoDeviceHelp();

// Takes the claim named `key` (a place on the bus, or a path), which covers
// the time in which no device node is there to lock (an adapter restarting
// into its bootloader). Only the user who runs the program can create or
// take such a name (Linux and macOS: a lock file in the user's own private
// folder; Windows: a name in the session's own namespace), so no one else can
// block a switch with it; between users and sessions the lock of
// hidPortOpen alone keeps two writers apart. The system drops it when the
// holder ends. Stores it and returns 0; InUse when it is held already (by any
// process, this one included); CommError when the system refuses. Where the
// user has no private folder, the claim is skipped: it is stored and 0
// returned, and it holds nothing.
UsbError hidPortClaim(const std::string &key, UsbClaim *claim);

// Gives a claim from hidPortClaim up.
void hidPortReleaseClaim(UsbClaim claim);

// Writes an output report (byte 0 the report ID). Returns 0 or CommError.
UsbError hidPortWrite(UsbDevice device, const unsigned char *buffer, int length);

// Reads one input report, blocking; *length in: size, out: bytes read.
// Returns 0 or CommError.
UsbError hidPortRead(UsbDevice device, unsigned char *buffer, int *length);

// ---- devices coming and going ----
// Whatever way the system tells of them, the backend passes each piece of
// news on to the layer as one call of hidPortDevicesChanged, from the thread
// of the window's event loop; the news says nothing of which device, and one
// device that restarts may give several calls.

// Starts watching for HID devices that come and go, on behalf of the
// program's window `nativeWindow` (its native handle: Windows sends its
// device messages there; the other backends do not use it). A later call
// watches the later window. Returns a descriptor that becomes readable when
// the system has news (then hidPortWatchRead), or -1 when there is none to
// watch: the news then comes as the window's messages (hidPortWatchMessage)
// or from the backend itself, or not at all.
int hidPortWatch(void *nativeWindow);

// Reads, without blocking, the news waiting on the descriptor that
// hidPortWatch returned, and calls hidPortDevicesChanged once if a HID device
// came or went.
void hidPortWatchRead();

// Looks at one native message that the window's event loop handles
// (`eventType` as Qt names its kind, e.g. "windows_generic_MSG", with
// `message` pointing at it) and calls hidPortDevicesChanged if it tells of a
// HID device that came or went. Changes nothing in the message.
void hidPortWatchMessage(const char *eventType, void *message);

// Given by the layer (usbcalls.cpp) to the backends: a HID device may have
// come or gone.
void hidPortDevicesChanged();

// For backends: appends one character to UTF-16 code units, as a surrogate
// pair when it lies outside the BMP.
inline void hidPortAppendUtf16(std::u16string *units, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        units->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        units->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        units->push_back(static_cast<char16_t>(c));
    }
}

// For backends: UTF-8 text (as sysfs and configuration give device strings)
// as UTF-16 code units.
inline std::u16string hidPortUtf16(const std::string &utf8)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i++]);
        char32_t c = lead;
        int more = 0;
        if (lead >= 0xF0) {
            c = lead & 0x07;
            more = 3;
        } else if (lead >= 0xE0) {
            c = lead & 0x0F;
            more = 2;
        } else if (lead >= 0xC0) {
            c = lead & 0x1F;
            more = 1;
        }
        for (; more > 0 && i < utf8.size(); --more, ++i)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        hidPortAppendUtf16(&units, c);
    }
    return units;
}
