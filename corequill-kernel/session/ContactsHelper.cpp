/*
 * Answers contact questions from the local storage and asks the account service about people,
 * tokens and the user's own names. Local reads funnel into one query helper that opens the storage
 * per call and gives an empty result while it is closed. Server actions check the reply code first
 * and touch local rows only after an accepted reply; a found person is cached, a changed name is
 * stored and then reported. Exceptions inside these actions end in the action's empty or false
 * value, so callers see no reason for a failure.
 */
#include "session/ContactsHelper.h"

#include "foundation/CompactJson.h"
#include "foundation/Crypto.h"
#include "foundation/OpenSsl.h"
#include "session/ContactsJson.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/Storage.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace CQ {

namespace {

// Keeps a public card as a lookup row unless a row of the same person is
// stored already, by user or by e-mail address: storing the card would
// replace that row (an address-book row among them) with a lookup row.
void cacheLookup(ContactsStorage& contacts, const ContactInfo& card)
{
    // The no-participant value must not reach getContact() below: it would match any contact
    // without an account.
    if (card.user.isNone())
        return;
    ContactInfo existing;
    if (contacts.getContact(card.user, existing) == Result::Ok)
        return;
    // Catches a row the first lookup misses: a card with user number 42 may belong to someone
    // stored so far by e-mail address alone.
    if (!card.email.empty() &&
        contacts.getContact(DocumentParticipant::ID::fromEmail(card.email), existing) == Result::Ok)
        return;
    (void)contacts.saveContacts(card, ContactInfo::LookupOrigin);
}

} // namespace

std::shared_ptr<ContactsStorage> ContactsHelper::openContactsStorage()
{
    const auto storage = Storage::getInstance();
    return storage->isOpen() ? storage->contactsStorage() : nullptr;
}

std::vector<ContactInfo> ContactsHelper::findContacts(const Request& request)
{
    std::vector<ContactInfo> rows;
    if (const auto contacts = openContactsStorage())
        (void)contacts->getContacts(request, rows);
    return rows;
}

std::vector<ContactInfo> ContactsHelper::getContacts()
{
    // The 0 selects rows without origin bits, which leaves out the people cacheLookup() stored
    // with LookupOrigin.
    return findContacts(Request::byAccountStatus(Request(), 0));
}

std::vector<ContactInfo>
ContactsHelper::findContactsByUsers(const std::vector<DocumentParticipant::ID>& users)
{
    std::vector<DocumentParticipant::ID> named;
    for (const auto& user : users) {
        if (!user.isNone())
            named.push_back(user);
    }
    if (named.empty())
        return {};
    return findContacts(Request::byUsers(named));
}

ContactInfo ContactsHelper::getContact(const DocumentParticipant::ID& user)
{
    if (user.isNone())
        return {};
    std::vector<ContactInfo> rows = findContactsByUsers({user});
    return rows.empty() ? ContactInfo() : std::move(rows.front());
}

std::string ContactsHelper::sessionToken(bool refresh)
{
    return SessionImpl::getInstance()->sessionToken(refresh);
}

ContactInfo ContactsHelper::getPublicUserInfo(std::int64_t userID)
{
    using namespace ContactsJson;
    try {
        const ActionReply reply =
            exchange(Server::AccountService,
                     {{"action", "getpublicuserinfo"}, {"userid", std::to_string(userID)}}, false);
        if (reply.code != Accepted)
            return {};
        // A reply without "userinfo" makes at() throw, and the handler below turns that into the
        // empty record.
        const nlohmann::json& info = reply.body.at("userinfo");
        if (!info.is_object())
            return {};
        const std::int64_t id = numberOr0(info, "id");
        std::string username = text(info, "username");
        // Without an account number the person is known by e-mail address
        // (the user name), or not at all.
        DocumentParticipant::ID user;
        // With id 42 the user is number 42; with id 0 and a user name it is that address; with
        // neither it stays the no-participant value, and the card is still returned but not
        // cached.
        if (id != 0)
            user = DocumentParticipant::ID::fromUser(id);
        else if (!username.empty())
            user = DocumentParticipant::ID::fromEmail(username);
        const ContactInfo card(
            std::move(user), 0, text(info, "firstname"), text(info, "lastname"), text(info, "company"),
            std::move(username), text(info, "avatar"),
            accountStatus(info, id != 0 ? ContactInfo::AccountRegistered : ContactInfo::AccountUnknown));
        if (const auto contacts = openContactsStorage())
            cacheLookup(*contacts, card);
        return card;
    } catch (const std::exception&) {
        return {};
    }
}

