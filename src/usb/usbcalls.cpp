// HID device access layer over the platform seam (usb/hidport.h).
#include "usb/usbcalls.h"

#include <cstdio>
#include <set>
#include <vector>

#include "usb/hidport.h"

namespace {

// Attached devices in enumeration order, one entry per path: at least those
// with one of the `count` pairs of `wanted`; others only where the backend
// lists them anyway.
std::vector<HidPortEntry> enumerateDevices(const UsbIds *wanted, int count)
{
    std::vector<HidPortEntry> all;
    // The pairs are passed on as a hint and not as a filter, so a caller that wants certain IDs
    // must compare them again on every entry it gets back.
    hidPortEnumerate(&all, wanted, count);
    std::vector<HidPortEntry> unique;
    std::set<std::string> seen;
    // insert() reports true only for a path not met before, so the first entry of a path wins and
    // the order stays that of the enumeration: paths A, B, A give A, B. The set holds its own copy
    // of the path, which is why the entry can be moved away afterwards.
    for (HidPortEntry &e : all)
        if (seen.insert(e.path).second)
            unique.push_back(std::move(e));
    return unique;
}

std::string hex4(unsigned short value)
{
    // A 16-bit value takes at most four digits and the zero, so the area cannot overflow; 0x1F
    // becomes "001F".
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

char unknownErrorText[80];

// Whom usbSetTraceHook asked to be told of opens and reports.
UsbTraceHook traceHook = nullptr;

void traceOpen(const std::string &path, const std::string &place, int vendor, int product,
               UsbError result)
{
    // The event points into the caller's strings instead of copying them, so a hook that wants to
    // keep the path or the place must copy it before it returns.
    if (!traceHook)
        return;
    UsbTraceEvent event;
    event.kind = UsbTraceOpen;
    event.path = path.c_str();
    event.place = place.c_str();
    event.vendorId = vendor;
    event.productId = product;
    event.result = result;
    traceHook(event);
}

void traceReport(int kind, int reportType, int reportId, const unsigned char *data, int length,
                 UsbError result)
{
    if (!traceHook)
        return;
    UsbTraceEvent event;
    event.kind = kind;
    event.reportType = reportType;
    event.reportId = reportId;
    // This is the caller's own buffer, valid for the hook only while the call lasts.
    event.data = data;
    event.length = length;
    event.result = result;
    traceHook(event);
}

}  // namespace

std::string usbNarrowString(const std::u16string &units)
{
    std::string text;
    for (size_t i = 0; i < units.size() && i < static_cast<size_t>(usbMaxStringUnits); ++i) {
        char16_t u = units[i];
        if (u == 0)
            break;
        text.push_back(u < 256 ? static_cast<char>(u) : '?');
    }
    return text;
}

namespace {

// Whether `e` is the wanted device by its strings: 0, NotFound (a string
// differs) or CommError (a string could not be read). With a null name the
// strings are not looked at.
UsbError matchStrings(const HidPortEntry &e, const char *vendorName, const char *productName)
{
    // One null name is enough to skip both comparisons.
    if (!vendorName || !productName)
        return UsbSuccess;
    // The manufacturer is settled first, so an unreadable product string counts only on a device
    // whose manufacturer already matched.
    if (!e.manufacturerRead)
        return CommError;
    if (usbNarrowString(e.manufacturer) != vendorName)
        return NotFound;
    if (!e.productRead)
        return CommError;
    if (usbNarrowString(e.product) != productName)
        return NotFound;
    return UsbSuccess;
}

}  // namespace

namespace {

// The order in which usbOpenAtPlace tries a match whose feature reports are
// `kind` when `wanted` are asked for: 0 first, 2 last.
int openRank(int kind, int wanted)
{
    // With UsbFeatureNumbered wanted, a numbered entry ranks 0, an unknown one 1, and an
    // unnumbered one or one without feature reports 2. With nothing wanted all rank 0, which
    // leaves plain enumeration order.
    if (wanted == UsbFeatureUnknown || kind == wanted)
        return 0;
    return kind == UsbFeatureUnknown ? 1 : 2;
}

UsbError openAtPlace(UsbDevice *device, std::string *path, const std::string &place, int vendor,
                     const char *vendorName, int product, const char *productName, int reports)
{
    UsbError result = NotFound;
    const UsbIds wanted = {vendor, product};
    // One listing serves all three passes below. An entry has exactly one rank, so each match is
    // tried at most once.
    const std::vector<HidPortEntry> attached = enumerateDevices(&wanted, 1);
    for (int rank = 0; rank <= 2; ++rank) {
        for (const HidPortEntry &e : attached) {
            if (e.vendorId != vendor || e.productId != product)
                continue;
            if (!place.empty() && e.place != place)
                continue;
            if (openRank(e.featureReports, reports) != rank)
                continue;
            // Every attempt overwrites the code of the one before. If the first match is InUse and
            // the next has a different string, the caller gets NotFound; the initial NotFound
            // survives only when no entry passes the filters above.
            result = matchStrings(e, vendorName, productName);
            if (result != UsbSuccess)
                continue;
            // Opened into a local, so that *device stays untouched while attempts fail.
            UsbDevice opened = nullptr;
            result = hidPortOpen(e.path, &opened);
            if (result == UsbSuccess) {
                *device = opened;
                if (path)
                    *path = e.path;
                return UsbSuccess;
            }
        }
    }
    return result;
}

}  // namespace

UsbError usbOpenAtPlace(UsbDevice *device, std::string *path, const std::string &place,
                        int vendor, const char *vendorName, int product, const char *productName,
                        int reports)
{
    // Kept here even when the caller passes no `path`, because the trace needs it. It stays empty
    // when nothing was opened, and the event then shows "" as its path.
    std::string opened;
    const UsbError result =
        openAtPlace(device, &opened, place, vendor, vendorName, product, productName, reports);
    if (result == UsbSuccess && path)
        *path = opened;
    traceOpen(opened, place, vendor, product, result);
    return result;
}

int usbDeviceAtPlace(const std::string &place, int vendor, int product)
{
    if (place.empty())
        return -1;
    return hidPortUsbPresent(place, vendor, product);
}

UsbError usbOpenDevice(UsbDevice *device, int vendor, const char *vendorName, int product,
                       const char *productName)
{
    // The empty place lifts the restriction to one port, and the default for `reports` puts all
    // matches in the first pass.
    return usbOpenAtPlace(device, nullptr, std::string(), vendor, vendorName, product, productName);
}

UsbError usbCheckPath(const std::string &path, const std::string &place, int vendor,
                      const char *vendorName, int product, const char *productName)
{
    const UsbIds wanted = {vendor, product};
    for (const HidPortEntry &e : enumerateDevices(&wanted, 1)) {
        // Paths are unique in the listing, so the first hit decides and the loop never goes on
        // past it.
        if (e.path != path)
            continue;
        if (e.vendorId != vendor || e.productId != product || (!place.empty() && e.place != place))
            return NotFound;
        return matchStrings(e, vendorName, productName);
    }
    return NotFound;
}

namespace {

UsbError openPath(UsbDevice *device, const std::string &path, const std::string &place, int vendor,
                  const char *vendorName, int product, const char *productName)
{
    // Checked before the open, so that no other device is opened at all, and
    // again after it: what the listing says of the path then is what was
    // opened, not a device that took the path's name in between.
    UsbError code = usbCheckPath(path, place, vendor, vendorName, product, productName);
    if (code != UsbSuccess)
        return code;
    UsbDevice opened = nullptr;
    code = hidPortOpen(path, &opened);
    if (code != UsbSuccess)
        return code;
    code = usbCheckPath(path, place, vendor, vendorName, product, productName);
    if (code != UsbSuccess) {
        // The caller never sees this handle, so it must be released here. It goes straight to the
        // seam and not through usbCloseDevice, so the trace shows one failed open and no close
        // without an open.
        hidPortClose(opened);
        return code;
    }
    *device = opened;
    return UsbSuccess;
}

}  // namespace

UsbError usbOpenPath(UsbDevice *device, const std::string &path, const std::string &place,
                     int vendor, const char *vendorName, int product, const char *productName)
{
    const UsbError result = openPath(device, path, place, vendor, vendorName, product, productName);
    traceOpen(path, place, vendor, product, result);
    return result;
}

int usbListAll(std::vector<UsbDeviceInfo> *devices)
{
    devices->clear();
    // Every device the system shows: the seam lists all of them, with no
    // filter on IDs.
    for (const HidPortEntry &e : enumerateDevices(nullptr, 0)) {
        UsbDeviceInfo d;
        d.path = e.path;
        d.place = e.place;
        d.vendorId = e.vendorId;
        d.productId = e.productId;
        d.manufacturerRead = e.manufacturerRead;
        // An unread string stays empty; only the flag tells it from a device whose string really
        // is empty.
        if (e.manufacturerRead)
            d.manufacturer = usbNarrowString(e.manufacturer);
        d.productRead = e.productRead;
        if (e.productRead)
            d.product = usbNarrowString(e.product);
        devices->push_back(std::move(d));
    }
    return int(devices->size());
}

UsbError usbMayOpen(const std::string &path) { return hidPortMayOpen(path); }

void usbSetTraceHook(UsbTraceHook hook) { traceHook = hook; }

// Any column would do for the count, since usbListDevices appends to all of them together.
int usbTableRows(const DeviceTable &table) { return int(table.product.size()); }

void usbClearTable(DeviceTable *table) { *table = DeviceTable(); }

namespace {

// Whether `a` and `b` are HID devices of one USB device: the same place,
// IDs and strings, and both with a descriptor the system told of.
bool sameUsbDevice(const HidPortEntry &a, const HidPortEntry &b)
{
    // An empty place proves nothing: two equal devices on unknown ports would otherwise merge into
    // one. The kinds of feature reports may differ between `a` and `b`, and that difference is
    // what the choice of a row's path rests on.
    return !a.place.empty() && a.place == b.place && a.featureReports != UsbFeatureUnknown &&
           b.featureReports != UsbFeatureUnknown && a.vendorId == b.vendorId &&
           a.productId == b.productId && a.manufacturerRead == b.manufacturerRead &&
           a.manufacturer == b.manufacturer && a.productRead == b.productRead &&
           a.product == b.product;
}

}  // namespace

int usbListDevices(DeviceTable *table, const UsbIds *ids, int count)
{
    const std::vector<HidPortEntry> attached = enumerateDevices(ids, count);
    int found = 0;
    for (int i = 0; i < count; ++i) {
        // Starts afresh for each pair, so what one pair grouped hides nothing from the next.
        std::vector<bool> grouped(attached.size(), false);
        for (size_t first = 0; first < attached.size(); ++first) {
            const HidPortEntry &e = attached[first];
            if (e.vendorId != ids[i].vendorId || e.productId != ids[i].productId || grouped[first])
                continue;
            // The rest of its USB device, and which of them writes the row.
            size_t writer = first;
            // Looking forward is enough: had an earlier entry belonged to the same USB device, it
            // would have marked this one as grouped.
            for (size_t other = first + 1; other < attached.size(); ++other) {
                if (grouped[other] || !sameUsbDevice(e, attached[other]))
                    continue;
                grouped[other] = true;
                // The writer changes at most once, to the first entry of the wanted kind. With
                // kind 3 wanted and entries of kinds 1, 3, 3, the second becomes the writer, and
                // the third no longer passes the middle test.
                if (ids[i].reports != UsbFeatureUnknown &&
                    attached[writer].featureReports != ids[i].reports &&
                    attached[other].featureReports == ids[i].reports)
                    writer = other;
            }
            // Counted before the strings are looked at, so the result can exceed the number of
            // rows added.
            ++found;
            if (!e.manufacturerRead || !e.productRead)
                continue;
            table->manufacturer.push_back(usbNarrowString(e.manufacturer));
            table->product.push_back(usbNarrowString(e.product));
            table->vendorId.push_back(hex4(e.vendorId));
            table->productId.push_back(hex4(e.productId));
            // Only the path comes from the writer; the other columns are equal throughout the
            // group, so `e` can supply them.
            table->path.push_back(attached[writer].path);
            table->place.push_back(e.place);
        }
    }
    return found;
}

int usbListDevice(DeviceTable *table, int vendor, int product)
{
    const UsbIds ids = {vendor, product};
    return usbListDevices(table, &ids, 1);
}

UsbError usbClaimDevice(UsbClaim *claim, const std::string &place, const std::string &path)
{
    // The prefix keeps the two kinds of name apart, so a path can never be taken for a place with
    // the same text.
    return hidPortClaim(place.empty() ? "path " + path : "place " + place, claim);
}

void usbReleaseClaim(UsbClaim claim)
{
    if (claim)
        hidPortReleaseClaim(claim);
}

namespace {

UsbError setReport(UsbDevice device, int reportType, const unsigned char *buffer, int length)
{
    switch (reportType) {
    case Output:
        return hidPortWrite(device, buffer, length);
    case Feature:
        return hidPortSendFeature(device, buffer, length);
    default:
        return CommError;
    }
}

UsbError getReport(UsbDevice device, int reportType, int reportId, unsigned char *buffer,
                   int *length)
{
    if (reportType != Input && reportType != Feature)
        return CommError;
    // The ID reaches the seam only through this byte, so it must be set before the call, and the
    // buffer needs room for at least one byte whatever *length says.
    buffer[0] = static_cast<unsigned char>(reportId);
    if (reportType == Input)
        return hidPortRead(device, buffer, length);
    return hidPortGetFeature(device, buffer, length);
}

}  // namespace

UsbError usbSetReport(UsbDevice device, int reportType, const unsigned char *buffer, int length)
{
    const UsbError result = setReport(device, reportType, buffer, length);
    // Byte 0 is read only when there is one. A refused report type is traced too, with its
    // CommError.
    traceReport(UsbTraceSet, reportType, length > 0 ? buffer[0] : 0, buffer, length, result);
    return result;
}

UsbError usbGetReport(UsbDevice device, int reportType, int reportId, unsigned char *buffer,
                      int *length)
{
    const UsbError result = getReport(device, reportType, reportId, buffer, length);
    // After a failure *length need not count received bytes, so the trace gets 0.
    traceReport(UsbTraceGet, reportType, reportId, buffer, result == UsbSuccess ? *length : 0,
                result);
    return result;
}

void usbCloseDevice(UsbDevice device)
{
    if (!device)
        return;
    hidPortClose(device);
    traceReport(UsbTraceClose, 0, 0, nullptr, 0, UsbSuccess);
}

namespace {

// Whom usbWatchDevices asked to be told of devices coming and going.
void (*deviceWatcher)() = nullptr;

}  // namespace

void hidPortDevicesChanged()
{
    if (deviceWatcher)
        deviceWatcher();
}

int usbWatchDevices(void *nativeWindow, void (*changed)())
{
    // Set before the registration, so that news arriving during it already finds its receiver. A
    // null `changed` leaves the system's registration alone; the calls stop because
    // hidPortDevicesChanged finds no watcher.
    deviceWatcher = changed;
    return changed ? hidPortWatch(nativeWindow) : -1;
}

void usbWatchRead() { hidPortWatchRead(); }

void usbWatchMessage(const char *eventType, void *message) { hidPortWatchMessage(eventType, message); }

const char *usbAccessHelp() { return hidPortAccessHelp(); }

const char *usbNoDeviceHelp() { return hidPortNoDeviceHelp(); }

const char *usbErrorMessage(UsbError code)
{
    switch (code) {
    case UsbSuccess:
        return "";
    case AccessDenied:
        return "Access to device denied";
    case NotFound:
        return "The specified device was not found";
    case CommError:
        return "Communication error with device";
    case InUse:
        return "The device is used by another application";
    default:
        // The longest number has 11 characters, which with the 18 before it and the zero makes 30
        // bytes of the 80. The other cases return literals, which stay valid when this area is
        // overwritten.
        std::snprintf(unknownErrorText, sizeof unknownErrorText, "Unknown USB error %d", code);
        return unknownErrorText;
    }
}
