// Simulated HID bus behind the HID layer's platform seam.
#include "sim/simhid.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "usb/hidport.h"

// A handle holds no pointer to its device: deviceOf looks the path up at each report call, so a
// device that has left or been replaced is noticed instead of dereferenced.
struct UsbDeviceHandle {
    std::string path;
    unsigned long attachId;  // which attachment of the path this handle belongs to
};

struct UsbClaimHandle {
    std::string key;
};

namespace {

struct Attached {
    SimDevice device;
    unsigned long attachId;
};

struct Event {
    long due;
    unsigned long order;
    std::function<void()> run;
};

std::vector<Attached> bus;
std::vector<Event> events;
unsigned long nextAttachId = 1;
unsigned long nextEventOrder = 0;
long clockNow = 0;
int openHandles = 0;
int openCount = 0;
int enumerations = 0;
std::set<std::string> claims;
std::set<std::string> heldClaims;         // by "another process"
// Keyed by attachment number rather than path, so a device attached again at its path starts
// without an entry and is unlocked, whatever handles of the earlier one are still open.
std::map<unsigned long, int> nodeLocks;   // attachment -> open handles and holds
std::map<std::string, unsigned long> heldNodes;  // path -> attachment held
std::function<void(const std::string &)> openHook;
bool deviceNews = true;
// USB devices without a HID interface: place -> IDs.
std::map<std::string, std::pair<unsigned short, unsigned short>> usbOnly;

void tellLayer()
{
    if (deviceNews)
        hidPortDevicesChanged();
}

// Paths are unique on the bus because simAttach replaces a match, so the first hit is the only
// one. The pointer goes into the vector and must not be kept across an attach or detach.
Attached *findAttached(const std::string &path)
{
    for (Attached &a : bus)
        if (a.device.path == path)
            return &a;
    return nullptr;
}

// The device behind a handle, or null when it has gone since the open.
SimDevice *deviceOf(UsbDevice handle)
{
    if (!handle)
        return nullptr;
    Attached *a = findAttached(handle->path);
    // The path alone is not enough: a handle opened on attachment 3 finds attachment 4 after a
    // replacement at the same path, and the differing number makes it stale.
    if (!a || a->attachId != handle->attachId)
        return nullptr;
    return &a->device;
}

}  // namespace

SimDevice simDevice(const std::string &path, unsigned short vendorId, unsigned short productId,
                    const std::u16string &manufacturer, const std::u16string &product)
{
    SimDevice d;
    d.path = path;
    d.vendorId = vendorId;
    d.productId = productId;
    d.manufacturer = manufacturer;
    d.product = product;
    return d;
}

// nextAttachId is left counting, so a handle opened before the clear does not match a device
// attached after it. The HID layer is not told that the devices went.
void simClear()
{
    bus.clear();
    events.clear();
    clockNow = 0;
    openHandles = 0;
    openCount = 0;
    enumerations = 0;
    claims.clear();
    heldClaims.clear();
    nodeLocks.clear();
    heldNodes.clear();
    openHook = nullptr;
    deviceNews = true;
    usbOnly.clear();
}

void simAttachUsbDevice(const std::string &place, unsigned short vendorId,
                        unsigned short productId)
{
    usbOnly[place] = {vendorId, productId};
}

void simDetachUsbDevice(const std::string &place) { usbOnly.erase(place); }

void simAttach(const SimDevice &device)
{
    if (Attached *a = findAttached(device.path)) {
        a->device = device;
        a->attachId = nextAttachId++;
    } else {
        bus.push_back({device, nextAttachId++});
    }
    tellLayer();
}

void simDetach(const std::string &path)
{
    const auto gone = std::remove_if(bus.begin(), bus.end(),
                                     [&](const Attached &a) { return a.device.path == path; });
    if (gone == bus.end())
        return;
    bus.erase(gone, bus.end());
    tellLayer();
}

void simSetDeviceNews(bool on) { deviceNews = on; }

