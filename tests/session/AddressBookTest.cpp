#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "session/ContactsFixture.h"
#include "session/ContactsHelper.h"
#include "session/ServiceSettings.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/RawDatabase.h"
#include "support/TestKeys.h"
#include "support/TestTime.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {
namespace {

using ID = DocumentParticipant::ID;

constexpr int ContactsUpdateMessage = 120;
constexpr int ContactsDeleteMessage = 121;

// A row as storedRows() lists it; `status` with its origin bits.
std::string row(const std::string& email, std::int64_t userID, std::int64_t recordID,
                const std::string& firstName, std::uint32_t status)
{
    return email + "|" + std::to_string(userID) + "|" + std::to_string(recordID) + "|" + firstName + "|" +
           std::to_string(status);
}

std::vector<std::string> sorted(std::vector<std::string> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A JSON text member of a request, parsed.
nlohmann::json embedded(const nlohmann::json& request, const char* key)
{
    return nlohmann::json::parse(request.at(key).get<std::string>());
}

class AddressBookTest : public ContactsFixture
{
protected:
    /// "add_contacts" is accepted from now on: the reply names every address
    /// sent, numbered from `firstID` in address order.
    void acceptAdditions(std::int64_t firstID = 501)
    {
        product().setHandler("add_contacts", [firstID](const nlohmann::json& request) {
            const auto sent =
                nlohmann::json::parse(request.value("contacts", std::string("{}")), nullptr, false);
            nlohmann::json entries = nlohmann::json::object();
            std::int64_t next = firstID;
            if (sent.is_object()) {
                for (const auto& item : sent.items())
                    entries[item.key()] = {{"id", next++}};
            }
            return reply(200, {{"contacts", entries}});
        });
    }

    /// A "sign_user_check_existence" answer for `email`: a user with
    /// `userInfo`, or (null) not a user.
    static HttpTestResponse existence(const std::string& email, const nlohmann::json& userInfo)
    {
        nlohmann::json body = nlohmann::json::object();
        if (userInfo.is_null())
            body["emails"][email] = {{"existing", false}};
        else
            body["emails"][email] = {{"existing", true}, {"user_info", userInfo}};
        return reply(200, body);
    }

    /// Stops the pump, so that whatever was queued has been pushed or waits
    /// in the events table, then tells whether no contact event was queued
    /// (row 0 of the table holds the pull position, not an event).
    bool nothingQueued()
    {
        ProtoEventer::getInstance()->stop();
        for (const auto& received : kernel().peer().received()) {
            const int type = received.request.message_type();
            if (type == ContactsUpdateMessage || type == ContactsDeleteMessage)
                return false;
        }
        return RawDatabase(databaseFile("e")).text("SELECT COUNT(*) FROM Events WHERE eventID<>0", "0") ==
               "0";
    }

    /// Checks the members every product-API or account-service request of
    /// the contacts service carries.
    static void expectSessionAndService(const nlohmann::json& request, const char* token = FirstToken)
    {
        EXPECT_EQ(request.value("session", ""), token);
        EXPECT_EQ(request.value("service", ""), ServiceID);
    }
};

TEST_F(AddressBookTest, SaveContactStoresCheckedPeople)
{
    // A new contact is added on the product API, checked at the account
    // service, stored as an address-book row with the server's record number
    // and the checked user and status, reported to listeners and pushed.
    struct Case
    {
        const char* email;
        nlohmann::json userInfo; // null: not a user
        ID user;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"conf@x.org", {{"id", 77}, {"confirmed", true}, {"auto_registered", true}}, ID::fromUser(77), 3},
        {"auto@x.org", {{"id", 78}, {"auto_registered", true}}, ID::fromUser(78), 2},
        {"reg@x.org", {{"id", 79}, {"confirmed", false}}, ID::fromUser(79), 1},
        {"none@x.org", nullptr, ID::fromEmail("none@x.org"), 7},
    };
    acceptAdditions(501);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.email);
        account().queueReply("sign_user_check_existence", existence(c.email, c.userInfo));
        const ContactInfo contact("Ann", "Lee", "Acme", c.email, "https://img.example/ann.png");

        EXPECT_TRUE(service()->saveContact(contact, false) == c.user);

        const auto adds = requestsOf(product(), "add_contacts");
        ASSERT_EQ(adds.size(), i + 1);
        expectSessionAndService(adds.back());
        EXPECT_EQ(adds.back().value("type", ""), "native");
        const nlohmann::json entry = {{"contact", c.email},
                                      {"firstname", "Ann"},
                                      {"lastname", "Lee"},
                                      {"company", "Acme"},
                                      {"image", "https://img.example/ann.png"},
                                      {"type", "native"},
                                      {"info", nlohmann::json::array()}};
        EXPECT_EQ(embedded(adds.back(), "contacts"), nlohmann::json({{c.email, entry}}));
        const auto checks = requestsOf(account(), "sign_user_check_existence");
        ASSERT_EQ(checks.size(), i + 1);
        expectSessionAndService(checks.back());
        EXPECT_EQ(checks.back().value("emails", ""), c.email);

