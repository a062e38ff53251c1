#include "foundation/ByteOrder.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

using namespace CQ::ByteOrder;

// Every byte position lands where the wire formats put it: least significant
// first, the high bytes included, and reading gives the number back.
TEST(ByteOrder, LittleEndianKnownAnswers)
{
    const struct
    {
        std::uint64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string(8, '\0')},
        {42, std::string("\x2a\0\0\0\0\0\0\0", 8)},
        {0x0102030405060708ULL, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {0xFFFFFFFFFFFFFFFEULL, "\xfe\xff\xff\xff\xff\xff\xff\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(littleEndian64(c.value), c.bytes);
        EXPECT_EQ(readLittleEndian64(c.bytes.data()), c.value);
        EXPECT_EQ(readLittleEndian32(c.bytes.data()), static_cast<std::uint32_t>(c.value));
    }
}
