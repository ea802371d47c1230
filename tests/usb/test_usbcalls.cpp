// The HID layer over the simulated bus: matching, listing, reports, texts.
#include <gtest/gtest.h>

#include "sim/simhid.h"
#include "usb/hiddescriptor.h"
#include "usb/usbcalls.h"

namespace {

// One feature report that reached a simulated device: the path of the device whose handler ran,
// and the bytes as the handler got them, report ID first.
struct Sent {
    std::string path;
    std::vector<unsigned char> bytes;
};
// Shared by the handlers that device() installs and by the tests. It grows in the order the
// reports arrive and is not emptied by a read, so a test clears it right before the report it
// wants to look at.
std::vector<Sent> sent;

// Builds a readable device with both strings and a feature handler that logs to `sent`. Names are
// given as narrow text and widened by simUtf16, so a test can also pass characters above Latin-1.
// The caller changes the returned copy (place, openError, readable flags) before simAttach.
SimDevice device(const std::string &path, unsigned short vendorId, unsigned short productId,
                 const std::string &manufacturer, const std::string &product)
{
    SimDevice d = simDevice(path, vendorId, productId, simUtf16(manufacturer), simUtf16(product));
    // The path is captured by value: `path` is a reference to the caller's argument, which may be
    // a temporary that is gone long before a report runs this handler.
    d.feature.set = [path](const unsigned char *data, int length) {
        sent.push_back({path, std::vector<unsigned char>(data, data + length)});
        return 0;
    };
    return d;
}

// Fixture for the tests that use the simulated bus. The bus and `sent` are global, so SetUp
// empties both, and TearDown checks that a test closed what it opened and that a failed open left
// no handle behind.
class UsbCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        simClear();
        sent.clear();
    }
    void TearDown() override { EXPECT_EQ(simOpenHandles(), 0) << "a handle was left open"; }

    // Opens, sends one byte to see which device answered, closes.
    std::string openedPath(int vendor, const char *vendorName, int product, const char *productName)
    {
        // Tells devices with the same IDs and strings apart by letting the opened one answer: its
        // handler logs its own path. "" means the open failed; "?" means it opened but no report
        // arrived.
        UsbDevice dev = nullptr;
        if (usbOpenDevice(&dev, vendor, vendorName, product, productName) != 0)
            return "";
        // Two bytes, report ID 0 and one of data, because the layer refuses a report of one byte
        // and the probe would then look like a silent device.
        const unsigned char probe[2] = {0, 0x42};
        // Without this, front() below could return the report of an earlier probe.
        sent.clear();
        usbSetReport(dev, Feature, probe, 2);
        usbCloseDevice(dev);
        return sent.empty() ? "?" : sent.front().path;
    }
};