bool simAttached(const std::string &path) { return findAttached(path) != nullptr; }

SimDevice *simFind(const std::string &path)
{
    Attached *a = findAttached(path);
    return a ? &a->device : nullptr;
}

bool simClaimed(const std::string &key) { return claims.count(key) != 0 || heldClaims.count(key) != 0; }

bool simHoldNode(const std::string &path)
{
    Attached *a = findAttached(path);
    if (!a || nodeLocks[a->attachId] > 0)
        return false;
    ++nodeLocks[a->attachId];
    // Records which attachment was locked, so simReleaseNode drops that lock even if another
    // device has since taken the path.
    heldNodes[path] = a->attachId;
    return true;
}

void simReleaseNode(const std::string &path)
{
    const auto held = heldNodes.find(path);
    if (held == heldNodes.end())
        return;
    --nodeLocks[held->second];
    heldNodes.erase(held);
}

bool simHoldClaim(const std::string &key)
{
    if (simClaimed(key))
        return false;
    heldClaims.insert(key);
    return true;
}

void simReleaseHeldClaim(const std::string &key) { heldClaims.erase(key); }

void simSetOpenHook(std::function<void(const std::string &path)> hook) { openHook = std::move(hook); }

int simOpenHandles() { return openHandles; }
int simOpenCount() { return openCount; }
int simEnumerationCount() { return enumerations; }
long simNow() { return clockNow; }

void simAfter(long milliseconds, std::function<void()> event)
{
    events.push_back({clockNow + std::max(0L, milliseconds), nextEventOrder++, std::move(event)});
}

