/*
 * Keeps the contacts in one SQLite table, where each row holds a person's identity, names and a
 * status whose upper bits flag where the row came from. Opening the storage first rebuilds an
 * older client's table, then makes sure the table exists. Writers run their statements between
 * begin and commit inside run(), and both saving paths go through storeLocked(), which deletes the
 * rows a contact collides with before inserting it. Rows without flags form the address book,
 * which can be replaced or pruned without a general sweep of the flagged ones.
 */
#include "storage/ContactsStorage.h"

#include "foundation/Version.h"
#include "storage/sd/query.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>

namespace CQ {

namespace {

using ParticipantID = DocumentParticipant::ID;

// The order matters: the INSERT in storeLocked() and the reads in getContacts() are positional and
// follow this list, so a column added here must be added there and in kDefinition too.
const char* const kColumns =
    "userID, recordID, firstName, lastName, company, email, avatarURL, accountStatus";
// The address is the primary key, so two rows cannot share one; userID has no such constraint, and
// storeLocked() has to clear earlier rows of the same user itself.
const char* const kDefinition =
    " (userID BIGINT, recordID BIGINT, firstName TEXT, lastName TEXT, company TEXT, "
    "email TEXT PRIMARY KEY, avatarURL TEXT, accountStatus INTEGER)";
const char* const kCopy = "update_table_copy";

// Users per DELETE statement when removing a list, far below SQLite's limits
// on statement length.
constexpr std::size_t kRemoveBatchSize = 500;

// Zero is what contacts without an account are stored with, so it identifies nobody: matching on
// userID=0 would hit all of them at once.
bool isUserNumber(const ParticipantID& user)
{
    return user.kind == ParticipantID::UserKind && user.userID != 0;
}

// The address a contact is stored under: its own, or a kind-2 user's.
const std::string& storedEmail(const ContactInfo& contact)
{
    const ParticipantID& user = contact.user;
    return contact.email.empty() && user.kind == ParticipantID::EmailKind ? user.email : contact.email;
}

// Without an address and a user number the row could only be found, and
// replaced, as "every contact without an account".
bool hasIdentity(const ContactInfo& contact)
{
    return !storedEmail(contact).empty() || isUserNumber(contact.user);
}

} // namespace

ContactsStorage::ContactsStorage(const std::string& path, const std::string& key,
                                 const std::string& storedClientVersion)
    : StorageBase(path, key)
{
    // Must come before the CREATE below. If a rebuild had left only the copy, creating an empty
    // Contacts first would send migrate() down its other branch, which drops the copy and its
    // rows.
    if (Version::compare(storedClientVersion, Version::clientVersion()) < 0)
        migrate();
    m_db.exec(std::string("CREATE TABLE IF NOT EXISTS Contacts") + kDefinition);
}

// Rebuilds the table of an older client into the current definition. All or
// nothing: a failure rolls back and leaves the constructor, with the old
// table intact. Runs before the storage is shared, so it takes no lock.
void ContactsStorage::migrate()
{
    const std::string columns = kColumns;
    m_db.begin();
    try {
        if (m_db.tableExists("Contacts")) {
            // A copy left by an interrupted rebuild is incomplete or stale;
            // the rows are still in Contacts.
            m_db.exec(std::string("DROP TABLE IF EXISTS ") + kCopy);
            m_db.exec(std::string("CREATE TABLE ") + kCopy + kDefinition);
            // Columns are named on both sides, so the old table's column order is irrelevant. A
            // column it lacks makes the statement fail, and the rebuild is rolled back.
            m_db.exec(std::string("INSERT INTO ") + kCopy + " (" + columns + ") SELECT " + columns +
                      " FROM Contacts");
            m_db.exec("DROP TABLE Contacts");
            m_db.exec(std::string("ALTER TABLE ") + kCopy + " RENAME TO Contacts");
        } else if (m_db.tableExists(kCopy)) {
            // An earlier rebuild stopped after dropping Contacts: the copy
            // already holds every row.
            m_db.exec(std::string("ALTER TABLE ") + kCopy + " RENAME TO Contacts");
        }
        m_db.commit();
    } catch (...) {
        try {
            m_db.rollback();
        } catch (...) {
            // The transaction is gone either way.
        }
        throw;
    }
}

std::string ContactsStorage::userCondition(const ParticipantID& user)
{
    if (user.kind == ParticipantID::UserKind)
        return "userID=" + std::to_string(user.userID);
    if (user.kind == ParticipantID::EmailKind)
        return "email='" + Request::escapeQuotes(user.email) + "'";
    return "1=0";
}

Result ContactsStorage::saveContacts(const ContactInfo& contact, std::uint32_t originBits)
{
    if (!hasIdentity(contact))
        return Result::Rejected;
    return run(Result::Rejected, [&] {
        m_db.begin();
        storeLocked(contact, originBits);
        m_db.commit();
        return Result::Ok;
    });
}

Result ContactsStorage::replaceAddressBook(const std::vector<ContactInfo>& contacts)
{
    // Checked before anything is deleted, so one contact without identity leaves the current
    // address book untouched. An empty list passes and clears the address book.
    if (!std::all_of(contacts.begin(), contacts.end(), hasIdentity))
        return Result::Rejected;
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        // Status 0 is below 256, so the condition is "accountStatus<=255": rows with origin flags
        // survive this DELETE.
        q << Request::render("DELETE FROM Contacts", Request::byAccountStatus(Request(), 0));
        q.step();
        for (const auto& contact : contacts)
            storeLocked(contact, 0);
        m_db.commit();
        return Result::Ok;
    });
}

