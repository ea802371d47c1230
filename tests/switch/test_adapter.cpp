// The simulated adapter's firmware model on its own: which bytes restart it,
// as the device receives them (an unnumbered report arrives without its ID).
#include <gtest/gtest.h>

#include <vector>

#include "sim/adapter.h"
#include "usb/usbcalls.h"

namespace {

struct RequestCase {
    std::vector<unsigned char> bytes;
    bool ignores;
    int action;
};

TEST(AdapterModel, OnlyTheSingleByteZRestartsIt)
{
    const RequestCase cases[] = {
        {{0x5A}, false, AdapterReboot},
        {{0x5A}, true, AdapterStay},        // the firmware that ignores the request
        {{0x00, 0x5A}, false, AdapterStay},  // the ID byte would not reach the device
        {{0x5A, 0x00}, false, AdapterStay},
        {{0x59}, false, AdapterStay},
        {{}, false, AdapterStay},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        SimAdapter adapter;
        adapter.ignoresRequest = c.ignores;
        int action = -1;
        EXPECT_EQ(adapterSetFeature(adapter, c.bytes.data(), int(c.bytes.size()), &action),
                  UsbSuccess);
        EXPECT_EQ(action, c.action);
        EXPECT_EQ(adapter.reboots, c.action == AdapterReboot ? 1 : 0);
        EXPECT_EQ(adapter.received, std::vector<std::vector<unsigned char>>{c.bytes});
    }
}

TEST(AdapterModel, HasNoFeatureReportToGive)
{
    SimAdapter adapter;
    unsigned char buffer[8] = {1};
    int length = int(sizeof buffer);
    EXPECT_EQ(adapterGetFeature(adapter, buffer, &length), CommError);
    EXPECT_EQ(length, 0);
}

}  // namespace
