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
    /// Whether a channel may send a request once more after an attempt that
    /// brought no answer. A request that changes something on the server
    /// goes at most once where it may have arrived: its outcome is then
    /// settled by reading the server, never by sending it blind.
    enum class Resend
    {
        /// A read: the server changes nothing, so any attempt may be made
        /// again.
        Allowed,
        /// A change: another attempt only after one that never left here
        /// (a connection refused, a handshake that failed).
        OnlyUnsent,
    };

    virtual ~ProtoConnection() = default;

    /// Serialises `request`, exchanges it with the server and parses the
    /// answer into `reply`. False on any failure: nothing to send to, a
    /// request that cannot be serialised, a failed exchange or a reply that
    /// does not parse (`reply` may then hold part of what was read).
    /// Implementations let no exception out. Called by many threads at once.
    [[nodiscard]] virtual bool call(const google::protobuf::MessageLite& request,
                                    google::protobuf::MessageLite& reply) = 0;
    /// call() under `resend`; a channel that never sends a request again
    /// needs only call(), to which this one comes by default.
    [[nodiscard]] virtual bool callWith(const google::protobuf::MessageLite& request,
                                        google::protobuf::MessageLite& reply, Resend resend)
    {
        (void)resend;
        return call(request, reply);
    }

protected:
    ProtoConnection() = default;
    ProtoConnection(const ProtoConnection&) = default;
    ProtoConnection& operator=(const ProtoConnection&) = default;
};

} // namespace CQ