        const ContactInfo expected(c.user, 501, "Ann", "Lee", "Acme", c.email, "https://img.example/ann.png",
                                   c.status);
        rows.push_back(row(c.email, c.user.userID, 501, "Ann", c.status));
        EXPECT_EQ(storedRows(), sorted(rows));
        const auto received = events();
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received.back().kind, EventKind::ContactsSaved);
        EXPECT_EQ(received.back().contacts, std::vector<ContactInfo>{expected});
        EXPECT_TRUE(received.back().users.empty());
    }
    EXPECT_TRUE(waitForMessage(ContactsUpdateMessage));
    // Besides the pushes' reads of the book, only the additions.
    std::vector<std::string> actions = actionsOf(product());
    actions.erase(std::remove(actions.begin(), actions.end(), "get_contacts"), actions.end());
    EXPECT_EQ(actions, std::vector<std::string>(std::size(cases), "add_contacts"));
    EXPECT_EQ(actionsOf(account()), std::vector<std::string>(std::size(cases), "sign_user_check_existence"));
}

TEST_F(AddressBookTest, SaveContactFailures)
{
    // Failed additions store and report nothing; a failed check skips its
    // contact (later ones are still checked, listeners still hear of the
    // empty result); a second 503 ends the checks; a malformed answer ends
    // the whole save without a report.
    struct Case
    {
        const char* name;
        std::vector<std::string> emails;
        std::optional<HttpTestResponse> addReply; // none: accepted
        std::vector<HttpTestResponse> checkReplies;
        std::vector<std::string> asked; // the addresses checked, in order
        std::vector<ID> users;
        std::vector<std::string> newRows;
        std::optional<std::vector<std::string>> broadcast; // the addresses reported
    };
    const Case cases[] = {
        {"addition refused", {"a1@x.org"}, reply(500), {}, {}, {}, {}, std::nullopt},
        {"addition without the entry",
         {"a2@x.org"},
         reply(200, {{"contacts", {{"other@x.org", {{"id", 1}}}}}}),
         {},
         {},
         {},
         {},
         std::nullopt},
        {"check refused",
         {"c1@x.org"},
         std::nullopt,
         {reply(500)},
         {"c1@x.org"},
         {},
         {},
         std::vector<std::string>{}},
        {"existence not a flag",
         {"c2@x.org"},
         std::nullopt,
         {reply(200, {{"emails", {{"c2@x.org", {{"existing", "yes"}}}}}})},
         {"c2@x.org"},
         {},
         {},
         std::nullopt},
        {"a failed check is skipped",
         {"k1@x.org", "k2@x.org"},
         std::nullopt,
         {reply(404), existence("k2@x.org", nullptr)},
         {"k1@x.org", "k2@x.org"},
         {ID::fromEmail("k2@x.org")},
         {row("k2@x.org", 0, 502, "", 7)},
         std::vector<std::string>{"k2@x.org"}},
        {"a second 503 ends the checks",
         {"s1@x.org", "s2@x.org", "s3@x.org"},
         std::nullopt,
         {reply(500), reply(503), reply(503)},
         {"s1@x.org", "s2@x.org", "s2@x.org"},
         {},
         {},
         std::vector<std::string>{}},
    };
    acceptAdditions(501);
    std::vector<std::string> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t checksBefore = requestsOf(account(), "sign_user_check_existence").size();
        const std::size_t eventsBefore = events().size();
        if (c.addReply)
            product().queueReply("add_contacts", *c.addReply);
        for (const auto& answer : c.checkReplies)
            account().queueReply("sign_user_check_existence", answer);
        std::vector<ContactInfo> contacts;
        for (const auto& email : c.emails)
            contacts.push_back(ContactInfo("", "", "", email, ""));

        EXPECT_TRUE(service()->saveContacts(contacts, false) == c.users);

        std::vector<std::string> asked;
        const auto checks = requestsOf(account(), "sign_user_check_existence");
        for (std::size_t i = checksBefore; i < checks.size(); ++i)
            asked.push_back(checks[i].value("emails", ""));
        EXPECT_EQ(asked, c.asked);
        rows.insert(rows.end(), c.newRows.begin(), c.newRows.end());
        EXPECT_EQ(storedRows(), sorted(rows));
        const auto received = events();
        ASSERT_EQ(received.size(), eventsBefore + (c.broadcast ? 1 : 0));
        if (c.broadcast) {
            std::vector<std::string> reported;
            for (const auto& contact : received.back().contacts)
                reported.push_back(contact.email);
            EXPECT_EQ(received.back().kind, EventKind::ContactsSaved);
            EXPECT_EQ(reported, *c.broadcast);
        }
    }
}

TEST_F(AddressBookTest, FailedSavesQueueNothing)
{
    // Saves that store nothing queue no contact event for the server, also
    // when the listeners hear of the empty result.
    acceptAdditions(501);
    product().queueReply("add_contacts", reply(500));
    EXPECT_TRUE(service()->saveContact(ContactInfo("", "", "", "q1@x.org", ""), false).isNone());
    account().queueReply("sign_user_check_existence", reply(500));
    EXPECT_TRUE(service()->saveContact(ContactInfo("", "", "", "q2@x.org", ""), false).isNone());

    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(events().front().contacts.empty());
    EXPECT_TRUE(storedRows().empty());
    EXPECT_TRUE(nothingQueued());
}

