/*
 * Checks the document filters at two levels: the SQL text a request carries in where and order,
 * and the documents that text selects from a real DocumentsStorage. What a filter writes depends
 * on a session shared by all requests, which SessionScope installs and takes away again. The
 * session must therefore be in place before a request is built. The run tests share ten documents
 * whose names, dates, folders and participants are chosen so that a wrong filter picks a different
 * set or order. The last test asks SQLite for its query plan instead of the rows.
 */
#include "storage/DocumentFilters.h"

#include "storage/DocumentsStorage.h"
#include "storage/SQLRequest.h"
#include "support/RawDatabase.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using CQ::DocumentParticipant;
using CQ::DocumentsStorage;
using CQ::Result;
using CQ::Test::TempFolder;
using Documents = CQ::SQLRequest<CQ::SelectDocuments>;
using ID = CQ::Object::ID;
using Person = CQ::DocumentParticipant::ID;

namespace {

// The session as the filters see it: settable user and folder check.
class FakeSession : public Documents::Context
{
public:
    FakeSession(bool signedIn, std::int64_t userID, bool folders)
        : m_signedIn(signedIn)
        , m_userID(userID)
        , m_folders(folders)
    {}
    // Without a signed-in user the output is left untouched and only the result tells.
    Result getUserID(std::int64_t& userID) const override
    {
        if (!m_signedIn)
            return Result::NotReady;
        userID = m_userID;
        return Result::Ok;
    }
    // The filters take this answer as whether folders are active, so the flag alone switches
    // between the two sets of texts below.
    bool compareClientVersion() const override { return m_folders; }

private:
    bool m_signedIn;
    std::int64_t m_userID;
    bool m_folders;
};

// Installs a session for one scope.
class SessionScope
{
public:
    SessionScope(bool signedIn, std::int64_t userID, bool folders)
    {
        Documents::setContext(std::make_shared<FakeSession>(signedIn, userID, folders));
    }
    // Puts back no session at all, not the one installed before. After an inner scope ends, an
    // outer one that is still alive has no effect any more.
    ~SessionScope() { Documents::setContext(nullptr); }
};

// The request is built together with its case, so the session in force at that moment decides its
// text.
struct FilterCase
{
    const char* name;
    Documents request;
    std::string where;
    std::string order;
};

void expectFilterTexts(const std::vector<FilterCase>& cases)
{
    for (const auto& c : cases) {
        EXPECT_EQ(c.request.where, c.where) << c.name;
        EXPECT_EQ(c.request.order, c.order) << c.name;
    }
}

// Documents in state 1 that wait for user 42 as signer. The status conditions leave out signers
// who are already done with the document.
const std::string kRole =
    "(state=1 AND documentID IN (SELECT documentID FROM Participants WHERE userID=42 AND "
    "role=3 AND status!=2 AND status!=4 AND status!=5))";
// The counterpart of kRole: role 2 counts with any status, while roles 1 and 3 count only with
// status 2 or 4.
const std::string kRoles =
    "(state=1 AND (documentID IN (SELECT documentID FROM Participants WHERE userID=42 AND role=2) OR "
    "documentID IN (SELECT documentID FROM Participants WHERE userID=42 AND "
    "role IN (1,3) AND status IN (2,4))))";

} // namespace

// Without a session nobody is signed in and folders are inactive.
TEST(DocumentFilterText, WithoutFolders)
{
    // Bit n of byStates() asks for state n, and 0x80 for the flag 128 in the state: 0x28 is 8 +
    // 32, so states 3 and 5. Each state appears twice because the second term is the place of its
    // folder variant, which falls back to the plain state here. The role filters have no user to
    // ask for and compare with an empty ID, while the folder filters add no condition.
    expectFilterTexts({
        {"pending", Documents::byStates(0x80), "(state&128)=128", ""},
        {"documents screen", Documents::byStates(0x87),
         "(state&128)=128 OR state=0 OR state=0 OR state=1 OR state=1 OR state=2 OR state=2", ""},
        {"folder bit ignored", Documents::byStates(0x47),
         "state=0 OR state=0 OR state=1 OR state=1 OR state=2 OR state=2", ""},
        {"archive and templates", Documents::byStates(0x28), "state=3 OR state=3 OR state=5 OR state=5", ""},
        {"state 4", Documents::byStates(0x10), "state=4 OR state=4", ""},
        {"no bits", Documents::byStates(0), "", ""},
        {"folder states", Documents::byFolderStates(0x3F), "", ""},
        {"waiting for me", Documents::byParticipantRole(), "documentID=''", ""},
        {"waiting for others", Documents::byParticipantRoles(), "documentID=''", ""},
        {"search", Documents::byName("50%_it's\\", false, false),
         "name LIKE '%50\\%\\_it''s\\\\%' ESCAPE '\\'", ""},
        {"search note", Documents::byNote("a?*", false, false), "note LIKE '%a\\?\\*%' ESCAPE '\\'", ""},
        {"exact", Documents::byName("it's", false, true), "name='it''s' COLLATE NOCASE", ""},
        {"exact cased", Documents::byName("it's", true, true), "name='it''s'", ""},
        {"glob", Documents::byName("a*?'", true, false), "name GLOB '*a[*][?]''*'", ""},
        {"top level", Documents::inFolder(ID()), "", ""},
        {"in folder", Documents::inFolder(ID(1, 2, 3, 4)), "", ""},
        {"by date", Documents::orderByDate(false), "", "updateDate ASC"},
        {"by creation", Documents::orderByCreationDate(true), "", "creationDate DESC"},
    });
}

