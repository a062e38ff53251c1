#include "foundation/CompactJson.h"
#include "foundation/Log.h"
#include "foundation/Result.h"
#include "session/ContactsHelper.h"
#include "session/ContactsJson.h"
#include "storage/ContactFilters.h"
#include "storage/ContactsStorage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

namespace {

using ParticipantID = DocumentParticipant::ID;

// What one contact's account-service question came to.
enum class Outcome
{
    Completed,
    Skipped,
    Stopped
};

// The per-contact loop of the existence check and the registration: each
// contact is copied with its record number from the "add_contacts" entries
// (throws when its entry or number is missing), then `ask` completes the
// copy's user and status, or skips the contact, or ends the loop.
template <typename Ask>
std::vector<ParticipantID> completeEach(const std::vector<ContactInfo>& contacts, const nlohmann::json& added,
                                        std::vector<ContactInfo>& saved, Ask ask)
{
    std::vector<ParticipantID> users;
    for (const auto& contact : contacts) {
        ContactInfo copy = contact;
        copy.recordID = ContactsJson::requiredNumber(added.at(contact.email), "id");
        const Outcome outcome = ask(copy);
        if (outcome == Outcome::Stopped)
            break;
        if (outcome == Outcome::Skipped)
            continue;
        users.push_back(copy.user);
        saved.push_back(std::move(copy));
    }
    return users;
}

// How one item of the "get_contacts" reply reads.
enum class ItemRead
{
    Read,
    Skipped,
    Unreadable
};

// One item of the server's address book. Null items, and items that name
// neither a user number nor an e-mail address (they could not be stored),
// are skipped; an item that is not an object, or whose "id" or "user_id" is
// present and not an integer, does not read.
ItemRead readItem(const nlohmann::json& item, ContactInfo& record)
{
    if (item.is_null())
        return ItemRead::Skipped;
    if (!item.is_object())
        return ItemRead::Unreadable;
    std::int64_t userID = 0;
    std::int64_t recordID = 0;
    if (!ContactsJson::optionalNumber(item, "user_id", userID) ||
        !ContactsJson::optionalNumber(item, "id", recordID))
        return ItemRead::Unreadable;
    std::string email = ContactsJson::text(item, "contact");
    if (userID == 0 && email.empty())
        return ItemRead::Skipped;
    const std::uint32_t status = userID == 0
                                     ? ContactInfo::AccountNotAUser
                                     : ContactsJson::accountStatus(item, ContactInfo::AccountRegistered);
    ParticipantID user = userID == 0 ? ParticipantID::fromEmail(email) : ParticipantID::fromUser(userID);
    record = ContactInfo(std::move(user), recordID, ContactsJson::text(item, "firstname"),
                         ContactsJson::text(item, "lastname"), ContactsJson::text(item, "company"),
                         std::move(email), ContactsJson::text(item, "image"), status);
    return ItemRead::Read;
}

// Every item of the reply's "contacts" (an array's elements, an object's
// member values; absent or null: none) into `records`. False when "contacts"
// is of another type or an item does not read.
bool readAddressBook(const nlohmann::json& reply, std::vector<ContactInfo>& records)
{
    const auto found = reply.find("contacts");
    if (found == reply.end() || found->is_null())
        return true;
    if (!found->is_array() && !found->is_object())
        return false;
    for (const auto& item : *found) {
        ContactInfo record;
        switch (readItem(item, record)) {
        case ItemRead::Read:
            records.push_back(std::move(record));
            break;
        case ItemRead::Skipped:
            break;
        case ItemRead::Unreadable:
            return false;
        }
    }
    return true;
}

} // namespace

ContactsHelper::BookRead ContactsHelper::readServerBook(std::vector<ContactInfo>& records)
{
    records.clear();
    try {
        if (requestTo(Server::ProductApi).url.empty())
            return BookRead::NoServer;
        const ActionReply reply =
            exchange(Server::ProductApi, {{"action", "get_contacts"}, {"type", "native"}}, false);
        if (reply.code != Accepted)
            return BookRead::Failed;
        if (!readAddressBook(reply.body, records)) {
            records.clear();
            return BookRead::Failed;
        }
        return BookRead::Read;
    } catch (const std::exception&) {
        records.clear();
        return BookRead::Failed;
    }
}