TEST_F(AddressBookTest, RegisterTakesUserFromEitherAnswer)
{
    // With registration the account service either makes a user (200, its
    // number in "userid") or names the existing one (310, in
    // "responsedetails" with its flags); other answers skip the contact.
    struct Case
    {
        const char* email;
        HttpTestResponse answer;
        ID user; // none: skipped
        std::uint32_t status;
    };
    const Case cases[] = {
        {"new@x.org", reply(200, {{"userid", 89}}), ID::fromUser(89), 2},
        {"auto@x.org", reply(310, {{"responsedetails", {{"userid", 88}, {"auto_registered", true}}}}),
         ID::fromUser(88), 2},
        {"conf@x.org", reply(310, {{"responsedetails", {{"userid", 87}, {"confirmed", true}}}}),
         ID::fromUser(87), 3},
        {"plain@x.org", reply(310, {{"responsedetails", {{"userid", 86}}}}), ID::fromUser(86), 1},
        {"other@x.org", reply(404), ID(), 0},
        {"text@x.org", reply(310, {{"responsedetails", {{"userid", "85"}}}}), ID(), 0},
    };
    acceptAdditions(601);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.email);
        account().queueReply("register_contact", c.answer);

        EXPECT_TRUE(service()->saveContact(ContactInfo("Reg", "", "", c.email, ""), true) == c.user);

        const auto registrations = requestsOf(account(), "register_contact");
        ASSERT_EQ(registrations.size(), i + 1);
        expectSessionAndService(registrations.back());
        EXPECT_EQ(registrations.back().value("contact", ""), c.email);
        if (!c.user.isNone())
            rows.push_back(row(c.email, c.user.userID, 601, "Reg", c.status));
        EXPECT_EQ(storedRows(), sorted(rows));
    }
    EXPECT_TRUE(requestsOf(account(), "sign_user_check_existence").empty());
}

TEST_F(AddressBookTest, EditContact)
{
    // An edit sends the stored row with the new texts; after the 200 the row
    // keeps record number, status and user, becomes an address-book row
    // (also a cached lookup), and is reported and pushed.
    struct Case
    {
        const char* name;
        ContactInfo stored;
        std::uint32_t originBits;
        ContactInfo changes;
        const char* sent;
        std::string oldRow;
        std::string newRow;
    };
    const Case cases[] = {
        {"cached lookup of a user",
         ContactInfo(ID::fromUser(55), 9, "Old", "Name", "OldCo", "p55@x.org", "", 3),
         ContactInfo::LookupOrigin,
         ContactInfo("New", "Name2", "NewCo", "n55@x.org", "https://img.example/n.png"),
         R"({"company":"NewCo","contact":"n55@x.org","firstname":"New","id":9,)"
         R"("image":"https://img.example/n.png","lastname":"Name2","type":"native"})",
         row("p55@x.org", 55, 9, "Old", 259), row("n55@x.org", 55, 9, "New", 3)},
        {"address-book row of an address",
         ContactInfo(ID::fromEmail("q@x.org"), 12, "Q", "", "", "q@x.org", "", 7), 0,
         ContactInfo("Quinn", "Doe", "", "q@x.org", ""),
         R"({"company":"","contact":"q@x.org","firstname":"Quinn","id":12,"image":"","lastname":"Doe",)"
         R"("type":"native"})",
         row("q@x.org", 0, 12, "Q", 7), row("q@x.org", 0, 12, "Quinn", 7)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        store(c.stored, c.originBits);
        product().queueReply("edit_contact", reply(200));
        std::vector<std::string> expectedRows = storedRows();
        const auto old = std::find(expectedRows.begin(), expectedRows.end(), c.oldRow);
        ASSERT_NE(old, expectedRows.end());
        expectedRows.erase(old);
        expectedRows.push_back(c.newRow);

        EXPECT_TRUE(service()->editContact(c.stored.user, c.changes));

        const auto edits = requestsOf(product(), "edit_contact");
        ASSERT_EQ(edits.size(), i + 1);
        expectSessionAndService(edits.back());
        EXPECT_EQ(edits.back().value("contact", ""), c.sent);
        EXPECT_EQ(storedRows(), sorted(expectedRows));
        ContactInfo edited = c.changes;
        edited.user = c.stored.user;
        edited.recordID = c.stored.recordID;
        edited.accountStatus = c.stored.accountStatus;
        EXPECT_EQ(service()->getContacts().size(), i + 1); // the lookup joined the address book
        const auto received = events();
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received.back().kind, EventKind::ContactsSaved);
        EXPECT_EQ(received.back().contacts, std::vector<ContactInfo>{edited});
    }
    EXPECT_TRUE(waitForMessage(ContactsUpdateMessage));
    EXPECT_TRUE(actionsOf(account()).empty());
}