// With folders active and user 42 signed in.
TEST(DocumentFilterText, WithFolders)
{
    SessionScope session(true, 42, true);
    // With bit 0x40 set, the second term of each state becomes state + 64, so 0x47 gives 0 or 64,
    // 1 or 65, 2 or 66; without that bit the terms stay doubled. byFolderStates() gives only the +
    // 64 form, so 0x21 is 64 and 69. An ID is written with its last word first, eight hex digits a
    // word.
    expectFilterTexts({
        {"with folders", Documents::byStates(0x47),
         "state=0 OR state=64 OR state=1 OR state=65 OR state=2 OR state=66", ""},
        {"without folder bit", Documents::byStates(0x28), "state=3 OR state=3 OR state=5 OR state=5", ""},
        {"folder states", Documents::byFolderStates(0xC1), "state=64", ""},
        {"folder states 0x21", Documents::byFolderStates(0x21), "state=64 OR state=69", ""},
        {"waiting for me", Documents::byParticipantRole(), "state=64 OR " + kRole, ""},
        {"waiting for others", Documents::byParticipantRoles(), "state=64 OR " + kRoles, ""},
        {"top level", Documents::inFolder(ID()),
         "NOT EXISTS (SELECT objectID FROM Structure WHERE objectID = documentID)", ""},
        {"in folder", Documents::inFolder(ID(1, 2, 3, 4)),
         "documentID IN (SELECT objectID FROM Structure WHERE parentID=\"00000004000000030000000200000001\")",
         ""},
        {"by date", Documents::orderByDate(true), "", "(state&64)=64 DESC ,updateDate DESC"},
        {"by creation", Documents::orderByCreationDate(false), "", "(state&64)=64 DESC ,creationDate ASC"},
    });
    // Replaces the session above while that scope is still alive. Without folders the leading
    // state=64 term goes, and a negative user number is written as it is.
    SessionScope noFolders(true, -7, false);
    EXPECT_EQ(
        Documents::byParticipantRole().where,
        "(state=1 AND documentID IN (SELECT documentID FROM Participants WHERE userID=-7 AND role=3 AND "
        "status!=2 AND status!=4 AND status!=5))");
}

namespace {

// Fills a storage with ten documents and runs requests on it, naming documents by their small
// fixture numbers.
class DocumentFilterRun : public ::testing::Test
{
protected:
    // One entry of the fixture: number, name, state, update and creation
    // time, folder, and the part of user 42 in it (role and status; role 0
    // for none).
    void add(std::uint32_t n, std::string name, CQ::Document::State state, std::int64_t updated,
             std::uint32_t folder = 0, std::int32_t role = 0, std::int32_t status = 0)
    {
        DocumentsStorage::Records r;
        r.document.documentID = ID(n, 0, 0, 0);
        // Folder 0 means the top level and becomes the empty ID.
        r.document.parentID = folder ? ID(folder, 0, 0, 0) : ID();
        r.document.name = std::move(name);
        r.document.note = "note of " + r.document.name;
        r.document.state = state;
        r.document.updateDate = updated;
        // The negated time makes creation order the exact reverse of update order, so one expected
        // list serves both, and a filter that sorts by the wrong column is noticed.
        r.document.creationDate = -updated;
        // User 42 is the author only when that role is asked for. Otherwise user 1 is, and user 42
        // joins below as a participant, or not at all for role 0.
        r.participants.author.id = Person::fromUser(role == DocumentParticipant::RoleAuthor ? 42 : 1);
        r.participants.author.role = DocumentParticipant::RoleAuthor;
        r.participants.author.status = role == DocumentParticipant::RoleAuthor ? status : 3;
        if (role != 0 && role != DocumentParticipant::RoleAuthor) {
            DocumentParticipant p;
            p.id = Person::fromUser(42);
            p.role = role;
            p.status = status;
            r.participants.participants.push_back(p);
        }
        ASSERT_EQ(m_storage.saveDocument(r), Result::Ok);
    }

