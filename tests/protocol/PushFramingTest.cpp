#include "protocol/PushFraming.h"

#include "protobuf/util/subscribe_events.pb.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace PushFraming = CQ::PushFraming;

namespace {

// Eight bytes: the four given low bytes, then four filler bytes.
std::string field(unsigned b0, unsigned b1, unsigned b2, unsigned b3, unsigned char filler = 0)
{
    std::string bytes{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                      static_cast<char>(b3)};
    bytes.append(4, static_cast<char>(filler));
    return bytes;
}

} // namespace

// Only the first four bytes count, as a signed number from 0 to 1,599,999.
TEST(PushFramingTest, BodyLengthFromTheFirstFourBytes)
{
    struct Case
    {
        std::string bytes;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {
        {field(0, 0, 0, 0), 0},
        {field(0x2c, 0x01, 0, 0), 300},
        {field(0x0a, 0, 0, 0, 0xff), 10},                    // the last four bytes are ignored
        {field(0xff, 0x69, 0x18, 0x00), 1'599'999},          // the longest body
        {field(0x00, 0x6a, 0x18, 0x00), std::nullopt},       // 1,600,000
        {field(0xff, 0xff, 0xff, 0xff, 0xff), std::nullopt}, // -1
        {field(0, 0, 0, 0x80), std::nullopt},                // INT32_MIN
        {std::string(7, '\0'), std::nullopt},
        {std::string(9, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(PushFraming::bodyLength(c.bytes), c.length);
    }
}

// A 300-byte body is announced and acknowledged as 2C 01 00 00 00 00 00 00.
TEST(PushFramingTest, ClientFieldsAreLittleEndian64)
{
    EXPECT_EQ(PushFraming::lengthField(300), field(0x2c, 0x01, 0, 0));
    EXPECT_EQ(PushFraming::acknowledgement(300), field(0x2c, 0x01, 0, 0));
    EXPECT_EQ(PushFraming::acknowledgement(0), std::string(8, '\0'));
}

// Frames split off a byte sequence: complete, waiting for more, or invalid.
TEST(PushFramingTest, SplitsFrames)
{
    const std::string stream = field(3, 0, 0, 0) + "abc" + field(0, 0, 0, 0) + field(5, 0, 0, 0) + "xy";
    const auto first = PushFraming::nextFrame(stream);
    ASSERT_EQ(first.status, PushFraming::Frame::Status::Complete);
    EXPECT_EQ(first.body, "abc");
    const auto heartbeat = PushFraming::nextFrame(std::string_view(stream).substr(first.size));
    ASSERT_EQ(heartbeat.status, PushFraming::Frame::Status::Complete);
    EXPECT_TRUE(heartbeat.body.empty());
    EXPECT_EQ(heartbeat.size, 8U);
    EXPECT_EQ(PushFraming::nextFrame(std::string_view(stream).substr(first.size + 8)).status,
              PushFraming::Frame::Status::Incomplete);
    EXPECT_EQ(PushFraming::nextFrame("1234").status, PushFraming::Frame::Status::Incomplete);
    EXPECT_EQ(PushFraming::nextFrame(field(0xff, 0xff, 0xff, 0xff)).status,
              PushFraming::Frame::Status::Invalid);
}

// The subscription reply's code, 0 when absent, nothing for bytes that are no reply.
TEST(PushFramingTest, ReadsSubscriptionReplies)
{
    rpc::SubscribeEventsResponse reply;
    reply.set_error_code(401);
    EXPECT_EQ(PushFraming::subscriptionReplyCode(reply.SerializeAsString()), 401);
    EXPECT_EQ(PushFraming::subscriptionReplyCode(""), 0);
    EXPECT_EQ(PushFraming::subscriptionReplyCode("\x08"), std::nullopt);     // truncated varint
    EXPECT_EQ(PushFraming::subscriptionReplyCode("\x0f\x01"), std::nullopt); // invalid wire type

    corequill::EventListResponse::EventInfo event;
    event.set_event_id(77);
    event.set_device_id("device");
    corequill::EventListResponse::EventInfo parsed;
    ASSERT_TRUE(PushFraming::parseEvent(event.SerializeAsString(), parsed));
    EXPECT_EQ(parsed.event_id(), 77);
    EXPECT_EQ(parsed.device_id(), "device");
    EXPECT_FALSE(PushFraming::parseEvent("\x22\x05"
                                         "ab",
                                         parsed)); // field longer than the body
}
