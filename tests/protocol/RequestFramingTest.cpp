#include "protocol/RequestFraming.h"

#include "foundation/ByteOrder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace Framing = CQ::RequestFraming;
using Header = std::array<std::uint8_t, Framing::HeaderSize>;

// A reply header whose length field holds the 8 bytes of `lengthField`.
Header replyHeader(std::uint64_t lengthField)
{
    Header header{1, 2, 3, 4, 5, 6, 7, 8};
    CQ::ByteOrder::writeLittleEndian64(header.data() + 8, lengthField);
    return header;
}

} // namespace

// The first request of a connection with a 42-byte body: eight zero bytes,
// then 2A 00 00 00 00 00 00 00.
TEST(RequestFraming, WritesTheRequestHeader)
{
    Header header{};
    header.fill(0xFF);
    Framing::writeRequestHeader(header.data(), Framing::EchoWord{}, 42);
    const Header expected{0, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header, expected);

    const Framing::EchoWord echo{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    Framing::writeRequestHeader(header.data(), echo, 0x0102030405);
    EXPECT_EQ(Framing::echoWordOf(header.data()), echo);
    const Header withEcho{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                          0x05, 0x04, 0x03, 0x02, 0x01, 0,    0,    0};
    EXPECT_EQ(header, withEcho);
}

// The reply length is the first four bytes of the field, signed; 1 to
// 15,999,999 is accepted, everything else refused.
TEST(RequestFraming, ReadsAndChecksTheReplyLength)
{
    struct Case
    {
        std::uint64_t lengthField;
        std::int64_t accepted; // -1: refused
    };
    const Case cases[] = {
        {1, 1},
        {15'999'999, 15'999'999},
        {16'000'000, -1},
        {0, -1},
        {0xFFFFFFFF, -1},            // -1
        {0x80000000, -1},            // the most negative
        {0xDEADBEEF0000000AULL, 10}, // the last four bytes are ignored
        {0x0000000100000000ULL, -1}, // 2^32 reads as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengthField);
        const Header header = replyHeader(c.lengthField);
        EXPECT_EQ(Framing::parseReplyLength(header.data()), c.accepted);
    }
    EXPECT_EQ(Framing::replyLengthField(replyHeader(0xFFFFFFFE).data()), -2);
}

// A frame is complete only with its whole body; an out-of-range length is
// refused before any body byte is looked at; trailing bytes stay outside.
TEST(RequestFraming, ParsesWholeReplyFrames)
{
    const Header header = replyHeader(3);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), {'a', 'b', 'c', 'x'});

    using Status = Framing::ReplyFrame::Status;
    EXPECT_EQ(Framing::parseReplyFrame(bytes.data(), 15).status, Status::Incomplete);
    const auto partial = Framing::parseReplyFrame(bytes.data(), 18);
    EXPECT_EQ(partial.status, Status::Incomplete);
    EXPECT_EQ(partial.frameSize, 19u);

    const auto whole = Framing::parseReplyFrame(bytes.data(), bytes.size());
    ASSERT_EQ(whole.status, Status::Complete);
    EXPECT_EQ(whole.body, "abc");
    EXPECT_EQ(whole.frameSize, 19u);
    EXPECT_EQ(whole.echoWord, (Framing::EchoWord{1, 2, 3, 4, 5, 6, 7, 8}));

    const Header refused = replyHeader(16'000'000);
    EXPECT_EQ(Framing::parseReplyFrame(refused.data(), refused.size()).status, Status::Refused);
    EXPECT_EQ(Framing::parseReplyFrame(nullptr, 0).status, Status::Incomplete);
}