ContactsHelper::BookChangeTurn ContactsHelper::bookChangeTurn(const std::function<bool()>& giveUp)
{
    std::unique_lock lock(m_bookChangeMutex);
    while (m_bookChanging) {
        if (giveUp && giveUp())
            return {};
        (void)m_bookChangeFree.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_bookChanging = true;
    return BookChangeTurn(this, ++m_bookTurns);
}

bool ContactsHelper::isBookChanging()
{
    const std::lock_guard lock(m_bookChangeMutex);
    return m_bookChanging;
}

void ContactsHelper::setBookChangeFreed(std::function<void()> freed)
{
    const std::lock_guard lock(m_bookChangeMutex);
    m_bookChangeFreed = std::move(freed);
}

void ContactsHelper::BookChangeTurn::release() noexcept
{
    if (!m_owner)
        return;
    ContactsHelper* owner = std::exchange(m_owner, nullptr);
    std::function<void()> freed;
    {
        const std::lock_guard lock(owner->m_bookChangeMutex);
        owner->m_bookChanging = false;
        try {
            freed = owner->m_bookChangeFreed;
        } catch (...) {
            // Out of memory: those waiting for the hook go with a later pass.
        }
    }
    owner->m_bookChangeFree.notify_one();
    if (!freed)
        return;
    try {
        freed();
    } catch (...) {
        // The hook does not throw; nothing leaves a release.
    }
}

std::vector<DocumentParticipant::ID>
ContactsHelper::removeHeardRemoval(const std::vector<DocumentParticipant::ID>& users,
                                   const std::function<BookRead(std::vector<ContactInfo>&)>& readBook)
{
    const auto contacts = openContactsStorage();
    if (!contacts || users.empty())
        return {};
    // The rows first, then the book: a row saved anew here after this read
    // has a record this removal does not name.
    std::vector<ContactInfo> rows;
    if (contacts->getContacts(Request::byAccountStatus(Request::byUsers(users), 0), rows) != Result::Ok)
        return {};
    std::vector<ContactInfo> book;
    const bool bookRead = !rows.empty() && readBook(book) == BookRead::Read;
    std::vector<ContactInfo> going;
    std::vector<ParticipantID> kept;
    for (const ContactInfo& row : rows) {
        if (bookRead && row.recordID != 0 &&
            std::any_of(book.begin(), book.end(),
                        [&row](const ContactInfo& entry) { return entry.recordID == row.recordID; }))
            kept.push_back(row.user);
        else
            going.push_back(row);
    }
    if (!going.empty() && contacts->removeRecords(going) != Result::Ok)
        return {};
    std::vector<ParticipantID> removed;
    for (const ParticipantID& user : users)
        if (std::find(kept.begin(), kept.end(), user) == kept.end())
            removed.push_back(user);
    if (!kept.empty())
        Log::info("contacts", "removal heard from the server: " + std::to_string(kept.size()) +
                                  " contact(s) kept, saved anew since");
    return removed;
}

bool ContactsHelper::updateContacts()
{
    if (!openContactsStorage())
        return false;
    try {
        // Every item is read before the storage is touched, so a bad item
        // leaves the old book as it was.
        std::vector<ContactInfo> records;
        if (readServerBook(records) != BookRead::Read)
            return false;
        const auto contacts = openContactsStorage();
        return contacts && contacts->replaceAddressBook(records) == Result::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<DocumentParticipant::ID> ContactsHelper::saveContacts(const std::vector<ContactInfo>& contacts,
                                                                  bool registerUsers)
{
    const ChangeScope scope = beginChange();
    if (!storageOf(scope))
        return {};
    std::vector<ParticipantID> users;
    try {
        nlohmann::json added;
        const ActionReply reply = sendAdded(contacts, added);
        std::vector<ContactInfo> saved;
        if (reply.code == Accepted) {
            users = registerUsers ? registerContacts(contacts, added, saved)
                                  : checkUsersExistence(contacts, added, saved);
        } else if (!reply.lost) {
            return {};
        }
        // The server holds what it took whether or not this device heard
        // of it whole: a saving whose answer was lost, or whose contact
        // could not be checked, is settled by the server's book, as a
        // device that reads it later would show it.
        if (saved.size() < contacts.size()) {
            if (reply.lost)
                Log::info("contacts", "saving of " + std::to_string(contacts.size()) +
                                          " contact(s): the answer was lost; the server's book is read");
            users = settledByBook(scope, contacts, saved);
            if (reply.code != Accepted && saved.empty())
                return {};
        }
        std::function<void()> hook;
        {
            const std::lock_guard lock(m_clockMutex);
            hook = m_beforeSavedStored;
        }
        if (hook)
            hook();
        // Taken again after the exchanges: a log-out meanwhile stores and
        // reports nothing, in no account.
        const auto storage = storageOf(scope);
        if (!storage) {
            Log::warning("contacts", "saving of " + std::to_string(contacts.size()) +
                                         " contact(s) left open: signed out meanwhile");
            return {};
        }
        for (const auto& contact : saved)
            (void)storage->saveContacts(contact, 0);
        reportSaved(saved);
    } catch (const std::exception&) {
    }
    return users;
}

std::vector<DocumentParticipant::ID> ContactsHelper::settledByBook(const ChangeScope& scope,
                                                                   const std::vector<ContactInfo>& contacts,
                                                                   std::vector<ContactInfo>& saved)
{
    std::vector<ContactInfo> book;
    if (!readBookToSettle(scope, book)) {
        Log::warning("contacts", "saving of " + std::to_string(contacts.size()) +
                                     " contact(s) left open: the server's book could not be read");
        book.clear();
    }
    std::vector<ContactInfo> settled;
    std::vector<ParticipantID> users;
    for (const ContactInfo& contact : contacts) {
        const auto completed =
            std::find_if(saved.begin(), saved.end(), [&contact](const ContactInfo& record) {
                return ContactsJson::sameAddress(record.email, contact.email);
            });
        if (completed != saved.end()) {
            settled.push_back(*completed);
        } else {
            const auto entry = std::find_if(book.begin(), book.end(), [&contact](const ContactInfo& record) {
                return ContactsJson::sameAddress(record.email, contact.email);
            });
            if (entry == book.end())
                continue;
            // The server's record under this saving's names, as an answered
            // saving stores it and tells the other devices.
            ContactInfo copy = contact;
            copy.recordID = entry->recordID;
            copy.user = entry->user;
            copy.accountStatus = entry->accountStatus;
            settled.push_back(std::move(copy));
        }
        users.push_back(settled.back().user);
    }
    saved = std::move(settled);
    return users;
}

DocumentParticipant::ID ContactsHelper::saveContact(const ContactInfo& contact, bool registerUsers)
{
    const std::vector<ParticipantID> users = saveContacts({contact}, registerUsers);
    return users.empty() ? DocumentParticipant::noParticipant() : users.front();
}

bool ContactsHelper::editContact(const DocumentParticipant::ID& user, const ContactInfo& changes)
{
    if (user.isNone())
        return false;
    try {
        const ChangeScope scope = beginChange();
        ContactInfo record;
        {
            const auto contacts = storageOf(scope);
            if (!contacts || contacts->getContact(user, record) != Result::Ok)
                return false;
        }
        record.firstName = changes.firstName;
        record.lastName = changes.lastName;
        record.company = changes.company;
        record.email = changes.email;
        record.avatarURL = changes.avatarURL;
        const nlohmann::json contact = {{"id", static_cast<std::uint64_t>(record.recordID)},
                                        {"contact", record.email},
                                        {"firstname", record.firstName},
                                        {"lastname", record.lastName},
                                        {"company", record.company},
                                        {"image", record.avatarURL},
                                        {"type", "native"}};
        const ActionReply reply = exchange(
            Server::ProductApi, {{"action", "edit_contact"}, {"contact", compactJson(contact)}}, false);
        if (reply.lost) {
            Log::info("contacts", "edit of a contact: the answer was lost; the server's book is read");
            if (!editSettledByBook(scope, record))
                return false;
        } else if (reply.code != Accepted) {
            return false;
        }
        const auto contacts = storageOf(scope);
        if (!contacts) {
            Log::warning("contacts", "edit of a contact left open: signed out meanwhile");
            return false;
        }
        // Origin bits 0: a cached lookup row becomes an address-book row.
        (void)contacts->saveContacts(record, 0);
        reportSaved({record});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ContactsHelper::deleteContacts(const std::vector<DocumentParticipant::ID>& users)
{
    try {
        const ChangeScope scope = beginChange();
        const std::vector<ContactInfo> found = findContactsByUsers(users);
        if (found.empty())
            return false;
        nlohmann::json items = nlohmann::json::array();
        for (const auto& contact : found) {
            nlohmann::json item = nlohmann::json::object();
            item["id"] = static_cast<std::uint64_t>(contact.recordID);
            items.push_back(std::move(item));
        }
        const Members members = {{"action", "delete_contacts"}, {"contacts", compactJson(items)}};
        BookChangeTurn turn = bookChangeTurn();
        const ActionReply reply = exchange(Server::ProductApi, members, false);
        turn.release();
        // Every given user, stored or not: the server's list may know more
        // than the local copy.
        std::vector<ParticipantID> removed = users;
        if (reply.lost) {
            // A lost answer leaves the outcome open: the server may have
            // removed the contacts while this device keeps them, and a fresh
            // device of the account would then miss a contact this one was
            // told is still there. The server's book tells which records it
            // no longer holds, as a device that reads it later would. The
            // removal is not sent again: another device may have saved the
            // address meanwhile, which a second removal would take away.
            Log::info("contacts", "removal of " + std::to_string(items.size()) +
                                      " contact(s): the answer was lost; the server's book is read");
            removed = removalSettledByBook(scope, users, found);
            if (removed.empty())
                return false;
        } else if (reply.code != Accepted) {
            return false;
        }
        const auto contacts = storageOf(scope);
        if (!contacts) {
            Log::warning("contacts", "removal of " + std::to_string(items.size()) +
                                         " contact(s) left open: signed out meanwhile");
            return false;
        }
        (void)contacts->removeContacts(removed);
        reportRemoved(removed);
        return removed.size() == users.size();
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<DocumentParticipant::ID>
ContactsHelper::removalSettledByBook(const ChangeScope& scope,
                                     const std::vector<DocumentParticipant::ID>& users,
                                     const std::vector<ContactInfo>& sent)
{
    std::vector<ContactInfo> book;
    if (!readBookToSettle(scope, book)) {
        Log::warning("contacts", "removal of " + std::to_string(sent.size()) +
                                     " contact(s) left open: the server's book could not be read");
        return {};
    }
    std::vector<ParticipantID> removed;
    for (const ParticipantID& user : users) {
        const bool held = std::any_of(sent.begin(), sent.end(), [&](const ContactInfo& row) {
            return row.user == user &&
                   std::any_of(book.begin(), book.end(),
                               [&row](const ContactInfo& entry) { return entry.recordID == row.recordID; });
        });
        if (!held)
            removed.push_back(user);
    }
    return removed;
}

bool ContactsHelper::editSettledByBook(const ChangeScope& scope, const ContactInfo& edited)
{
    std::vector<ContactInfo> book;
    if (!readBookToSettle(scope, book)) {
        Log::warning("contacts", "edit of a contact left open: the server's book could not be read");
        return false;
    }
    return std::any_of(book.begin(), book.end(), [&edited](const ContactInfo& entry) {
        return entry.recordID == edited.recordID && ContactsJson::sameAddress(entry.email, edited.email) &&
               entry.firstName == edited.firstName && entry.lastName == edited.lastName &&
               entry.company == edited.company && entry.avatarURL == edited.avatarURL;
    });
}

ContactsHelper::ChangeScope ContactsHelper::beginChange()
{
    ChangeScope scope;
    {
        const std::lock_guard lock(m_scopeMutex);
        scope.signOuts = m_signOuts;
    }
    // Taken after the count: a sign-out in between closes this storage.
    scope.storage = openContactsStorage();
    return scope;
}

std::shared_ptr<ContactsStorage> ContactsHelper::storageOf(const ChangeScope& scope)
{
    auto started = scope.storage.lock();
    if (!started || openContactsStorage() != started)
        return nullptr;
    const std::lock_guard lock(m_scopeMutex);
    return m_signOuts == scope.signOuts ? started : nullptr;
}

void ContactsHelper::endChanges() noexcept
{
    {
        const std::lock_guard lock(m_scopeMutex);
        ++m_signOuts;
    }
    m_scopeEnded.notify_all();
}

bool ContactsHelper::readBookToSettle(const ChangeScope& scope, std::vector<ContactInfo>& book)
{
    // An answer is lost most often while the server is going away or
    // failing: the book is asked again after a pause that doubles, so that
    // a server back within seconds still settles the change. A book read
    // counts only while the change's scope lasts after it: read after
    // another account signed in, it is that account's.
    const auto signedOut = [this, &scope] {
        if (storageOf(scope))
            return false;
        Log::warning("contacts", "the server's book is not read for a change: signed out since it began");
        return true;
    };
    auto pause = FirstSettlePause;
    for (int attempt = 1;; ++attempt) {
        if (signedOut())
            return false;
        const BookRead read = readServerBook(book);
        if (signedOut()) {
            book.clear();
            return false;
        }
        if (read != BookRead::Failed)
            return read == BookRead::Read;
        if (attempt == BookReadsToSettle)
            return false;
        {
            std::unique_lock lock(m_scopeMutex);
            (void)m_scopeEnded.wait_for(lock, pause, [this, &scope] { return m_signOuts != scope.signOuts; });
        }
        pause *= 2;
    }
}

bool ContactsHelper::addContacts(const std::vector<ContactInfo>& contacts, nlohmann::json& added)
{
    return sendAdded(contacts, added).code == Accepted;
}

ContactsHelper::ActionReply ContactsHelper::sendAdded(const std::vector<ContactInfo>& contacts,
                                                      nlohmann::json& added)
{
    added = nlohmann::json::object();
    for (const auto& contact : contacts) {
        added[contact.email] = {{"contact", contact.email},       {"firstname", contact.firstName},
                                {"lastname", contact.lastName},   {"company", contact.company},
                                {"image", contact.avatarURL},     {"type", "native"},
                                {"info", nlohmann::json::array()}};
    }
    const BookChangeTurn turn = bookChangeTurn();
    const ActionReply reply =
        exchange(Server::ProductApi,
                 {{"action", "add_contacts"}, {"type", "native"}, {"contacts", compactJson(added)}}, false);
    if (reply.code == Accepted)
        added = reply.body.at("contacts");
    return reply;
}

std::vector<DocumentParticipant::ID>
ContactsHelper::checkUsersExistence(const std::vector<ContactInfo>& contacts, const nlohmann::json& added,
                                    std::vector<ContactInfo>& saved)
{
    return completeEach(contacts, added, saved, [this](ContactInfo& contact) {
        const ActionReply reply =
            exchange(Server::AccountService,
                     {{"action", "sign_user_check_existence"}, {"emails", contact.email}}, true);
        if (reply.retryFailed())
            return Outcome::Stopped;
        if (reply.code != Accepted)
            return Outcome::Skipped;
        const nlohmann::json& entry = reply.body.at("emails").at(contact.email);
        const nlohmann::json& existing = entry.at("existing");
        if (!existing.is_boolean())
            throw std::runtime_error("existence is not a flag");
        if (existing.get<bool>()) {
            const nlohmann::json& info = entry.at("user_info");
            contact.user = ParticipantID::fromUser(ContactsJson::requiredNumber(info, "id"));
            contact.accountStatus = ContactsJson::accountStatus(info, ContactInfo::AccountRegistered);
        } else {
            contact.user = ParticipantID::fromEmail(contact.email);
            contact.accountStatus = ContactInfo::AccountNotAUser;
        }
        return Outcome::Completed;
    });
}

std::vector<DocumentParticipant::ID>
ContactsHelper::registerContacts(const std::vector<ContactInfo>& contacts, const nlohmann::json& added,
                                 std::vector<ContactInfo>& saved)
{
    return completeEach(contacts, added, saved, [this](ContactInfo& contact) {
        const ActionReply reply = exchange(
            Server::AccountService, {{"action", "register_contact"}, {"contact", contact.email}}, true);
        if (reply.retryFailed())
            return Outcome::Stopped;
        if (reply.code == Accepted) {
            // A user was made for the address.
            contact.user = ParticipantID::fromUser(ContactsJson::requiredNumber(reply.body, "userid"));
            contact.accountStatus = ContactInfo::AccountAutoRegistered;
            return Outcome::Completed;
        }
        if (reply.code == AlreadyUser) {
            const nlohmann::json& details = reply.body.at("responsedetails");
            contact.user = ParticipantID::fromUser(ContactsJson::requiredNumber(details, "userid"));
            contact.accountStatus = ContactsJson::accountStatus(details, ContactInfo::AccountRegistered);
            return Outcome::Completed;
        }
        return Outcome::Skipped;
    });
}

} // namespace CQ
