#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "records/DocumentParticipantManagerData.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "sync/EventPumpFixture.h"
#include "sync/RemoteEventer.h"
#include "sync/ServerEventFixture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Object;
using CQ::ProtoEventer;
using CQ::Result;
using CQ::Test::kStart;
using CQ::Test::ScopedListener;
using ID = Object::ID;
using Position = ProtoEventer::PullPosition;
using Requests = std::vector<std::int64_t>;

constexpr auto kPageSize = static_cast<std::size_t>(ProtoEventer::PageSize);

int count(const std::vector<int>& kinds, int kind)
{
    return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
}

bool contains(const std::vector<ID>& ids, const ID& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A document of the signed-in user and its server stream, which renames it.
class ProtoEventerPullTest : public CQ::Test::ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
    }

    void TearDown() override
    {
        CQ::LegalsStorageImpl::getInstance()->clearLegals();
        ServerEventFixture::TearDown();
    }

    // `count` renames of the document with consecutive identifiers from
    // `first`, named `prefix` and the identifier; with `ownTail` the last
    // one was made on this device.
    std::vector<EventInfo> renames(std::int64_t first, std::size_t count, const std::string& prefix,
                                   bool ownTail = false) const
    {
        std::vector<EventInfo> page;
        for (std::size_t k = 0; k < count; ++k) {
            const std::int64_t id = first + static_cast<std::int64_t>(k);
            page.push_back(rename(id, m_document, prefix + std::to_string(id)));
        }
        if (ownTail && !page.empty()) {
            page.back().set_user_id(UserID);
            page.back().set_device_id(CQ::SessionImpl::getInstance()->config().deviceID);
        }
        return page;
    }

    std::string storedName() const
    {
        std::shared_ptr<DocumentImpl> document;
        if (DocumentManagerImpl::getInstance()->getDocumentImpl(m_document->getID(), document) != Result::Ok)
            return {};
        return document->getName();
    }

    // The event-list requests from the `seen`th on.
    Requests pageRequestsSince(std::size_t seen)
    {
        const Requests all = pageRequests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
    }

    std::shared_ptr<DocumentImpl> m_document;
};

// Pages are asked for from the stored position, each next one from the
// previous page's last identifier, until a page shorter than a full one;
// the position ends at the last event, caught up. Events made on this
// device are not applied, yet move the position, and the older events of
// other devices on the same field are not applied over them.
TEST_F(ProtoEventerPullTest, PagingTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> pages;
        bool ownTail;
        Requests from;
        Position position;
        std::string renamedTo;
    };
    const Case cases[] = {
        {"full page, then three", {kPageSize, 3}, false, {100, 1099}, {1102, true}, "A1102"},
        {"one page short of full", {kPageSize - 1}, false, {100}, {1098, true}, "B1098"},
        {"full page ending with this device's event, then none",
         {kPageSize},
         true,
         {100, 1099},
         {1099, true},
         "C1099"},
    };
    char prefix = 'A';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(kStart, true);
        const std::size_t seen = pageRequests().size();
        std::int64_t next = kStart + 1;
        for (const std::size_t size : c.pages) {
            queuePage(renames(next, size, std::string(1, prefix), c.ownTail));
            next += static_cast<std::int64_t>(size);
        }
        // This device made the newest rename: the document has that name.
        if (c.ownTail)
            m_document->setName(std::string(1, prefix) + std::to_string(next - 1));
        ++prefix;

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(pageRequestsSince(seen), c.from);
        EXPECT_EQ(position(), c.position);
        EXPECT_EQ(storedName(), c.renamedTo);
    }
}

// The second page fails (a 500 envelope; a dropped connection on every
// attempt): the pull ends not caught up at the first page's last event,
// with that page applied, and the next pull asks from there.
TEST_F(ProtoEventerPullTest, PullStopsOnFailedPage)
{
    struct Case
    {
        const char* name;
        bool dropped;
    };
    const Case cases[] = {{"500", false}, {"dropped", true}};
    char prefix = 'A';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(kStart, true);
        const std::string name = std::string(1, prefix++);
        queuePage(renames(kStart + 1, kPageSize, name));
        if (c.dropped)
            queueDrop();
        else
            queueStatus(500);

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(position(), (Position{1099, false}));
        EXPECT_EQ(storedName(), name + "1099");

        const std::size_t seen = pageRequests().size();
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(pageRequestsSince(seen), Requests{1099});
        EXPECT_EQ(position(), (Position{1099, true}));
    }
}