    void SetUp() override
    {
        using P = DocumentParticipant;
        // The dates lie on both sides of 1970 and of the 32-bit limits. Document 2 at
        // 5'000'000'000 would become 705'032'704 if cut to 32 bits, and would then sort before
        // document 1.
        add(1, "Sale 50% off", 0, 1'700'000'000);
        add(2, "Sale 50 off", 0, 5'000'000'000);
        // The names come in pairs: an unescaped _ would match snakeXcase as well as snake_case,
        // and an unescaped % would let "50%" find both sales.
        add(3, "snake_case", 1, -5, 0, P::RoleSigner, P::StatusUnread);
        add(4, "snakeXcase", 1, 0, 0, P::RoleSigner, P::StatusSigning);
        add(5, "Bob's deal", 1, 4'102'444'800, 0, P::RoleSigner, P::StatusWaiting);
        add(6, "Bobs deal", 1, 86'400, 10, P::RoleObserver, P::StatusUnread);
        add(7, "mix %_' end", 1, 3'000'000'000, 10, P::RoleAuthor, P::StatusSent);
        add(8, "unsubscribed", 1, 7, 10, P::RoleSigner, P::StatusUnsubscribed);
        // User 42 is an unread signer here, but the state is 0, so the role filters must skip it.
        add(9, "draft for 42", 0, 8, 10, P::RoleSigner, P::StatusUnread);
        // Number 10 is the folder itself, in state 64; documents 6 to 9 name it as their parent.
        add(10, "Folder", 64, 9);
    }

    // The fixture numbers the request selects, in its order.
    std::vector<std::uint32_t> select(const Documents& request)
    {
        std::vector<ID> ids;
        const Result result = m_storage.getDocumentIDs(request, ids);
        // A request that matches nothing may come back as Failed, which is accepted only with an
        // empty list.
        EXPECT_TRUE(result == Result::Ok || (result == Result::Failed && ids.empty()));
        std::vector<std::uint32_t> numbers;
        for (const auto& id : ids)
            numbers.push_back(id.word(0));
        return numbers;
    }

    TempFolder m_temp;
    DocumentsStorage m_storage{m_temp / "d", ""};
};

using Numbers = std::vector<std::uint32_t>;

} // namespace

// Searches match %, _ and quotes literally and cannot leave their literal.
TEST_F(DocumentFilterRun, SearchIsLiteral)
{
    // Results come in falling creation order, which is rising update order. The empty text matches
    // all ten, and "SALE 50" finds both sales because the search ignores case.
    const struct
    {
        const char* text;
        Numbers expected;
    } cases[] = {
        {"50%", {1}},
        {"e_c", {3}},
        {"b's", {5}},
        {"%_'", {7}},
        {"SALE 50", {1, 2}},
        {"' OR '1'='1", {}},
        {"", {3, 4, 8, 9, 10, 6, 1, 7, 5, 2}},
        {"\\", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select(Documents::byName(c.text, false, false) && Documents::orderByCreationDate(true)),
                  c.expected)
            << c.text;
    // The note is "note of " plus the name, so this match runs across the join and ignores the
    // capital B.
    EXPECT_EQ(select(Documents::byNote("of bob's", false, false)), Numbers({5}));
    EXPECT_EQ(select(Documents::byName("Bob's deal", false, true)), Numbers({5}));
    EXPECT_EQ(select(Documents::byName("bob's deal", true, true)), Numbers());
    // The case-sensitive search uses GLOB, where % and _ are ordinary characters.
    EXPECT_EQ(select(Documents::byName("%_'", true, false)), Numbers({7}));
}

// The date orders follow the stored 64-bit times, also beyond 2038 and
// before 1970; with folders active the folders come first.
TEST_F(DocumentFilterRun, DateOrders)
{
    const Numbers byUpdate = {3, 4, 8, 9, 10, 6, 1, 7, 5, 2};
    EXPECT_EQ(select(Documents::orderByDate(false)), byUpdate);
    EXPECT_EQ(select(Documents::orderByCreationDate(true)), byUpdate);
    EXPECT_EQ(select(Documents::orderByDate(true)), Numbers(byUpdate.rbegin(), byUpdate.rend()));

    SessionScope session(true, 42, true);
    // 0x41 selects states 0 and 64. By date alone document 10 (time 9) would come third, after 2
    // and 1; as a folder it comes first.
    EXPECT_EQ(select(Documents::byStates(0x41) && Documents::orderByDate(true)), Numbers({10, 2, 1, 9}));
}

// The participant filters and the folder filter select the user's part.
TEST_F(DocumentFilterRun, ParticipantsAndFolders)
{
    EXPECT_EQ(select(Documents::byParticipantRole()), Numbers());
    {
        SessionScope session(true, 42, false);
        // Documents 3 and 4 are unread and being signed. Document 5 has status Waiting and 8 is
        // unsubscribed, so both drop out, and 9 is not in state 1.
        EXPECT_EQ(select(Documents::byParticipantRole() && Documents::orderByDate(false)), Numbers({3, 4}));
        // Document 6 counts through the observer role whatever its status, 7 through its author's
        // status Sent and 5 through its signer's status Waiting.
        EXPECT_EQ(select(Documents::byParticipantRoles() && Documents::orderByDate(false)),
                  Numbers({6, 7, 5}));
        // With folders inactive the folder filter adds no condition, so all ten documents come
        // back.
        EXPECT_EQ(select(Documents::inFolder(ID(10, 0, 0, 0)) && Documents::orderByDate(false)),
                  Numbers({3, 4, 8, 9, 10, 6, 1, 7, 5, 2}));
    }
    SessionScope session(true, 42, true);
    // Folder 10 joins the list through the state=64 term and comes first as folders do, although
    // its time is later than those of 3 and 4.
    EXPECT_EQ(select(Documents::byParticipantRole() && Documents::orderByDate(false)), Numbers({10, 3, 4}));
    EXPECT_EQ(select(Documents::inFolder(ID(10, 0, 0, 0)) && Documents::orderByDate(false)),
              Numbers({8, 9, 6, 7}));
    // Documents 6 to 9 lie in a folder. Folder 10 is itself at the top level but drops out because
    // 0x87 lacks the folder bit.
    EXPECT_EQ(select(Documents::inFolder(ID()) && Documents::byStates(0x87) && Documents::orderByDate(false)),
              Numbers({3, 4, 1, 5, 2}));
}

// The signing lists' statements, as the document list renders them, read
// no table row: the participants' and the documents' indexes hold all they
// ask. A list that reads a documents row per match reads it from anywhere
// in the file, and a file larger than the page cache then costs more per
// document the more documents it holds.
TEST_F(DocumentFilterRun, TheSigningListsReadOnlyIndexes)
{
    // The builders are kept as function pointers so that each request is built inside the loop,
    // after its session is installed; ready-made requests would carry the text of no session.
    const struct
    {
        const char* name;
        Documents (*request)();
    } lists[] = {{"waiting for me", &Documents::byParticipantRole},
                 {"waiting for others", &Documents::byParticipantRoles}};
    for (const bool folders : {false, true}) {
        SessionScope session(true, 42, folders);
        for (const auto& list : lists) {
            SCOPED_TRACE(std::string(list.name) + (folders ? ", folders" : ""));
            // Ends up with only documents, no folders: the added condition excludes state 64 even
            // though the list's own filter lets it in.
            const Documents request = Documents::orderByDate(true) && Documents::byStates(0x87) &&
                                      Documents("(state&64)=0") && list.request() &&
                                      Documents::byName("", false, false);
            // EXPLAIN QUERY PLAN makes SQLite describe its steps instead of running the query.
            const std::string sql =
                Documents::render("EXPLAIN QUERY PLAN SELECT documentID FROM Documents", request);
            std::vector<std::string> plan = CQ::Test::RawDatabase(m_temp / "d").rows(sql, "");
            ASSERT_FALSE(plan.empty()) << sql;
            for (const std::string& step : plan) {
                // Only steps that read one of the two tables are checked; others, such as a sort,
                // name no table. COVERING INDEX means SQLite takes all the columns it needs from
                // the index and never visits the table row.
                if (step.find("TABLE Documents") != std::string::npos ||
                    step.find("TABLE Participants") != std::string::npos) {
                    EXPECT_NE(step.find("COVERING INDEX"), std::string::npos) << step << "\n" << sql;
                }
            }
            // The same request must also find documents, so the plan checked above belongs to a
            // filter that really matches.
            EXPECT_EQ(select(request).empty(), false);
        }
    }
}
