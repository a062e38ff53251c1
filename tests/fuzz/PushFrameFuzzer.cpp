// Bytes on the push channel as a server may send them: the subscription
// reply frame, then event frames and heartbeats. Frames are split off one by
// one; an invalid length ends the stream; every complete body is read as a
// subscription reply and as an event without a crash.

#include "FuzzCheck.h"
#include "protocol/PushFraming.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;
    namespace Framing = CQ::PushFraming;

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    bool first = true;
    corequill::EventListResponse::EventInfo event;
    while (!rest.empty()) {
        const Framing::Frame frame = Framing::nextFrame(rest);
        if (frame.status != Framing::Frame::Status::Complete)
            break;
        check(frame.body.size() <= Framing::MaxBodyLength, "a body has an allowed length");
        check(frame.size > frame.body.size() && frame.size <= rest.size(), "a frame lies inside the input");
        check(Framing::bodyLength(rest.substr(0, frame.size - frame.body.size())) == frame.body.size(),
              "the length field announces the body");
        if (first)
            (void)Framing::subscriptionReplyCode(frame.body);
        else if (!frame.body.empty())
            (void)Framing::parseEvent(frame.body, event);
        first = false;
        rest.remove_prefix(frame.size);
    }
    return 0;
}
