/*
 * Converts between the 16-byte header and its values, and cuts one reply frame out of a buffer.
 * The frame parser relies on the range-checked length, which in turn relies on the raw signed
 * field. Nothing is remembered between calls, so the caller carries the echo word from a reply
 * into its next request.
 */
#include "protocol/RequestFraming.h"

#include "foundation/ByteOrder.h"

namespace CQ::RequestFraming {

void writeRequestHeader(std::uint8_t header[HeaderSize], const EchoWord& echo,
                        std::uint64_t bodyLength) noexcept
{
    for (std::size_t i = 0; i < EchoWordSize; ++i)
        header[i] = echo[i];
    ByteOrder::writeLittleEndian64(header + EchoWordSize, bodyLength);
}

EchoWord echoWordOf(const std::uint8_t header[HeaderSize]) noexcept
{
    EchoWord echo{};
    for (std::size_t i = 0; i < EchoWordSize; ++i)
        echo[i] = header[i];
    return echo;
}

std::int64_t replyLengthField(const std::uint8_t header[HeaderSize]) noexcept
{
    // The cast to signed comes before the widening to 64 bits, so the bytes FF FF FF FF give -1,
    // which parseReplyLength() refuses, and not 4294967295.
    return static_cast<std::int32_t>(ByteOrder::readLittleEndian32(header + EchoWordSize));
}

std::int64_t parseReplyLength(const std::uint8_t header[HeaderSize]) noexcept
{
    const std::int64_t length = replyLengthField(header);
    return length >= 1 && length <= MaxBodyLength ? length : -1;
}

ReplyFrame parseReplyFrame(const std::uint8_t* data, std::size_t size) noexcept
{
    ReplyFrame frame;
    if (data == nullptr || size < HeaderSize)
        return frame;
    const std::int64_t length = parseReplyLength(data);
    if (length < 0) {
        frame.status = ReplyFrame::Status::Refused;
        return frame;
    }
    // Set before the size check so that an incomplete frame still reports its total: a length of
    // 100 with 50 bytes at hand gives 116 and Incomplete.
    frame.frameSize = HeaderSize + static_cast<std::size_t>(length);
    if (size < frame.frameSize)
        return frame;
    frame.status = ReplyFrame::Status::Complete;
    frame.echoWord = echoWordOf(data);
    frame.body =
        std::string_view(reinterpret_cast<const char*>(data) + HeaderSize, static_cast<std::size_t>(length));
    return frame;
}

} // namespace CQ::RequestFraming
