/*
 * Checks the WHERE and ORDER BY texts that the request builders write, first as plain strings and
 * then by running them on a real SQLite database. The text tests list TextCase rows, each made by
 * textCase from a request and its expected strings, and expectTexts compares them. The tests on
 * SQLRequestRun render requests into SELECT and DELETE statements over two tables that the fixture
 * creates and fills. Each of those tests gets its own temporary folder and database, so counts
 * start from the same state and a test may delete rows freely.
 */
#include "storage/SQLRequest.h"

#include "foundation/EventKind.h"
#include "storage/sd/database.h"
#include "storage/sd/query.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;
using Contacts = CQ::SQLRequest<CQ::SelectContacts>;
using Events = CQ::SQLRequest<CQ::SelectEvents>;
using Person = CQ::DocumentParticipant::ID;

namespace {

struct TextCase
{
    // Kept as a bare pointer, so it must outlive the case; the callers pass string literals.
    const char* name;
    std::string where;
    std::string order;
    std::string expectedWhere;
    std::string expectedOrder;
};

// A template so that contact and event requests yield the same row type. An omitted order stands
// for the empty string, so such a case also asserts that the request sorts by nothing.
template <class T>
TextCase textCase(const char* name, const CQ::SQLRequest<T>& request, std::string where,
                  std::string order = {})
{
    return {name, request.where, request.order, std::move(where), std::move(order)};
}

// Uses EXPECT, so one mismatch does not hide the results of the cases after it.
void expectTexts(const std::vector<TextCase>& cases)
{
    for (const auto& c : cases) {
        EXPECT_EQ(c.where, c.expectedWhere) << c.name;
        EXPECT_EQ(c.order, c.expectedOrder) << c.name;
    }
}

} // namespace

// Combining keeps a's parts first, never repeats equal parts and never makes
// empty parentheses; rendering adds only the keywords.
TEST(SQLRequestText, CombineAndRender)
{
    const Events empty;
    const Events positive("eventID>0");
    const Events three("eventType=3");
    const Events four("eventType=4");
    // A request without a filter that only sorts; combining it with a filter must add neither AND
    // nor parentheses.
    const Events ordered("", "firstName ASC");
    const Events byEmail("", "email DESC");
    const Events threeOrFour = three || four;

    // Parentheses appear once both sides have a filter. In "or then and" the left side is already
    // "(eventType=3) OR (eventType=4)", and it is wrapped again before AND because AND binds
    // tighter than OR in SQL: without the outer pair, eventID>0 would apply to type 4 alone.
    expectTexts({
        textCase("empty && empty", empty && empty, ""),
        textCase("same object", positive && positive, "eventID>0"),
        textCase("equal texts", Events::combine(positive, Events("eventID>0"), true), "eventID>0"),
        textCase("empty side", empty || positive, "eventID>0"),
        textCase("only b orders", positive && ordered, "eventID>0", "firstName ASC"),
        textCase("or", threeOrFour, "(eventType=3) OR (eventType=4)"),
        textCase("or then and", threeOrFour && positive, "((eventType=3) OR (eventType=4)) AND (eventID>0)"),
        textCase("two orders", ordered && byEmail, "", "firstName ASC, email DESC"),
    });

    // An empty request leaves the statement as it is, so it covers the whole table. That is why
    // filters given an empty list must write "1=0" and not an empty text.
    EXPECT_EQ(Contacts::render("SELECT * FROM Contacts", Contacts()), "SELECT * FROM Contacts");
    EXPECT_EQ(Contacts::render("SELECT * FROM Contacts", Contacts("a=1", "email ASC")),
              "SELECT * FROM Contacts WHERE a=1 ORDER BY email ASC");
}

// Pattern escaping puts the escape character before every wildcard and
// before itself.
TEST(SQLRequestText, EscapePattern)
{
    // The backslashes are doubled for C++ too: "50\\%\\_off" is the nine characters 50\%\_off. The
    // quote in "it's" stays single because doubling quotes belongs to writing the SQL literal, not
    // to pattern escaping.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"}, {"a_b", "a\\_b"}, {"50%_off", "50\\%\\_off"},
        {"ends\\", "ends\\\\"},       {"?*", "\\?\\*"}, {"it's", "it's"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Contacts::escapePattern(text, '\\'), expected) << text;
}