TEST(UsbNarrowString, ConvertsUnitsAsTheLayerPromises)
{
    struct Case {
        std::u16string units;
        std::string text;
    } cases[] = {
        {u"HIDBoot", "HIDBoot"},
        {u"Caf\u00e9 \u00ff", "Caf\xe9 \xff"},          // Latin-1 units keep their byte
        {u"\u0100x\u20ac", "?x?"},                      // one "?" per unit of 256 or above
        {u"pad \U0001F3AE!", "pad ?" "?!"},                // outside the BMP: two units, two "?"
        {std::u16string(u"ab\0cd", 5), "ab"},           // ends at the first zero unit
        {u"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usbNarrowString(c.units), c.text);

    // The result is cut at 255 characters: 300 units in, 255 out, with no error.
    const std::u16string longest(300, u'x');
    EXPECT_EQ(usbNarrowString(longest), std::string(255, 'x'));
}

TEST_F(UsbCalls, NothingAttachedIsNotFoundAndStoresNothing)
{
    // A made-up handle value that is not used as a pointer. If a failed open wrote anything to
    // `dev`, even nullptr, the last check would notice.
    UsbDevice dev = reinterpret_cast<UsbDevice>(0x1);
    EXPECT_EQ(usbOpenDevice(&dev, 0x16C0, "Vadrell", 0x27DC, "Pad"), NotFound);
    EXPECT_EQ(usbOpenDevice(&dev, 0x16C0, nullptr, 0x27DC, nullptr), NotFound);
    EXPECT_EQ(dev, reinterpret_cast<UsbDevice>(0x1));
}

TEST_F(UsbCalls, OpensTheFirstOfIdenticalDevicesInEnumerationOrder)
{
    // "b" is attached before "a" so that enumeration order and path order differ; a layer that
    // sorted by path would open "a" here.
    simAttach(device("b", 0x16C0, 0x27DC, "Vadrell", "Pad"));
    simAttach(device("a", 0x16C0, 0x27DC, "Vadrell", "Pad"));
    EXPECT_EQ(openedPath(0x16C0, "Vadrell", 0x27DC, "Pad"), "b");
}

TEST_F(UsbCalls, MatchesIdsThenManufacturerThenProductExactly)
{
    // Three near misses stand before the wanted device, each wrong in one field, so a check that
    // is left out or too loose opens one of them first. "vadrell" catches a comparison that
    // ignores case, "Pad2" one that compares only the beginning.
    simAttach(device("other-ids", 0x16C0, 0x27DA, "Vadrell", "Pad"));
    simAttach(device("other-maker", 0x16C0, 0x27DC, "vadrell", "Pad"));
    simAttach(device("other-product", 0x16C0, 0x27DC, "Vadrell", "Pad2"));
    simAttach(device("wanted", 0x16C0, 0x27DC, "Vadrell", "Pad"));
    EXPECT_EQ(openedPath(0x16C0, "Vadrell", 0x27DC, "Pad"), "wanted");
    // The product differs from an attached one in case alone, so no device matches and openedPath
    // gives "".
    EXPECT_EQ(openedPath(0x16C0, "Vadrell", 0x27DC, "pad"), "");
}

TEST_F(UsbCalls, NullNamesMatchOnIdsWithoutReadingStrings)
{
    SimDevice d = device("mute", 0x16C0, 0x05DF, "", "");
    // Both strings fail to read, so the open below can succeed only if null names keep the layer
    // from needing them.
    d.manufacturerReadable = false;
    d.productReadable = false;
    simAttach(d);
    EXPECT_EQ(openedPath(0x16C0, nullptr, 0x05DF, nullptr), "mute");
    UsbDevice dev = nullptr;
    // With names given, the strings are needed; that they cannot be read is reported as CommError,
    // not as a device that was not found.
    EXPECT_EQ(usbOpenDevice(&dev, 0x16C0, "x", 0x05DF, "y"), CommError);
}

TEST_F(UsbCalls, StringsAboveLatin1MatchOnlyAsQuestionMarks)
{
    // Names are compared after narrowing. U+0101 becomes "?", so the caller has to ask for
    // "V?drell"; the plain "Vadrell" is a different text and does not match.
    simAttach(device("p", 0x16C0, 0x27DC, "V\u0101drell", "Pad \U0001F3AE"));
    EXPECT_EQ(openedPath(0x16C0, "V?drell", 0x27DC, "Pad ??"), "p");
    EXPECT_EQ(openedPath(0x16C0, "Vadrell", 0x27DC, "Pad ??"), "");
}

// A search that opens nothing has one code to return for several devices. A device whose IDs match
// overwrites the code of the one before it; a device with other IDs leaves the code alone.
TEST_F(UsbCalls, ResultIsTheCodeOfTheLastDeviceWhoseIdsMatched)
{
    struct Case {
        const char *what;
        std::vector<SimDevice> devices;
        int expected;
    };
    // These helpers take the device by value and return the changed copy, so they can wrap
    // device() inside the table below.
    auto unreadable = [](SimDevice d) { d.productReadable = false; return d; };
    auto denied = [](SimDevice d) { d.openError = AccessDenied; return d; };
    auto busy = [](SimDevice d) { d.openError = InUse; return d; };
    // The second and third rows hold the same two devices in opposite order. Unreadable first
    // gives CommError and then NotFound from the other maker, so NotFound; the other way round
    // CommError comes last and stays. In the last row product 3 is not the wanted 2, so
    // AccessDenied stands.
    const Case cases[] = {
        {"string unreadable", {unreadable(device("1", 1, 2, "M", "P"))}, CommError},
        {"unreadable, then other maker", {unreadable(device("1", 1, 2, "M", "P")), device("2", 1, 2, "X", "P")}, NotFound},
        {"other maker, then unreadable", {device("2", 1, 2, "X", "P"), unreadable(device("1", 1, 2, "M", "P"))}, CommError},
        {"no rights", {denied(device("1", 1, 2, "M", "P"))}, AccessDenied},
        {"in use", {busy(device("1", 1, 2, "M", "P"))}, InUse},
        {"no rights, then other ids", {denied(device("1", 1, 2, "M", "P")), device("3", 1, 3, "M", "P")}, AccessDenied},
    };
    for (const Case &c : cases) {
        // The bus must hold this case's devices and no others, as one left from the case before
        // could decide the code.
        simClear();
        for (const SimDevice &d : c.devices)
            simAttach(d);
        UsbDevice dev = nullptr;
        EXPECT_EQ(usbOpenDevice(&dev, 1, "M", 2, "P"), c.expected) << c.what;
        EXPECT_EQ(dev, nullptr) << c.what;
    }
}

TEST_F(UsbCalls, ADeviceWithoutRightsDoesNotHideTheNextMatch)
{
    SimDevice locked = device("locked", 0x16C0, 0x05DF, "Vadrell Boot", "HIDBoot");
    // The device is found and its strings match, but the open is refused. The search has to go on
    // to the second match and return its success instead of AccessDenied.
    locked.openError = AccessDenied;
    simAttach(locked);
    simAttach(device("open", 0x16C0, 0x05DF, "Vadrell Boot", "HIDBoot"));
    EXPECT_EQ(openedPath(0x16C0, "Vadrell Boot", 0x05DF, "HIDBoot"), "open");
}

TEST_F(UsbCalls, ListAppendsAlignedRowsAndCountsUnreadableDevices)
{
    // One row is spread over six columns that share an index. The table starts with a row of its
    // own, so the checks show both that it survives and that new rows line up behind it in all six
    // columns.
    DeviceTable table;
    table.manufacturer = {"Kept"};  // the layer only appends
    table.product = {"kept"};
    table.vendorId = {"0000"};
    table.productId = {"0000"};
    table.path = {"kept"};
    table.place = {""};

    SimDevice quiet = device("quiet", 0x16C0, 0x27DC, "Vadrell", "Quiet");
    // This device matches by IDs but gets no row, as its manufacturer cannot be read. It still
    // counts in the returned number, so a caller can tell that something was there.
    quiet.manufacturerReadable = false;
    SimDevice locked = device("locked", 0x16C0, 0x27DC, "Vadrell", "Locked");
    // Refusing the open does not keep a device out of the list: its strings are read without
    // opening it, as simOpenCount() confirms below.
    locked.openError = AccessDenied;
    locked.place = "2-1";
    SimDevice twice = device("twice", 0x16C0, 0x27DC, "Vadrell", "Twice");
    // The bus reports this device twice in one enumeration; it must give one row and count once.
    twice.listedTimes = 2;
    twice.place = "3-1.4";
    SimDevice first = device("first", 0x16C0, 0x27DC, "Vadrell", "First");
    first.place = "1-1";
    simAttach(first);
    simAttach(quiet);
    simAttach(device("elsewhere", 0x16C0, 0x27DA, "Vadrell", "Elsewhere"));
    simAttach(locked);
    simAttach(twice);

    // The result counts devices, not rows: First, Quiet, Locked and Twice make 4, while Elsewhere
    // has other IDs. The table's 4 rows further down are a different sum: the one kept row plus
    // three new ones, without Quiet.
    EXPECT_EQ(usbListDevice(&table, 0x16C0, 0x27DC), 4);
    using Column = std::vector<std::string>;
    EXPECT_EQ(table.product, (Column{"kept", "First", "Locked", "Twice"}));
    EXPECT_EQ(table.manufacturer, (Column{"Kept", "Vadrell", "Vadrell", "Vadrell"}));
    // IDs are stored as text of four upper-case hex digits, so 0x16C0 becomes "16C0".
    EXPECT_EQ(table.vendorId, (Column{"0000", "16C0", "16C0", "16C0"}));
    EXPECT_EQ(table.productId, (Column{"0000", "27DC", "27DC", "27DC"}));
    EXPECT_EQ(table.path, (Column{"kept", "first", "locked", "twice"}));
    EXPECT_EQ(table.place, (Column{"", "1-1", "2-1", "3-1.4"}));
    EXPECT_EQ(usbTableRows(table), 4);
    EXPECT_EQ(simOpenCount(), 0) << "listing must not open devices";

    simClear();
    // An empty bus adds nothing and removes nothing. A caller who wants a fresh list has to call
    // usbClearTable first, which empties all columns.
    EXPECT_EQ(usbListDevice(&table, 0x16C0, 0x27DC), 0);
    EXPECT_EQ(usbTableRows(table), 4);
    usbClearTable(&table);
    EXPECT_EQ(usbTableRows(table), 0);
    EXPECT_TRUE(table.place.empty() && table.path.empty() && table.manufacturer.empty());
}

// The window's scan lists four pairs of IDs: one enumeration serves them
// all (on Windows each enumeration opens every HID device), in pair order,
// each pair's rows in enumeration order.
TEST_F(UsbCalls, ListingSeveralPairsEnumeratesOnceInPairOrder)
{
    // HIDBoot is attached between A and B, but its pair is first in `ids`, so its row comes first;
    // A and B keep their order on the bus. The third pair finds no device and adds nothing, and
    // the receiver's IDs are not asked for.
    simAttach(device("a", 0x16C0, 0x27DC, "Vadrell", "A"));
    simAttach(device("boot", 0x16C0, 0x05DF, "Vadrell Boot", "HIDBoot"));
    simAttach(device("b", 0x16C0, 0x27DC, "Vadrell", "B"));
    simAttach(device("other", 0x046D, 0xC52B, "Other", "Receiver"));
    const UsbIds ids[] = {{0x16C0, 0x05DF}, {0x16C0, 0x27DC}, {0x0810, 0xE501}};
    DeviceTable table;
    EXPECT_EQ(usbListDevices(&table, ids, 3), 3);
    EXPECT_EQ(table.product, (std::vector<std::string>{"HIDBoot", "A", "B"}));
    EXPECT_EQ(simEnumerationCount(), 1);
}

TEST_F(UsbCalls, OpenByPathOpensOnlyTheDeviceTheRowShowed)
{
    // Two identical devices on two ports: the path decides, and what is at
    // the path must still be the row's device.
    SimDevice left = device("hidraw1", 0x16C0, 0x27DC, "Vadrell", "Pad");
    left.place = "1-1";
    SimDevice right = device("hidraw2", 0x16C0, 0x27DC, "Vadrell", "Pad");
    right.place = "1-2";
    SimDevice quiet = device("hidraw3", 0x16C0, 0x27DC, "Vadrell", "Quiet");
    quiet.productReadable = false;
    simAttach(left);
    simAttach(right);
    simAttach(quiet);
    // The second and fifth cases from the top of the failures and successes use the same devices
    // and differ only in path or place. An empty place or a null name switches that one check off,
    // while the IDs are compared in all cases. A string that cannot be read gives CommError, since
    // the layer cannot say whether the device is the right one.
    const struct {
        const char *what;
        const char *path;
        const char *place;
        int product;
        const char *vendorName;
        const char *productName;
        UsbError expected;
    } cases[] = {
        {"the second of two identical devices", "hidraw2", "1-2", 0x27DC, "Vadrell", "Pad", UsbSuccess},
        {"the first one", "hidraw1", "1-1", 0x27DC, "Vadrell", "Pad", UsbSuccess},
        {"no place to check", "hidraw2", "", 0x27DC, "Vadrell", "Pad", UsbSuccess},
        {"names not checked", "hidraw2", "1-2", 0x27DC, nullptr, nullptr, UsbSuccess},
        {"the node now at another place", "hidraw2", "1-1", 0x27DC, "Vadrell", "Pad", NotFound},
        {"other IDs at the path", "hidraw2", "1-2", 0x27DA, "Vadrell", "Pad", NotFound},
        {"another product string", "hidraw2", "1-2", 0x27DC, "Vadrell", "Other", NotFound},
        {"another manufacturer", "hidraw2", "1-2", 0x27DC, "Someone", "Pad", NotFound},
        {"a string that cannot be read", "hidraw3", "", 0x27DC, "Vadrell", "Quiet", CommError},
        {"nothing at the path", "hidraw9", "", 0x27DC, "Vadrell", "Pad", NotFound},
    };
    for (const auto &c : cases) {
        UsbDevice dev = nullptr;
        EXPECT_EQ(usbOpenPath(&dev, c.path, c.place, 0x16C0, c.vendorName, c.product, c.productName),
                  c.expected)
            << c.what;
        // A failed open must leave `dev` null, and there is then no handle to probe or close.
        if (c.expected != UsbSuccess) {
            EXPECT_EQ(dev, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(dev, nullptr) << c.what;
        const unsigned char probe[2] = {0, 0x42};
        sent.clear();
        usbSetReport(dev, Feature, probe, 2);
        usbCloseDevice(dev);
        // Exactly one report, logged under the requested path, proves which of the two identical
        // devices was opened; the return code alone would be the same for both.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].path, c.path) << c.what;
    }
    // An open that fails at the system gives its own code.
    SimDevice denied = device("hidraw4", 0x16C0, 0x27DC, "Vadrell", "Pad");
    denied.openError = AccessDenied;
    simAttach(denied);
    UsbDevice dev = nullptr;
    EXPECT_EQ(usbOpenPath(&dev, "hidraw4", "", 0x16C0, "Vadrell", 0x27DC, "Pad"), AccessDenied);
}

TEST_F(UsbCalls, OpenAtAPlaceSkipsMatchesElsewhere)
{
    // The device at the wrong place is attached first, so a search that ignored the place would
    // return "stray".
    SimDevice stray = device("stray", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    stray.place = "1-1";
    SimDevice own = device("own", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    own.place = "2-1";
    simAttach(stray);
    simAttach(own);
    std::string path;
    UsbDevice dev = nullptr;
    ASSERT_EQ(usbOpenAtPlace(&dev, &path, "2-1", 0x16C0, "Boot", 0x05DF, "HIDBoot"), UsbSuccess);
    usbCloseDevice(dev);
    EXPECT_EQ(path, "own");
    // No place: the first match anywhere, as usbOpenDevice.
    ASSERT_EQ(usbOpenAtPlace(&dev, &path, "", 0x16C0, "Boot", 0x05DF, "HIDBoot"), UsbSuccess);
    usbCloseDevice(dev);
    EXPECT_EQ(path, "stray");
    // A marker value: the path is an output of a successful open and keeps its old content when
    // nothing is found.
    path = "unchanged";
    EXPECT_EQ(usbOpenAtPlace(&dev, &path, "3-1", 0x16C0, "Boot", 0x05DF, "HIDBoot"), NotFound);
    EXPECT_EQ(path, "unchanged");
}

TEST_F(UsbCalls, AClaimIsHeldUntilReleasedByPlaceOrElseByPath)
{
    UsbClaim first = nullptr, second = nullptr, other = nullptr;
    // The claim's key is the place when there is one and the path otherwise. That is why hidraw7
    // is refused at a claimed place, while hidraw1, the path of the first claim, is free to be
    // claimed at another.
    ASSERT_EQ(usbClaimDevice(&first, "1-1", "hidraw1"), UsbSuccess);
    ASSERT_NE(first, nullptr);
    // The same place under another path: the adapter's bootloader.
    EXPECT_EQ(usbClaimDevice(&second, "1-1", "hidraw7"), InUse);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(usbClaimDevice(&other, "1-2", "hidraw1"), UsbSuccess) << "places, not paths, decide";
    usbReleaseClaim(other);
    usbReleaseClaim(first);
    // The call that was refused above succeeds now, which shows that the release freed the place
    // and that the refused attempt left nothing behind.
    ASSERT_EQ(usbClaimDevice(&second, "1-1", "hidraw7"), UsbSuccess);
    usbReleaseClaim(second);
    // Without a place the path is the device.
    ASSERT_EQ(usbClaimDevice(&first, "", "hidraw1"), UsbSuccess);
    EXPECT_EQ(usbClaimDevice(&second, "", "hidraw1"), InUse);
    EXPECT_EQ(usbClaimDevice(&other, "", "hidraw2"), UsbSuccess);
    usbReleaseClaim(other);
    usbReleaseClaim(first);
    // Releasing null is allowed, so callers may release without checking whether the claim
    // succeeded.
    usbReleaseClaim(nullptr);
}

TEST_F(UsbCalls, ReportsPassTheBytesAndTheTrueReplyLength)
{
    SimDevice d = device("boot", 0x16C0, 0x05DF, "M", "P");
    // Replaces the reading side of the device. It answers only when byte 0 of the buffer holds
    // report ID 1 and the full 132 bytes are offered. The test's buffer starts as zeros, so the
    // layer itself must put the ID there.
    d.feature.get = [](unsigned char *buffer, int *length) -> int {
        if (buffer[0] != 1 || *length != 132)
            return CommError;
        const unsigned char reply[7] = {1, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00};
        std::copy(reply, reply + 7, buffer);
        *length = 7;
        return 0;
    };
    simAttach(d);
    UsbDevice dev = nullptr;
    ASSERT_EQ(usbOpenDevice(&dev, 0x16C0, "M", 0x05DF, "P"), 0);

    const unsigned char block[5] = {2, 0x00, 0x01, 0x00, 0xAA};
    EXPECT_EQ(usbSetReport(dev, Feature, block, 5), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, std::vector<unsigned char>(block, block + 5));

    unsigned char buffer[132] = {0};
    // The length goes both ways: the room in the buffer on the way in (132), the bytes really
    // received on the way out (7).
    int length = 132;
    EXPECT_EQ(usbGetReport(dev, Feature, 1, buffer, &length), 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(buffer[1], 0x80);

    // As on hidraw: a buffer of one byte never reaches the device, and a
    // failed read leaves the length as it was passed in.
    sent.clear();
    EXPECT_EQ(usbSetReport(dev, Feature, block, 1), CommError);
    EXPECT_TRUE(sent.empty());
    length = 1;
    EXPECT_EQ(usbGetReport(dev, Feature, 1, buffer, &length), CommError);
    EXPECT_EQ(length, 1);
    length = 132;
    // The handler refuses report 3, so this failure comes from the device, unlike the one-byte
    // read before it. The caller's 132 is kept in both kinds of failure.
    EXPECT_EQ(usbGetReport(dev, Feature, 3, buffer, &length), CommError);
    EXPECT_EQ(length, 132);

    // Types the layer does not speak fail without touching device or buffer.
    sent.clear();
    EXPECT_EQ(usbSetReport(dev, Input, block, 5), CommError);
    // 7 is none of the report type names used here, and Input is a named type that is refused as
    // well; both must fail before the handler runs.
    EXPECT_EQ(usbSetReport(dev, 7, block, 5), CommError);
    EXPECT_TRUE(sent.empty());
    // Filled with 9 so that a write to the buffer shows, including the report ID that a supported
    // read places in byte 0.
    unsigned char untouched[4] = {9, 9, 9, 9};
    length = 4;
    EXPECT_EQ(usbGetReport(dev, Output, 1, untouched, &length), CommError);
    EXPECT_EQ(untouched[0], 9);

    // A device that has gone fails every report on its old handle.
    simDetach("boot");
    EXPECT_EQ(usbSetReport(dev, Feature, block, 5), CommError);
    length = 132;
    EXPECT_EQ(usbGetReport(dev, Feature, 1, buffer, &length), CommError);
    // The handle of a detached device still has to be closed by its owner, or TearDown counts it
    // as open. Closing null, next, is harmless.
    usbCloseDevice(dev);
    usbCloseDevice(nullptr);
}

TEST(UsbErrorMessage, FixedTextsAndOneSharedAreaForTheRest)
{
    EXPECT_STREQ(usbErrorMessage(AccessDenied), "Access to device denied");
    EXPECT_STREQ(usbErrorMessage(NotFound), "The specified device was not found");
    EXPECT_STREQ(usbErrorMessage(CommError), "Communication error with device");
    EXPECT_STREQ(usbErrorMessage(InUse), "The device is used by another application");
    // The returned pointer leads to text that the next unknown code overwrites. The text for 3 is
    // therefore compared before the call for -1; afterwards `first` reads as the text for -1, and
    // callers who need it longer must copy it.
    const char *first = usbErrorMessage(3);
    EXPECT_STREQ(first, "Unknown USB error 3");
    const char *second = usbErrorMessage(-1);
    EXPECT_STREQ(second, "Unknown USB error -1");
    EXPECT_EQ(first, second) << "unknown codes share one text area";
}


// Two HID devices (collections, interfaces) of one USB device: one row,
// written by the one whose feature reports the pair names; a row of each
// where the place or the descriptors are not known, or the strings differ.
TEST_F(UsbCalls, TheHidDevicesOfOneUsbDeviceAreOneRow)
{
    // `firstKind` and `secondKind` are what the two HID devices report, `wanted` is what the pair
    // of IDs asks for, and `paths` the rows that remain. In "numbered wanted" the second device
    // fits, so its row takes the place of the first and just "col2" is left; where neither fits or
    // there is no preference, the first one found stays.
    struct Case {
        const char *name;
        std::string secondPlace;
        int firstKind, secondKind;
        const char *secondProduct;
        int wanted;
        std::vector<std::string> paths;
    } cases[] = {
        {"numbered wanted", "1-2", UsbFeatureUnnumbered, UsbFeatureNumbered, "Pad",
         UsbFeatureNumbered, {"col2"}},
        {"unnumbered wanted", "1-2", UsbFeatureNumbered, UsbFeatureUnnumbered, "Pad",
         UsbFeatureUnnumbered, {"col2"}},
        {"none fits: the first", "1-2", UsbFeatureNone, UsbFeatureNone, "Pad",
         UsbFeatureUnnumbered, {"col1"}},
        {"no preference", "1-2", UsbFeatureNumbered, UsbFeatureUnnumbered, "Pad",
         UsbFeatureUnknown, {"col1"}},
        {"one descriptor unknown", "1-2", UsbFeatureNumbered, UsbFeatureUnknown, "Pad",
         UsbFeatureUnnumbered, {"col1", "col2"}},
        {"no place", "", UsbFeatureNumbered, UsbFeatureUnnumbered, "Pad",
         UsbFeatureUnnumbered, {"col1", "col2"}},
        {"other places", "1-3", UsbFeatureNumbered, UsbFeatureUnnumbered, "Pad",
         UsbFeatureUnnumbered, {"col1", "col2"}},
        {"other strings", "1-2", UsbFeatureNumbered, UsbFeatureUnnumbered, "Pad 2",
         UsbFeatureUnnumbered, {"col1", "col2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simClear();
        SimDevice first = device("col1", 0x16C0, 0x27DC, "Vadrell", "Pad");
        // The first device loses its place together with the second, so the case without places
        // tests two unknown places and not a known one beside an unknown one.
        first.place = c.secondPlace.empty() ? "" : "1-2";
        first.featureReports = c.firstKind;
        SimDevice second = device("col2", 0x16C0, 0x27DC, "Vadrell", c.secondProduct);
        second.place = c.secondPlace;
        second.featureReports = c.secondKind;
        simAttach(first);
        simAttach(second);
        DeviceTable table;
        const UsbIds ids = {0x16C0, 0x27DC, c.wanted};
        // Merged HID devices count once here: two attached devices return 1 when they share a row.
        EXPECT_EQ(usbListDevices(&table, &ids, 1), int(c.paths.size()));
        EXPECT_EQ(table.path, c.paths);
        // When a later device takes over a row, the columns must still have equal lengths, or the
        // rows after it would be read with another device's values.
        EXPECT_EQ(table.manufacturer.size(), c.paths.size());
        EXPECT_EQ(table.product.size(), c.paths.size());
        EXPECT_EQ(table.vendorId.size(), c.paths.size());
        EXPECT_EQ(table.productId.size(), c.paths.size());
        EXPECT_EQ(table.place.size(), c.paths.size());
    }
}

TEST_F(UsbCalls, OpenAtAPlaceTriesTheWantedFeatureReportsFirst)
{
    // The three devices share place, IDs and strings and are attached from least to most wanted,
    // so enumeration order alone would give the opposite of the expected choice.
    SimDevice keys = device("keys", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    keys.place = "2-1";
    keys.featureReports = UsbFeatureNone;
    // Its featureReports field is left as simDevice sets it, which the layer treats as not known.
    // Such a device ranks behind one that fits and before one known not to fit.
    SimDevice unknown = device("unknown", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    unknown.place = "2-1";
    SimDevice boot = device("boot", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    boot.place = "2-1";
    boot.featureReports = UsbFeatureNumbered;
    simAttach(keys);
    simAttach(unknown);
    simAttach(boot);
    std::string path;
    UsbDevice dev = nullptr;
    ASSERT_EQ(usbOpenAtPlace(&dev, &path, "2-1", 0x16C0, "Boot", 0x05DF, "HIDBoot",
                             UsbFeatureNumbered),
              UsbSuccess);
    usbCloseDevice(dev);
    EXPECT_EQ(path, "boot");
    // Held by another program: then the one not known, then the rest.
    ASSERT_TRUE(simHoldNode("boot"));
    ASSERT_EQ(usbOpenAtPlace(&dev, &path, "2-1", 0x16C0, "Boot", 0x05DF, "HIDBoot",
                             UsbFeatureNumbered),
              UsbSuccess);
    usbCloseDevice(dev);
    EXPECT_EQ(path, "unknown");
    ASSERT_EQ(usbOpenAtPlace(&dev, &path, "2-1", 0x16C0, "Boot", 0x05DF, "HIDBoot"), UsbSuccess);
    usbCloseDevice(dev);
    EXPECT_EQ(path, "keys") << "no preference: enumeration order";
    simReleaseNode("boot");
}

TEST_F(UsbCalls, AUsbDeviceIsAtItsPlaceWithOrWithoutItsHidInterface)
{
    // Three answers: 1 for present, 0 for absent, and -1 when there is no place to look at. A
    // caller must not take -1 for "gone".
    EXPECT_EQ(usbDeviceAtPlace("", 0x16C0, 0x05DF), -1);
    EXPECT_EQ(usbDeviceAtPlace("1-1", 0x16C0, 0x05DF), 0);
    // Puts a USB device on the bus without a HID interface. It is found by place and IDs although
    // the list below has no row for it.
    simAttachUsbDevice("1-1", 0x16C0, 0x05DF);
    EXPECT_EQ(usbDeviceAtPlace("1-1", 0x16C0, 0x05DF), 1);
    EXPECT_EQ(usbDeviceAtPlace("1-1", 0x16C0, 0x27DC), 0);
    EXPECT_EQ(usbDeviceAtPlace("1-2", 0x16C0, 0x05DF), 0);
    DeviceTable table;
    EXPECT_EQ(usbListDevice(&table, 0x16C0, 0x05DF), 0) << "no HID device is listed";
    // Removed first, so that the last check can be met only by the HID device that is attached
    // next at the same place.
    simDetachUsbDevice("1-1");
    SimDevice boot = device("boot", 0x16C0, 0x05DF, "Boot", "HIDBoot");
    boot.place = "1-1";
    simAttach(boot);
    EXPECT_EQ(usbDeviceAtPlace("1-1", 0x16C0, 0x05DF), 1);
}

// Report descriptors as devices send them, item by item.
TEST(HidDescriptor, TellsWhetherFeatureReportsAreNumbered)
{
    // Each case pairs descriptor bytes with the kind expected from them. Small fragments without a
    // surrounding collection are used on purpose of testing one rule at a time: size under a byte,
    // push and pop, long items, data sizes and a cut end.
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        int kind;
    } cases[] = {
        // The adapter's: one unnumbered 1-byte feature report.
        {"unnumbered byte",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x01, 0x09, 0x00, 0xB1, 0x02, 0xC0},
         UsbFeatureUnnumbered},
        // The bootloader's: reports 1 and 2, Feature items with 2 data bytes.
        {"numbered",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x85, 0x01, 0x95, 0x06, 0x09, 0x00, 0xB2, 0x02, 0x01, 0x85, 0x02, 0x95, 0x83, 0x09,
          0x00, 0xB2, 0x02, 0x01, 0xC0},
         UsbFeatureNumbered},
        // A boot-protocol keyboard's descriptor, as keyboards send it: input and
        // output reports, no feature report.
        {"keyboard",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
          0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
          0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
          0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07,
          0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0},
         UsbFeatureNone},
        // Four feature bits: no byte of data.
        {"under a byte", {0x75, 0x01, 0x95, 0x04, 0xB1, 0x02}, UsbFeatureNone},
        // Push keeps Report ID 0, Pop brings it back after report 3.
        {"pop to unnumbered",
         {0x75, 0x08, 0x95, 0x01, 0xA4, 0x85, 0x03, 0xB4, 0xB1, 0x02}, UsbFeatureUnnumbered},
        // A long item (tag 0x10, 2 data bytes holding 0xB1 0x02) is skipped whole.
        {"long item", {0x75, 0x08, 0x95, 0x02, 0xFE, 0x02, 0x10, 0xB1, 0x02}, UsbFeatureNone},
        // 4-byte data (size bits 3) read little-endian: Report Count 0x100.
        {"four data bytes", {0x75, 0x08, 0x97, 0x00, 0x01, 0x00, 0x00, 0xB1, 0x02},
         UsbFeatureUnnumbered},
        // Cut in the middle of an item.
        {"cut", {0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0x26, 0xFF}, UsbFeatureUnknown},
        {"cut long item", {0x75, 0x08, 0xFE, 0x05}, UsbFeatureUnknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The exact size is passed, so a cut item ends the data early. The answer is then
        // UsbFeatureUnknown, even though complete items came before the cut, and the list would
        // not merge such a device with another.
        EXPECT_EQ(hidDescriptorFeatureReports(c.bytes.data(), c.bytes.size()), c.kind);
    }
}

}  // namespace
