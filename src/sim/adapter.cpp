// Simulated controller adapter: running firmware, reboot into the bootloader
// and return with the new image.
#include "sim/adapter.h"

#include "firmware/devices.h"
#include "sim/simhid.h"
#include "usb/usbcalls.h"

std::shared_ptr<SimAdapter> simMakeAdapter(int pageSize, std::uint32_t flashSize)
{
    auto adapter = std::make_shared<SimAdapter>();
    adapter->bootloader = simMakeBootloader(pageSize, flashSize);
    return adapter;
}

std::shared_ptr<SimAdapter> simMakeAdapterOnPort(int port, int pageSize, std::uint32_t flashSize)
{
    auto adapter = simMakeAdapter(pageSize, flashSize);
    adapter->path = "sim/adapter" + std::to_string(port);
    adapter->bootloaderPath = "sim/boot" + std::to_string(port);
    adapter->place = "sim-" + std::to_string(port);
    return adapter;
}

int adapterSetFeature(SimAdapter &adapter, const unsigned char *data, int length, int *action)
{
    *action = AdapterStay;
    adapter.received.emplace_back(data, data + (length > 0 ? length : 0));
    if (length == 1 && data[0] == adapterRebootByte && !adapter.ignoresRequest) {
        ++adapter.reboots;
        *action = AdapterReboot;
    }
    return UsbSuccess;
}

int adapterGetFeature(SimAdapter &, unsigned char *, int *length)
{
    *length = 0;
    return CommError;
}

namespace {

void attachRunning(const std::shared_ptr<SimAdapter> &adapter);

// The bootloader has started the new image: the adapter runs it.
void comeBack(const std::weak_ptr<SimAdapter> &weak)
{
    std::shared_ptr<SimAdapter> adapter = weak.lock();
    if (!adapter)
        return;
    adapter->firmware = adapter->bootloader->flash;
    simAfter(adapter->restartDelay, [weak] {
        if (std::shared_ptr<SimAdapter> a = weak.lock()) {
            ++a->restarts;
            attachRunning(a);
        }
    });
}

// The bootloader's HID interface, once its driver is there.
void attachBootloader(const std::weak_ptr<SimAdapter> &weak)
{
    std::shared_ptr<SimAdapter> a = weak.lock();
    if (!a)
        return;
    simDetachUsbDevice(a->place);
    // A new bootloader session over the same flash.
    a->bootloader->left = false;
    simAttachBootloader(a->bootloaderPath, a->bootloader, [weak] { comeBack(weak); }, a->place);
    if (SimDevice *boot = simFind(a->bootloaderPath))
        boot->featureReports = a->descriptorsKnown ? UsbFeatureNumbered : UsbFeatureUnknown;
    if (a->onBootloaderAttached)
        a->onBootloaderAttached(simFind(a->bootloaderPath));
}

void reboot(const std::shared_ptr<SimAdapter> &adapter)
{
    simDetach(adapter->path);
    if (!adapter->secondCollectionPath.empty())
        simDetach(adapter->secondCollectionPath);
    if (adapter->rebootDelay < 0)
        return;
    std::weak_ptr<SimAdapter> weak = adapter;
    simAfter(adapter->rebootDelay, [weak] {
        std::shared_ptr<SimAdapter> a = weak.lock();
        if (!a)
            return;
        if (a->driverInstallDelay <= 0) {
            attachBootloader(weak);
            return;
        }
        simAttachUsbDevice(a->place, static_cast<unsigned short>(bootloaderVendorId),
                           static_cast<unsigned short>(bootloaderProductId));
        simAfter(a->driverInstallDelay, [weak] { attachBootloader(weak); });
    });
}

// The bus's record of one of the adapter's collections at PATH, whose
// feature reports are FEATURES when the adapter's descriptors are known.
SimDevice adapterRecord(const SimAdapter &adapter, const std::string &path, int features)
{
    SimDevice device;
    device.path = path;
    device.place = adapter.place;
    device.vendorId = adapter.vendorId;
    device.productId = adapter.productId;
    device.manufacturer = simUtf16(adapterVendorString);
    device.product = simUtf16(adapter.product);
    device.openError = adapter.openError;
    device.featureReports = adapter.descriptorsKnown ? features : UsbFeatureUnknown;
    return device;
}

// The second collection: numbered feature reports only, so that the system
// refuses an unnumbered one before it reaches the device.
void attachSecondCollection(const std::shared_ptr<SimAdapter> &adapter)
{
    SimDevice device = adapterRecord(*adapter, adapter->secondCollectionPath, UsbFeatureNumbered);
    std::weak_ptr<SimAdapter> weak = adapter;
    device.feature.set = [weak](const unsigned char *data, int length) -> int {
        std::shared_ptr<SimAdapter> a = weak.lock();
        if (!a)
            return CommError;
        ++a->secondCollectionSets;
        return length > 0 && data[0] != 0 ? UsbSuccess : CommError;
    };
    device.feature.get = [](unsigned char *, int *length) -> int {
        *length = 0;
        return CommError;
    };
    simAttach(device);
}

void attachRunning(const std::shared_ptr<SimAdapter> &adapter)
{
    if (!adapter->secondCollectionPath.empty())
        attachSecondCollection(adapter);
    SimDevice device = adapterRecord(*adapter, adapter->path, UsbFeatureUnnumbered);
    // The bus holds only a weak reference: a test that drops its adapter
    // leaves a device that answers but no longer reboots.
    std::weak_ptr<SimAdapter> weak = adapter;
    device.feature.set = [weak](const unsigned char *data, int length) -> int {
        std::shared_ptr<SimAdapter> a = weak.lock();
        if (!a)
            return CommError;
        // The kernel sends an unnumbered report without its ID byte.
        if (length > 0 && data[0] == 0) {
            ++data;
            --length;
        }
        int action = AdapterStay;
        const int result = adapterSetFeature(*a, data, length, &action);
        if (action == AdapterReboot)
            reboot(a);
        return result;
    };
    device.feature.get = [weak](unsigned char *buffer, int *length) -> int {
        std::shared_ptr<SimAdapter> a = weak.lock();
        if (!a)
            return CommError;
        return adapterGetFeature(*a, buffer, length);
    };
    simAttach(device);
}

}  // namespace

void simAttachAdapter(const std::shared_ptr<SimAdapter> &adapter) { attachRunning(adapter); }