TEST_F(AddressBookTest, EditContactFailures)
{
    // An edit of nobody or of an unknown user sends nothing; a refused edit
    // (also after a renewed 503) changes, reports and queues nothing.
    store(ContactInfo(ID::fromUser(56), 10, "Kept", "", "", "k56@x.org", "", 1));
    const std::vector<std::string> before = storedRows();
    struct Case
    {
        const char* name;
        ID user;
        std::vector<HttpTestResponse> answers;
        std::size_t requests;
    };
    const Case cases[] = {
        {"no participant", ID(), {}, 0},
        {"unknown user", ID::fromUser(99), {}, 0},
        {"unknown address", ID::fromEmail("k56@y.org"), {}, 0},
        {"refused", ID::fromUser(56), {reply(500)}, 1},
        {"expired twice", ID::fromUser(56), {reply(503), reply(503)}, 2},
    };
    std::size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& answer : c.answers)
            product().queueReply("edit_contact", answer);

        EXPECT_FALSE(service()->editContact(c.user, ContactInfo("Changed", "", "", "k56@x.org", "")));

        requests += c.requests;
        EXPECT_EQ(actionsOf(product()).size(), requests);
        EXPECT_EQ(storedRows(), before);
    }
    EXPECT_TRUE(actionsOf(account()).empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(nothingQueued());
}

TEST_F(AddressBookTest, DeleteContacts)
{
    // Only stored contacts are sent; after the 200 every given user is
    // removed and reported (also one that was not stored), and the removal
    // is pushed. Without a stored one nothing is sent; a refusal removes
    // nothing.
    const ID a = ID::fromUser(61);
    const ID b = ID::fromEmail("b@x.org");
    const ID c = ID::fromUser(63);
    store(ContactInfo(a, 31, "A", "", "", "a@x.org", "", 1));
    store(ContactInfo(b, 32, "B", "", "", "b@x.org", "", 7));
    store(ContactInfo(ID::fromUser(64), 34, "D", "", "", "d@x.org", "", 1));
    const std::vector<std::string> before = storedRows();

    for (const auto& users : {std::vector<ID>{}, std::vector<ID>{c}, std::vector<ID>{ID()}}) {
        SCOPED_TRACE(users.size());
        EXPECT_FALSE(service()->deleteContacts(users));
    }
    EXPECT_TRUE(actionsOf(product()).empty());

    product().queueReply("delete_contacts", reply(500));
    EXPECT_FALSE(service()->deleteContacts({a, c, b}));
    EXPECT_EQ(storedRows(), before);
    EXPECT_TRUE(events().empty());

    product().queueReply("delete_contacts", reply(200));
    EXPECT_TRUE(service()->deleteContacts({a, c, b}));

    const auto deletes = requestsOf(product(), "delete_contacts");
    ASSERT_EQ(deletes.size(), 2u);
    for (const auto& request : deletes) {
        expectSessionAndService(request);
        nlohmann::json sent = embedded(request, "contacts");
        ASSERT_TRUE(sent.is_array());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, nlohmann::json::parse(R"([{"id":31},{"id":32}])"));
    }
    EXPECT_EQ(storedRows(), (std::vector<std::string>{row("d@x.org", 64, 34, "D", 1)}));
    const auto received = events();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().kind, EventKind::ContactsRemoved);
    EXPECT_TRUE(received.front().users == (std::vector<ID>{a, c, b}));
    EXPECT_TRUE(received.front().contacts.empty());
    EXPECT_TRUE(waitForMessage(ContactsDeleteMessage));
    EXPECT_TRUE(actionsOf(account()).empty());
}

TEST_F(AddressBookTest, DeleteContactsWhoseAnswerWasLost)
{
    // The server may have removed the contacts when the answer to
    // "delete_contacts" is lost on the way back. The removal is never sent
    // again (another device may have saved the address since, which a second
    // removal would take away): the server's book decides. Without the
    // record there, the contact is removed and reported like any removal;
    // with it, or a refusal, it stays.
    const auto lost = [](HttpTestResponse::Ending ending) {
        HttpTestResponse answer = reply(200);
        answer.ending = ending;
        answer.bodyBytesSent = answer.body.size() / 2;
        return answer;
    };
    struct Case
    {
        const char* name;
        HttpTestResponse answer;
        bool carriedOut; // the server's book no longer holds the record
        bool removed;
    };
    const Case cases[] = {
        {"cut, not carried out", lost(HttpTestResponse::Ending::Cut), false, false},
        {"refused", reply(500), false, false},
        {"cut, carried out", lost(HttpTestResponse::Ending::Cut), true, true},
        {"closed unanswered, carried out", lost(HttpTestResponse::Ending::Abort), true, true},
    };
    std::int64_t recordID = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++recordID;
        const ID user = ID::fromEmail("lost" + std::to_string(recordID) + "@x.org");
        store(ContactInfo(user, recordID, "L", "", "", user.email, "", ContactInfo::AccountNotAUser));
        const std::vector<std::string> before = storedRows();
        const std::size_t sentBefore = requestsOf(product(), "delete_contacts").size();
        const std::size_t eventsBefore = events().size();
        product().queueReply("delete_contacts", c.answer);
        if (c.carriedOut)
            product().queueReply("get_contacts", reply(200, {{"contacts", nlohmann::json::array()}}));

        EXPECT_EQ(service()->deleteContacts({user}), c.removed);

        const auto sent = requestsOf(product(), "delete_contacts");
        ASSERT_EQ(sent.size() - sentBefore, 1u);
        for (std::size_t i = sentBefore; i < sent.size(); ++i)
            EXPECT_EQ(embedded(sent[i], "contacts"), (nlohmann::json{{{"id", recordID}}}));
        const auto received = events();
        if (c.removed) {
            std::vector<std::string> after = before;
            after.erase(std::remove(after.begin(), after.end(),
                                    row(user.email, 0, recordID, "L", ContactInfo::AccountNotAUser)),
                        after.end());
            EXPECT_EQ(storedRows(), after);
            ASSERT_EQ(received.size(), eventsBefore + 1);
            EXPECT_EQ(received.back().kind, EventKind::ContactsRemoved);
            EXPECT_TRUE(received.back().users == std::vector<ID>{user});
        } else {
            EXPECT_EQ(storedRows(), before);
            EXPECT_EQ(received.size(), eventsBefore);
        }
    }
    EXPECT_TRUE(waitForMessage(ContactsDeleteMessage));
}