// The contact filters write exactly these texts.
TEST(SQLRequestText, ContactFilters)
{
    // In the statuses mask bit n selects status n, so 0x05 (bits 0 and 2) gives statuses 0 and 2,
    // and 0x80 gives 7. In byAccountStatus, 0x100 and 0x1FF both test just the 256 flag, while 0
    // asks for values up to 255. The search flags are case-sensitive and exact, followed by a
    // column mask: 1 firstName, 2 lastName, 4 email. For GLOB, a*' becomes a[*]'' between two
    // stars: the star is bracketed, the quote doubled.
    expectTexts({
        textCase("statuses none", Contacts::byAccountStatuses(0), "1=0"),
        textCase("statuses all", Contacts::byAccountStatuses(0xFF), "accountStatus<=255"),
        textCase("statuses 0x80", Contacts::byAccountStatuses(0x80), "accountStatus=7"),
        textCase("statuses 0x05", Contacts::byAccountStatuses(0x05), "accountStatus=0 OR accountStatus=2"),
        textCase("status 0", Contacts::byAccountStatus(Contacts(), 0), "accountStatus<=255"),
        textCase("status 0x1FF", Contacts::byAccountStatus(Contacts(), 0x1FF), "(accountStatus&256)=256"),
        textCase("status on ordered base", Contacts::byAccountStatus(Contacts("", "email ASC"), 0),
                 "accountStatus<=255", "email ASC"),
        textCase("status on filtered base", Contacts::byAccountStatus(Contacts("userID=1"), 0x100),
                 "(userID=1) AND ((accountStatus&256)=256)"),
        textCase("emails none", Contacts::byEmails({}), "1=0"),
        textCase("emails", Contacts::byEmails({"a@x.org", "o'hara@x.org"}),
                 "email='a@x.org' OR email='o''hara@x.org'"),
        textCase("users none", Contacts::byUsers({}), "1=0"),
        textCase("users", Contacts::byUsers({Person::fromUser(42), Person::fromEmail("it's@x.org")}),
                 "userID=42 OR email='it''s@x.org'"),
        textCase("search empty", Contacts::bySearchText("", false, false, 7), "1=0"),
        textCase("search no columns", Contacts::bySearchText("t", false, false, 0), "1=0"),
        textCase("search all columns", Contacts::bySearchText("t", false, false, 7),
                 "firstName LIKE '%t%' ESCAPE '\\' OR lastName LIKE '%t%' ESCAPE '\\' OR "
                 "email LIKE '%t%' ESCAPE '\\'"),
        textCase("search escaped", Contacts::bySearchText("it's 5%", false, false, 2),
                 "lastName LIKE '%it''s 5\\%%' ESCAPE '\\'"),
        textCase("search exact", Contacts::bySearchText("a'b", false, true, 4),
                 "email='a''b' COLLATE NOCASE"),
        textCase("search exact cased", Contacts::bySearchText("ab", true, true, 1), "firstName='ab'"),
        textCase("search glob", Contacts::bySearchText("a*'", true, false, 1), "firstName GLOB '*a[*]''*'"),
        textCase("order email", Contacts::orderBy(4, false), "", "email ASC"),
        textCase("order names desc", Contacts::orderBy(2, true), "", "firstName, lastName DESC"),
        textCase("order last first", Contacts::orderBy(3, false), "", "lastName, firstName ASC"),
    });
}

