// Replies on the request channel as a server may send them: a frame (echo
// word, length, body) whose body is read as a reply envelope and judged by
// the status rule. A refused length never yields a body; a complete frame's
// body fits in the input and its announced length; the status of any reply
// is decided without a crash, and a reply without type or envelope code is
// always 502.

#include "FuzzCheck.h"
#include "protocol/ProtoConnection.h"
#include "protocol/ProtoRequest.h"
#include "protocol/RequestFraming.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace Framing = CQ::RequestFraming;

// Hands the frame's body to the request as its reply, as the pooled
// connection does with the bytes it read.
class ReplayConnection : public CQ::ProtoConnection
{
public:
    explicit ReplayConnection(std::string body)
        : m_body(std::move(body))
    {}
    bool call(const google::protobuf::MessageLite&, google::protobuf::MessageLite& reply) override
    {
        return reply.ParseFromString(m_body);
    }

private:
    std::string m_body;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;

    const Framing::ReplyFrame frame = Framing::parseReplyFrame(data, size);
    if (size >= Framing::HeaderSize) {
        const std::int64_t announced = Framing::parseReplyLength(data);
        check((announced == -1) == (frame.status == Framing::ReplyFrame::Status::Refused),
              "a frame is refused exactly when its length is");
    }
    if (frame.status != Framing::ReplyFrame::Status::Complete)
        return 0;
    check(!frame.body.empty() && static_cast<std::int64_t>(frame.body.size()) <= Framing::MaxBodyLength,
          "a complete body has an allowed length");
    check(frame.frameSize == Framing::HeaderSize + frame.body.size() && frame.frameSize <= size,
          "a complete frame lies inside the input");

    CQ::ProtoRequest request;
    request.init(corequill::CQ_ACCOUNT_STATUS);
    ReplayConnection connection{std::string(frame.body)};
    (void)request.execute("fuzz-session", connection);
    const int status = request.status();
    const auto& reply = request.reply();
    if (!reply.has_message_type() || !reply.has_error_code())
        check(status == CQ::ReplyStatus::NoReply, "a reply without type or code is 502");
    (void)request.replyBody();
    return 0;
}
