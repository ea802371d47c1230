// Simulated controller adapter: the running firmware of one of the maker's
// adapters, which takes the reboot request, vanishes from the bus, comes
// back as the HID bootloader (sim/bootloader.h) and, after the bootloader's
// leave report, returns running the image that was flashed.
//
// The firmware's behaviour is a model on report bytes only (adapterSetFeature,
// adapterGetFeature), with the bytes as the device receives them over USB: an
// unnumbered report (ID 0) arrives without its ID byte, so the host's 2-byte
// reboot request {0x00, 0x5A} reaches the firmware as the single byte 0x5A.
// A USB gadget can feed the model directly from its control requests;
// simAttachAdapter puts it on the simulated bus and strips the ID byte as the
// kernel does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "sim/simhid.h"

// Vendor and product IDs of the adapter (a row of the window's scan table).
constexpr unsigned short simAdapterVendorId = 0x16C0;
constexpr unsigned short simAdapterProductId = 0x27DC;
// Product string of the running firmware.
constexpr const char *simAdapterProductString = "Vadrell Controller Adapter";
// The byte that asks the running firmware to restart into its bootloader.
constexpr unsigned char adapterRebootByte = 0x5A;

struct SimAdapter {
    // Where it sits on the bus, and what it reports. The manufacturer string
    // is adapterVendorString (firmware/devices.h).
    std::string path = "sim/adapter";
    std::string bootloaderPath = "sim/adapter-boot";  // where its bootloader appears
    std::string place = "sim-1";  // its place on the bus, which its bootloader keeps
    unsigned short vendorId = simAdapterVendorId;
    unsigned short productId = simAdapterProductId;
    std::string product = simAdapterProductString;

    // Simulated milliseconds from the reboot request until the bootloader is
    // on the bus; negative: the bootloader never comes (the adapter just
    // vanishes).
    long rebootDelay = 1500;
    // Simulated milliseconds from the leave report until the adapter is back.
    long restartDelay = 0;
    // Simulated milliseconds for which the bootloader's USB device is on the
    // bus at the adapter's place, from rebootDelay on, before its HID
    // interface is (a system installing its driver the first time).
    long driverInstallDelay = 0;

    // A second top-level collection of the running firmware (a
    // configuration collection with numbered feature reports, which refuses
    // an unnumbered one), listed before the main one at this path, at the
    // same place with the same IDs and strings; empty: none.
    std::string secondCollectionPath;
    // Whether the system tells what the collections' descriptors say of
    // their feature reports (the main one: an unnumbered report; the second:
    // numbered ones; the bootloader: numbered ones).
    bool descriptorsKnown = true;

    // Faults.
    bool ignoresRequest = false;  // takes the reboot request and does nothing
    int openError = 0;            // what opening the adapter gives: 0, AccessDenied, InUse, ...

    // The bootloader it restarts into; its flash is what gets written and
    // keeps its contents from one reboot to the next (each reboot clears its
    // `left` flag and keeps its record of reports).
    std::shared_ptr<SimBootloader> bootloader;
    // Runs right after the bootloader has been attached, with its record on
    // the bus (to wrap its handlers, say, so that writes take real time).
    std::function<void(SimDevice *bootloaderDevice)> onBootloaderAttached;

    // What happened.
    std::vector<std::vector<unsigned char>> received;  // every SET, as the firmware saw it
    int secondCollectionSets = 0;  // SETs sent to the second collection
    int reboots = 0;                      // reboot requests acted on
    int restarts = 0;                     // returns from the bootloader
    std::vector<unsigned char> firmware;  // the image it runs: the flash at the last leave
};

// Model outcomes of a SET feature report.
enum AdapterAction : int {
    AdapterStay = 0,    // nothing to do
    AdapterReboot = 1,  // restart into the bootloader now
};

// A running adapter with `product` as product string, whose bootloader has a
// page of `pageSize` bytes and `flashSize` bytes of erased flash. Paths, IDs
// and delays are the defaults above; change the fields before attaching.
std::shared_ptr<SimAdapter> simMakeAdapter(int pageSize = 128, std::uint32_t flashSize = 32768);

// An adapter as simMakeAdapter makes it, on port `port` of the simulated
// bus: at "sim/adapterN", its bootloader at "sim/bootN", both at the place
// "sim-N". Adapters on different ports are alike in IDs and strings.
std::shared_ptr<SimAdapter> simMakeAdapterOnPort(int port, int pageSize = 128,
                                                 std::uint32_t flashSize = 32768);

// Model: the running firmware takes a SET feature report of `length` bytes as
// the device receives them (no ID byte for an unnumbered report) and records
// it. Exactly one byte adapterRebootByte is the reboot request. Stores what
// to do in *action (AdapterReboot only for the request, and not when the
// adapter ignores it). Returns a UsbError: 0, the control request is
// accepted.
int adapterSetFeature(SimAdapter &adapter, const unsigned char *data, int length, int *action);

// Model: the running firmware has no feature report to give: returns
// CommError (the request is stalled), *length set to 0.
int adapterGetFeature(SimAdapter &adapter, unsigned char *buffer, int *length);

// Attaches the running adapter to the simulated bus at adapter->path:
// manufacturer adapterVendorString, product adapter->product, openError as
// set. A host SET with report ID 0 reaches the model without its ID byte,
// others whole. On AdapterReboot the adapter detaches at once and, after
// rebootDelay, adapter->bootloader appears at bootloaderPath, at the
// adapter's place on the bus; after its leave
// report, adapter->firmware takes a copy of the flash and, after
// restartDelay, the adapter is attached again.
void simAttachAdapter(const std::shared_ptr<SimAdapter> &adapter);
