/*
 * Cuts server frames out of received bytes, builds the client's length fields and
 * acknowledgements, and parses frame bodies, keeping no state between calls. nextFrame() lets
 * bodyLength() judge the length field before it waits for a body, so a bad length is reported at
 * once.
 */
#include "protocol/PushFraming.h"

#include "foundation/ByteOrder.h"
#include "protobuf/util/subscribe_events.pb.h"

#include <climits>

namespace CQ::PushFraming {

std::optional<std::size_t> bodyLength(std::string_view field) noexcept
{
    if (field.size() != LengthFieldSize)
        return std::nullopt;
    // The signed reading makes FF FF FF FF a -1, which is refused below; the last four bytes are
    // ignored.
    const auto length = static_cast<std::int32_t>(ByteOrder::readLittleEndian32(field.data()));
    if (length < 0 || static_cast<std::size_t>(length) > MaxBodyLength)
        return std::nullopt;
    return static_cast<std::size_t>(length);
}

std::string lengthField(std::size_t bodyLength)
{
    const auto length = static_cast<std::int64_t>(static_cast<std::int32_t>(bodyLength));
    return ByteOrder::littleEndian64(static_cast<std::uint64_t>(length));
}

std::string acknowledgement(std::uint64_t bodyBytes)
{
    return ByteOrder::littleEndian64(bodyBytes);
}

Frame nextFrame(std::string_view bytes) noexcept
{
    Frame frame;
    if (bytes.size() < LengthFieldSize)
        return frame;
    const std::optional<std::size_t> length = bodyLength(bytes.substr(0, LengthFieldSize));
    if (!length) {
        frame.status = Frame::Status::Invalid;
        return frame;
    }
    // The size check above keeps this subtraction from wrapping. With an announced length of 5, 12
    // bytes are incomplete and 13 complete.
    if (bytes.size() - LengthFieldSize < *length)
        return frame;
    frame.status = Frame::Status::Complete;
    frame.body = bytes.substr(LengthFieldSize, *length);
    frame.size = LengthFieldSize + *length;
    return frame;
}

std::optional<std::int32_t> subscriptionReplyCode(std::string_view body)
{
    // ParseFromArray() takes the size as an int, so a longer body cannot be passed on.
    if (body.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    rpc::SubscribeEventsResponse reply;
    if (!reply.ParseFromArray(body.data(), static_cast<int>(body.size())))
        return std::nullopt;
    return reply.error_code();
}

bool parseEvent(std::string_view body, corequill::EventListResponse::EventInfo& event)
{
    event.Clear();
    if (body.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    return event.ParseFromArray(body.data(), static_cast<int>(body.size()));
}

} // namespace CQ::PushFraming
