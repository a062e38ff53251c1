// The statements the engine runs for every pushed row and every saved
// document find their rows through an index, also in a file written before
// the indexes existed: none of them reads a whole table.
#include "records/KernelEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;
using Request = CQ::EventsStorage::Request;

// Selects which storage creates and reopens the database file that a statement is planned against.
enum class File
{
    Events,
    Documents,
};

// One statement together with what its query plan is allowed and required to show.
struct Lookup
{
    const char* what;
    File file;
    std::string sql;
    // The one table the statement reads whole by design (the outer list of
    // a statement that lists every row), or empty.
    std::string listed;
    // The index the statement must search, or empty for any.
    std::string index = {};
};

// GoogleTest finds this function through the namespace of Lookup and uses it to print the
// parameter; without it a failure would show the raw bytes of the struct.
void PrintTo(const Lookup& lookup, std::ostream* out)
{
    *out << lookup.what;
}

// Used both as SQL text and, parsed by fromString, as an identifier, so it must stay 32 hex
// digits.
const std::string kDocument = "0123456789abcdef0123456789abcdef";

// Writes each kind followed by the same kind with the failed mark, so two kinds give four numbers.
// The result goes between the parentheses of an IN list.
std::string kindList(std::initializer_list<std::int32_t> kinds)
{
    std::string list;
    for (const std::int32_t kind : kinds) {
        list += list.empty() ? "" : ", ";
        list += std::to_string(kind) + ", " + std::to_string(kind | CQ::EventsStorage::FailedMark);
    }
    return list;
}

// The statement of EventsStorage::firstEventID().
std::string first(const Request& request)
{
    // allEvents() adds eventID>0, the lower bound that appears as "rowid>?" in the plan. The sort
    // and the limit are appended by hand after the rendered filter.
    return Request::render("SELECT eventID FROM Events", Request::allEvents() && request) +
           " ORDER BY eventID LIMIT 1";
}

std::vector<Lookup> lookups()
{
    const std::string rows = "SELECT eventID, eventType, documentID, eventData FROM Events";
    const auto byDocument = Request::byDocumentID(CQ::Object::ID::fromString(kDocument));
    // Combining puts the OR of the two failed kinds in parentheses, so the document condition
    // applies to both.
    const auto failedContent =
        byDocument && (Request::byEventType(CQ::EventsStorage::FailedMark | CQ::EventKind::DocumentAdded) ||
                       Request::byEventType(CQ::EventsStorage::FailedMark | CQ::EventKind::DocumentUploaded));
    // The statements are planned and never run, so the row numbers 7 and 100 need not exist and
    // the DELETEs remove nothing. An expected index may continue into the plan's constraints:
    // "EventsByDocument (documentID=? AND rowid>? AND rowid<?)" also requires both row bounds to
    // narrow the search, and its space and parenthesis keep it from matching EventsByDocumentKind.
    // The two entries with a listed table, HeldFields and Documents, walk that table and look up
    // the other one for each row or through a subquery.
    return {
        {"a document's rows", File::Events, Request::render(rows, byDocument), ""},
        {"a document's rows of one kind", File::Events,
         Request::render(rows, byDocument && Request::byEventType(CQ::EventKind::ParticipantInvited)), ""},
        {"a document's failed creation or content", File::Events, Request::render(rows, failedContent), ""},
        {"a document's creations", File::Events,
         "SELECT eventID FROM Events WHERE eventID > 0 AND documentID = '" + kDocument +
             "' AND eventType IN (" + kindList({CQ::EventKind::DocumentAdded}) + ")",
         "", "EventsByDocumentKind"},
        {"the earlier rows of some kinds", File::Events,
         "SELECT eventID, eventType, documentID, eventData FROM Events WHERE eventType IN (" +
             kindList({CQ::EventKind::ContactsSaved, CQ::EventKind::ContactsRemoved}) +
             ") AND eventID > 0 AND eventID < 100 ORDER BY eventID",
         ""},
        {"the rows of one kind", File::Events,
         Request::render(rows, Request::byEventType(CQ::EventKind::SignatureChanged)), ""},
        {"the rows holding a key", File::Events,
         "SELECT eventID FROM Events WHERE eventID > 0 AND fieldID = 'k' ORDER BY eventID", "",
         "EventsByHoldKey"},
        {"the settled holds", File::Events,
         "SELECT fieldID FROM HeldFields WHERE NOT EXISTS (SELECT 1 FROM Events WHERE Events.eventID > 0 AND "
         "Events.documentID = HeldFields.documentID AND Events.fieldID = HeldFields.fieldID)",
         "HeldFields"},
        {"a delivered row's removal", File::Events, "DELETE FROM Events WHERE eventID = 7", ""},
        {"whether a row is still queued", File::Events, "SELECT 1 FROM Events WHERE eventID = 7", ""},
        {"a document's earlier row but state changes", File::Events,
         first(
             byDocument && Request::before(100) &&
             Request::notOfEventTypes({CQ::EventKind::DocumentStateChanged,
                                       CQ::EventKind::DocumentStateChanged | CQ::EventsStorage::FailedMark})),
         "", "EventsByDocument (documentID=? AND rowid>? AND rowid<?)"},
        {"a document's other creations", File::Events,
         Request::render("SELECT eventID FROM Events",
                         Request::allEvents() && byDocument &&
                             Request::byEventTypes({CQ::EventKind::DocumentAdded}) &&
                             Request::otherThan(100)),
         "", "EventsByDocumentKind"},
        {"the earlier contact rows", File::Events,
         Request::render(
             rows, Request::byEventTypes({CQ::EventKind::ContactsSaved, CQ::EventKind::ContactsRemoved}) &&
                       Request::before(100)),
         "", "EventsByKind"},
        {"a document's fields", File::Documents,
         "DELETE FROM Annotations WHERE documentID='" + kDocument + "'", ""},
        {"a document's participants", File::Documents,
         "DELETE FROM Participants WHERE documentID='" + kDocument + "'", ""},
        {"a document's invited participants", File::Documents,
         "DELETE FROM RedParticipants WHERE documentID='" + kDocument + "'", ""},
        {"a document's invited fields", File::Documents,
         "DELETE FROM RedAnnotations WHERE documentID='" + kDocument + "'", ""},
        {"a document's invitees' fields", File::Documents,
         "DELETE FROM RedFields WHERE documentID='" + kDocument + "'", ""},
        {"an invitee's fields", File::Documents,
         "SELECT fieldID, type, jsonData FROM RedFields WHERE documentID = '" + kDocument +
             "' AND ownerUserEmail = 'a@b.c'",
         ""},
        {"a document's fields read back", File::Documents,
         "SELECT * FROM (SELECT annotationID FROM Annotations WHERE documentID='" + kDocument +
             "' UNION SELECT annotationID FROM RedAnnotations WHERE documentID='" + kDocument + "')",
         ""},
        {"a folder's children", File::Documents,
         "SELECT objectID FROM Structure WHERE parentID='" + kDocument + "'", ""},
        {"a document by its share identifier", File::Documents,
         "SELECT documentID FROM Documents WHERE shareID='S'", ""},
        {"the documents a user takes part in", File::Documents,
         "SELECT documentID FROM Documents WHERE documentID IN (SELECT documentID FROM Participants WHERE "
         "userID=42)",
         "Documents"},
    };
}