// The event filters write exactly these texts.
TEST(SQLRequestText, EventFilters)
{
    // The identifier is written with its last number first, each as eight hex digits: 0xabcdef, 3,
    // 2, 1 give 00abcdef 00000003 00000002 00000001. The data filter puts double quotes around the
    // text, so it matches a complete quoted JSON string and not a part of one.
    expectTexts({
        textCase("all", Events::allEvents(), "eventID>0"),
        textCase("ids", Events::byEventIDs({7, 9}), "eventID=7 OR eventID=9"),
        textCase("no ids", Events::byEventIDs({}), "1=0"),
        textCase("type", Events::byEventType(33027), "eventType=33027"),
        textCase("document", Events::byDocumentID(CQ::Object::ID(1, 2, 3, 0xabcdef)),
                 "documentID='00abcdef000000030000000200000001'"),
        textCase("data text", Events::byEventDataText("it's"), "eventData LIKE '%\"it''s\"%'"),
    });
}

namespace {

class SQLRequestRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable folder.
        ASSERT_TRUE(m_temp.valid());
        m_db.open(m_temp / "fixture", "");
        // The column names must match those the contact filters write. The insert below leaves
        // recordID, company and avatarURL null.
        m_db.exec("CREATE TABLE Contacts (userID BIGINT, recordID BIGINT, firstName TEXT, lastName TEXT, "
                  "company TEXT, email TEXT PRIMARY KEY, avatarURL TEXT, accountStatus INTEGER)");
        m_db.exec("CREATE TABLE Events (eventID INTEGER PRIMARY KEY AUTOINCREMENT, eventType INTEGER, "
                  "documentID TEXT, eventData TEXT)");
        // The reserved row 0. It adds one to each unfiltered count of Events below, while
        // allEvents() leaves it out through eventID>0.
        m_db.exec("INSERT OR IGNORE INTO Events (eventID, eventType, documentID, eventData) "
                  "VALUES (0, 0, '0', '0 0')");
        // Some rows are decoys: "50xxoff" would match an unescaped search for "50%_off", and
        // "axxb" an unescaped GLOB for "a*b". Statuses 0x101 and 0x102 (257 and 258) carry the 256
        // flag and so fall outside accountStatus<=255.
        const struct
        {
            std::int64_t user;
            const char* first;
            const char* last;
            const char* email;
            int status;
        } contacts[] = {
            {42, "Ann", "Lee", "ann@x.org", 1},
            {0, "Bob", "O'Brien", "bob@x.org", 0x101},
            {0, "it's", "Me", "me@x.org", 0},
            {0, "Cy", "50%_off", "cy@x.org", 3},
            {0, "Di", "50xxoff", "di@x.org", 7},
            {0, "a*b", "Star", "star@x.org", 2},
            {0, "axxb", "NoStar", "nostar@x.org", 0x102},
        };
        m_db.begin();
        for (const auto& c : contacts) {
            // The values are bound, not written into the SQL, so the quotes in "O'Brien" and
            // "it's" reach the table without relying on the escaping under test.
            sd::query q(m_db);
            q << "INSERT INTO Contacts (userID, firstName, lastName, email, accountStatus) "
                 "VALUES (?, ?, ?, ?, ?)"
              << c.user << c.first << c.last << c.email << c.status;
            q.step();
        }
        m_db.commit();
    }

    // Keeps the order in which the rows came back, for the checks of ORDER BY.
    std::vector<std::string> orderedEmails(const Contacts& request)
    {
        return RawDatabase::column(m_db, Contacts::render("SELECT email FROM Contacts", request), "");
    }

    // Drops the order, so a filter can be compared without a sort. Nothing is lost by the set, as
    // email is the primary key and cannot repeat.
    std::set<std::string> emails(const Contacts& request)
    {
        const std::vector<std::string> found = orderedEmails(request);
        return {found.begin(), found.end()};
    }

    // Adds n events of the kind for the document; returns their identifiers.
    std::vector<std::uint64_t> addEvents(int n, int kind, const std::string& document,
                                         const std::string& data)
    {
        std::vector<std::uint64_t> ids;
        m_db.begin();
        for (int i = 0; i < n; ++i) {
            sd::query q(m_db);
            q << "INSERT INTO Events (eventType, documentID, eventData) VALUES (?, ?, ?)" << kind << document
              << data;
            q.step();
            // Must be read right after the step and before the next insert, because the connection
            // remembers just its latest row number.
            ids.push_back(static_cast<std::uint64_t>(m_db.lastInsertRowID()));
        }
        m_db.commit();
        return ids;
    }

    // Declared before the database, so it is destroyed after it and the folder outlives the open
    // file.
    TempFolder m_temp;
    sd::database m_db;
};

