#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "session/Contacts.h"
#include "session/ContactsFixture.h"
#include "session/ContactsHelper.h"
#include "session/ServerInfo.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "storage/Storage.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::ContactsFixture;
using CQ::Test::HttpTestResponse;
using PID = DocumentParticipant::ID;
using Rows = std::vector<std::string>;

class ContactsServiceTest : public ContactsFixture
{
protected:
    // The fixture's server information with `token` as the session token.
    ServerInfo withToken(const std::string& token)
    {
        ServerInfo info = kernel().serverInfo();
        info.sessionToken = token;
        return info;
    }

    // The rows of `after` that `before` does not hold (both sorted).
    static Rows added(const Rows& before, const Rows& after)
    {
        Rows rows;
        for (const std::string& row : after) {
            if (std::find(before.begin(), before.end(), row) == before.end())
                rows.push_back(row);
        }
        return rows;
    }

    // The address book, ordered by e-mail address.
    static std::vector<ContactInfo> addressBook()
    {
        std::vector<ContactInfo> contacts = service()->getContacts();
        std::sort(contacts.begin(), contacts.end(),
                  [](const ContactInfo& a, const ContactInfo& b) { return a.email < b.email; });
        return contacts;
    }
};

// Lower-case hex HMAC-SHA256 straight from OpenSSL, independent of the
// kernel's own crypto.
std::string opensslHmacSha256Hex(const std::string& key, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string member(const nlohmann::json& body, const char* key)
{
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : "<absent>";
}

TEST_F(ContactsServiceTest, ExpiredSessionIsRetriedOnce)
{
    // An action answered 503 goes out exactly once more: with a renewed
    // token when the session still holds the one sent, with the session's
    // newer token (no renewal) when it changed meanwhile. A second 503 or a
    // second reply cut before its body fails the action; there is never a
    // third request. Account-service lookups and product-API actions alike.
    enum class Answer
    {
        Ok,
        Expired,
        ExpiredAfterOtherRenewal, // the session moves on to "t3" first
        Cut,
    };
    struct Case
    {
        const char* name;
        bool productApi;
        std::vector<Answer> answers;
        bool succeeds;
        std::vector<std::string> tokensSent;
        std::size_t renewals;
    };
    const Case cases[] = {
        {"answered at once", false, {Answer::Ok}, true, {"t1"}, 0},
        {"expired, then answered", false, {Answer::Expired, Answer::Ok}, true, {"t1", "t2"}, 1},
        {"expired after another renewal",
         false,
         {Answer::ExpiredAfterOtherRenewal, Answer::Ok},
         true,
         {"t1", "t3"},
         0},
        {"expired twice", false, {Answer::Expired, Answer::Expired, Answer::Ok}, false, {"t1", "t2"}, 1},
        {"expired, then cut", false, {Answer::Expired, Answer::Cut, Answer::Ok}, false, {"t1", "t2"}, 1},
        {"product API: expired, then answered", true, {Answer::Expired, Answer::Ok}, true, {"t1", "t2"}, 1},
    };
    const auto session = SessionImpl::getInstance();
    const ServerInfo otherRenewal = withToken("t3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->setServerInfo(withToken(FirstToken));
        const std::string action = c.productApi ? "get_contacts" : "getpublicuserinfo";
        CQ::Test::JsonActionPeer& asked = c.productApi ? product() : account();
        CQ::Test::JsonActionPeer& other = c.productApi ? account() : product();
        const HttpTestResponse ok = c.productApi
                                        ? reply(200, {{"contacts", nlohmann::json::array()}})
                                        : reply(200, {{"userinfo", {{"id", 77}, {"firstname", "Uli"}}}});
        auto calls = std::make_shared<std::atomic<std::size_t>>(0);
        asked.setHandler(action,
                         [ok, session, otherRenewal, answers = c.answers, calls](const nlohmann::json&) {
                             const std::size_t n = calls->fetch_add(1);
                             switch (answers[n < answers.size() ? n : answers.size() - 1]) {
                             case Answer::Ok:
                                 return ok;
                             case Answer::Expired:
                                 return reply(503);
                             case Answer::ExpiredAfterOtherRenewal:
                                 session->setServerInfo(otherRenewal);
                                 return reply(503);
                             case Answer::Cut:
                                 break;
                             }
                             HttpTestResponse cut = ok;
                             cut.ending = HttpTestResponse::Ending::Cut;
                             cut.bodyBytesSent = 0;
                             return cut;
                         });
        const std::size_t askedBefore = requestsOf(asked, action).size();
        const std::size_t otherBefore = other.received().size();
        const std::size_t renewalsBefore = kernel().provider().callCount(true);

        const bool succeeded = c.productApi ? service()->updateContacts()
                                            : service()->getPublicUserInfo(77).user == PID::fromUser(77);

        EXPECT_EQ(succeeded, c.succeeds);
        const std::vector<nlohmann::json> requests = requestsOf(asked, action);
        std::vector<std::string> tokens;
        for (std::size_t i = askedBefore; i < requests.size(); ++i) {
            tokens.push_back(member(requests[i], "session"));
            EXPECT_EQ(member(requests[i], "service"), c.productApi ? ServiceID : "<absent>");
            if (!c.productApi) {
                EXPECT_EQ(member(requests[i], "userid"), "77");
            }
        }
        EXPECT_EQ(tokens, c.tokensSent);
        EXPECT_EQ(kernel().provider().callCount(true) - renewalsBefore, c.renewals);
        EXPECT_EQ(other.received().size(), otherBefore);
    }
}

TEST_F(ContactsServiceTest, UniqueTokenIsSignedOverTheTextSent)
{
    // "getuniquetoken" goes without session token: "data" is the compact
    // {"timestamp":"<seconds>","user_id":<user>}, "timestamp" the same
    // seconds (64-bit: also after 2038), and "signature" the HMAC-SHA256 of
    // exactly the "data" text received, under the configured key. The reply's
    // token on 200; "" otherwise.
    //
    // The constant was made once with
    //   printf '%s' '{"timestamp":"1700000000","user_id":42}' |
    //     openssl dgst -sha256 -hmac '<uniqueTokenKey of ServiceSettings::defaults()>'
    const std::string defaultKey = ServiceSettings::defaults().uniqueTokenKey;
    struct Case
    {
        const char* name;
        std::int64_t clock;
        std::string key;
        HttpTestResponse answer;
        const char* token;
        const char* signature; // nullptr: only recomputed
    };
    const Case cases[] = {
        {"default key", FixedTime, defaultKey, reply(200, {{"token", "inv-1"}}), "inv-1",
         "e8ee72cd0e7dbb97f14b3edcb2b3779fd67e627bcfb223b6ab1f986fc7cce0e8"},
        {"after 2038, configured key", 4102444800, "K344P7TitmDALZcC5HogS3AJwlOeOzStMNLxdluu2WJQI",
         reply(200, {{"token", "inv-2"}}), "inv-2", nullptr},
        {"refused", FixedTime, defaultKey, reply(500, {{"token", "inv-3"}}), "", nullptr},
    };
    const auto session = SessionImpl::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSettings settings = session->serviceSettings();
        settings.uniqueTokenKey = c.key;
        session->setServiceSettings(settings);
        service()->setClock([clock = c.clock] { return clock; });
        account().queueReply("getuniquetoken", c.answer);

        EXPECT_EQ(service()->getUniqueToken(UserID), c.token);

        const std::vector<nlohmann::json> requests = requestsOf(account(), "getuniquetoken");
        ASSERT_FALSE(requests.empty());
        const nlohmann::json& body = requests.back();
        const std::string ts = std::to_string(c.clock);
        EXPECT_FALSE(body.contains("session"));
        EXPECT_EQ(member(body, "timestamp"), ts);
        const std::string data = member(body, "data");
        EXPECT_EQ(data, R"({"timestamp":")" + ts + R"(","user_id":42})");
        EXPECT_EQ(member(body, "signature"), opensslHmacSha256Hex(c.key, data));
        if (c.signature) {
            EXPECT_EQ(member(body, "signature"), c.signature);
        }
    }
    EXPECT_EQ(requestsOf(account(), "getuniquetoken").size(), 3u);
    EXPECT_TRUE(product().received().empty());
}

