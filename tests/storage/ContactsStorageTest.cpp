/*
 * Exercises the contacts table from saving to migration, mostly through ContactsStorage and the
 * Result values it returns. The fixture opens one storage on its own file for each test. rows()
 * reads back through that storage, while storedStatuses() and the RawDatabase calls open the same
 * file beside it, to see what the storage's reads hide, such as origin bits, or to plant a trigger
 * or an old table. Tests that loop over cases share the one storage, so each pass first clears and
 * refills it. The migration test does without the fixture, because its file must hold an old table
 * before a storage opens it.
 */
#include "storage/ContactsStorage.h"

#include "foundation/Version.h"
#include "storage/sd/db_error.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;
using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;
using PID = DocumentParticipant::ID;
using ContactsRequest = ContactsStorage::Request;

namespace {

// Differs from Version::clientVersion(), which is what makes the constructor rebuild the table
// when this is passed as the stored version.
const std::string kOlderClient = "CoreQuill Kernel 1.0";
// The address is a plain column here, so two rows may share one; the failing rebuild at the end of
// the migration test depends on that.
const char* const kOldDefinition = "CREATE TABLE Contacts (userID BIGINT, recordID BIGINT, firstName TEXT, "
                                   "lastName TEXT, company TEXT, email TEXT, avatarURL TEXT, accountStatus "
                                   "INTEGER)";
// Has the same eight columns in the same order as kOldDefinition, so rowValues() can fill either
// table. Apart from the table name, only the primary key on the address differs.
const char* const kCopyDefinition =
    "CREATE TABLE update_table_copy (userID BIGINT, recordID BIGINT, firstName TEXT, lastName TEXT, company "
    "TEXT, email TEXT PRIMARY KEY, avatarURL TEXT, accountStatus INTEGER)";

// Builds a contact whose record number is 0 and whose avatar is empty. The default status is
// stored as 1, as the raw rows in ReplaceAddressBook show.
ContactInfo contact(const PID& user, const std::string& email, const std::string& firstName = "F",
                    std::uint32_t status = ContactInfo::AccountRegistered)
{
    // The arguments go by position and several are strings, so a swapped pair would still compile:
    // user, record, first name, last name, company, address, avatar, status.
    return ContactInfo(user, 0, firstName, "L", "C", email, "", status);
}

// Joins the address into the SQL without doubling quotes, so it must hold none. The statement has
// no closing semicolon; callers add one before appending another statement.
std::string rowValues(const std::string& table, int userID, const std::string& email)
{
    return "INSERT INTO " + table + " VALUES (" + std::to_string(userID) + ", 0, 'F', 'L', 'C', '" + email +
           "', '', 1)";
}

class ContactsStorageTest : public ::testing::Test
{
protected:
    // "email/firstName/user" of every row, sorted by e-mail.
    std::vector<std::string> rows()
    {
        std::vector<ContactInfo> contacts;
        // A mismatch is recorded with EXPECT because gtest's ASSERT macros return without a value
        // and do not compile in a function that returns a vector.
        EXPECT_EQ(m_contacts.getContacts(ContactsRequest::orderBy(4, false), contacts), Result::Ok);
        std::vector<std::string> out;
        for (const auto& c : contacts) {
            out.push_back(
                c.email + "/" + c.firstName + "/" +
                (c.user.kind == PID::UserKind ? std::to_string(c.user.userID) : "<" + c.user.email + ">"));
        }
        return out;
    }
    std::vector<std::string> storedStatuses()
    {
        return RawDatabase(m_path).column("SELECT email || ' ' || accountStatus FROM Contacts ORDER BY email",
                                          "");
    }

    // The declaration order matters: the path is built from the folder and the storage from the
    // path. Destruction runs backwards, so the storage is gone before the folder object.
    TempFolder m_temp;
    std::string m_path = m_temp / "c";
    ContactsStorage m_contacts{m_path, "", Version::clientVersion()};
};

} // namespace