// A gateway in front of the service that gave up waiting answers with a page
// of its own (a 504 with a text body), or the body is not the service's
// answer at all: the service may have carried the change out all the same.
// Such a reply is no answer: the change is settled by the server's book like
// any lost answer, never taken for a refusal and never sent again.
TEST_F(AddressBookTest, AReplyThatIsNotTheServicesAnswerIsSettledByTheBook)
{
    // The server's book: what the service did behind the gateway.
    auto book = std::make_shared<nlohmann::json>(nlohmann::json::array());
    product().setHandler("get_contacts", [book](const nlohmann::json&) {
        return reply(200, {{"contacts", *book}});
    });
    const HttpTestResponse answers[] = {
        HttpTestResponse::text(504, "<html><body><h1>504 Gateway Time-out</h1></body></html>"),
        HttpTestResponse::text(200, R"({"error":"upstream timed out"})"),
        HttpTestResponse::text(502, "[]"),
    };
    std::int64_t recordID = 600;
    for (const HttpTestResponse& answer : answers) {
        SCOPED_TRACE(answer.body);
        const std::string tag = std::to_string(recordID);
        const ID saved = ID::fromEmail("s" + tag + "@x.org");
        const ID edited = ID::fromEmail("e" + tag + "@x.org");
        const ID removed = ID::fromEmail("r" + tag + "@x.org");
        store(ContactInfo(edited, recordID + 1, "E", "", "", edited.email, "", ContactInfo::AccountNotAUser));
        store(
            ContactInfo(removed, recordID + 2, "R", "", "", removed.email, "", ContactInfo::AccountNotAUser));
        *book = nlohmann::json::array();
        book->push_back({{"id", recordID}, {"user_id", 0}, {"contact", saved.email}, {"firstname", "S"}});
        book->push_back(
            {{"id", recordID + 1}, {"user_id", 0}, {"contact", edited.email}, {"firstname", "Ed"}});
        product().queueReply("add_contacts", answer);
        product().queueReply("edit_contact", answer);
        product().queueReply("delete_contacts", answer);
        const std::size_t sentBefore = actionsOf(product()).size();

        EXPECT_TRUE(service()->saveContact(ContactInfo("S", "", "", saved.email, ""), false) == saved);
        EXPECT_TRUE(service()->editContact(edited, ContactInfo("Ed", "", "", edited.email, "")));
        EXPECT_TRUE(service()->deleteContacts({removed}));

        const std::vector<std::string> rows = storedRows();
        const auto holds = [&rows](const std::string& r) {
            return std::find(rows.begin(), rows.end(), r) != rows.end();
        };
        EXPECT_TRUE(holds(row(saved.email, 0, recordID, "S", ContactInfo::AccountNotAUser)));
        EXPECT_TRUE(holds(row(edited.email, 0, recordID + 1, "Ed", ContactInfo::AccountNotAUser)));
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&removed](const std::string& r) {
            return r.rfind(removed.email + "|", 0) == 0;
        }));
        // Each change went once; the rest were reads of the book.
        std::vector<std::string> changes = actionsOf(product());
        changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        changes.erase(std::remove(changes.begin(), changes.end(), "get_contacts"), changes.end());
        EXPECT_EQ(changes, (std::vector<std::string>{"add_contacts", "edit_contact", "delete_contacts"}));
        recordID += 10;
    }
}

