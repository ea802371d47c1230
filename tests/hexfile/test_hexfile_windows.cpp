// The HEX loader and Windows' device names: "NUL" and "CON" name devices in
// every folder, and a file chosen by such a name is refused at once, not
// read (reading CON would wait for the console's input).
#include <gtest/gtest.h>

#include <string>

#include "hextest.h"

namespace {

using namespace hextest;

TEST_F(HexTest, DeviceNamesAreRefusedAtOnce)
{
    for (const std::string name : {"NUL", "nul.hex"}) {
        SCOPED_TRACE(name);
        boxes.clear();
        const std::string path = dir + name;
        EXPECT_EQ(parseIntelHex(nullptr, path.c_str(), &hexImage), HexNotAFile);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].text, path + " is a device, not a file, so it was not read.");
        EXPECT_TRUE(imageIsEmpty());
    }
    // The console: a device where there is one; a process without one (a
    // test run) cannot even open it. Either way nothing is read.
    for (const std::string name : {"CON", "CON.hex"}) {
        SCOPED_TRACE(name);
        boxes.clear();
        const std::string path = dir + name;
        const int result = parseIntelHex(nullptr, path.c_str(), &hexImage);
        EXPECT_TRUE(result == HexNotAFile || result == HexUnreadable) << result;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_TRUE(imageIsEmpty());
    }
}

}  // namespace