// Saving replaces the row with the same e-mail address and the row of the
// same user number; unrelated rows stay.
TEST_F(ContactsStorageTest, SaveReplacesByEmailAndByUser)
{
    const struct
    {
        const char* name;
        ContactInfo first;
        ContactInfo second;
        std::vector<std::string> expected;
    } cases[] = {
        {"same e-mail",
         contact(PID::fromUser(42), "a@x.example"),
         contact(PID::fromUser(43), "a@x.example", "N"),
         {"a@x.example/N/43", "z@x.example/F/<z@x.example>"}},
        {"same user",
         contact(PID::fromUser(42), "a@x.example"),
         contact(PID::fromUser(42), "b@x.example", "N"),
         {"b@x.example/N/42", "z@x.example/F/<z@x.example>"}},
        {"kind-2 user, e-mail from the user",
         contact(PID::fromEmail("a@x.example"), ""),
         contact(PID::fromEmail("a@x.example"), "", "N"),
         {"a@x.example/N/<a@x.example>", "z@x.example/F/<z@x.example>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 0 empties the table between cases. Otherwise the first case's row for user 43
        // would still be there in the second, which saves only user 42 and expects no such row.
        ASSERT_EQ(m_contacts.removeContactsByStatus(0), Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromEmail("z@x.example"), "z@x.example"), 0),
                  Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(c.first, 0), Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(c.second, 0), Result::Ok);
        EXPECT_EQ(rows(), c.expected);
    }
}

// Every text column keeps bytes after an embedded NUL: names and notes from
// the server may contain U+0000.
TEST_F(ContactsStorageTest, TextWithEmbeddedNulRoundTrips)
{
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal; a string made from a plain char pointer
    // would end at the first NUL, and the test would no longer test anything. The NUL sits in the
    // middle, at the start and at the end of different columns.
    const ContactInfo saved(PID::fromUser(42), 9, "Ann\0Marie"s, "\0Smith"s, "Acme\0"s, "a\0b@x.example"s,
                            "https://x.example/\0a.png"s, ContactInfo::AccountRegistered);
    ASSERT_EQ(m_contacts.saveContacts(saved, 0), Result::Ok);

    ContactInfo loaded;
    ASSERT_EQ(m_contacts.getContact(PID::fromUser(42), loaded), Result::Ok);
    EXPECT_EQ(loaded, saved);
    // 3 letters, the NUL and 5 letters make 9. This checks the length directly, without relying on
    // how ContactInfo compares.
    EXPECT_EQ(loaded.firstName.size(), 9u);
}

// The no-participant value never selects "every contact without an account":
// saving or removing it keeps the others, and a record with neither e-mail
// nor user number is refused.
TEST_F(ContactsStorageTest, NoParticipantValueKeepsOtherContacts)
{
    ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromEmail("a@x.example"), "a@x.example"), 0), Result::Ok);
    // With no participant given, the address identifies the contact, and it reads back as a user
    // of that address.
    ASSERT_EQ(m_contacts.saveContacts(contact(PID(), "b@x.example"), 0), Result::Ok);
    // A user number alone is identity enough, so the empty address is accepted. This row sorts
    // first and is the one at risk further down.
    ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromUser(42), ""), 0), Result::Ok);
    const std::vector<std::string> before{"/F/42", "a@x.example/F/<a@x.example>",
                                          "b@x.example/F/<b@x.example>"};
    ASSERT_EQ(rows(), before);

    ASSERT_EQ(m_contacts.saveContacts(contact(PID(), "n@x.example"), 0), Result::Ok);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(m_contacts.removeContacts({PID(), PID::fromEmail("n@x.example")}), Result::Ok);
    EXPECT_EQ(rows(), before);

    EXPECT_EQ(m_contacts.saveContacts(contact(PID(), ""), 0), Result::Rejected);
    // A user made from an empty address identifies nobody, just like PID().
    EXPECT_EQ(m_contacts.saveContacts(contact(PID::fromEmail(""), ""), 0), Result::Rejected);
    // A kind-2 user standing in for the address does not touch the row
    // without an address.
    EXPECT_EQ(m_contacts.saveContacts(contact(PID::fromEmail("k@x.example"), ""), 0), Result::Ok);
    EXPECT_EQ(rows().size(), 4u);
    // An empty list is reported as Failed, not as a removal of nothing, and no row goes.
    EXPECT_EQ(m_contacts.removeContacts({}), Result::Failed);
    EXPECT_EQ(rows().size(), 4u);
}

