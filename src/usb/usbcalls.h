// HID device access: the only road to the hardware.
//
// Every call enumerates the attached devices afresh; the layer keeps no state
// between calls except the text area of usbErrorMessage and whom to tell of
// devices coming and going (usbWatchDevices). It shows nothing to the user:
// failures come back as UsbError codes.
#pragma once

#include <string>
#include <vector>

// Result codes. 0 is success; the upload adds -1 for refusals of its own.
using UsbError = int;
enum : int {
    UsbSuccess = 0,
    AccessDenied = 1,
    NotFound = 2,
    CommError = 5,
    InUse = 16,
};

// Report types of the HID class.
enum ReportType : int {
    Input = 1,
    Output = 2,
    Feature = 3,
};

// An opened device. Whoever receives it from usbOpenDevice owns it and
// releases it with usbCloseDevice.
struct UsbDeviceHandle;
using UsbDevice = UsbDeviceHandle *;

// Longest device string, in UTF-16 code units (a 512-byte buffer with its
// terminating zero unit).
constexpr int usbMaxStringUnits = 255;

// Opens the first attached device, in enumeration order, whose vendor and
// product IDs equal `vendor` and `product` and, when both names are given,
// whose narrowed manufacturer and product strings equal them exactly. With a
// null name the IDs alone decide and no string is read.
// On success stores the device in *device and returns 0. On failure stores
// nothing and returns the code left by the last device whose IDs matched:
// NotFound (none matched, or a string differed, or it vanished), CommError (a
// string could not be read), AccessDenied (no right to open it), InUse.
UsbError usbOpenDevice(UsbDevice *device, int vendor, const char *vendorName, int product,
                       const char *productName);

// The device table: one row per listed device, in listing order; the
// columns are index-aligned, so row i of each describes the same device.
struct DeviceTable {
    std::vector<std::string> manufacturer;  // narrowed manufacturer string
    std::vector<std::string> product;       // narrowed product string (the row the user sees)
    std::vector<std::string> vendorId;      // four upper-case hex digits
    std::vector<std::string> productId;     // four upper-case hex digits
    std::vector<std::string> path;          // where the system opens the device
    // Where the device sits on the bus (Linux: the USB device's port path,
    // "3-1.4"). A device that restarts on the same port keeps it, so the
    // adapter's bootloader shows up at the adapter's place. Empty where the
    // system cannot tell.
    std::vector<std::string> place;
};

// Number of rows of `table`.
int usbTableRows(const DeviceTable &table);

// Empties every column of `table`.
void usbClearTable(DeviceTable *table);

// Appends one row to each column of `table` for every attached device with
// these IDs, in enumeration order: narrowed manufacturer and product strings,
// the IDs as four upper-case hex digits, the device's path and its place on
// the bus. A device whose strings cannot be read is counted but adds no row,
// so the columns stay aligned. Devices that cannot be opened (no rights) are
// listed all the same. The HID devices of one USB device (one place, the
// same IDs and strings, each with what its descriptor says of its feature
// reports) are one device and one row, whose path is the first listed of
// them; where the place or the descriptor is not known, each path is a
// device of its own.
// Returns the number of devices whose IDs matched.
int usbListDevice(DeviceTable *table, int vendor, int product);

// What a device's report descriptor says of its feature reports. One USB
// device can be several HID devices of the system, each with a path of its
// own (Windows: one per top-level collection; Linux: one per USB interface),
// and each numbers its reports or does not.
enum UsbFeatureReports : int {
    UsbFeatureUnknown = 0,     // the system does not tell
    UsbFeatureNone = 1,        // no feature report with data
    UsbFeatureUnnumbered = 2,  // a feature report without report ID, of at least one byte
    UsbFeatureNumbered = 3,    // feature reports with report IDs
};

// A pair of IDs that a listing looks for, and which of a device's HID devices
// its row is written by: the first whose feature reports are `reports`, else
// the first listed (UsbFeatureUnknown: always the first listed).
struct UsbIds {
    int vendorId;
    int productId;
    int reports = UsbFeatureUnknown;
};

