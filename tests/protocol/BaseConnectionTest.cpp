/*
 * Exercises BaseConnection without a network: a subclass replaces sendReceive(), the step that
 * moves the bytes, with a function each case supplies. call() hands the serialised request to that
 * override and parses what it leaves in the reply. The override keeps a copy of each request,
 * which tells a failure before the exchange from one during or after it. Endpoint rotation is
 * tested apart, through takeEndpoint() and with no exchange at all.
 */
#include "protocol/BaseConnection.h"

#include "protobuf/corequill/corequill_message.pb.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Endpoint;

// Exchanges bytes through a scripted function.
class ScriptedConnection : public CQ::BaseConnection
{
public:
    using BaseConnection::BaseConnection;

    bool sendReceive(const std::string& request, std::string& reply) override
    {
        // Recorded before the exchange runs, so one that fails or throws still counts as sent.
        sent.push_back(request);
        return exchange(request, reply);
    }

    // Set this before call(): an empty std::function throws when invoked, and call() would report
    // that as just another false.
    std::function<bool(const std::string&, std::string&)> exchange;
    std::vector<std::string> sent;
};

corequill::CoreQuillRequest validRequest()
{
    corequill::CoreQuillRequest request;
    request.set_message_type(corequill::CQ_USER_INFO);
    request.set_session_id("token");
    return request;
}

} // namespace

// call() is true only when bytes went out and a reply parsed; every failure
// on the way, a thrown exception included, gives false.
TEST(BaseConnection, CallSucceedsOnlyWithAParsedReply)
{
    corequill::CoreQuillResponse good;
    good.set_message_type(corequill::CQ_USER_INFO);
    good.set_error_code(200);
    const std::string goodBytes = good.SerializeAsString();
    // An exchange that delivers `bytes`.
    const auto delivering = [](std::string bytes) {
        // Captured by value, since the returned lambda outlives this call's parameter.
        return [bytes](const std::string&, std::string& reply) {
            reply = bytes;
            return true;
        };
    };

    struct Case
    {
        const char* name;
        std::vector<Endpoint> endpoints;
        bool requestComplete;
        std::function<bool(const std::string&, std::string&)> exchange;
        bool result;
        // Expected number of sendReceive() calls; 0 means call() gave up before the exchange, even
        // though a good reply was on offer.
        std::size_t sent;
    };
    const std::vector<Endpoint> one{{"127.0.0.1", "443"}};
    const Case cases[] = {
        {"replied", one, true, delivering(goodBytes), true, 1},
        {"no endpoints", {}, true, delivering(goodBytes), false, 0},
        {"unserialisable request", one, false, delivering(goodBytes), false, 0},
        {"exchange failed", one, true, [](const std::string&, std::string&) { return false; }, false, 1},
        {"unparsable reply", one, true, delivering("\xff\xff"), false, 1},
        {"exchange threw", one, true,
         [](const std::string&, std::string&) -> bool { throw std::runtime_error("no root certificate"); },
         false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection connection(c.endpoints);
        connection.exchange = c.exchange;
        corequill::CoreQuillRequest request = validRequest();
        if (!c.requestComplete)
            request.clear_session_id(); // a required field
        corequill::CoreQuillResponse reply;
        EXPECT_EQ(connection.call(request, reply), c.result);
        // Stops the test on a mismatch, because sent[0] is read next.
        ASSERT_EQ(connection.sent.size(), c.sent);
        if (c.sent == 1) {
            EXPECT_EQ(connection.sent[0], request.SerializeAsString());
        }
    }
}

// Endpoints are taken in turn from a random start, wrapping at the end;
// without endpoints an empty one comes back.
TEST(BaseConnection, TakesEndpointsInTurn)
{
    const std::vector<Endpoint> list{{"a.invalid", "1"}, {"b.invalid", "2"}, {"c.invalid", "3"}};
    ScriptedConnection connection(list);
    const std::uint32_t start = connection.endpointIndex();
    ASSERT_LT(start, list.size());
    // Two full rounds cross the wrap from any start: with start 2 the indices run 2, 0, 1, 2, 0,
    // 1.
    for (std::size_t i = 0; i < 2 * list.size(); ++i)
        EXPECT_EQ(connection.takeEndpoint(), list[(start + i) % list.size()]) << i;

    ScriptedConnection single("127.0.0.1", "443");
    EXPECT_EQ(single.takeEndpoint(), (Endpoint{"127.0.0.1", "443"}));
    EXPECT_EQ(single.takeEndpoint(), (Endpoint{"127.0.0.1", "443"}));
    ScriptedConnection none;
    EXPECT_EQ(none.takeEndpoint(), Endpoint{});
}
