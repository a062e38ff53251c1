/*
 * Exercises a SQLite-backed store of documents and folders, checking results both by loading
 * through the store again and by reading the tables over a separate connection. Small numbers are
 * turned into identifiers, and one fixed sample document supplies the records that tests save,
 * alter and compare. Each test builds a new fixture, which opens the store on a file in a
 * temporary folder. Where a case needs a damaged value or a refused insert, the raw connection
 * changes the file between two store calls, and the next call has to cope with what it finds.
 */
#include "storage/DocumentsStorage.h"

#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::AnnotationData;
using CQ::Color;
using CQ::DocumentParticipant;
using CQ::DocumentsStorage;
using CQ::Result;
using CQ::Test::RawDatabase;
using CQ::Test::TempFolder;
using ID = CQ::Object::ID;
using Person = CQ::DocumentParticipant::ID;
using Records = CQ::DocumentsStorage::Records;

namespace {

// The tables a save can write to. A table missing from this list would escape both the row
// comparison in allRows() and the check that removing a document leaves nothing behind.
const char* const kTables[] = {"Documents",       "Annotations",    "Participants", "Structure",
                               "RedParticipants", "RedAnnotations", "RedFields"};

// The fixed last part keeps even id(0) from being the zero identifier, which means "no parent"
// here. That part comes first in the text form and n comes last, so id(2) sorts before id(4) in a
// query ordered by identifier.
ID id(std::uint32_t n)
{
    return ID(n, 0, 0, 0xd0c);
}

// Leaves the fields empty; a caller that wants an e-mail participant with fields sets them
// afterwards.
DocumentParticipant participant(Person person, std::int32_t role, std::int32_t status, std::int32_t priority,
                                std::uint32_t argb)
{
    DocumentParticipant p;
    p.id = std::move(person);
    p.role = role;
    p.status = status;
    p.priority = priority;
    p.color = Color::fromArgb(argb);
    return p;
}

AnnotationData annotation(std::uint32_t n, std::int32_t type, Person owner)
{
    AnnotationData a(type);
    a.id = id(n);
    // Both terms are exact in binary, so a reloaded rectangle can be compared for equality without
    // a tolerance. For n = 101 the second value is 613/1024 = 0.5986328125, and each n gives a
    // different one.
    a.rect = {0.125, 0.5 + n / 1024.0, 0.25, 0.0625};
    a.owner = std::move(owner);
    return a;
}

void put(Records& records, std::uint32_t page, AnnotationData a)
{
    // The key is copied before the annotation is moved, so the map entry's key does not depend on
    // a moved-from object. Indexing by page creates the page when it is new.
    const ID key = a.id;
    records.annotations[page].emplace(key, std::move(a));
}

// A document in a folder with participants of both kinds, e-mail
// participants with fields, and one field of every kind on two pages. The
// participants are listed in load order (signers, then observers, each by
// priority) and the wrapped key is empty, as loading gives them back.
Records sampleDocument()
{
    Records r;
    auto& d = r.document;
    d.parentID = id(900);
    d.documentID = id(1);
    d.encryptionKey = "c2VjcmV0LWtleS0xMjM0NTY3ODkwMTIzNDU2";
    d.state = CQ::Document::StateSigning;
    d.shareID = "ShareID_" + d.documentID.toString();
    d.nameFieldID = id(11);
    // The per cent sign and double quotes here, and the apostrophes in the note and password
    // below, would come back altered or break the statement if values were pasted into SQL or a
    // format string.
    d.name = "Vertrag \u00fcber 50% \"alles\"";
    d.noteFieldID = id(12);
    d.note = "it's due";
    d.creationDateFieldID = id(13);
    // Larger than 32 bits can hold, so a narrowed column or variable would show up as a changed
    // date; the negative update date below checks the sign.
    d.creationDate = 5'000'000'000;
    d.updateDateFieldID = id(14);
    d.updateDate = -5;
    d.previewFieldID = id(15);
    d.previewFileID = id(16);

    r.content.pdfFieldID = id(21);
    r.content.pdfFileID = id(22);
    r.content.passwordFieldID = id(23);
    r.content.password = "p'w";
    r.content.pagesFieldID = id(24);
    r.content.pageCount = 3;

    const Person ann = Person::fromEmail("ann@example.org");
    auto& m = r.participants;
    m.signOrder = true;
    // The author has a slot of its own and is not an element of the participants list, so the list
    // holds three entries while four people take part.
    m.author = participant(Person::fromUser(42), DocumentParticipant::RoleAuthor, 3, -1, 0xFF112233);
    m.participants.push_back(
        participant(Person::fromUser(7), DocumentParticipant::RoleSigner, 1, 10, 0x80FF0000));
    m.participants.push_back(participant(ann, DocumentParticipant::RoleSigner, 2, 20, 0xFF00FF00));
    m.participants.back().fields = {{DocumentParticipant::FirstNameField, {id(31), "Ann"}},
                                    {DocumentParticipant::LastNameField, {id(32), "O'Neil"}}};
    // Priority 5 is the lowest of the three, yet this entry stands last because signers precede
    // observers whatever their priority. Listing it first would make the comparison after loading
    // fail.
    m.participants.push_back(participant(Person::fromEmail("bob@example.org"),
                                         DocumentParticipant::RoleObserver, 1, 5, 0xFF0000FF));
    m.participants.back().fields = {{DocumentParticipant::FirstNameField, {id(33), "B\xC3\xB6"}}};

    // The owner decides the table: annotations owned by an e-mail participant go to
    // RedAnnotations, while those of a user or of nobody go to Annotations. Both routes are
    // covered by the six built here.
    AnnotationData signature = annotation(101, AnnotationData::TypeSignature, Person::fromUser(7));
    signature.fileID = id(201);
    // No file is set, so the stored JSON holds an all-zero identifier rather than leaving the key
    // out.
    AnnotationData initials = annotation(102, AnnotationData::TypeInitials, ann);
    AnnotationData text = annotation(103, AnnotationData::TypeText, ann);
    text.text = "h\xC3\xA9llo \"x\"";
    text.fontName = "Font1-Bold";
    text.fontColor = Color::fromArgb(0x80FF0000);
    text.fontSize = 14;
    // Font, size and colour are left at their defaults, which the save still writes out: the
    // expected JSON for this annotation contains all three.
    AnnotationData date = annotation(104, AnnotationData::TypeDate, Person::fromUser(42));
    date.date = -5;
    AnnotationData checkbox = annotation(105, AnnotationData::TypeCheckbox, Person());
    checkbox.state = AnnotationData::CheckboxUnchecked;
    AnnotationData paint = annotation(106, AnnotationData::TypeFreepaint, Person::fromUser(42));
    paint.fileID = id(206);
    put(r, 0, signature);
    put(r, 0, initials);
    put(r, 0, text);
    // Page 1 stays empty, so page numbers must be stored as given and not rebuilt by counting.
    // Other tests use the free page for annotations that must be refused.
    put(r, 2, date);
    put(r, 2, checkbox);
    put(r, 2, paint);
    return r;
}

class DocumentsStorageTest : public ::testing::Test
{
protected:
    // The first column of every row, read on a connection of its own.
    std::vector<std::string> column(const std::string& sql)
    {
        // A separate connection sees only committed data, so a change left in an open transaction
        // would not pass for a saved one.
        return RawDatabase(m_path).column(sql, "NULL");
    }

