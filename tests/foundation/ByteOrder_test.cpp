#include "foundation/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

// Every byte with its top bit set, so that a sign or a promotion slip shows.
TEST(ByteOrder, ReadsEachWidthInEachOrderWithTheTopBitsSet)
{
    const unsigned char bytes[4] = {0x81, 0x92, 0xA3, 0xF4};
    EXPECT_EQ(ByteOrder::Le16(bytes), 0x9281u);
    EXPECT_EQ(ByteOrder::Le24(bytes), 0xA39281u);
    EXPECT_EQ(ByteOrder::Le32(bytes), 0xF4A39281u);
    EXPECT_EQ(ByteOrder::Be16(bytes), 0x8192u);
    EXPECT_EQ(ByteOrder::Be32(bytes), 0x8192A3F4u);
    unsigned char out[4] = {};
    ByteOrder::PutLe32(out, 0xF4A39281u);
    EXPECT_EQ(0, std::memcmp(out, bytes, 4));
}