ContactInfo ContactsHelper::getPublicUserInfo(const DocumentParticipant::ID& participant)
{
    if (participant.kind != DocumentParticipant::ID::UserKind)
        return {};
    return getPublicUserInfo(participant.userID);
}

std::string ContactsHelper::getUniqueToken(std::int64_t userID)
{
    try {
        // This bypasses exchange(), so no givenUp check is set either: a sign-out does not end
        // this request.
        const HttpRequest request = requestTo(Server::AccountService);
        if (request.url.empty())
            return {};
        // The signature covers exactly the "data" text that goes out;
        // compactJson writes the members in key order: "timestamp" first.
        const std::string timestamp = std::to_string(now());
        // The timestamp goes in as text and the user as a number: 1700000000 and 42 give
        // {"timestamp":"1700000000","user_id":42}.
        const std::string data = compactJson(nlohmann::json{{"timestamp", timestamp}, {"user_id", userID}});
        std::string signature;
        {
            ServiceSettings settings = SessionImpl::getInstance()->serviceSettings();
            const SecretText key(settings.uniqueTokenKey);
            // The wipe has to follow the construction of key, which takes the secret from this
            // field; the block then ends both before the request goes out.
            wipeSecret(settings.uniqueTokenKey);
            signature = Crypto::hmacSha256Hex(data, key.text);
        }
        if (signature.empty())
            return {};
        const HttpReply reply = request.sendJson({{"action", "getuniquetoken"},
                                                  {"signature", signature},
                                                  {"timestamp", timestamp},
                                                  {"data", data}});
        // This code is the transport's, where 0 means a reply came; the service's own code is
        // "response" in the body.
        if (reply.code != 0 || reply.body.empty())
            return {};
        // Unlike the parse in sendOnce(), this one throws on a body that is not JSON, and the
        // handler returns the empty token.
        const nlohmann::json body = nlohmann::json::parse(reply.body);
        if (ContactsJson::requiredNumber(body, "response") != Accepted)
            return {};
        return ContactsJson::text(body, "token");
    } catch (const std::exception&) {
        return {};
    }
}

bool ContactsHelper::changeUserName(const ContactInfo& changes)
{
    try {
        const ActionReply reply = exchange(Server::AccountService,
                                           {{"action", "changeuserflname"},
                                            {"firstname", changes.firstName},
                                            {"lastname", changes.lastName},
                                            {"company", changes.company}},
                                           false);
        // The account service has the new names only after a 200: nothing is
        // stored before.
        if (reply.code != Accepted)
            return false;
        // Starts as the caller's record so that there is something to report when the user has no
        // stored row.
        ContactInfo record = changes;
        const std::int64_t ownID = SessionImpl::getInstance()->userID();
        const auto contacts = ownID != 0 ? openContactsStorage() : nullptr;
        if (contacts &&
            contacts->getContact(DocumentParticipant::ID::fromUser(ownID), record) == Result::Ok) {
            // Only the names are overwritten, so the other fields of the loaded row survive the
            // save.
            record.firstName = changes.firstName;
            record.lastName = changes.lastName;
            record.company = changes.company;
            (void)contacts->saveContacts(record, 0);
        }
        reportSaved({record});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ContactsHelper::setClock(Clock clock)
{
    const std::lock_guard lock(m_clockMutex);
    m_clock = std::move(clock);
}

void ContactsHelper::setBeforeSavedStored(std::function<void()> hook)
{
    const std::lock_guard lock(m_clockMutex);
    m_beforeSavedStored = std::move(hook);
}

std::int64_t ContactsHelper::now() const
{
    // The clock is copied under the lock and called after it is released, so a clock that itself
    // calls setClock() cannot deadlock on the mutex.
    Clock clock;
    {
        const std::lock_guard lock(m_clockMutex);
        clock = m_clock;
    }
    if (clock)
        return clock();
    // The cast drops fractions: 1700000000.9 seconds reads as 1700000000.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace CQ