    // Every row of the seven tables, sorted: what a save wrote, rowids aside.
    std::vector<std::string> allRows()
    {
        RawDatabase db(m_path);
        std::vector<std::string> rows;
        for (const char* table : kTables) {
            // The table name is put before each row, so that equal rows of two tables stay
            // distinguishable once everything is sorted together.
            for (const auto& row : db.rows(std::string("SELECT * FROM ") + table, "NULL"))
                rows.push_back(table + ("|" + row));
        }
        // A query without ORDER BY promises no order, and saving again may insert rows in another
        // sequence; sorting makes two snapshots comparable.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::vector<ID> ids(std::initializer_list<std::uint32_t> numbers)
    {
        std::vector<ID> result;
        for (const auto n : numbers)
            result.push_back(id(n));
        return result;
    }

    // Saves one folder per (object, parent) pair, in order.
    void saveFolders(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> links)
    {
        // A failed ASSERT leaves only this helper, not the calling test, and it requires the
        // helper to return void.
        for (const auto& [object, parent] : links)
            ASSERT_EQ(m_storage.saveDocument(folder(object, parent)), Result::Ok);
    }

    // A parent of 0 becomes the zero identifier, for which no link row is written. The folder is
    // then a root: it has a Documents row but none in Structure.
    Records folder(std::uint32_t n, std::uint32_t parent = 0)
    {
        Records r;
        r.document.documentID = id(n);
        r.document.parentID = parent ? id(parent) : ID();
        r.document.state = CQ::Document::FolderFlag;
        return r;
    }

    // These three members must keep their order. The path is built from the folder and the store
    // opens the path, and destruction runs in reverse, so the store goes before the folder does.
    TempFolder m_temp;
    std::string m_path = m_temp / "d";
    DocumentsStorage m_storage{m_path, ""};
};

} // namespace

// A whole document saves, reloads equal, and saves again to the same rows;
// the values of every annotation kind are stored as compact sorted JSON.
TEST_F(DocumentsStorageTest, SaveLoadRoundTrip)
{
    const Records saved = sampleDocument();
    ASSERT_EQ(m_storage.saveDocument(saved), Result::Ok);
    const std::vector<std::string> rows = allRows();

    Records loaded;
    ASSERT_EQ(m_storage.loadDocument(saved.document.documentID, loaded), Result::Ok);
    EXPECT_EQ(loaded.document, saved.document);
    EXPECT_EQ(loaded.content, saved.content);
    EXPECT_EQ(loaded.participants.author, saved.participants.author);
    EXPECT_EQ(loaded.participants.participants, saved.participants.participants);
    EXPECT_TRUE(loaded.participants.signOrder);
    EXPECT_EQ(loaded.annotations, saved.annotations);

    // Saving what was just loaded must replace the rows, not add to them, and must lose nothing on
    // the way; the snapshot taken after the first save shows both.
    ASSERT_EQ(m_storage.saveDocument(loaded), Result::Ok);
    EXPECT_EQ(allRows(), rows);
    EXPECT_EQ(column("SELECT COUNT(*) FROM Participants"), std::vector<std::string>{"2"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM RedParticipants"), std::vector<std::string>{"2"});
    // The column holds the colour as a signed 32-bit number: 0x80FF0000 is 2164195328, and
    // subtracting 4294967296 gives -2130771968. The annotation JSON below stores the same colour
    // unsigned, as 2164195328.
    EXPECT_EQ(column("SELECT color FROM Participants WHERE userID=7"),
              std::vector<std::string>{"-2130771968"});
    EXPECT_EQ(column("SELECT jsonData FROM RedFields WHERE type=20"),
              std::vector<std::string>{"{\"string\":\"O'Neil\"}"});
    // The parent 900 was never saved as a document, so a link may name an object that has no row
    // of its own.
    EXPECT_EQ(column("SELECT parentID FROM Structure"), std::vector<std::string>{id(900).toString()});

    const std::string zeros(32, '0');
    const struct
    {
        std::uint32_t annotation;
        const char* table;
        std::string json;
    } stored[] = {
        {101, "Annotations", "{\"signature\":\"" + id(201).toString() + "\"}"},
        {102, "RedAnnotations", "{\"initials\":\"" + zeros + "\"}"},
        {103, "RedAnnotations",
         "{\"font\":\"Font1-Bold\",\"size\":14,\"text\":\"h\xC3\xA9llo "
         "\\\"x\\\"\",\"textColor\":2164195328}"},
        {104, "Annotations", "{\"date\":-5,\"font\":\"Font1-Regular\",\"size\":12,\"textColor\":4278190080}"},
        {105, "Annotations", "{\"state\":2}"},
        {106, "Annotations", "{\"image\":\"" + id(206).toString() + "\"}"},
    };
    for (const auto& s : stored) {
        // Comparing with a one-element list also proves that exactly one row exists for the
        // annotation in that table, not merely that the first one matches.
        EXPECT_EQ(column(std::string("SELECT jsonData FROM ") + s.table + " WHERE annotationID='" +
                         id(s.annotation).toString() + "'"),
                  std::vector<std::string>{s.json})
            << s.annotation;
    }
}

// Text with an embedded NUL comes back whole from every kind of text column:
// plain columns, participant fields and annotation JSON.
TEST_F(DocumentsStorageTest, TextWithEmbeddedNulRoundTrips)
{
    using namespace std::string_literals;
    Records saved = sampleDocument();
    // The s suffix matters: converting a plain literal would stop at the NUL and leave "Vertrag",
    // while this string has 7 + 1 + 6 = 14 characters. The note below is a single NUL, which must
    // not be read as empty.
    saved.document.name = "Vertrag\0Anhang"s;
    saved.document.note = "\0"s;
    saved.content.password = "p\0w"s;
    saved.participants.participants[1].fields[DocumentParticipant::FirstNameField].second = "A\0nn"s;
    saved.annotations[0].at(id(103)).text = "line\0rest"s;
    ASSERT_EQ(m_storage.saveDocument(saved), Result::Ok);

    Records loaded;
    ASSERT_EQ(m_storage.loadDocument(saved.document.documentID, loaded), Result::Ok);
    EXPECT_EQ(loaded.document.name, saved.document.name);
    EXPECT_EQ(loaded, saved);
}

// A save that fails part-way, for any reason, keeps the document's old rows.
TEST_F(DocumentsStorageTest, FailedSaveKeepsOldRows)
{
    ASSERT_EQ(m_storage.saveDocument(sampleDocument()), Result::Ok);
    const std::vector<std::string> rows = allRows();

    // The first three cases are refused because of the records themselves, the last by a trigger
    // in the database, so failure is provoked at different points of a save.
    const struct
    {
        const char* name;
        std::function<void(Records&)> spoil;
        const char* trigger;
    } cases[] = {
        {"participant of kind 3",
         [](Records& r) {
             r.participants.participants.push_back(participant(Person(5, "x", 3), 3, 1, 99, 0));
         },
         nullptr},
        {"annotation owner of kind 0",
         [](Records& r) { put(r, 1, annotation(120, AnnotationData::TypeCheckbox, Person(1, "", 0))); },
         nullptr},
        {"annotation kind 7", [](Records& r) { r.annotations[1].try_emplace(id(121), 7); }, nullptr},
        {"database refuses a field", [](Records&) {},
         "CREATE TRIGGER refuse BEFORE INSERT ON RedFields BEGIN SELECT RAISE(ABORT, 'refused'); END"},
    };
    for (const auto& c : cases) {
        Records changed = sampleDocument();
        changed.document.name = "changed";
        // Dropping the observer and changing the name make the new records differ from the stored
        // ones, so a partly kept save would be visible. The e-mail signer and her two fields
        // remain, which the trigger case needs: without a field to insert, the trigger would never
        // fire.
        changed.participants.participants.pop_back();
        c.spoil(changed);
        if (c.trigger)
            RawDatabase(m_path).exec(c.trigger);
        EXPECT_EQ(m_storage.saveDocument(changed), Result::Rejected) << c.name;
        EXPECT_EQ(allRows(), rows) << c.name;
        // The trigger lives in the file, not in the connection, so it must be dropped or later
        // saves would be refused too.
        if (c.trigger)
            RawDatabase(m_path).exec("DROP TRIGGER refuse");
    }
    Records loaded;
    ASSERT_EQ(m_storage.loadDocument(id(1), loaded), Result::Ok);
    EXPECT_EQ(loaded, sampleDocument());
}

// The author slot that holds nobody is not written, so a document without
// participants stays without them through saves and loads.
TEST_F(DocumentsStorageTest, EmptyAuthorSlotIsNoParticipant)
{
    Records r;
    r.document.documentID = id(2);
    // The second round saves what the first one loaded, so an author row invented by loading would
    // be written and then counted below.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(m_storage.saveDocument(r), Result::Ok);
        ASSERT_EQ(m_storage.loadDocument(id(2), r), Result::Ok);
    }
    EXPECT_EQ(r.participants, CQ::DocumentParticipantManagerData());
    EXPECT_EQ(column("SELECT COUNT(*) FROM Participants"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM Structure"), std::vector<std::string>{"0"});
    EXPECT_TRUE(r.document.parentID.isZero());
}

// Loading reads what other writers stored: a missing "size" keeps the
// default, and an unreadable value or a missing row fails without output.
TEST_F(DocumentsStorageTest, LoadReadsStoredValues)
{
    ASSERT_EQ(m_storage.saveDocument(sampleDocument()), Result::Ok);
    const std::string text = "UPDATE RedAnnotations SET jsonData=";
    const std::string where = " WHERE annotationID='" + id(103).toString() + "'";
    RawDatabase(m_path).exec(text + "'{\"font\":\"F\",\"text\":\"t\",\"textColor\":1}'" + where);
    Records loaded;
    ASSERT_EQ(m_storage.loadDocument(id(1), loaded), Result::Ok);
    // This reference points into the loaded records and must not be used after the next load into
    // the same object.
    const AnnotationData& a = loaded.annotations.at(0).at(id(103));
    // The sample stored size 14, but the replaced JSON has no size, so 12 comes from the default
    // and not from the earlier row.
    EXPECT_EQ(a.fontSize, 12u);
    EXPECT_EQ(a.text, "t");
    EXPECT_EQ(a.fontColor, Color::fromArgb(1));

    // Later author rows replace earlier ones; signers come before observers.
    RawDatabase(m_path).exec("INSERT INTO Participants VALUES ('" + id(1).toString() + "', 50, 1, 4, 1, 0)");
    ASSERT_EQ(m_storage.loadDocument(id(1), loaded), Result::Ok);
    EXPECT_EQ(loaded.participants.author.id, Person::fromUser(50));
    // The added author row takes over the author slot from user 42, and neither of them lands in
    // the list, which keeps its three entries.
    EXPECT_EQ(loaded.participants.participants.size(), 3u);
    EXPECT_EQ(loaded.participants.participants.front().role, DocumentParticipant::RoleSigner);

    // Unlike a missing size, a missing text is an error. The first case therefore includes a size,
    // leaving the absent text as the one reason to refuse.
    const struct
    {
        const char* name;
        std::string statement;
    } broken[] = {
        {"missing text", text + "'{\"font\":\"F\",\"size\":3,\"textColor\":1}'" + where},
        {"not JSON", text + "'{font'" + where},
        {"wrong type", text + "'{\"font\":1,\"text\":\"t\",\"textColor\":1}'" + where},
        {"unknown kind", "UPDATE Annotations SET type=9"},
        {"bad identifier", "UPDATE Documents SET nameFieldID='abc'"},
        {"no row", "DELETE FROM Documents"},
    };
    for (const auto& b : broken) {
        RawDatabase(m_path).exec(b.statement);
        Records untouched;
        // The name serves as a marker: a load that filled its output before finding the bad value
        // would overwrite it.
        untouched.document.name = "untouched";
        EXPECT_EQ(m_storage.loadDocument(id(1), untouched), Result::Rejected) << b.name;
        EXPECT_EQ(untouched.document.name, "untouched") << b.name;
        // Saving the sample again repairs the damage, even a deleted document row, so each case
        // starts from readable data.
        ASSERT_EQ(m_storage.saveDocument(sampleDocument()), Result::Ok);
    }
}

// An e-mail participant's field saved with a second document moves there.
TEST_F(DocumentsStorageTest, FieldMovesToLastDocument)
{
    // Both documents carry the same participants with the same field identifiers, and a field is
    // stored once. The second save therefore takes the rows over, and the first document keeps its
    // participant but loads her without fields.
    Records first = sampleDocument();
    Records second = sampleDocument();
    second.document.documentID = id(3);
    second.annotations.clear();
    ASSERT_EQ(m_storage.saveDocument(first), Result::Ok);
    ASSERT_EQ(m_storage.saveDocument(second), Result::Ok);
    EXPECT_EQ(column("SELECT DISTINCT documentID FROM RedFields"),
              std::vector<std::string>{id(3).toString()});
    Records loaded;
    ASSERT_EQ(m_storage.loadDocument(id(1), loaded), Result::Ok);
    EXPECT_TRUE(loaded.participants.participants[1].fields.empty());
}

// Row operations: removal of every row, existence, name and share
// identifier, and the empty listing.
TEST_F(DocumentsStorageTest, DocumentRows)
{
    // Starts non-empty to show that the listing clears its output even when it fails. An empty
    // store counts as Failed, whereas removing a document that does not exist is Ok.
    std::vector<ID> listed{id(77)};
    EXPECT_EQ(m_storage.getDocumentIDs(listed), Result::Failed);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(m_storage.removeDocument(id(1)), Result::Ok);

    ASSERT_EQ(m_storage.saveDocument(sampleDocument()), Result::Ok);
    ASSERT_EQ(m_storage.saveDocument(folder(5, 1)), Result::Ok);
    EXPECT_TRUE(m_storage.hasDocument(id(1)));
    EXPECT_TRUE(m_storage.hasDocument(id(1).toString()));

    std::string share = "untouched";
    // For a document without a row these calls return Failed, while loadDocument() returns
    // Rejected in the same situation; callers that tell the two apart depend on this.
    EXPECT_EQ(m_storage.getShareID(id(2), share), Result::Failed);
    EXPECT_EQ(share, "untouched");
    EXPECT_EQ(m_storage.setShareID(id(2), "s"), Result::Failed);
    EXPECT_EQ(m_storage.setName(id(2), "n"), Result::Failed);
    EXPECT_FALSE(m_storage.hasDocument(id(2)));
    ASSERT_EQ(m_storage.setShareID(id(1), "it's shared"), Result::Ok);
    ASSERT_EQ(m_storage.setName(id(1), "renamed"), Result::Ok);
    ASSERT_EQ(m_storage.getShareID(id(1), share), Result::Ok);
    EXPECT_EQ(share, "it's shared");
    ID found;
    ASSERT_EQ(m_storage.getDocumentIDByShareID("it's shared", found), Result::Ok);
    EXPECT_EQ(found, id(1));
    // Pasted between quotes, this text would turn the condition into shareID='' OR ''='', which is
    // true for any row. Failed shows that it is compared as a plain value.
    EXPECT_EQ(m_storage.getDocumentIDByShareID("' OR ''='", found), Result::Failed);
    EXPECT_EQ(column("SELECT name FROM Documents WHERE documentID='" + id(1).toString() + "'"),
              std::vector<std::string>{"renamed"});

    ASSERT_EQ(m_storage.removeDocument(id(1).toString()), Result::Ok);
    EXPECT_FALSE(m_storage.hasDocument(id(1)));
    for (const char* table : kTables) {
        // Structure names its key column objectID; the other tables use documentID.
        const std::string key = std::string(table) == "Structure" ? "objectID" : "documentID";
        EXPECT_EQ(column(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + key + "='" +
                         id(1).toString() + "'"),
                  std::vector<std::string>{"0"})
            << table;
    }
    // The link of the folder inside the removed document stays.
    ID parent;
    ASSERT_EQ(m_storage.getParent(id(5), parent), Result::Ok);
    EXPECT_EQ(parent, id(1));
    ASSERT_EQ(m_storage.getDocumentIDs(listed), Result::Ok);
    EXPECT_EQ(listed, ids({5}));
}

// Links: setParent replaces, a zero parent removes, getParent and
// getChildren fail on nothing, and getTree lists children before folders.
TEST_F(DocumentsStorageTest, FolderTree)
{
    // A{B{D},C}
    saveFolders({{1, 0}, {2, 1}, {4, 2}, {3, 1}});

    std::vector<ID> list;
    ASSERT_EQ(m_storage.getTree(id(1), list), Result::Ok);
    // Children come before their folder: 4 is listed before 2, then 3, and the root 1 last.
    // Removing in this order never leaves a folder's contents behind it.
    EXPECT_EQ(list, ids({4, 2, 3, 1}));
    ASSERT_EQ(m_storage.getSubtree(id(1), list), Result::Ok);
    // Only the size and the leading root are checked, so the order of the remaining entries is not
    // fixed here.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front(), id(1));
    // An unknown object counts as a tree of one and succeeds, so a result from getTree() does not
    // prove that the object exists.
    ASSERT_EQ(m_storage.getTree(id(99), list), Result::Ok);
    EXPECT_EQ(list, ids({99}));
    ASSERT_EQ(m_storage.getChildren(id(1), list), Result::Ok);
    EXPECT_EQ(list, ids({2, 3}));
    EXPECT_EQ(m_storage.getChildren(id(4), list), Result::Failed);
    EXPECT_TRUE(list.empty());

    // Two calls in a row must leave one link row; were the old link kept, the query below would
    // return two parents.
    ASSERT_EQ(m_storage.setParent(id(4), id(3)), Result::Ok);
    ASSERT_EQ(m_storage.setParent(id(4), id(1)), Result::Ok);
    EXPECT_EQ(column("SELECT parentID FROM Structure WHERE objectID='" + id(4).toString() + "'"),
              std::vector<std::string>{id(1).toString()});
    ASSERT_EQ(m_storage.setParent(id(4), ID()), Result::Ok);
    ID parent = id(77);
    // Without a link the call is Rejected and leaves its output alone, unlike getChildren(), which
    // clears its list when it fails.
    EXPECT_EQ(m_storage.getParent(id(4), parent), Result::Rejected);
    EXPECT_EQ(parent, id(77));
    EXPECT_EQ(m_storage.getParent(id(1), parent), Result::Rejected);

    // A failed insert keeps the old link: the replacement is one transaction.
    RawDatabase(m_path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Structure BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(m_storage.setParent(id(2), id(3)), Result::Rejected);
    ASSERT_EQ(m_storage.getParent(id(2), parent), Result::Ok);
    EXPECT_EQ(parent, id(1));
}

// Removing entries: a folder with contents needs the option, the contents go
// first, document rows only when asked; an object without a row fails.
TEST_F(DocumentsStorageTest, RemoveEntry)
{
    saveFolders({{1, 0}, {2, 1}, {4, 2}, {3, 1}});
    const std::vector<std::string> rows = allRows();

    EXPECT_EQ(m_storage.removeEntry(id(1), 0), Result::Rejected);
    EXPECT_EQ(allRows(), rows);
    // An object without a row is rejected even though getTree() accepts it, so removal does not
    // rest on the walk alone.
    EXPECT_EQ(m_storage.removeEntry(id(99), DocumentsStorage::RemoveContents), Result::Rejected);

    ASSERT_EQ(m_storage.removeEntry(id(2), DocumentsStorage::RemoveContents), Result::Ok);
    // The links of 2 and of its child 4 are gone, and the root 1 never had one, which leaves the
    // link of 3. All four document rows stay because their removal was not requested.
    EXPECT_EQ(column("SELECT objectID FROM Structure"), std::vector<std::string>{id(3).toString()});
    EXPECT_EQ(column("SELECT COUNT(*) FROM Documents"), std::vector<std::string>{"4"});

    // Folder 2 is no longer linked to 1, so this walk reaches just 3 and 1. The document rows of 2
    // and 4 survive, as the next check shows.
    ASSERT_EQ(
        m_storage.removeEntry(id(1), DocumentsStorage::RemoveContents | DocumentsStorage::RemoveDocumentRows),
        Result::Ok);
    EXPECT_EQ(column("SELECT documentID FROM Documents ORDER BY documentID"),
              (std::vector<std::string>{id(2).toString(), id(4).toString()}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM Structure"), std::vector<std::string>{"0"});
}

// Links from the server may form a cycle; the tree walks and removal end.
TEST_F(DocumentsStorageTest, CycleEnds)
{
    // Folders 1 and 2 are each other's parent and 3 lies in 2. From 1 the walk goes to 2, skips 1
    // as already seen, and takes 3, giving 3, 2, 1 with children first. The first link also names
    // a parent that has not been saved yet.
    saveFolders({{1, 2}, {2, 1}, {3, 2}});

    std::vector<ID> list;
    ASSERT_EQ(m_storage.getTree(id(1), list), Result::Ok);
    EXPECT_EQ(list, ids({3, 2, 1}));
    ASSERT_EQ(m_storage.getSubtree(id(1), list), Result::Ok);
    EXPECT_EQ(list, ids({1, 2, 3}));

    ASSERT_EQ(
        m_storage.removeEntry(id(1), DocumentsStorage::RemoveContents | DocumentsStorage::RemoveDocumentRows),
        Result::Ok);
    EXPECT_EQ(column("SELECT COUNT(*) FROM Documents"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM Structure"), std::vector<std::string>{"0"});
}

// A new file holds the seven tables; opening it again keeps its rows.
TEST_F(DocumentsStorageTest, TablesOnOpen)
{
    ASSERT_EQ(m_storage.saveDocument(sampleDocument()), Result::Ok);
    // The first store is still open, so this also covers two connections on one file.
    DocumentsStorage again(m_path, "");
    // SQLite lists its own sqlite_sequence table here as well once a column uses AUTOINCREMENT, so
    // such a column would raise this count to 8.
    EXPECT_EQ(column("SELECT COUNT(*) FROM sqlite_master WHERE type='table'"), std::vector<std::string>{"7"});
    Records loaded;
    ASSERT_EQ(again.loadDocument(id(1), loaded), Result::Ok);
    EXPECT_EQ(loaded, sampleDocument());
}