// Origin bits are stored above the status, reads give the status alone, and
// removal by status tells the address book from cached lookups.
TEST_F(ContactsStorageTest, OriginBitsAndStatuses)
{
    // The low eight bits of the origin are dropped: 0x1FF leaves 0x100, and with status 3 that is
    // 0x103, or 259.
    ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromUser(42), "l@x.example", "F", 3), 0x1FF), Result::Ok);
    // Here the status is cut to its low eight bits: 0x107 leaves 7, and with the origin's top bit
    // that is 0x80000007, or 2147483655. The stored number must stay positive, not wrap to a
    // negative 32-bit value.
    ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromUser(43), "h@x.example", "F", 0x107), 0x80000000u),
              Result::Ok);
    ASSERT_EQ(m_contacts.saveContacts(contact(PID(), "b@x.example", "F", 2), 0), Result::Ok);
    EXPECT_EQ(storedStatuses(),
              (std::vector<std::string>{"b@x.example 2", "h@x.example 2147483655", "l@x.example 259"}));

    ContactInfo found;
    ASSERT_EQ(m_contacts.getContact(PID::fromUser(42), found), Result::Ok);
    EXPECT_EQ(found, ContactInfo(PID::fromUser(42), 0, "F", "L", "C", "l@x.example", "", 3));
    ContactInfo untouched = contact(PID::fromUser(1), "keep@x.example");
    // A failed lookup must leave the caller's object as it was, so it is filled beforehand and
    // compared afterwards.
    EXPECT_EQ(m_contacts.getContact(PID::fromUser(44), untouched), Result::Failed);
    EXPECT_EQ(untouched, contact(PID::fromUser(1), "keep@x.example"));

    // 0xFF takes only rows without origin bits: status 2 goes, while 259 stays although its low
    // bits are 3. The next call takes the row with bit 0x100, and the last one the row whose only
    // origin bit is the top one.
    EXPECT_EQ(m_contacts.removeContactsByStatus(0xFF), Result::Ok);
    EXPECT_EQ(storedStatuses(), (std::vector<std::string>{"h@x.example 2147483655", "l@x.example 259"}));
    EXPECT_EQ(m_contacts.removeContactsByStatus(0x100), Result::Ok);
    EXPECT_EQ(storedStatuses(), (std::vector<std::string>{"h@x.example 2147483655"}));
    EXPECT_EQ(m_contacts.removeContactsByStatus(0xFFFFFF00u), Result::Ok);
    EXPECT_TRUE(storedStatuses().empty());
}

// Removing records takes away a person's address-book row only while it
// still holds the record named: a row saved anew under another record since
// stays, and so do cached lookups.
TEST_F(ContactsStorageTest, RemovesOnlyTheRecordsNamed)
{
    // Takes the contact by value, so ann and bob keep their own record numbers when copies are
    // filed under others.
    const auto filed = [](ContactInfo c, std::int64_t recordID) {
        c.recordID = recordID;
        return c;
    };
    const ContactInfo ann = filed(contact(PID::fromEmail("a@x.example"), "a@x.example"), 7);
    const ContactInfo bob = filed(contact(PID::fromUser(42), "b@x.example"), 8);
    const ContactInfo cached = filed(contact(PID::fromUser(43), "c@x.example"), 9);
    ASSERT_EQ(m_contacts.saveContacts(ann, 0), Result::Ok);
    ASSERT_EQ(m_contacts.saveContacts(bob, 0), Result::Ok);
    ASSERT_EQ(m_contacts.saveContacts(cached, ContactInfo::LookupOrigin), Result::Ok);

    // Nothing matches, yet the result is Ok. The rows of ann and bob hold records 7 and 8, not 11
    // and 12; the third names its record correctly but is a cached lookup, which this call leaves
    // alone.
    EXPECT_EQ(m_contacts.removeRecords({filed(ann, 11), filed(bob, 12), cached}), Result::Ok);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(m_contacts.removeRecords({ann, bob}), Result::Ok);
    EXPECT_EQ(rows(), std::vector<std::string>{"c@x.example/F/43"});
    EXPECT_EQ(m_contacts.removeRecords({}), Result::Failed);
}