TEST_F(ContactsServiceTest, PublicUserInfoCardsAndCache)
{
    // Each lookup asks the account service. A card with an account number is
    // a kind-1 user (status 1 unless flagged); without one, its user name
    // makes a kind-2 user (status 0, 3 confirmed, 2 auto-registered). A card
    // with a user is cached as a lookup row (256 + status) unless a row of
    // the same person exists; lookup rows are not in the address book. A
    // refused or malformed reply gives the empty card and stores nothing.
    const ContactInfo me(PID::fromUser(UserID), 1, "Me", "Self", "", "me@x", "", 1);
    store(me);
    struct Case
    {
        const char* name;
        HttpTestResponse answer;
        ContactInfo card;
        Rows cached;
    };
    const Case cases[] = {
        {"e-mail only",
         reply(200, {{"userinfo", {{"id", 0}, {"username", "ann@x"}, {"firstname", "Ann"}}}}),
         ContactInfo(PID::fromEmail("ann@x"), 0, "Ann", "", "", "ann@x", "", 0),
         {"ann@x|0|0|Ann|256"}},
        // Another person without an account: found by e-mail, not by the
        // number 0 that Ann's row also has.
        {"e-mail only, confirmed",
         reply(200, {{"userinfo", {{"username", "bob@x"}, {"firstname", "Bob"}, {"confirmed", true}}}}),
         ContactInfo(PID::fromEmail("bob@x"), 0, "Bob", "", "", "bob@x", "", 3),
         {"bob@x|0|0|Bob|259"}},
        {"e-mail only, auto-registered",
         reply(200, {{"userinfo",
                      {{"id", 0}, {"username", "cy@x"}, {"firstname", "Cy"}, {"auto_registered", true}}}}),
         ContactInfo(PID::fromEmail("cy@x"), 0, "Cy", "", "", "cy@x", "", 2),
         {"cy@x|0|0|Cy|258"}},
        {"a user",
         reply(200, {{"userinfo",
                      {{"id", 77},
                       {"username", "uli@x"},
                       {"firstname", "Uli"},
                       {"lastname", "Berg"},
                       {"company", "Acme"},
                       {"avatar", "https://a.example/u.png"}}}}),
         ContactInfo(PID::fromUser(77), 0, "Uli", "Berg", "Acme", "uli@x", "https://a.example/u.png", 1),
         {"uli@x|77|0|Uli|257"}},
        {"nobody: neither number nor user name",
         reply(200, {{"userinfo", {{"firstname", "Nemo"}}}}),
         ContactInfo(PID(), 0, "Nemo", "", "", "", "", 0),
         {}},
        {"no card in the reply", reply(200), ContactInfo(), {}},
        {"card not an object", reply(200, {{"userinfo", "uli@x"}}), ContactInfo(), {}},
        {"refused", reply(404, {{"userinfo", {{"id", 78}, {"username", "dan@x"}}}}), ContactInfo(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account().queueReply("getpublicuserinfo", c.answer);
        const Rows before = storedRows();
        EXPECT_EQ(service()->getPublicUserInfo(77), c.card);
        EXPECT_EQ(added(before, storedRows()), c.cached);
    }
    EXPECT_EQ(addressBook(), std::vector<ContactInfo>{me});

    // A second lookup is answered afresh but leaves the cached row; so does
    // one of a person whose e-mail address is in the address book.
    const ContactInfo dora(PID::fromEmail("dora@x"), 5, "Dora", "", "", "dora@x", "", 7);
    store(dora);
    const Rows before = storedRows();
    account().queueReply(
        "getpublicuserinfo",
        reply(200, {{"userinfo", {{"id", 77}, {"username", "uli@x"}, {"firstname", "Ulrich"}}}}));
    EXPECT_EQ(Contacts::getInstance()->getPublicUserInfo(77).firstName, "Ulrich");
    account().queueReply(
        "getpublicuserinfo",
        reply(200, {{"userinfo", {{"id", 79}, {"username", "dora@x"}, {"firstname", "Dorothea"}}}}));
    EXPECT_EQ(service()->getPublicUserInfo(PID::fromUser(79)).firstName, "Dorothea");
    EXPECT_EQ(storedRows(), before);
    EXPECT_EQ(addressBook(), (std::vector<ContactInfo>{dora, me}));

    // The participant form asks only for kind 1.
    const std::size_t asked = requestsOf(account(), "getpublicuserinfo").size();
    EXPECT_EQ(service()->getPublicUserInfo(PID::fromEmail("ann@x")), ContactInfo());
    EXPECT_EQ(requestsOf(account(), "getpublicuserinfo").size(), asked);
    const std::vector<nlohmann::json> requests = requestsOf(account(), "getpublicuserinfo");
    EXPECT_EQ(member(requests.back(), "userid"), "79");
    EXPECT_EQ(member(requests.back(), "session"), FirstToken);

    // With the storage closed the service is still asked; nothing is cached.
    Storage::getInstance()->close();
    account().queueReply(
        "getpublicuserinfo",
        reply(200, {{"userinfo", {{"id", 80}, {"username", "zed@x"}, {"firstname", "Zed"}}}}));
    EXPECT_EQ(service()->getPublicUserInfo(80).user, PID::fromUser(80));
    EXPECT_EQ(requestsOf(account(), "getpublicuserinfo").size(), asked + 1);
    kernel().openStorage();
    EXPECT_EQ(storedRows(), before);
    EXPECT_TRUE(product().received().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(ContactsServiceTest, ChangeUserNameStoresOnlyAfterAcceptance)
{
    // The user's own row takes the new names only once the account service
    // accepted them: refused (401), nothing changes and nothing is reported;
    // accepted, the row is stored as an address-book row, reported to the
    // listeners (ContactsSaved) and pushed (120).
    const ContactInfo own(PID::fromUser(UserID), 3, "Old", "Name", "OldCo", "me@x", "", 1);
    store(own, ContactInfo::LookupOrigin);
    const Rows before = storedRows();
    ASSERT_EQ(before, Rows{"me@x|42|3|Old|257"});
    const ContactInfo changes("New", "Surname", "NewCo", "ignored@x", "");

    account().queueReply("changeuserflname", reply(401));
    EXPECT_FALSE(Contacts::getInstance()->changeUserName(changes));
    EXPECT_EQ(storedRows(), before);
    EXPECT_TRUE(events().empty());

    account().queueReply("changeuserflname", reply(200));
    EXPECT_TRUE(Contacts::getInstance()->changeUserName(changes));
    EXPECT_EQ(storedRows(), Rows{"me@x|42|3|New|1"});
    const ContactInfo renamed(PID::fromUser(UserID), 3, "New", "Surname", "NewCo", "me@x", "", 1);
    EXPECT_EQ(addressBook(), std::vector<ContactInfo>{renamed});
    const auto received = events();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, EventKind::ContactsSaved);
    EXPECT_EQ(received[0].contacts, std::vector<ContactInfo>{renamed});
    EXPECT_TRUE(waitForMessage(120));

    const std::vector<nlohmann::json> requests = requestsOf(account(), "changeuserflname");
    ASSERT_EQ(requests.size(), 2u);
    for (const nlohmann::json& body : requests) {
        EXPECT_EQ(member(body, "firstname"), "New");
        EXPECT_EQ(member(body, "lastname"), "Surname");
        EXPECT_EQ(member(body, "company"), "NewCo");
        EXPECT_EQ(member(body, "session"), FirstToken);
    }
    EXPECT_TRUE(product().received().empty());
}

} // namespace