// Picks the earliest event afresh on each round, since a running event may schedule more. From 0,
// simAdvance(100) with an event at 50 that calls simAfter(30) runs the follow-up at 80 within the
// same call, while one due at 120 stays queued. An event that keeps rescheduling itself with delay
// 0 would keep the loop from ending.
void simAdvance(long milliseconds)
{
    const long target = clockNow + std::max(0L, milliseconds);
    for (;;) {
        auto next = std::min_element(events.begin(), events.end(), [](const Event &a, const Event &b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == events.end() || next->due > target)
            break;
        clockNow = std::max(clockNow, next->due);
        // Moved out and erased before it runs: the event may call simAfter or simClear, which
        // change the vector and would invalidate next.
        std::function<void()> run = std::move(next->run);
        events.erase(next);
        run();
    }
    clockNow = target;
}

std::u16string simUtf16(const std::string &utf8) { return hidPortUtf16(utf8); }

// ---- the platform seam ----

// Every device, whatever is wanted.
void hidPortEnumerate(std::vector<HidPortEntry> *entries, const UsbIds *, int)
{
    ++enumerations;
    for (const Attached &a : bus) {
        HidPortEntry e;
        e.path = a.device.path;
        e.vendorId = a.device.vendorId;
        e.productId = a.device.productId;
        e.manufacturerRead = a.device.manufacturerReadable;
        if (e.manufacturerRead)
            e.manufacturer = a.device.manufacturer;
        e.productRead = a.device.productReadable;
        if (e.productRead)
            e.product = a.device.product;
        e.place = a.device.place;
        e.featureReports = a.device.featureReports;
        // A listedTimes of 0 hides an attached device from the list though it can still be opened
        // by path; 2 lists it twice.
        for (int i = 0; i < a.device.listedTimes; ++i)
            entries->push_back(e);
    }
}

int hidPortUsbPresent(const std::string &place, int vendor, int product)
{
    const auto bare = usbOnly.find(place);
    if (bare != usbOnly.end() && bare->second.first == vendor && bare->second.second == product)
        return 1;
    for (const Attached &a : bus)
        if (a.device.place == place && a.device.vendorId == vendor && a.device.productId == product)
            return 1;
    return 0;
}

// The bus tells of its changes itself, at attach and detach; a native
// message of its own kind counts as news too.
int hidPortWatch(void *) { return -1; }

void hidPortWatchRead() {}

void hidPortWatchMessage(const char *eventType, void *)
{
    // Goes straight to the layer, so this news arrives even while simSetDeviceNews is off. The
    // null test comes first because a std::string cannot be built from null.
    if (eventType && std::string(eventType) == simDeviceChangeMessage)
        hidPortDevicesChanged();
}

const char *hidPortAccessHelp()
{
    return "A simulated device was set up to refuse being opened.\n"
           "(What a user is told to do here comes from the platform's own backend.)";
}

const char *hidPortNoDeviceHelp()
{
    return "(What a user may check on the platform comes from its own backend.)";
}

// What opening would give, without opening: the device's openError.
UsbError hidPortMayOpen(const std::string &path)
{
    const Attached *a = findAttached(path);
    if (!a)
        return NotFound;
    // Locks are not looked at: a device that is already open gives its openError here, and InUse
    // only from hidPortOpen.
    return a->device.openError;
}

UsbError hidPortOpen(const std::string &path, UsbDevice *device)
{
    if (openHook) {
        auto hook = openHook;  // the hook may set another
        hook(path);
    }
    Attached *a = findAttached(path);
    if (!a)
        return NotFound;
    if (a->device.openError != 0)
        return a->device.openError;
    // Tested before the count is raised, so an attachment has at most one handle or hold at a
    // time. A device's openError wins over InUse, and a failed open leaves *device and the
    // counters alone.
    if (nodeLocks[a->attachId] > 0)
        return InUse;
    ++nodeLocks[a->attachId];
    *device = new UsbDeviceHandle{path, a->attachId};
    ++openHandles;
    ++openCount;
    return UsbSuccess;
}

UsbError hidPortClaim(const std::string &key, UsbClaim *claim)
{
    // A claim held by the other process is tested first, so a key refused for it is not entered in
    // claims; insert then reports a key this program already holds.
    if (heldClaims.count(key) != 0 || !claims.insert(key).second)
        return InUse;
    *claim = new UsbClaimHandle{key};
    return UsbSuccess;
}

void hidPortReleaseClaim(UsbClaim claim)
{
    if (!claim)
        return;
    claims.erase(claim->key);
    delete claim;
}

void hidPortClose(UsbDevice device)
{
    if (!device)
        return;
    // Counts down the lock of the attachment the handle was opened on, so closing a stale handle
    // does not unlock the device now at the path.
    --nodeLocks[device->attachId];
    delete device;
    --openHandles;
}

// The kernel's hidraw driver refuses feature buffers shorter than this and
// sends nothing.
constexpr int shortestFeatureBuffer = 2;

UsbError hidPortSendFeature(UsbDevice device, const unsigned char *buffer, int length)
{
    SimDevice *d = deviceOf(device);
    if (!d || !d->feature.set || length < shortestFeatureBuffer)
        return CommError;
    auto handler = d->feature.set;  // the handler may detach its own device
    return handler(buffer, length);
}

UsbError hidPortGetFeature(UsbDevice device, unsigned char *buffer, int *length)
{
    SimDevice *d = deviceOf(device);
    if (!d || !d->feature.get || *length < shortestFeatureBuffer)
        return CommError;
    // Copied as in hidPortSendFeature; d may dangle once the handler has run and is not used after
    // it.
    auto handler = d->feature.get;
    // A request that fails leaves the caller's length as it was.
    const int asked = *length;
    const UsbError result = handler(buffer, length);
    if (result != UsbSuccess)
        *length = asked;
    return result;
}

UsbError hidPortWrite(UsbDevice device, const unsigned char *, int)
{
    // The data is dropped; only a null or stale handle makes a write fail.
    return deviceOf(device) ? UsbSuccess : CommError;
}

// Input reports are not modelled: a live handle gets a successful read of 0 bytes, and on
// CommError *length keeps its value.
UsbError hidPortRead(UsbDevice device, unsigned char *, int *length)
{
    if (!deviceOf(device))
        return CommError;
    *length = 0;
    return UsbSuccess;
}