// As usbListDevice for each of the `count` pairs of `ids` in turn, from one
// enumeration of the attached devices (a device restarting meanwhile is
// seen the same in every pair): the rows of the first pair first, each
// pair's in enumeration order. A row of several HID devices keeps the path
// of the one the pair's `reports` names. Returns the number of devices whose
// IDs matched a pair.
int usbListDevices(DeviceTable *table, const UsbIds *ids, int count);

// Opens the device at `path`, and keeps it only if it is still the device a
// listing showed there (a node's name can pass to another device): vendor and
// product IDs `vendor` and `product`, narrowed strings equal to `vendorName`
// and `productName` when both are given, and, when `place` is not empty, that
// place on the bus. On success stores the device and returns 0; otherwise
// stores nothing and returns NotFound (nothing there, or another device),
// CommError (a string could not be read), AccessDenied, InUse.
UsbError usbOpenPath(UsbDevice *device, const std::string &path, const std::string &place,
                     int vendor, const char *vendorName, int product, const char *productName);

// Whether the device listed at `path` now is the one a listing showed there,
// checked as usbOpenPath checks it but without opening it. Returns 0,
// NotFound or CommError.
UsbError usbCheckPath(const std::string &path, const std::string &place, int vendor,
                      const char *vendorName, int product, const char *productName);

// As usbOpenDevice, among the devices at `place` on the bus only; an empty
// place is no restriction. The matches whose feature reports are `reports`
// are tried first, then those of which it is not known, then the others. A
// match that cannot be opened (InUse: another open holds it) is passed over
// for the next. On success also stores the opened device's path in *path.
UsbError usbOpenAtPlace(UsbDevice *device, std::string *path, const std::string &place,
                        int vendor, const char *vendorName, int product, const char *productName,
                        int reports = UsbFeatureUnknown);

// Whether a USB device with these IDs is at `place` on the bus now, whether
// or not its HID interface is there yet (a system still installing its
// driver): 1 yes, 0 no, -1 the system cannot tell (also for an empty place).
int usbDeviceAtPlace(const std::string &place, int vendor, int product);

// A claim on one device's place: while a program of this user holds it, no
// other program of this user (the window or the command line, in any
// process) takes that place. Another user cannot take or block it; what keeps
// every writer, whoever runs it, off a device is the lock that comes with
// every open (usbOpenPath, usbOpenAtPlace: an opened device is ours alone,
// and another open of it, in any process of ours or in this one, gets
// InUse). The system drops both when the program ends, however it ends.
struct UsbClaimHandle;
using UsbClaim = UsbClaimHandle *;

// Claims the device at `place` on the bus, or at `path` when the place is
// empty. A claim by place covers the device across a restart on the same
// port: the adapter and the bootloader it restarts into. Stores the claim
// and returns 0, or returns InUse (held by another program, or already by
// this one) or CommError (the system refused), storing nothing.
UsbError usbClaimDevice(UsbClaim *claim, const std::string &place, const std::string &path);

// Gives a claim up; null is ignored.
void usbReleaseClaim(UsbClaim claim);

// Sends `length` bytes of `buffer` (byte 0 the report ID, counted in length)
// as a Feature report, or writes them as an Output report.
// Returns 0, or CommError (also for any other report type).
UsbError usbSetReport(UsbDevice device, int reportType, const unsigned char *buffer, int length);

// Stores `reportId` in buffer[0] and reads a report into `buffer`; *length
// goes in as the buffer's size and comes back as the number of bytes the
// device really sent, report-ID byte included.
// Returns 0, or CommError (also for any other report type, buffer untouched).
UsbError usbGetReport(UsbDevice device, int reportType, int reportId, unsigned char *buffer,
                      int *length);

// Releases an opened device; null is ignored.
void usbCloseDevice(UsbDevice device);