// A change whose answer was lost is settled by reading the server's book
// within the account and the storage it began in. Here account 42 saves
// x@x.org as "Ann", the answer is lost and the first read of the book fails;
// 42 signs out and account 43 signs in on the same machine, whose book files
// x@x.org as "Bee" (record 9001). The next read would bring 43's book: the
// sign-out ends the settle instead, and nothing of 42's saving reaches 43's
// rows, listeners or server.
TEST_F(AddressBookTest, AChangeIsSettledOnlyInTheAccountItBeganIn)
{
    HttpTestResponse lost = reply(200, {{"contacts", {{"x@x.org", {{"id", 77}}}}}});
    lost.ending = HttpTestResponse::Ending::Cut;
    lost.bodyBytesSent = lost.body.size() / 2;
    product().queueReply("add_contacts", lost);
    // The first read is answered only once the other account has signed in.
    struct Reads
    {
        std::mutex mutex;
        std::condition_variable switched;
        bool otherSignedIn = false;
        int count = 0;
    };
    const auto reads = std::make_shared<Reads>();
    product().setHandler("get_contacts", [reads](const nlohmann::json&) {
        std::unique_lock lock(reads->mutex);
        if (++reads->count == 1) {
            reads->switched.wait(lock, [&reads] { return reads->otherSignedIn; });
            return reply(500);
        }
        const nlohmann::json bee = {
            {"id", 9001}, {"user_id", 0}, {"contact", "x@x.org"}, {"firstname", "Bee"}};
        return reply(200, {{"contacts", nlohmann::json::array({bee})}});
    });
    auto saving = std::async(std::launch::async, [] {
        return service()->saveContact(ContactInfo("Ann", "", "", "x@x.org", ""), false);
    });
    ASSERT_TRUE(eventually([&reads] {
        const std::lock_guard lock(reads->mutex);
        return reads->count == 1;
    }));

    ASSERT_EQ(Session::logout(), Result::Ok);
    kernel().signIn(TestKeys::userWith(43));
    kernel().openStorage();
    ServerInfo other = kernel().serverInfo();
    other.sessionToken = FirstToken;
    SessionImpl::getInstance()->setServerInfo(other);
    ProtoEventer::getInstance()->open();
    const ContactInfo bee(ID::fromEmail("x@x.org"), 9001, "Bee", "", "", "x@x.org", "",
                          ContactInfo::AccountNotAUser);
    store(bee);
    const std::vector<std::string> before = storedRows();
    const std::size_t eventsBefore = events().size();
    {
        const std::lock_guard lock(reads->mutex);
        reads->otherSignedIn = true;
    }
    reads->switched.notify_all();

    EXPECT_TRUE(saving.get().isNone()) << "the saving was settled in another account";
    EXPECT_EQ(storedRows(), before);
    EXPECT_EQ(events().size(), eventsBefore);
    EXPECT_TRUE(nothingQueued());
    const std::lock_guard lock(reads->mutex);
    EXPECT_EQ(reads->count, 1) << "the other account's book was read for the saving";
}

TEST_F(AddressBookTest, ChangesThatNeverReachedTheServerEndAtOnce)
{
    // With the servers unreachable (every connection refused) no request
    // went out, so none can have been carried out there: a saving, an edit
    // and a removal fail at once and leave the book here as it was, without
    // asking again or reading the server's book to settle an outcome that
    // is not open.
    const ID kept = ID::fromEmail("kept@x.org");
    store(ContactInfo(kept, 90, "K", "", "", kept.email, "", ContactInfo::AccountNotAUser));
    const std::vector<std::string> before = storedRows();
    asio::io_context io;
    asio::ip::tcp::acceptor unanswered(io, asio::ip::tcp::v4()); // bound, never listening
    unanswered.bind({asio::ip::address_v4::loopback(), 0});
    const auto session = SessionImpl::getInstance();
    ServiceSettings settings = session->serviceSettings();
    settings.accountServiceURL = settings.productApiURL =
        "https://127.0.0.1:" + std::to_string(unanswered.local_endpoint().port()) + "/api/v1";
    session->setServiceSettings(settings);
    LogCapture log;

    EXPECT_TRUE(service()->saveContacts({ContactInfo("", "", "", "new@x.org", "")}, false).empty());
    ContactInfo changes(kept, 90, "Kay", "", "", kept.email, "", ContactInfo::AccountNotAUser);
    EXPECT_FALSE(service()->editContact(kept, changes));
    EXPECT_FALSE(service()->deleteContacts({kept}));

    EXPECT_EQ(storedRows(), before);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(log.count("the server's book"), 0) << log.text();
    EXPECT_EQ(log.count("asked once more"), 0) << log.text();
}