// Replacing the address book swaps its rows for the new list in one step:
// cached lookups stay unless the list names the same person, a record
// without identity refuses the whole list, and an insert refused part-way
// leaves the old rows as they were.
TEST_F(ContactsStorageTest, ReplaceAddressBook)
{
    // Each string is address, user number, first name and raw status. User number 0 stands for a
    // contact without one; 257 and 259 are statuses 1 and 3 plus the lookup origin, 256.
    const std::vector<std::string> before{"a@x.example|1|F|1", "b@x.example|0|F|7", "l@x.example|50|F|257",
                                          "m@x.example|51|F|259"};
    const struct
    {
        const char* name;
        std::vector<ContactInfo> list;
        Result result;
        std::vector<std::string> expected;
    } cases[] = {
        {"new book, lookups kept",
         {contact(PID::fromUser(3), "c@x.example", "Old"), contact(PID::fromUser(3), "d@x.example", "New"),
          contact(PID::fromUser(1), "a@x.example", "N", 3),
          contact(PID::fromEmail("e@x.example"), "", "E", 7),
          contact(PID::fromUser(50), "l@x.example", "Met", 2)},
         Result::Ok,
         {"a@x.example|1|N|3", "d@x.example|3|New|1", "e@x.example|0|E|7", "l@x.example|50|Met|2",
          "m@x.example|51|F|259"}},
        {"empty list", {}, Result::Ok, {"l@x.example|50|F|257", "m@x.example|51|F|259"}},
        {"record without identity",
         {contact(PID::fromUser(3), "c@x.example"), contact(PID(), "")},
         Result::Rejected,
         before},
        {"insert refused part-way",
         {contact(PID::fromUser(3), "c@x.example"), contact(PID::fromUser(4), "d@x.example", "refuse")},
         Result::Failed,
         before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_contacts.removeContactsByStatus(0), Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromUser(1), "a@x.example"), 0), Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromEmail("b@x.example"), "", "F", 7), 0), Result::Ok);
        ASSERT_EQ(
            m_contacts.saveContacts(contact(PID::fromUser(50), "l@x.example"), ContactInfo::LookupOrigin),
            Result::Ok);
        ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromUser(51), "m@x.example", "F", 3),
                                          ContactInfo::LookupOrigin),
                  Result::Ok);
        // The trigger belongs to the file, so it also acts on the storage's own connection. Only
        // the name 'refuse' sets it off, which lets the entry before it go in first.
        RawDatabase(m_path).exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON Contacts WHEN NEW.firstName='refuse' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");

        EXPECT_EQ(m_contacts.replaceAddressBook(c.list), c.result);
        // Read raw, because the storage's own reads would show 257 as 1 and hide whether the
        // origin bit is still there.
        EXPECT_EQ(RawDatabase(m_path).rows(
                      "SELECT email, userID, firstName, accountStatus FROM Contacts ORDER BY email", ""),
                  c.expected);
        // Without this the next pass could not create a trigger of the same name.
        RawDatabase(m_path).exec("DROP TRIGGER refuse");
    }
}

// An e-mail address with a single quote (or an injection attempt) is stored,
// found and removed as plain text.
TEST_F(ContactsStorageTest, QuoteInsideAnEmail)
{
    const std::string quoted = "o'brien@x.example";
    // Put between quotes unescaped, this would turn a condition into email='x' OR '1'='1', which
    // is true for each row.
    const std::string injection = "x' OR '1'='1";
    // The third entry is spelled as std::string because the loop's list type can be deduced only
    // when all entries have one type.
    for (const auto& email : {quoted, injection, std::string("other@x.example")})
        ASSERT_EQ(m_contacts.saveContacts(contact(PID::fromEmail(email), email), 0), Result::Ok);
    // A quote inside the literal is doubled, which is how SQL writes one.
    EXPECT_EQ(ContactsStorage::userCondition(PID::fromEmail(quoted)), "email='o''brien@x.example'");
    EXPECT_EQ(ContactsStorage::userCondition(PID::fromUser(-7)), "userID=-7");

    ContactInfo found;
    ASSERT_EQ(m_contacts.getContact(PID::fromEmail(quoted), found), Result::Ok);
    EXPECT_EQ(found.email, quoted);
    std::vector<ContactInfo> list;
    ASSERT_EQ(m_contacts.getContacts(ContactsRequest::byEmails({quoted}), list), Result::Ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].user, PID::fromEmail(quoted));
    // The same list is passed again and must hold one entry afterwards, not two, so a query
    // replaces what the list held.
    ASSERT_EQ(m_contacts.getContacts(ContactsRequest::bySearchText("o'b", false, false, 7), list),
              Result::Ok);
    EXPECT_EQ(list.size(), 1u);

    EXPECT_EQ(m_contacts.removeContacts({PID::fromEmail(injection)}), Result::Ok);
    // Only the row with that exact text goes, leaving 2 of 3; as live SQL the condition would have
    // emptied the table.
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(m_contacts.removeContacts({PID::fromEmail(quoted)}), Result::Ok);
    EXPECT_EQ(rows(), std::vector<std::string>{"other@x.example/F/<other@x.example>"});
}

