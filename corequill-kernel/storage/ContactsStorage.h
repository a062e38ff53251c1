#pragma once

#include "foundation/Result.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "storage/SQLRequest.h"
#include "storage/StorageBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CQ {

/// The file "c": the user's contacts. Table Contacts (userID BIGINT,
/// recordID BIGINT, firstName, lastName, company, email TEXT PRIMARY KEY,
/// avatarURL, accountStatus INTEGER): one row per e-mail address; userID is
/// the person's user number (0 when none is known).
///
/// accountStatus keeps the contact's account status in bits 0-7 and origin
/// bits above them: ContactInfo::LookupOrigin (256) marks a person cached by
/// a user lookup; rows without origin bits are the address book. Reads hand
/// back the status bits only.
///
/// Every operation runs under the storage mutex, its changes in one
/// transaction that is rolled back on failure. Results: Ok; Rejected for a
/// failed or refused save; Failed otherwise (closed, SQL failure, missing
/// contact, empty list).
class ContactsStorage : public StorageBase<ContactsStorage>
{
public:
    using Request = SQLRequest<SelectContacts>;

    /// Opens the file and creates the table; throws sd::db_error on failure.
    /// When storedClientVersion (the client that last stamped the databases)
    /// is older than this client, an existing table is first rebuilt into
    /// the current definition with every row kept, in one transaction; a
    /// copy left over by an earlier, interrupted rebuild is recovered.
    ContactsStorage(const std::string& path, const std::string& key, const std::string& storedClientVersion);

    /// Replaces the contact's row: deletes the rows with its e-mail address
    /// and, for a known user number, the rows of that user, then inserts it.
    /// A kind-2 user stands in for an empty e-mail address. The stored
    /// accountStatus is originBits with its low 8 bits replaced by the
    /// contact's status. Rejected for a contact with neither e-mail address
    /// nor user number.
    [[nodiscard]] Result saveContacts(const ContactInfo& contact, std::uint32_t originBits);
    /// Deletes the rows of these users (by number for kind 1, by e-mail for
    /// kind 2), however many. The no-participant value (user number 0)
    /// matches nobody. Failed for an empty list.
    [[nodiscard]] Result removeContacts(const std::vector<DocumentParticipant::ID>& users);
    /// Deletes the address-book rows that still hold these contacts'
    /// records: the row of each contact's user (as removeContacts() finds
    /// it) whose recordID is the contact's. A row the person has under
    /// another record since stays, and so does a lookup row. Failed for an
    /// empty list.
    [[nodiscard]] Result removeRecords(const std::vector<ContactInfo>& records);
    /// Deletes by stored accountStatus: mask 0 every row; bits 8-31 the rows
    /// with any of those origin bits; bits 0-7 the rows without origin bits
    /// whose status is selected (255: all of them), joined by OR.
    [[nodiscard]] Result removeContactsByStatus(std::uint32_t mask);
    /// Replaces the address book: in one transaction deletes every row
    /// without origin bits, then stores each contact as saveContacts(contact,
    /// 0) would (a later contact with the same e-mail address or user number
    /// replaces an earlier one; a lookup row of the same person is replaced
    /// too). Other lookup rows stay. Rejected, with nothing changed, when a
    /// contact has neither e-mail address nor user number; Failed (rolled
    /// back: the old rows as they were) when a statement fails or the
    /// storage is closed. An empty list empties the address book.
    [[nodiscard]] Result replaceAddressBook(const std::vector<ContactInfo>& contacts);
    /// Reads the first row of the user into contact (user set to the one
    /// asked for). Failed when there is none; contact is then untouched.
    [[nodiscard]] Result getContact(const DocumentParticipant::ID& user, ContactInfo& contact);
    /// Replaces contacts with the rows the request selects. Each row's user
    /// is kind 1 with its number, or kind 2 with its e-mail address when the
    /// number is 0. Failed when closed (list untouched) or failing (rows read
    /// before the failure stay).
    [[nodiscard]] Result getContacts(const Request& request, std::vector<ContactInfo>& contacts);

    /// "userID=<n>" for kind 1, "email='<address>'" (quotes doubled) for
    /// kind 2, "1=0" for any other kind.
    static std::string userCondition(const DocumentParticipant::ID& user);

private:
    void migrate();
    // The statements of one save inside the caller's transaction; the
    // caller holds the storage mutex and has checked the contact.
    void storeLocked(const ContactInfo& contact, std::uint32_t originBits);
};

} // namespace CQ
