#pragma once

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

namespace CQ {

/// Turns one protocol request message into one reply message: the seam
/// between the protocol kernel and the channel that carries its messages.
/// The pooled framed-TLS request connection implements it; tests hand in
/// replies through their own implementation.
class ProtoConnection
{
public:
    virtual ~ProtoConnection() = default;

    /// Serialises `request`, exchanges it with the server and parses the
    /// answer into `reply`. False on any failure: nothing to send to, a
    /// request that cannot be serialised, a failed exchange or a reply that
    /// does not parse (`reply` may then hold part of what was read).
    /// Implementations let no exception out. Called by many threads at once.
    [[nodiscard]] virtual bool call(const google::protobuf::MessageLite& request,
                                    google::protobuf::MessageLite& reply) = 0;

protected:
    ProtoConnection() = default;
    ProtoConnection(const ProtoConnection&) = default;
    ProtoConnection& operator=(const ProtoConnection&) = default;
};

} // namespace CQ