// Opens no transaction itself; callers begin and commit around it, so the DELETE and INSERT take
// effect together.
void ContactsStorage::storeLocked(const ContactInfo& contact, std::uint32_t originBits)
{
    const ParticipantID& user = contact.user;
    const std::string& email = storedEmail(contact);
    // Flags come only from originBits and the status number only from the contact. With a mask of
    // 0xFF, originBits 0x100 and accountStatus 0x203 store 0x103.
    const std::uint32_t status = (originBits & ~ContactInfo::AccountStatusMask) |
                                 (contact.accountStatus & ContactInfo::AccountStatusMask);
    sd::query q(m_db);
    // Address and number may point at different rows. If user 7 is stored under address A and
    // address B belongs to a row without an account, saving user 7 with B removes both rows and
    // leaves one.
    if (isUserNumber(user)) {
        q << "DELETE FROM Contacts WHERE email=? OR userID=?" << email << user.userID;
    } else if (user.kind == ParticipantID::EmailKind && user.email != email) {
        q << "DELETE FROM Contacts WHERE email=? OR email=?" << email << user.email;
    } else {
        q << "DELETE FROM Contacts WHERE email=?" << email;
    }
    q.step();
    q << std::string("INSERT INTO Contacts (") + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
      << (user.kind == ParticipantID::UserKind ? user.userID : std::int64_t{0}) << contact.recordID
      << contact.firstName << contact.lastName << contact.company << email << contact.avatarURL
      << std::int64_t{status};
    q.step();
}