class SearchPlansTest : public ::testing::TestWithParam<Lookup>
{
protected:
    // Opens the storage of the lookup's file; the file exists already.
    void open(const std::string& path)
    {
        // Just one of the two pointers is set; the other stays null for the whole test.
        if (GetParam().file == File::Events)
            m_events = std::make_unique<CQ::EventsStorage>(path, "");
        else
            m_documents = std::make_unique<CQ::DocumentsStorage>(path, "");
    }
    void close()
    {
        // Resetting the pointer that was never set does nothing, so no check of the file kind is
        // needed.
        m_events.reset();
        m_documents.reset();
    }

    // Declared first and so destroyed last: the storages let go of their file before the folder
    // goes.
    TempFolder m_temp;
    std::unique_ptr<CQ::EventsStorage> m_events;
    std::unique_ptr<CQ::DocumentsStorage> m_documents;
};

} // namespace

// The file is made as an earlier version left it (its tables without any
// index) and opened again: the plan of the statement searches each table it
// reads, and scans only the one it lists by design.
TEST_P(SearchPlansTest, FindsItsRowsThroughAnIndex)
{
    // The order matters: the first opening creates the tables, the indexes are dropped while no
    // storage holds the file, and the second opening has to bring them back.
    const std::string path = m_temp / "file";
    open(path);
    close();
    // SQLite stores no SQL text for the indexes it makes itself for PRIMARY KEY and UNIQUE, and it
    // refuses to drop them. The condition on sql skips those.
    for (const std::string& index : RawDatabase(path).column(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", ""))
        RawDatabase(path).exec("DROP INDEX " + index);
    open(path);

    // EXPLAIN QUERY PLAN returns the steps SQLite would take without carrying them out.
    const std::vector<std::string> plan = RawDatabase(path).rows("EXPLAIN QUERY PLAN " + GetParam().sql, "");
    // With no steps the loop below would check nothing and the test would pass.
    ASSERT_FALSE(plan.empty());
    if (!GetParam().index.empty())
        EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const std::string& step) {
            // The leading "INDEX " also matches "COVERING INDEX ", so it makes no difference
            // whether the table itself is read too.
            return step.find("INDEX " + GetParam().index) != std::string::npos;
        })) << ::testing::PrintToString(plan);
    for (const std::string& step : plan) {
        // "eventID > 0" alone reads as a search by row number, which goes
        // over every row as a scan does.
        EXPECT_EQ(step.find("(rowid>?)"), std::string::npos) << step;
        // Relies on the wording of SQLite's plan text. A step that reads the result of a subquery
        // does not contain "SCAN TABLE " and is passed over, as searches are.
        const auto scan = step.find("SCAN TABLE ");
        if (scan == std::string::npos)
            continue;
        // 11 is the length of "SCAN TABLE ", so "SCAN TABLE Documents USING ..." gives
        // "Documents". If no space follows the name, find returns npos and substr simply runs to
        // the end of the step.
        const std::string table = step.substr(scan + 11, step.find(' ', scan + 11) - scan - 11);
        // When listed is empty, any table scan fails here, because a table name is never empty.
        EXPECT_EQ(table, GetParam().listed) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(EngineLookups, SearchPlansTest, ::testing::ValuesIn(lookups()),
                         [](const ::testing::TestParamInfo<Lookup>& info) {
                             // Test names may hold just letters, digits and underscores, and the
                             // descriptions contain spaces and apostrophes, so the position in the
                             // list is used. Inserting a lookup renumbers those after it.
                             return "Lookup" + std::to_string(info.index);
                         });
