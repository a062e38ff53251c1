#pragma once

#include "protobuf/corequill/corequill_account.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The push channel's wire format, as pure functions shared by the transport,
/// the receiver, the event pump and the fuzz targets.
///
/// Server to client, per message: an 8-byte length field, of which only the
/// first four bytes count (a little-endian signed 32-bit number, 0 to
/// MaxBodyLength), then the body: the subscription reply first, then one
/// serialised event per frame; an empty body is a heartbeat. The client
/// answers every frame with an 8-byte acknowledgement holding the number of
/// body bytes it received. Client to server: an 8-byte length (the body's
/// length as a signed 32-bit number extended to 64 bits) and the body.
/// All integers are little-endian.
namespace CQ::PushFraming {

inline constexpr std::size_t LengthFieldSize = 8;
inline constexpr std::size_t AcknowledgementSize = 8;
/// The longest body a server frame may announce.
inline constexpr std::size_t MaxBodyLength = 1'599'999;

/// The body length announced by a server frame's length field. Empty when
/// `field` is not LengthFieldSize bytes long, or its first four bytes give a
/// negative number or one above MaxBodyLength.
[[nodiscard]] std::optional<std::size_t> bodyLength(std::string_view field) noexcept;

/// The length field in front of a client message body of `bodyLength` bytes
/// (at most INT32_MAX).
[[nodiscard]] std::string lengthField(std::size_t bodyLength);

/// The acknowledgement of a frame whose body had `bodyBytes` bytes.
[[nodiscard]] std::string acknowledgement(std::uint64_t bodyBytes);

/// The first server frame of a byte sequence.
struct Frame
{
    enum class Status
    {
        /// `body` and `size` are set.
        Complete,
        /// More bytes are needed.
        Incomplete,
        /// The length field is out of range: the stream cannot go on.
        Invalid,
    };

    Status status = Status::Incomplete;
    /// The body, a view into the input.
    std::string_view body;
    /// Bytes the frame takes from the front of the input (length field and
    /// body).
    std::size_t size = 0;
};

/// Splits the first frame off `bytes` by the rule above.
[[nodiscard]] Frame nextFrame(std::string_view bytes) noexcept;

/// The error code of a subscription reply body (`rpc.SubscribeEventsResponse`):
/// 0 when the reply carries none, empty when the body does not parse.
[[nodiscard]] std::optional<std::int32_t> subscriptionReplyCode(std::string_view body);

/// Parses one pushed event body into `event` (cleared first). False when the
/// body does not parse; `event` may then hold part of it.
[[nodiscard]] bool parseEvent(std::string_view body, corequill::EventListResponse::EventInfo& event);

} // namespace CQ::PushFraming