Result ContactsStorage::removeContacts(const std::vector<ParticipantID>& users)
{
    if (users.empty())
        return Result::Failed;
    std::vector<ParticipantID> targets;
    targets.reserve(users.size());
    for (const auto& user : users) {
        if (!user.isNone())
            targets.push_back(user);
    }
    return run(Result::Failed, [&] {
        m_db.begin();
        // All batches share one transaction: 1200 users give statements for 500, 500 and 200. If
        // every identifier was none, no statement runs and the result is still Ok.
        for (std::size_t first = 0; first < targets.size(); first += kRemoveBatchSize) {
            const std::size_t last = std::min(targets.size(), first + kRemoveBatchSize);
            const std::vector<ParticipantID> batch(targets.begin() + static_cast<std::ptrdiff_t>(first),
                                                   targets.begin() + static_cast<std::ptrdiff_t>(last));
            sd::query q(m_db);
            q << Request::render("DELETE FROM Contacts", Request::byUsers(batch));
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

Result ContactsStorage::removeRecords(const std::vector<ContactInfo>& records)
{
    if (records.empty())
        return Result::Failed;
    return run(Result::Failed, [&] {
        m_db.begin();
        for (const ContactInfo& record : records) {
            const ParticipantID& user = record.user;
            if (user.isNone())
                continue;
            sd::query q(m_db);
            // The record number must match along with the user, so a row since saved under another
            // record stays, as do rows with origin flags.
            if (user.kind == ParticipantID::UserKind)
                q << "DELETE FROM Contacts WHERE userID=? AND recordID=? AND accountStatus<=255"
                  << user.userID << record.recordID;
            else
                q << "DELETE FROM Contacts WHERE email=? AND recordID=? AND accountStatus<=255" << user.email
                  << record.recordID;
            q.step();
        }
        m_db.commit();
        return Result::Ok;
    });
}

Result ContactsStorage::removeContactsByStatus(std::uint32_t mask)
{
    Request request;
    // The upper bits select rows carrying at least one of the flags, unlike byAccountStatus(),
    // which wants all of them. The low byte is a set of statuses, not a number: mask 0x302 gives
    // "((accountStatus>>8)&3)>0" or "accountStatus=1".
    if (mask > ContactInfo::AccountStatusMask)
        request = Request("((accountStatus>>8)&" + std::to_string(mask >> 8) + ")>0");
    const auto statusBits = static_cast<std::uint8_t>(mask & ContactInfo::AccountStatusMask);
    if (statusBits != 0)
        request = request || Request::byAccountStatuses(statusBits);

    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << Request::render("DELETE FROM Contacts", request);
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result ContactsStorage::getContact(const ParticipantID& user, ContactInfo& contact)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        const char* const select =
            "SELECT recordID, firstName, lastName, company, email, avatarURL, accountStatus FROM Contacts ";
        if (user.kind == ParticipantID::UserKind)
            q << std::string(select) + "WHERE userID=?" << user.userID;
        else if (user.kind == ParticipantID::EmailKind)
            q << std::string(select) + "WHERE email=?" << user.email;
        else
            throw std::runtime_error("ContactInfo not found");
        // Throwing leaves before the assignment below, so the caller's contact keeps its old value
        // when no row matches.
        if (!q.step())
            throw std::runtime_error("ContactInfo not found");
        ContactInfo found;
        std::int64_t status = 0;
        q >> found.recordID >> found.firstName >> found.lastName >> found.company >> found.email >>
            found.avatarURL >> status;
        found.accountStatus = static_cast<std::uint32_t>(status) & ContactInfo::AccountStatusMask;
        // The identifier asked for is kept, so a lookup by address returns an address identifier
        // even if the row has a user number.
        found.user = user;
        contact = std::move(found);
        return Result::Ok;
    });
}

Result ContactsStorage::getContacts(const Request& request, std::vector<ContactInfo>& contacts)
{
    return run(Result::Failed, [&] {
        // Cleared before the query runs, so earlier contents are gone even if it fails.
        contacts.clear();
        sd::query q(m_db);
        q << Request::render(std::string("SELECT ") + kColumns + " FROM Contacts", request);
        while (q.step()) {
            ContactInfo contact;
            std::int64_t userID = 0;
            std::int64_t status = 0;
            q >> userID >> contact.recordID >> contact.firstName >> contact.lastName >> contact.company >>
                contact.email >> contact.avatarURL >> status;
            contact.accountStatus = static_cast<std::uint32_t>(status) & ContactInfo::AccountStatusMask;
            // A user number wins over the address; the address identifies the contact only when
            // the number is 0. With neither, the result is fromUser(0).
            contact.user = userID != 0 || contact.email.empty() ? ParticipantID::fromUser(userID)
                                                                : ParticipantID::fromEmail(contact.email);
            contacts.push_back(std::move(contact));
        }
        return Result::Ok;
    });
}

} // namespace CQ