// A removal list of thousands of users removes exactly its rows.
TEST_F(ContactsStorageTest, RemovesByListsOfAnyLength)
{
    // Odd numbers are saved by user number and even ones by address, so both kinds of user have
    // rows to remove and rows to keep.
    for (int n = 1; n <= 6; ++n) {
        const std::string email = "u" + std::to_string(n) + "@x.example";
        ASSERT_EQ(
            m_contacts.saveContacts(contact(n % 2 ? PID::fromUser(n) : PID::fromEmail(email), email), 0),
            Result::Ok);
    }
    std::vector<PID> users;
    // Makes 10000 users without a row: the numbers start at 1000, well above the saved 1 to 6.
    for (int n = 1000; n < 6000; ++n) {
        users.push_back(PID::fromUser(n));
        users.push_back(PID::fromEmail("nobody" + std::to_string(n) + "@x.example"));
    }
    // One real user goes deep into the list and one at its very end, so a removal done in portions
    // fails here if it skips a portion or drops the last one.
    users.insert(users.begin() + 4321, PID::fromUser(3));
    users.push_back(PID::fromEmail("u4@x.example"));
    ASSERT_EQ(m_contacts.removeContacts(users), Result::Ok);
    EXPECT_EQ(rows(), (std::vector<std::string>{"u1@x.example/F/1", "u2@x.example/F/<u2@x.example>",
                                                "u5@x.example/F/5", "u6@x.example/F/<u6@x.example>"}));
}

// Opening a file stamped by an older client rebuilds its table into the
// current definition with every contact kept, also after an interrupted
// earlier rebuild; the current client's file is left as it is; a rebuild
// that fails changes nothing and fails the opening.
TEST(ContactsMigrationTest, RebuildsAndKeepsEveryContact)
{
    // Each statement ends in a semicolon, the last one too, so callers can append more SQL
    // directly. User number 0 is a contact known only by address.
    const std::string oldRows = rowValues("Contacts", 1, "a@x.example") + ";" +
                                rowValues("Contacts", 0, "b@x.example") + ";" +
                                rowValues("Contacts", 3, "c@x.example") + ";";
    // After the interrupted copy, the old table is complete and the copy holds 1 of 3 rows, so the
    // old table must win. After the drop only the copy is left, and it must become the table.
    const struct
    {
        const char* name;
        std::string setup;
        std::string storedVersion;
        bool rebuilt;
    } cases[] = {
        {"older stamp", kOldDefinition + std::string(";") + oldRows, kOlderClient, true},
        {"interrupted after the copy",
         kOldDefinition + std::string(";") + oldRows + kCopyDefinition + ";" +
             rowValues("update_table_copy", 1, "a@x.example"),
         kOlderClient, true},
        {"interrupted after the drop",
         kCopyDefinition + std::string(";") + rowValues("update_table_copy", 1, "a@x.example") + ";" +
             rowValues("update_table_copy", 0, "b@x.example") + ";" +
             rowValues("update_table_copy", 3, "c@x.example"),
         kOlderClient, true},
        {"current stamp", kOldDefinition + std::string(";") + oldRows, Version::clientVersion(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const std::string path = temp / "c";
        // The temporary RawDatabase is destroyed at the end of this statement, before the storage
        // opens the file.
        RawDatabase(path).exec(c.setup);

        ContactsStorage storage(path, "", c.storedVersion);
        std::vector<ContactInfo> contacts;
        ASSERT_EQ(storage.getContacts(ContactsRequest(), contacts), Result::Ok);
        EXPECT_EQ(contacts.size(), 3u);
        const auto definition =
            RawDatabase(path).column("SELECT sql FROM sqlite_master WHERE name='Contacts'", "");
        ASSERT_EQ(definition.size(), 1u);
        // The stored CREATE text tells whether the table was rebuilt: the old definition has no
        // primary key, the current one has it on the address.
        EXPECT_EQ(definition[0].find("email TEXT PRIMARY KEY") != std::string::npos, c.rebuilt);
        EXPECT_TRUE(RawDatabase(path)
                        .column("SELECT name FROM sqlite_master WHERE name='update_table_copy'", "")
                        .empty());
    }

    // Two rows with one address cannot fit the current definition.
    TempFolder temp;
    const std::string path = temp / "c";
    RawDatabase(path).exec(kOldDefinition + std::string(";") + oldRows +
                           rowValues("Contacts", 9, "a@x.example"));
    EXPECT_THROW(ContactsStorage(path, "", kOlderClient), sd::db_error);
    // All 4 rows are still there and no half-made copy remains, so the failed rebuild was undone
    // as a whole.
    EXPECT_EQ(RawDatabase(path).column("SELECT count(*) FROM Contacts", ""), std::vector<std::string>{"4"});
    EXPECT_TRUE(RawDatabase(path)
                    .column("SELECT name FROM sqlite_master WHERE name='update_table_copy'", "")
                    .empty());
}