// This device's own changes of the server's address book do not overlap its
// contact rows' pushes. A row first reads the server's book (here a slow
// server: the answer comes late, as the book stood when asked) and then acts
// on it. A removal of the contact made here between the two would leave an
// earlier saving's row to make the address a new record on the server (a
// saving adds an address that is missing), which the removal's own row then
// finds there and leaves alone; a saving made between the two would have its
// new record taken away by an earlier removal's row, and its own row then
// dropped. Each change made while a row is under way comes after it.
TEST_F(AddressBookTest, AChangeMadeWhileAContactRowIsUnderWayComesAfterIt)
{
    using namespace std::chrono_literals;
    // The server's address book: record numbers by address.
    struct Server
    {
        std::mutex mutex;
        std::map<std::string, std::int64_t> book;
        std::int64_t next = 8;
    };
    const auto server = std::make_shared<Server>();
    product().setHandler("get_contacts", [server](const nlohmann::json&) {
        nlohmann::json items = nlohmann::json::array();
        {
            const std::lock_guard lock(server->mutex);
            for (const auto& [email, id] : server->book)
                items.push_back({{"id", id}, {"user_id", 0}, {"contact", email}, {"firstname", "A"}});
        }
        HttpTestResponse answer = reply(200, {{"contacts", items}});
        answer.delay = CQ::Test::scaled(1000ms);
        return answer;
    });
    product().setHandler("add_contacts", [server](const nlohmann::json& request) {
        const auto sent = nlohmann::json::parse(request.value("contacts", std::string("{}")));
        nlohmann::json entries = nlohmann::json::object();
        const std::lock_guard lock(server->mutex);
        for (const auto& item : sent.items()) {
            if (server->book.count(item.key()) == 0)
                server->book[item.key()] = server->next++;
            entries[item.key()] = {{"id", server->book[item.key()]}};
        }
        return reply(200, {{"contacts", entries}});
    });
    product().setHandler("delete_contacts", [server](const nlohmann::json& request) {
        const std::lock_guard lock(server->mutex);
        for (const auto& item : embedded(request, "contacts")) {
            for (auto entry = server->book.begin(); entry != server->book.end();) {
                if (entry->second == item.at("id").get<std::int64_t>())
                    entry = server->book.erase(entry);
                else
                    ++entry;
            }
        }
        return reply(200);
    });
    // The rows: a saving adds an address that is missing, a removal takes
    // the address away.
    kernel().peer().answer(corequill::CQ_CONTACTS_UPDATE, [server](const ProtocolPeer::Request& request,
                                                                   ProtocolPeer::Response&) {
        const std::lock_guard lock(server->mutex);
        for (const auto& item : nlohmann::json::parse(request.contacts_update().contacts())) {
            const std::string email = item.at("email").get<std::string>();
            if (server->book.count(email) == 0)
                server->book[email] = server->next++;
        }
    });
    kernel().peer().answer(corequill::CQ_CONTACTS_DELETE, [server](const ProtocolPeer::Request& request,
                                                                   ProtocolPeer::Response&) {
        const std::lock_guard lock(server->mutex);
        for (const auto& item : nlohmann::json::parse(request.contacts_delete().contacts()))
            server->book.erase(item.get<std::string>());
    });

    const ID ann = ID::fromEmail("ann@x.org");
    const ContactInfo filed(ann, 7, "A", "", "", "ann@x.org", "", ContactInfo::AccountNotAUser);
    const auto pump = ProtoEventer::getInstance();
    for (const bool removal : {true, false}) {
        SCOPED_TRACE(removal ? "a removal while a saving's row is under way"
                             : "a saving while a removal's row is under way");
        const std::size_t readsBefore = requestsOf(product(), "get_contacts").size();
        {
            const std::lock_guard lock(server->mutex);
            server->book.clear();
            if (removal)
                server->book["ann@x.org"] = 7;
        }
        if (removal) {
            store(filed);
            pump->queueContactsSaved({filed});
        } else {
            pump->queueContactsRemoved({ann});
        }
        ASSERT_TRUE(eventually([&] { return requestsOf(product(), "get_contacts").size() > readsBefore; }));

        if (removal) {
            EXPECT_TRUE(service()->deleteContacts({ann}));
        } else {
            account().queueReply("sign_user_check_existence", existence("ann@x.org", nullptr));
            EXPECT_TRUE(service()->saveContact(ContactInfo("A", "", "", "ann@x.org", ""), false) == ann);
        }
        // Both rows pushed.
        ASSERT_TRUE(
            eventually([&] { return pump->outgoingTaskCount() == 0 && pump->incomingTaskCount() == 0; }));

        const std::lock_guard lock(server->mutex);
        EXPECT_EQ(server->book.count("ann@x.org"), removal ? 0u : 1u);
    }
}

// A contact row reads the server's book on a pump worker before it is pushed. A log-out (the
// pump's close) while that read waits for a server that does not answer ends the read: once the
// close has returned nothing of the pump runs, and the request is given up rather than left to its
// time limit.
TEST_F(AddressBookTest, ALogOutEndsTheBookReadOfAContactRow)
{
    HttpTestResponse silent = reply(200);
    silent.ending = HttpTestResponse::Ending::Hold;
    product().queueReply("get_contacts", silent);
    const ContactInfo filed(ID::fromEmail("ann@x.org"), 7, "A", "", "", "ann@x.org", "",
                            ContactInfo::AccountNotAUser);
    store(filed);
    const auto pump = ProtoEventer::getInstance();
    pump->queueContactsSaved({filed});
    ASSERT_TRUE(eventually([&] { return requestsOf(product(), "get_contacts").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return product().http().server().connectionsOpen() == 1; }));

    pump->close();
    EXPECT_TRUE(eventually([&] { return product().http().server().connectionsOpen() == 0; }))
        << "the book read still runs after the close returned";
    for (const auto& received : kernel().peer().received())
        EXPECT_NE(received.request.message_type(), ContactsUpdateMessage) << "the row went out unchecked";
    pump->open();
}

// Items of a "get_contacts" reply and the rows they give.
const nlohmann::json ann = {
    {"id", 1},         {"user_id", 7},   {"confirmed", true},      {"firstname", "Ann"},
    {"lastname", "L"}, {"company", "C"}, {"contact", "ann@x.org"}, {"image", "i"}};
