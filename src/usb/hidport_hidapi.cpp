// Platform seam on Windows and macOS, over hidapi: what the two share, the
// listing. (Linux has its own, hidport_hidraw.cpp.) Where a device sits on
// the bus and how a device is claimed differ between the two and live in
// hidport_windows.cpp and hidport_macos.cpp; so do the open and the reports:
// macOS goes through hidapi's (hidport_hidapi_io.cpp), Windows opens the
// device itself (hidport_windows.cpp).
#include "usb/hidport_hidapi.h"

bool hidapiReady()
{
    static const bool ready = hid_init() == 0;
    return ready;
}

namespace {

// hidapi's wide strings are UTF-32 where wchar_t has 32 bits (macOS) and
// UTF-16 on Windows; the layer works on UTF-16 code units.
std::u16string toUtf16(const wchar_t *text)
{
    std::u16string units;
    for (; *text; ++text) {
        if (sizeof(wchar_t) > 2)
            hidPortAppendUtf16(&units, static_cast<char32_t>(*text));
        else
            units.push_back(static_cast<char16_t>(*text));
    }
    return units;
}

// A device string as hidapi gives it; false when it was not read.
bool readString(const wchar_t *text, std::u16string *units)
{
    if (!text || !*text)
        return false;
    *units = toUtf16(text);
    return true;
}

}  // namespace

HidPortEntry hidapiEntryOf(const hid_device_info &d)
{
    HidPortEntry e;
    e.path = d.path ? d.path : "";
    e.vendorId = d.vendor_id;
    e.productId = d.product_id;
    e.manufacturerRead = readString(d.manufacturer_string, &e.manufacturer);
    e.productRead = readString(d.product_string, &e.product);
    e.place = hidapiPlaceOf(d);
    return e;
}

void hidPortEnumerate(std::vector<HidPortEntry> *entries)
{
    if (!hidapiReady())
        return;
    hid_device_info *all = hid_enumerate(0, 0);
    for (const hid_device_info *d = all; d; d = d->next)
        entries->push_back(hidapiEntryOf(*d));
    hid_free_enumeration(all);
}