// Devices coming and going. The layer learns of them from the system and
// calls `changed` (on the window's thread) each time one may have come or
// gone: the call says nothing of which device, and a device that restarts
// gives several in a short time, so the caller lists again and compares.
// Starts watching on behalf of the program's window `nativeWindow` (its native
// handle, where Windows sends its device messages); a later call watches for
// the later window and calls its `changed`; a null `changed` stops the calls.
// Returns a descriptor for the window's event loop to watch, which becomes
// readable when the system has news (then usbWatchRead), or -1 when there is
// none (the news comes as the window's native messages, usbWatchMessage).
int usbWatchDevices(void *nativeWindow, void (*changed)());

// The descriptor of usbWatchDevices is readable: reads what waits there
// without blocking, and calls `changed` once if a HID device came or went.
void usbWatchRead();

// One native message of the window's event loop (`eventType` as Qt names its
// kind, `message` pointing at it): calls `changed` if it tells of a HID device
// that came or went. Changes nothing in the message.
void usbWatchMessage(const char *eventType, void *message);

// Text of a code: the fixed texts, or "Unknown USB error %d" formatted into
// one static area that the next unknown code overwrites.
const char *usbErrorMessage(UsbError code);

// What the user can do when a device may not be opened (AccessDenied) on this
// platform: plain text of a few lines, ending without a line break, for the
// box that reports it.
const char *usbAccessHelp();

// What the user can check when no device of ours is listed, on this
// platform: plain text of a few lines ending without a line break, or ""
// when the platform has nothing to add to the general advice.
const char *usbNoDeviceHelp();

// One attached HID device, whoever made it, as the system lists it.
struct UsbDeviceInfo {
    std::string path;
    std::string place;  // empty where the system cannot tell
    int vendorId = 0;
    int productId = 0;
    bool manufacturerRead = false;  // false: the string could not be read
    std::string manufacturer;       // narrowed, as in the device table
    bool productRead = false;
    std::string product;
};

// Stores every attached HID device in *devices (emptied first), in
// enumeration order, one entry per path, with no filter on IDs: what a user
// looks at when a device is not listed. Opens nothing. Returns the number of
// devices.
int usbListAll(std::vector<UsbDeviceInfo> *devices);

// Whether this user may open the device at `path` for reading and writing,
// found without taking the device from anyone: 0 (yes), AccessDenied,
// NotFound (nothing there), InUse (another program holds it alone). Takes
// no claim and leaves the device as it was.
UsbError usbMayOpen(const std::string &path);

// A trace of what the layer does with devices, for a support request.
enum UsbTraceKind : int {
    UsbTraceOpen = 1,   // an open: path (or place, for an open by IDs), IDs, result
    UsbTraceSet = 2,    // a report sent: type, data and length (byte 0 the ID), result
    UsbTraceGet = 3,    // a report read: type, ID, data and length received, result
    UsbTraceClose = 4,  // a handle released
};

struct UsbTraceEvent {
    int kind = 0;                       // a UsbTraceKind
    const char *path = "";              // UsbTraceOpen: the path, or "" for an open by IDs
    const char *place = "";             // UsbTraceOpen: the place on the bus, or ""
    int vendorId = 0;                   // UsbTraceOpen
    int productId = 0;
    int reportType = 0;                 // UsbTraceSet/Get: a ReportType
    int reportId = 0;                   // UsbTraceSet/Get
    const unsigned char *data = nullptr;  // UsbTraceSet/Get: the report (byte 0 the ID)
    int length = 0;                     // bytes at data (Get: received; 0 on failure)
    UsbError result = UsbSuccess;
};

// Calls `hook` with each open, report and close from now on, as the call
// returns; null (the default) stops the calls. The hook must not call the
// layer.
using UsbTraceHook = void (*)(const UsbTraceEvent &event);
void usbSetTraceHook(UsbTraceHook hook);

// Narrows a device string: at most usbMaxStringUnits UTF-16 units, ends at the
// first zero unit; a unit below 256 becomes that byte, any other unit one "?".
std::string usbNarrowString(const std::u16string &units);