const nlohmann::json bob = {{"id", 2}, {"user_id", 0}, {"contact", "bob@x.org"}, {"firstname", "Bob"}};
const nlohmann::json cy = {{"id", 4}, {"user_id", 8}, {"auto_registered", true}, {"firstname", "Cy"}};
const nlohmann::json dee = {{"id", nullptr}, {"user_id", 9}, {"firstname", 5}, {"contact", "dee@x.org"}};
const nlohmann::json nobody = {{"id", 3}, {"firstname", "Nobody"}};

TEST_F(AddressBookTest, UpdateContactsReplacesTheBook)
{
    // The server's list replaces the address book, whatever shape "contacts"
    // has; lookup rows stay, null items and items naming nobody are passed
    // over, and nothing is reported.
    const std::string lookup = row("look@x.org", 6, 0, "Look", 257);
    store(ContactInfo(ID::fromUser(6), 0, "Look", "", "", "look@x.org", "", 1), ContactInfo::LookupOrigin);
    const std::vector<std::string> listed = {lookup, row("ann@x.org", 7, 1, "Ann", 3),
                                             row("bob@x.org", 0, 2, "Bob", 7), row("", 8, 4, "Cy", 2),
                                             row("dee@x.org", 9, 0, "", 1)};
    struct Case
    {
        const char* name;
        nlohmann::json body;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"array", {{"contacts", {ann, bob, nullptr, nobody, cy, dee}}}, listed},
        {"object",
         {{"contacts", {{"a", ann}, {"b", bob}, {"n", nullptr}, {"o", nobody}, {"c", cy}, {"d", dee}}}},
         listed},
        {"empty array", {{"contacts", nlohmann::json::array()}}, {lookup}},
        {"null", {{"contacts", nullptr}}, {lookup}},
        {"absent", nlohmann::json::object(), {lookup}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        store(ContactInfo(ID::fromUser(5), 50, "Old", "", "", "old@x.org", "", 1));
        product().queueReply("get_contacts", reply(200, c.body));

        EXPECT_TRUE(service()->updateContacts());

        const auto requests = requestsOf(product(), "get_contacts");
        ASSERT_EQ(requests.size(), i + 1);
        expectSessionAndService(requests.back());
        EXPECT_EQ(requests.back().value("type", ""), "native");
        EXPECT_EQ(storedRows(), sorted(c.rows));
    }
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(actionsOf(account()).empty());
}

TEST_F(AddressBookTest, UpdateContactsKeepsTheOldBookOnBadItems)
{
    // A list with an unreadable item, or a failed exchange, leaves the old
    // address book and the lookups exactly as they were.
    store(ContactInfo(ID::fromUser(5), 50, "Old", "", "", "old@x.org", "", 1));
    store(ContactInfo(ID::fromEmail("two@x.org"), 51, "Two", "", "", "two@x.org", "", 7));
    store(ContactInfo(ID::fromUser(6), 0, "Look", "", "", "look@x.org", "", 1), ContactInfo::LookupOrigin);
    const std::vector<std::string> before = storedRows();
    struct Case
    {
        const char* name;
        std::vector<HttpTestResponse> answers;
    };
    const Case cases[] = {
        {"text record number", {reply(200, {{"contacts", {ann, bob, {{"id", "x"}, {"user_id", 3}}}}})}},
        {"text user number", {reply(200, {{"contacts", {ann, bob, {{"id", 5}, {"user_id", "7"}}}}})}},
        {"fractional record number", {reply(200, {{"contacts", {ann, {{"id", 1.5}, {"user_id", 3}}}}})}},
        {"item not an object", {reply(200, {{"contacts", {ann, bob, 5}}})}},
        {"contacts a text", {reply(200, {{"contacts", "x"}})}},
        {"refused", {reply(500, {{"contacts", {ann}}})}},
        {"expired twice", {reply(503), reply(503, {{"contacts", {ann}}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& answer : c.answers)
            product().queueReply("get_contacts", answer);

        EXPECT_FALSE(service()->updateContacts());

        EXPECT_EQ(storedRows(), before);
    }
    EXPECT_EQ(requestsOf(product(), "get_contacts").size(), std::size(cases) + 1);
    EXPECT_TRUE(events().empty());
}

TEST_F(AddressBookTest, ActionsNeedTheOpenStorage)
{
    // With the storage closed (logged out) no address-book action sends a
    // request; each gives its failure value.
    acceptAdditions(501);
    product().setHandler("get_contacts", [](const nlohmann::json&) {
        return reply(200, {{"contacts", {ann}}});
    });
    Storage::getInstance()->close();

    EXPECT_FALSE(service()->updateContacts());
    EXPECT_TRUE(service()->saveContact(ContactInfo("", "", "", "z@x.org", ""), false).isNone());
    EXPECT_FALSE(service()->editContact(ID::fromUser(5), ContactInfo("", "", "", "z@x.org", "")));
    EXPECT_FALSE(service()->deleteContacts({ID::fromUser(5)}));

    EXPECT_TRUE(actionsOf(product()).empty());
    EXPECT_TRUE(actionsOf(account()).empty());
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace CQ::Test
