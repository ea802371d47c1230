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

void reboot(const std::shared_ptr<SimAdapter> &adapter)
{
    simDetach(adapter->path);
    if (adapter->rebootDelay < 0)
        return;
    std::weak_ptr<SimAdapter> weak = adapter;
    simAfter(adapter->rebootDelay, [weak] {
        std::shared_ptr<SimAdapter> a = weak.lock();
        if (!a)
            return;
        // A new bootloader session over the same flash.
        a->bootloader->left = false;
        simAttachBootloader(a->bootloaderPath, a->bootloader, [weak] { comeBack(weak); },
                            a->place);
        if (a->onBootloaderAttached)
            a->onBootloaderAttached(simFind(a->bootloaderPath));
    });
}

void attachRunning(const std::shared_ptr<SimAdapter> &adapter)
{
    SimDevice device;
    device.path = adapter->path;
    device.place = adapter->place;
    device.vendorId = adapter->vendorId;
    device.productId = adapter->productId;
    device.manufacturer = simUtf16(adapterVendorString);
    device.product = simUtf16(adapter->product);
    device.openError = adapter->openError;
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