using Emails = std::set<std::string>;

} // namespace

// The contact filters select the rows they promise from a real table.
TEST_F(SQLRequestRun, ContactFiltersSelect)
{
    // "every status" means 0 to 255, so bob and nostar are missing there and are exactly the two
    // that "lookup flag" finds.
    const struct
    {
        const char* name;
        Contacts request;
        Emails expected;
    } cases[] = {
        {"registered", Contacts::byAccountStatuses(0x02), {"ann@x.org"}},
        {"every status",
         Contacts::byAccountStatuses(0xFF),
         {"ann@x.org", "me@x.org", "cy@x.org", "di@x.org", "star@x.org"}},
        {"lookup flag", Contacts::byAccountStatus(Contacts(), 0x100), {"bob@x.org", "nostar@x.org"}},
        {"emails", Contacts::byEmails({"ann@x.org", "nobody@x.org"}), {"ann@x.org"}},
        {"users",
         Contacts::byUsers({Person::fromUser(42), Person::fromEmail("bob@x.org")}),
         {"ann@x.org", "bob@x.org"}},
        {"quote in search", Contacts::bySearchText("it's", false, false, 7), {"me@x.org"}},
        {"quote in name", Contacts::bySearchText("o'b", false, false, 2), {"bob@x.org"}},
        {"wildcards literal", Contacts::bySearchText("50%_off", false, false, 7), {"cy@x.org"}},
        {"case-insensitive", Contacts::bySearchText("BOB", false, false, 1), {"bob@x.org"}},
        {"case-sensitive", Contacts::bySearchText("bob", true, false, 1), {}},
        {"glob literal star", Contacts::bySearchText("a*b", true, false, 1), {"star@x.org"}},
        {"exact nocase", Contacts::bySearchText("ANN@X.ORG", false, true, 4), {"ann@x.org"}},
        {"exact cased", Contacts::bySearchText("ANN@X.ORG", true, true, 4), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emails(c.request), c.expected) << c.name << ": " << c.request.where;

    // Mask 0x0A has bits 1 and 3, which are ann and cy. By last name "50%_off" sorts before "Lee",
    // so cy comes first; first names or addresses would put ann first.
    EXPECT_EQ(orderedEmails(Contacts::byAccountStatuses(0x0A) && Contacts::orderBy(1, false)),
              (std::vector<std::string>{"cy@x.org", "ann@x.org"}));
    EXPECT_EQ(orderedEmails(Contacts::byAccountStatuses(0x0A) && Contacts::orderBy(1, true)),
              (std::vector<std::string>{"ann@x.org", "cy@x.org"}));
}

// Texts crafted to break out of their literals match nothing and change
// nothing, even when the rendered statement runs through exec, which would
// run a second statement.
TEST_F(SQLRequestRun, InjectionAttemptsStayLiterals)
{
    const Contacts attempts[] = {
        Contacts::bySearchText("x' OR '1'='1", false, false, 7),
        Contacts::bySearchText("x' OR '1'='1", true, false, 7),
        Contacts::bySearchText("x' OR '1'='1", false, true, 7),
        Contacts::byEmails({"' OR 1=1 --"}),
        Contacts::byUsers({Person::fromEmail("x' OR 'a'='a")}),
        Contacts::byEmails({"x'; DROP TABLE Contacts; --"}),
        Contacts::bySearchText("'; DELETE FROM Contacts; --", false, false, 7),
    };
    // Each attempt is first selected, then used as the filter of a DELETE. A filter that matched
    // too much would lower the count checked after the loop.
    for (const auto& attempt : attempts) {
        EXPECT_EQ(emails(attempt), Emails{}) << attempt.where;
        m_db.exec(Contacts::render("DELETE FROM Contacts", attempt));
    }
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM Contacts", -1), 7);

    addEvents(1, CQ::EventKind::DocumentAdded, "d", R"({"name":"x"})");
    // The stored data holds "x" in double quotes, so this text would match the row if its percent
    // sign worked as a wildcard and its single quote ended the literal.
    m_db.exec("DELETE FROM Events WHERE " + Events::byEventDataText("x\"%' OR '1'='1").where);
    // The added event and the reserved row.
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM Events", -1), 2);
}

// The event filters select queued events and never the reserved row 0; lists
// of 5,000 identifiers, users and addresses run (SQLite refuses OR chains of
// that depth).
TEST_F(SQLRequestRun, EventFiltersAndLongLists)
{
    const std::string document = CQ::Object::ID(1, 2, 3, 4).toString();
    const auto pushed = addEvents(5000, CQ::EventKind::DocumentAdded, document, "null");
    // The 0x8000 bit makes this a different event type, which byEventType compares as a whole
    // number. The check below spells it 32832, that is 0x8000 + 64.
    const auto failed = addEvents(3, CQ::EventKind::DocumentAdded | 0x8000, document, R"({"name":"report"})");
    addEvents(2, CQ::EventKind::DocumentRemoved, CQ::Object::ID(9, 9, 9, 9).toString(),
              R"({"name":"other"})");

    auto countOf = [&](const Events& request) {
        return RawDatabase::integer(m_db, Events::render("SELECT COUNT(*) FROM Events", request), -1);
    };
    // 5000 + 3 + 2 events, without row 0.
    EXPECT_EQ(countOf(Events::allEvents()), 5005);
    EXPECT_EQ(countOf(Events::byDocumentID(CQ::Object::ID(1, 2, 3, 4)) && Events::byEventType(32832)), 3);
    // Five rows hold "name", three of the marked kind and two removals; the type filter leaves the
    // two.
    EXPECT_EQ(countOf(Events::byEventDataText("name") && Events::byEventType(CQ::EventKind::DocumentRemoved)),
              2);
    EXPECT_EQ(countOf(Events::byEventDataText("report")), 3);
    EXPECT_EQ(countOf(Events::byEventIDs(failed)), 3);
    EXPECT_EQ(countOf(Events::byEventIDs({0})), 1) << "only an explicit 0 names the reserved row";

    // An empty list must delete nothing: the 5005 events and row 0 remain, 5006 in all.
    m_db.exec(Events::render("DELETE FROM Events", Events::byEventIDs({})));
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM Events", -1), 5006);
    // Removes the 5000 pushed rows and leaves 3 + 2 + 1 = 6.
    m_db.exec(Events::render("DELETE FROM Events", Events::byEventIDs(pushed) && Events::allEvents()));
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM Events", -1), 6);
    EXPECT_EQ(RawDatabase::integer(m_db, "SELECT COUNT(*) FROM Events WHERE eventID=0", -1), 1);

    std::vector<std::string> addresses;
    std::vector<Person> people;
    for (int i = 0; i < 5000; ++i) {
        addresses.push_back("nobody" + std::to_string(i) + "@x.org");
        // Odd numbers become users and even ones addresses, so the long list mixes both kinds.
        // None of them exists in the table.
        people.push_back(i % 2 ? Person::fromUser(100000 + i) : Person::fromEmail(addresses.back()));
    }
    // The entries that matter go last, so a long list that was cut short would miss them.
    addresses.push_back("bob@x.org");
    people.push_back(Person::fromUser(42));
    people.push_back(Person::fromEmail("it's@x.org"));
    // Bob has status 0x101, so he passes the flag test as well as the address list.
    EXPECT_EQ(emails(Contacts::byEmails(addresses) && Contacts::byAccountStatus(Contacts(), 0x100)),
              Emails{"bob@x.org"});
    EXPECT_EQ(emails(Contacts::byUsers(people)), Emails{"ann@x.org"});
}
