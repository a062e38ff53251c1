#include "protocol/ProtoRequest.h"

#include "foundation/Crypto.h"
#include "protocol/ProtoConnection.h"
#include "protocol/ReplyStatus.h"
#include "support/SentMessageTypes.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using corequill::CoreQuillRequest;
using corequill::CoreQuillResponse;

// Plays the server: keeps the bytes of every request it is handed and answers
// each with the same reply bytes, as the framed channel would deliver them.
class ScriptedConnection : public CQ::ProtoConnection
{
public:
    explicit ScriptedConnection(std::string replyBytes, bool exchangeSucceeds = true)
        : m_replyBytes(std::move(replyBytes))
        , m_exchangeSucceeds(exchangeSucceeds)
    {}

    bool call(const google::protobuf::MessageLite& request, google::protobuf::MessageLite& reply) override
    {
        std::string bytes;
        if (!request.SerializeToString(&bytes)) {
            return false;
        }
        sent.push_back(bytes);
        return m_exchangeSucceeds && reply.ParseFromString(m_replyBytes);
    }

    std::vector<std::string> sent;

private:
    std::string m_replyBytes;
    bool m_exchangeSucceeds;
};

// The wire form of an unsigned varint, written out by hand.
std::string varint(std::uint64_t value)
{
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

std::string hexOf(const std::string& bytes)
{
    return CQ::Crypto::toHex(bytes);
}

constexpr int kAbsent = -1;

// A reply envelope: its type, its envelope code and its body's own code, each
// left out when kAbsent (a body is present exactly when its code is given).
std::string replyBytes(int type, int envelopeCode, int bodyCode, int bodyNumber = kAbsent)
{
    CoreQuillResponse reply;
    if (type != kAbsent) {
        reply.set_message_type(static_cast<corequill::MessageType>(type));
    }
    if (envelopeCode != kAbsent) {
        reply.set_error_code(envelopeCode);
    }
    if (bodyCode != kAbsent) {
        const int number = bodyNumber != kAbsent ? bodyNumber : type;
        const auto* field = reply.GetDescriptor()->FindFieldByNumber(number);
        google::protobuf::Message* body = reply.GetReflection()->MutableMessage(&reply, field);
        body->GetReflection()->SetInt32(body, body->GetDescriptor()->FindFieldByName("error_code"), bodyCode);
    }
    std::string bytes;
    reply.SerializeToString(&bytes);
    return bytes;
}

} // namespace

// A document-list request goes on the wire exactly as the hand-encoded bytes;
// a message-send request with a device identifier pins two-byte body tags and device_id.
TEST(ProtoRequest, RequestEnvelopeGoldenBytes)
{
    CQ::ProtoRequest list;
    ASSERT_NE(list.init(corequill::CQ_DOCUMENT_ID_LIST), nullptr);
    list.requestBodyAs<corequill::DocumentIdListRequest>()->set_document_type(corequill::TYPE_ARCHIVE);
    ScriptedConnection listPeer("");
    static_cast<void>(list.execute("tok", listPeer));
    ASSERT_EQ(listPeer.sent.size(), 1u);
    // 1: message_type 32 | 2: session_id "tok" | 32: body {2: document_type 2} | 4096: service_type 1
    EXPECT_EQ(hexOf(listPeer.sent[0]), "0820"
                                       "1203746f6b"
                                       "8202"
                                       "021002"
                                       "80800201");

    CQ::ProtoRequest send;
    send.init(corequill::CQ_MESSAGE_SEND, "dev");
    send.requestBodyAs<corequill::MessageSendRequest>()->set_user_id(5);
    ScriptedConnection sendPeer("");
    static_cast<void>(send.execute("tok", sendPeer));
    ASSERT_EQ(sendPeer.sent.size(), 1u);
    // ... | 129: body {1: user_id 5} | 4096: service_type 1 | 4098: device_id "dev"
    EXPECT_EQ(hexOf(sendPeer.sent[0]), "088101"
                                       "1203746f6b"
                                       "8a08"
                                       "020805"
                                       "80800201"
                                       "928002"
                                       "03646576");
}

// Every type with a body carries it under the field number equal to the type;
// CQ_DOCUMENT_ID_BY_SHARE and CQ_UNKNOWN have none, and a request of type
// CQ_UNKNOWN is never sent.
TEST(ProtoRequest, BodyFieldNumberEqualsType)
{
    for (const int type : CQ::Test::kSentMessageTypes) {
        SCOPED_TRACE(type);
        CQ::ProtoRequest request;
        ASSERT_NE(request.init(static_cast<corequill::MessageType>(type)), nullptr);
        // The two contact bodies carry a required text.
        if (auto* update = request.requestBodyAs<corequill::UpdateContactsRequest>()) {
            update->set_contacts("");
        }
        if (auto* remove = request.requestBodyAs<corequill::DeleteContactsRequest>()) {
            remove->set_contacts("");
        }
        const bool contacts = type == corequill::CQ_CONTACTS_UPDATE || type == corequill::CQ_CONTACTS_DELETE;
        ScriptedConnection peer("");
        static_cast<void>(request.execute("tok", peer));
        ASSERT_EQ(peer.sent.size(), 1u);
        const std::string body = contacts ? std::string("\x0a\x00", 2) : std::string();
        const std::string expected = "\x08" + varint(type) + "\x12\x03tok" + varint((type << 3) | 2) +
                                     varint(body.size()) + body + "\x80\x80\x02\x01";
        EXPECT_EQ(hexOf(peer.sent[0]), hexOf(expected));
    }

    CQ::ProtoRequest byShare;
    EXPECT_EQ(byShare.init(corequill::CQ_DOCUMENT_ID_BY_SHARE), nullptr);
    ScriptedConnection sharePeer("");
    static_cast<void>(byShare.execute("tok", sharePeer));
    ASSERT_EQ(sharePeer.sent.size(), 1u);
    EXPECT_EQ(hexOf(sharePeer.sent[0]), "0825"
                                        "1203746f6b"
                                        "80800201");

    CQ::ProtoRequest unknown;
    EXPECT_EQ(unknown.init(corequill::CQ_UNKNOWN), nullptr);
    ScriptedConnection unknownPeer(replyBytes(32, 200, 0));
    EXPECT_EQ(unknown.execute("tok", unknownPeer), nullptr);
    EXPECT_TRUE(unknownPeer.sent.empty());
    EXPECT_EQ(unknown.status(), 502);
}