// A server that answers the same full page again, or a page that does not
// go past the stored position: that page is not applied, the pull ends
// (not caught up, the position where it was) instead of asking for ever.
TEST_F(ProtoEventerPullTest, RepeatedPageEndsPull)
{
    struct Case
    {
        const char* name;
        std::uint64_t stored;
        Requests from;
        int renamed;
        Position position;
    };
    const Case cases[] = {
        {"the same full page again", kStart, {100, 1099}, 1, {1099, false}},
        {"a page behind the position", 5000, {5000}, 0, {5000, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(c.stored, true);
        repeatPage(renames(kStart + 1, kPageSize, "Repeated"));
        const std::size_t seen = pageRequests().size();
        const int renamedBefore = count(pumpEvents().received(), CQ::EventKind::DocumentRenamed);

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        EXPECT_EQ(pageRequestsSince(seen), c.from);
        EXPECT_EQ(count(pumpEvents().received(), CQ::EventKind::DocumentRenamed) - renamedBefore, c.renamed);
        EXPECT_EQ(position(), c.position);
        repeatPage({});
    }
}

// With no position stored, the pull loads the three document lists instead
// of events: each document the user may see now is stored and announced
// once; a signing document waiting for an earlier signer is not. The
// position becomes the first list's last event, caught up. Of two
// signature images the server lists, the later one is fetched, stored and
// announced.
TEST_F(ProtoEventerPullTest, FirstLoad)
{
    loadAccountImages();
    const auto legals = CQ::LegalsStorageImpl::getInstance();

    // The user's draft, and a signing document of user 43 where signer 44
    // comes before the user.
    const ID visible = m_document->getID();
    const auto waitingDocument = serverDocument();
    ASSERT_TRUE(waitingDocument);
    const ID waiting = waitingDocument->getID();
    waitingDocument->setState(Document::StateSigning);
    CQ::DocumentParticipantManagerData people;
    people.author.id = DocumentParticipant::ID::fromUser(SignerID);
    people.author.role = DocumentParticipant::RoleAuthor;
    for (const std::int64_t user : {SignerID + 1, UserID}) {
        DocumentParticipant signer;
        signer.id = DocumentParticipant::ID::fromUser(user);
        signer.role = DocumentParticipant::RoleSigner;
        signer.status = DocumentParticipant::StatusUnread;
        people.participants.push_back(signer);
    }
    people.signOrder = true;
    waitingDocument->getParticipantManagerImpl()->setData(people);
    serveDocumentByID(m_document);
    serveDocumentByID(waitingDocument);
    // Known to the server only.
    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->removeDocument(visible), Result::Ok);
    ASSERT_EQ(manager->removeDocument(waiting), Result::Ok);
    serveList(corequill::TYPE_DOCUMENT, {visible, waiting}, 777);
    serveList(corequill::TYPE_TEMPLATE, {}, 778);
    serveList(corequill::TYPE_ARCHIVE, {}, 779);

    const ID olderSignature(1, 2, 3, 4);
    const ID newerSignature(5, 6, 7, 8);
    fileServer().hold(newerSignature, "image bytes");
    std::vector<corequill::LegalsListResponse::Legals> images(2);
    images[0].set_type(corequill::LEGALS_SIGNATURE);
    CQ::idToProto(olderSignature, *images[0].mutable_file());
    images[1].set_type(corequill::LEGALS_SIGNATURE);
    CQ::idToProto(newerSignature, *images[1].mutable_file());
    serveLegals(images);

    const std::size_t seen = peer().received().size();
    const ScopedListener heard(
        CQ::RemoteEventer::getInstance(),
        {CQ::EventKind::InitialsChanged, CQ::EventKind::SignatureChanged, CQ::EventKind::DocumentAdded});
    pump()->pullLast();
    ASSERT_TRUE(pullDone());

    std::vector<int> listTypes;
    for (const auto& received : peer().received()) {
        if (received.request.message_type() == corequill::CQ_DOCUMENT_ID_LIST)
            listTypes.push_back(received.request.document_id_list().document_type());
    }
    EXPECT_EQ(listTypes, (std::vector<int>{0, 1, 2}));
    std::size_t described = 0;
    const auto received = peer().received();
    for (std::size_t k = seen; k < received.size(); ++k)
        described += received[k].request.message_type() == corequill::CQ_DOCUMENT_INFO ? 1 : 0;
    EXPECT_EQ(described, 2u);
    EXPECT_TRUE(pageRequests().empty());

    std::vector<ID> stored;
    ASSERT_EQ(manager->getDocumentIDs(stored), Result::Ok);
    EXPECT_TRUE(contains(stored, visible));
    EXPECT_FALSE(contains(stored, waiting));
    EXPECT_EQ(heard.received(),
              (std::vector<int>{CQ::EventKind::DocumentAdded, CQ::EventKind::SignatureChanged}));
    EXPECT_EQ(position(), (Position{777, true}));

    EXPECT_EQ(legals->fileIDs().signatureFileID, newerSignature);
    EXPECT_TRUE(CQ::FileManager::getInstance()->isFileAvailable(newerSignature));
    EXPECT_FALSE(CQ::FileManager::getInstance()->isFileAvailable(olderSignature));
}

// A first load whose templates list did not come (the server answered 500)
// asks for that list again at each later pull, and for that one only, until
// it comes, also across a restart; meanwhile the pulls go on from the
// document list's position and end as failed. Before, the account counted as
// loaded and the templates were never asked for again.
TEST_F(ProtoEventerPullTest, AListTheFirstLoadDidNotGetIsAskedForAgainUntilItComes)
{
    const auto manager = DocumentManagerImpl::getInstance();
    // A template known to the server only.
    const auto stencil = serverDocument();
    ASSERT_TRUE(stencil);
    stencil->setState(Document::StateTemplate);
    serveDocumentByID(stencil);
    ASSERT_EQ(manager->removeDocument(stencil->getID()), Result::Ok);
    serveList(corequill::TYPE_DOCUMENT, {}, 777);
    failList(corequill::TYPE_TEMPLATE, 500);
    serveList(corequill::TYPE_ARCHIVE, {}, 779);

    struct Pass
    {
        const char* name;
        bool templatesServed;
        std::vector<int> listsAsked;
        bool failed;
    };
    const Pass passes[] = {
        {"first load", false, {0, 1, 2}, true},
        {"templates still failing", false, {1}, true},
        {"templates come", true, {1}, false},
        {"nothing left to load", true, {}, false},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        if (pass.templatesServed)
            serveList(corequill::TYPE_TEMPLATE, {stencil->getID()}, 790);
        const std::size_t seen = listRequests().size();
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        const std::vector<int> asked = listRequests();
        EXPECT_EQ(std::vector<int>(asked.begin() + static_cast<std::ptrdiff_t>(seen), asked.end()),
                  pass.listsAsked);
        EXPECT_EQ(pump()->lastPullFailed(), pass.failed);
        EXPECT_EQ(position(), (Position{777, true}));
        // A restart: the pump forgets what it holds in memory.
        pump()->reset();
    }
    std::vector<ID> stored;
    ASSERT_EQ(manager->getDocumentIDs(stored), Result::Ok);
    EXPECT_TRUE(contains(stored, stencil->getID()));
}

// The first load passes over every signing document of another author that
// is not the user's turn to sign, the user's own signature given included: a
// device that held it before keeps it, a fresh one does not store it. Without
// a sign order an unread signer's document is stored.
TEST_F(ProtoEventerPullTest, FirstLoadStoresASigningDocumentOnlyOnTheUsersTurn)
{
    struct Case
    {
        const char* name;
        DocumentParticipant::Role role;
        DocumentParticipant::Status status;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"unread signer", DocumentParticipant::RoleSigner, DocumentParticipant::StatusUnread, true},
        {"signed, another signer still to sign", DocumentParticipant::RoleSigner,
         DocumentParticipant::StatusSent, false},
        {"observer", DocumentParticipant::RoleObserver, DocumentParticipant::StatusUnread, false},
    };
    const auto manager = DocumentManagerImpl::getInstance();
    std::int64_t lastEventID = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const ID id = document->getID();
        document->setState(Document::StateSigning);
        CQ::DocumentParticipantManagerData people;
        people.author.id = DocumentParticipant::ID::fromUser(SignerID);
        people.author.role = DocumentParticipant::RoleAuthor;
        DocumentParticipant other;
        other.id = DocumentParticipant::ID::fromUser(SignerID + 1);
        other.role = DocumentParticipant::RoleSigner;
        other.status = DocumentParticipant::StatusUnread;
        DocumentParticipant user;
        user.id = DocumentParticipant::ID::fromUser(UserID);
        user.role = c.role;
        user.status = c.status;
        people.participants = {other, user};
        document->getParticipantManagerImpl()->setData(people);
        serveDocumentByID(document);
        ASSERT_EQ(manager->removeDocument(id), Result::Ok);
        serveList(corequill::TYPE_DOCUMENT, {id}, ++lastEventID);
        serveList(corequill::TYPE_TEMPLATE, {}, lastEventID);
        serveList(corequill::TYPE_ARCHIVE, {}, lastEventID);
        setPosition(0, false);

        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        std::vector<ID> stored;
        ASSERT_EQ(manager->getDocumentIDs(stored), Result::Ok);
        EXPECT_EQ(contains(stored, id), c.stored);
        EXPECT_EQ(position(), (Position{static_cast<std::uint64_t>(lastEventID), true}));
    }
}

} // namespace
