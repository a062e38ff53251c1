#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

/// The frames of the request channel, the same in both directions
/// (integers little-endian):
///
///     offset 0, 8 bytes   echo word: a request carries the 8 bytes that
///                         stood here in the last reply received on the same
///                         connection (all zero before the first reply)
///     offset 8, 8 bytes   length of the body
///     offset 16           body: one serialised protocol message
///
/// Pure functions, shared by the transport, the loopback peer of the tests
/// and the fuzz targets. None of them allocates or throws.
namespace CQ::RequestFraming {

using EchoWord = std::array<std::uint8_t, 8>;

inline constexpr std::size_t EchoWordSize = 8;
inline constexpr std::size_t HeaderSize = 16;
/// Bodies of 1 to MaxBodyLength bytes are carried, in both directions.
inline constexpr std::int64_t MaxBodyLength = 15'999'999;

/// True when a request body of `size` bytes may be sent.
[[nodiscard]] constexpr bool isSendableBodySize(std::size_t size) noexcept
{
    return size >= 1 && size <= static_cast<std::size_t>(MaxBodyLength);
}

/// Writes the header of a request: `echo`, then `bodyLength` as an unsigned
/// 64-bit integer.
void writeRequestHeader(std::uint8_t header[HeaderSize], const EchoWord& echo,
                        std::uint64_t bodyLength) noexcept;

/// The echo word of a reply header.
[[nodiscard]] EchoWord echoWordOf(const std::uint8_t header[HeaderSize]) noexcept;

/// The length field of a reply header as the client reads it: its first four
/// bytes as a signed 32-bit integer, sign-extended (the last four bytes are
/// ignored).
[[nodiscard]] std::int64_t replyLengthField(const std::uint8_t header[HeaderSize]) noexcept;

/// The body length a reply header announces, or -1 when the reply must be
/// refused: a length field (as replyLengthField() reads it) of 0, below 0 or
/// above MaxBodyLength.
[[nodiscard]] std::int64_t parseReplyLength(const std::uint8_t header[HeaderSize]) noexcept;

/// The outcome of parseReplyFrame().
struct ReplyFrame
{
    enum class Status
    {
        Complete,   ///< `echoWord`, `body` and `frameSize` are set
        Incomplete, ///< more bytes are needed; `frameSize` is the total when known, else 0
        Refused     ///< the header announces a length out of range
    };

    Status status = Status::Incomplete;
    EchoWord echoWord{};
    /// Points into the parsed bytes.
    std::string_view body;
    std::size_t frameSize = 0;
};

/// Reads one reply frame from the front of `data` (header, length check,
/// body), as the transport assembles it; bytes after the frame are left
/// alone.
[[nodiscard]] ReplyFrame parseReplyFrame(const std::uint8_t* data, std::size_t size) noexcept;

} // namespace CQ::RequestFraming