// The status of each reply shape: the body's non-zero code wins, a reply
// without type or envelope code is 502, and a reply is judged by its own type.
TEST(ProtoRequest, StatusOfReplyShapes)
{
    struct Case
    {
        const char* shape;
        std::string reply;
        int status;
        bool bodyReturned;
    };
    const Case cases[] = {
        {"body 0 under envelope 200", replyBytes(32, 200, 0), 200, true},
        {"body 404 under envelope 200", replyBytes(32, 200, 404), 404, true},
        {"no body, envelope 403", replyBytes(32, 403, kAbsent), 403, true},
        {"no envelope code, body 200", replyBytes(32, kAbsent, 200), 502, true},
        {"no message type, envelope 200", replyBytes(kAbsent, 200, 404, 32), 502, false},
        {"typed 33 to a request typed 32, body 404", replyBytes(33, 200, 404), 404, true},
        {"type 37 has no body", replyBytes(37, 200, kAbsent), 502, false},
        {"type 1024", replyBytes(1024, 200, kAbsent), 502, false},
        {"empty reply", "", 502, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        CQ::ProtoRequest request;
        request.init(corequill::CQ_DOCUMENT_ID_LIST);
        ScriptedConnection peer(c.reply);
        const google::protobuf::Message* body = request.execute("tok", peer);
        EXPECT_EQ(request.status(), c.status);
        EXPECT_EQ(body != nullptr, c.bodyReturned);
        EXPECT_EQ(body, request.replyBody());
    }

    // A reply of another type is never handed out as the request's own body class.
    CQ::ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_ID_LIST);
    ScriptedConnection peer(replyBytes(33, 200, 0));
    static_cast<void>(request.execute("tok", peer));
    EXPECT_EQ(request.replyBodyAs<corequill::DocumentIdListResponse>(), nullptr);
    EXPECT_NE(request.replyBodyAs<corequill::DocumentInfoResponse>(), nullptr);
}

// Error texts drop the body unless the envelope says 200; a failed exchange
// leaves no half-parsed reply behind (502), and an empty token sends nothing.
TEST(ProtoRequest, ExecuteFailures)
{
    CoreQuillResponse withText;
    withText.set_message_type(corequill::CQ_DOCUMENT_ID_LIST);
    withText.add_error_message("note");
    withText.mutable_document_id_list()->set_error_code(0);
    for (int envelope : {200, 500}) {
        SCOPED_TRACE(envelope);
        withText.set_error_code(envelope);
        std::string bytes;
        withText.SerializeToString(&bytes);
        CQ::ProtoRequest request;
        request.init(corequill::CQ_DOCUMENT_ID_LIST);
        ScriptedConnection peer(bytes);
        EXPECT_EQ(request.execute("tok", peer) != nullptr, envelope == CQ::ReplyStatus::Ok);
        EXPECT_EQ(request.status(), envelope);
    }

    // Type 32 and envelope code 200 parse, then the bytes break off inside a field.
    const std::string truncated = std::string("\x08\x20\x80\x80\x01\xc8\x01", 7) + "\x92\x80\x01\x05"
                                                                                   "ab";
    CQ::ProtoRequest broken;
    broken.init(corequill::CQ_DOCUMENT_ID_LIST);
    ScriptedConnection brokenPeer(truncated);
    EXPECT_EQ(broken.execute("tok", brokenPeer), nullptr);
    EXPECT_EQ(broken.status(), 502);

    CQ::ProtoRequest failed;
    failed.init(corequill::CQ_DOCUMENT_ID_LIST);
    ScriptedConnection failingPeer(replyBytes(32, 200, 0), false);
    EXPECT_EQ(failed.execute("tok", failingPeer), nullptr);
    EXPECT_EQ(failed.status(), 502);

    CQ::ProtoRequest noToken;
    noToken.init(corequill::CQ_DOCUMENT_ID_LIST);
    ScriptedConnection idlePeer(replyBytes(32, 200, 0));
    EXPECT_EQ(noToken.execute("", idlePeer), nullptr);
    EXPECT_TRUE(idlePeer.sent.empty());
    EXPECT_EQ(noToken.status(), 502);
}

// Sending the same request again after a renewal replaces the token and refills the reply.
TEST(ProtoRequest, ResendReplacesTokenAndReply)
{
    CQ::ProtoRequest request;
    request.init(corequill::CQ_DOCUMENT_INFO);
    ScriptedConnection denied(replyBytes(33, 401, kAbsent));
    static_cast<void>(request.execute("old", denied));
    EXPECT_EQ(request.status(), 401);

    ScriptedConnection granted(replyBytes(33, 200, 0));
    EXPECT_NE(request.execute("new", granted), nullptr);
    EXPECT_EQ(request.status(), 200);
    ASSERT_EQ(granted.sent.size(), 1u);
    CoreQuillRequest sent;
    ASSERT_TRUE(sent.ParseFromString(granted.sent[0]));
    EXPECT_EQ(sent.session_id(), "new");
    EXPECT_FALSE(sent.has_device_id());
    EXPECT_FALSE(sent.has_is_debug());
}
