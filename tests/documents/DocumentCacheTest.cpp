#include "documents/DocumentCache.h"

#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/ManagerInstances.h"
#include "records/DocumentEvents.h"
#include "storage/DocumentFilters.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/KernelSessionFixture.h"
#include "support/RecordingListener.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Result;
using CQ::Test::DocumentFixture;
using CQ::Test::facade;
using CQ::Test::KernelSessionFixture;
using CQ::Test::manager;
using ID = CQ::Object::ID;
using DocumentRequests = CQ::SQLRequestFilters<CQ::SelectDocuments>;

// A junk identifier the reads must not leave in their out list.
const ID kStale(7, 7, 7, 7);

// A draft by `author`, named `name`, written through markDirty.
std::shared_ptr<DocumentImpl> storedDocument(std::int64_t author, const std::string& name)
{
    std::shared_ptr<DocumentImpl> document = CQ::Test::newDocumentBy(author);
    if (!document)
        return document;
    document->setName(name);
    EXPECT_EQ(manager()->markDirty(document), Result::Ok);
    return document;
}

std::vector<ID> listedIDs()
{
    std::vector<ID> ids{kStale};
    EXPECT_EQ(manager()->getDocumentIDs(ids), Result::Ok);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// What the documents storage holds for the document, read past the cache.
std::string storedName(const ID& id)
{
    CQ::DocumentsStorage::Records records;
    const auto documents = CQ::Storage::getInstance()->documentsStorage();
    if (!documents || documents->loadDocument(id, records) != Result::Ok)
        return "(no row)";
    return records.document.name;
}

// One list read of the manager or its facade, by name, for the tables below.
struct ListRead
{
    std::string name;
    std::function<Result(std::vector<ID>&)> call;
};

// getDocumentIDs and findDocuments ("a" in the name), through the
// implementation and through the facade.
std::vector<ListRead> listReads()
{
    const auto request = DocumentRequests::byName("a", false, false);
    std::vector<ListRead> lists;
    const auto add = [&](const std::string& who, auto target) {
        lists.push_back({who + " getDocumentIDs",
                         [target](std::vector<ID>& ids) { return target()->getDocumentIDs(ids); }});
        lists.push_back({who + " findDocuments", [target, request](std::vector<ID>& ids) {
                             return target()->findDocuments(request, ids);
                         }});
    };
    add("impl", manager);
    add("facade", facade);
    return lists;
}

// One read of the manager or its facade, by name: the list reads and the
// lookups of `id`.
struct Read
{
    std::string name;
    std::function<Result()> call;
};

std::vector<Read> reads(const ID& id)
{
    std::vector<Read> all;
    for (const ListRead& list : listReads()) {
        all.push_back({list.name, [call = list.call] {
                           std::vector<ID> ids;
                           return call(ids);
                       }});
    }
    const auto addGetDocument = [&](const std::string& who, auto target) {
        all.push_back({who + " getDocument", [target, id] {
                           std::shared_ptr<Document> document;
                           return target()->getDocument(id, document);
                       }});
    };
    addGetDocument("impl", manager);
    addGetDocument("facade", facade);
    all.push_back({"impl getDocumentImpl", [id] {
                       std::shared_ptr<DocumentImpl> document;
                       return manager()->getDocumentImpl(id, document);
                   }});
    return all;
}

TEST(DocumentCacheSignedOutTest, EveryReadAndWriteAnswersNotReadyBeforeSignIn)
{
    // Nobody signed in and the storages closed: reads, lookups and writes
    // answer NotReady, through the implementation and the facade alike.
    KernelSessionFixture::Options options;
    options.signIn = false;
    KernelSessionFixture kernel(options);
    manager()->reset();

    for (const Read& read : reads(ID(1, 2, 3, 4))) {
        SCOPED_TRACE(read.name);
        EXPECT_EQ(read.call(), Result::NotReady);
    }
    const std::shared_ptr<DocumentImpl> document = DocumentImpl::create({});
    ASSERT_TRUE(document);
    EXPECT_EQ(manager()->markDirty(document), Result::NotReady);
    EXPECT_EQ(manager()->markDirty(nullptr), Result::Invalid);
    EXPECT_FALSE(manager()->findCachedDocument(document->getID()));
    manager()->reset();
}

class DocumentCacheTest : public DocumentFixture
{};

TEST_F(DocumentCacheTest, NewUserHasAnEmptyListAndUnknownIdentifiersFail)
{
    // A signed-in user whose documents table has no rows: the list and the
    // filtered query are Ok and empty (not NotReady), an unknown identifier
    // is Failed; a stored document then shows in both.
    for (const ListRead& list : listReads()) {
        SCOPED_TRACE(list.name);
        std::vector<ID> ids{kStale};
        EXPECT_EQ(list.call(ids), Result::Ok);
        EXPECT_TRUE(ids.empty());
    }
    std::shared_ptr<Document> document;
    EXPECT_EQ(facade()->getDocument(ID(1, 2, 3, 4), document), Result::Failed);
    EXPECT_FALSE(document);

    const auto stored = storedDocument(UserID, "Lease");
    ASSERT_TRUE(stored);
    EXPECT_EQ(listedIDs(), std::vector<ID>{stored->getID()});
    std::vector<ID> ids;
    EXPECT_EQ(manager()->findDocuments(DocumentRequests::byName("eas", false, false), ids), Result::Ok);
    EXPECT_EQ(ids, std::vector<ID>{stored->getID()});
    ids = {kStale};
    EXPECT_EQ(manager()->findDocuments(DocumentRequests::byName("Invoice", false, false), ids), Result::Ok);
    EXPECT_TRUE(ids.empty());
}

TEST_F(DocumentCacheTest, EveryCallerOfOneIdentifierGetsOneLoadedObject)
{
    // A document written by markDirty, the cache reset: it is loaded from
    // storage once per clear, and every caller, also eight threads asking at
    // the same moment, gets that one object; findCachedDocument never loads.
    const auto original = storedDocument(UserID, "Contract");
    ASSERT_TRUE(original);
    const ID id = original->getID();

    manager()->reset();
    EXPECT_FALSE(manager()->findCachedDocument(id));
    std::shared_ptr<Document> first;
    std::shared_ptr<Document> second;
    ASSERT_EQ(facade()->getDocument(id, first), Result::Ok);
    ASSERT_EQ(facade()->getDocument(id, second), Result::Ok);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, original);
    EXPECT_EQ(first->getName(), "Contract");
    EXPECT_EQ(manager()->findCachedDocument(id).get(), first.get());

    manager()->reset();
    constexpr int kThreads = 8;
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<Result> results(kThreads, Result::Busy);
    std::vector<std::shared_ptr<DocumentImpl>> found(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.wait();
            results[i] = manager()->getDocumentImpl(id, found[i]);
        });
    go.set_value();
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], Result::Ok);
        ASSERT_TRUE(found[i]);
        EXPECT_EQ(found[i], found[0]);
    }
    EXPECT_NE(found[0], first);
    EXPECT_EQ(manager()->findCachedDocument(id), found[0]);
}

TEST_F(DocumentCacheTest, MarkDirtyWritesAndMakesTheEntryHoldThatObject)
{
    // After a reset, markDirty of an object of the document the cache never
    // loaded (rebuilt from its rows), on an entry that is not loaded and on
    // one that holds another object: the document is written and from then
    // on the entry hands out the object that was marked. The object from
    // before the reset is refused.
    struct Case
    {
        const char* name;
        bool loadFirst;
    };
    for (const Case& c : {Case{"unloaded entry", false}, Case{"entry holds another object", true}}) {
        SCOPED_TRACE(c.name);
        const auto document = storedDocument(UserID, "Before");
        ASSERT_TRUE(document);
        const ID id = document->getID();
        manager()->reset();
        std::shared_ptr<DocumentImpl> other;
        if (c.loadFirst) {
            ASSERT_EQ(manager()->getDocumentImpl(id, other), Result::Ok);
            ASSERT_NE(other, document);
        }

        document->setName("Stale");
        EXPECT_EQ(manager()->markDirty(document), Result::NotReady);
        EXPECT_EQ(storedName(id), "Before");

        CQ::DocumentsStorage::Records records;
        ASSERT_EQ(CQ::Storage::getInstance()->documentsStorage()->loadDocument(id, records), Result::Ok);
        const auto marked = DocumentImpl::fromRecords(records);
        ASSERT_TRUE(marked);
        marked->setName("After");
        ASSERT_EQ(manager()->markDirty(marked), Result::Ok);
        EXPECT_EQ(storedName(id), "After");
        std::shared_ptr<DocumentImpl> held;
        ASSERT_EQ(manager()->getDocumentImpl(id, held), Result::Ok);
        EXPECT_EQ(held, marked);
        EXPECT_EQ(manager()->findCachedDocument(id), marked);
    }
}

TEST_F(DocumentCacheTest, FailedWriteLeavesTheEntryAsItWas)
{
    // A document the storage refuses to write (an author of neither kind):
    // markDirty answers Rejected; a new document gets no entry, and an entry
    // holding another object of the same document keeps that object.
    DocumentParticipant broken;
    broken.id = DocumentParticipant::ID(UserID, {}, 3);
    broken.role = DocumentParticipant::RoleAuthor;

    const auto fresh = DocumentImpl::create({});
    ASSERT_TRUE(fresh);
    fresh->setAuthor(broken);
    EXPECT_EQ(manager()->markDirty(fresh), Result::Rejected);
    EXPECT_EQ(listedIDs(), std::vector<ID>{});
    EXPECT_FALSE(manager()->findCachedDocument(fresh->getID()));
    std::shared_ptr<DocumentImpl> found;
    EXPECT_EQ(manager()->getDocumentImpl(fresh->getID(), found), Result::Failed);

    const auto stored = storedDocument(UserID, "Kept");
    ASSERT_TRUE(stored);
    const auto copy = std::make_shared<DocumentImpl>(stored->data());
    copy->setAuthor(broken);
    copy->setName("Refused");
    EXPECT_EQ(manager()->markDirty(copy), Result::Rejected);
    EXPECT_EQ(manager()->findCachedDocument(stored->getID()), stored);
    EXPECT_EQ(storedName(stored->getID()), "Kept");
}

TEST_F(DocumentCacheTest, SaveAllWritesOnlyLoadedDocumentsWithChanges)
{
    // Two loaded documents changed in memory by kernel-side setters, only one
    // of them flagged as changed: saveAll writes that one and leaves the
    // other's row, and the changed flag, as they were.
    const auto one = storedDocument(UserID, "One");
    const auto quiet = storedDocument(UserID, "Two");
    ASSERT_TRUE(one && quiet);
    manager()->reset();
    std::shared_ptr<DocumentImpl> changed;
    std::shared_ptr<DocumentImpl> loadedQuiet;
    ASSERT_EQ(manager()->getDocumentImpl(one->getID(), changed), Result::Ok);
    ASSERT_EQ(manager()->getDocumentImpl(quiet->getID(), loadedQuiet), Result::Ok);
    ASSERT_FALSE(loadedQuiet->hasChanges());
    changed->setChanged(true);
    ASSERT_TRUE(changed->hasChanges());

    changed->setName("One, unsaved");
    loadedQuiet->setName("Two, unsaved");
    manager()->cache().saveAll();
    EXPECT_EQ(storedName(changed->getID()), "One, unsaved");
    EXPECT_EQ(storedName(quiet->getID()), "Two");
    EXPECT_TRUE(changed->hasChanges());
}

TEST_F(DocumentCacheTest, FacadeRegistersListenersWithTheModelsBroadcaster)
{
    // A listener registered through the facade hears the kinds it lists from
    // the implementation's broadcaster until it is removed; a listener
    // without kinds is refused.
    const auto listener = std::make_shared<CQ::Test::RecordingListener>(
        std::vector<int>{CQ::EventKind::ParticipantChanged, CQ::EventKind::DocumentRead});
    ASSERT_EQ(facade()->addListener(listener), Result::Ok);
    EXPECT_EQ(facade()->addListener(std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{})),
              Result::Rejected);

    const ID id(1, 2, 3, 4);
    const auto user = DocumentParticipant::ID::fromUser(UserID);
    for (const int kind :
         {CQ::EventKind::DocumentAdded, CQ::EventKind::DocumentRead, CQ::EventKind::ParticipantChanged})
        manager()->broadcast(CQ::DocumentEventImpl({0, kind}, id, user));
    EXPECT_EQ(listener->received(),
              (std::vector<int>{CQ::EventKind::DocumentRead, CQ::EventKind::ParticipantChanged}));

    EXPECT_EQ(facade()->removeListener(listener), Result::Ok);
    manager()->broadcast(CQ::DocumentEventImpl({0, CQ::EventKind::DocumentRead}, id, user));
    EXPECT_EQ(listener->received(),
              (std::vector<int>{CQ::EventKind::DocumentRead, CQ::EventKind::ParticipantChanged}));
}

TEST(DocumentCacheUsersTest, AfterResetOnlyTheNextUsersDocumentsAreListed)
{
    // User 42 stores a document; the cache is reset and user 43 signs in
    // with another data folder: the list holds only 43's documents and 42's
    // identifier is unknown.
    manager()->reset();
    ID first;
    {
        KernelSessionFixture kernel;
        kernel.openStorage();
        const auto document = storedDocument(42, "Of user 42");
        ASSERT_TRUE(document);
        first = document->getID();
        EXPECT_EQ(listedIDs(), std::vector<ID>{first});
    }
    manager()->reset();

    KernelSessionFixture::Options options;
    options.userID = 43;
    KernelSessionFixture kernel(options);
    kernel.openStorage();
    EXPECT_EQ(listedIDs(), std::vector<ID>{});
    const auto document = storedDocument(43, "Of user 43");
    ASSERT_TRUE(document);
    EXPECT_EQ(listedIDs(), std::vector<ID>{document->getID()});
    std::shared_ptr<DocumentImpl> found;
    EXPECT_EQ(manager()->getDocumentImpl(first, found), Result::Failed);
    manager()->reset();
}

TEST(DocumentCacheUsersTest, PreviousUsersObjectsAreNotWrittenForTheNextUser)
{
    // User 42 holds two objects of its documents: one the cache loaded, one
    // it stored itself. Signed out, a change to either is not written. Then
    // the cache is reset and user 43 signs in with another data folder:
    // changing 42's objects (changeParentID checks no permission; markDirty
    // directly) answers NotReady and adds neither a row to 43's storage nor
    // an identifier to 43's list; 43's own new document is still stored.
    manager()->reset();
    std::shared_ptr<DocumentImpl> loaded;
    std::shared_ptr<DocumentImpl> stored;
    {
        KernelSessionFixture kernel;
        kernel.openStorage();
        const auto first = storedDocument(42, "Loaded by 42");
        ASSERT_TRUE(first);
        manager()->reset();
        ASSERT_EQ(manager()->getDocumentImpl(first->getID(), loaded), Result::Ok);
        ASSERT_NE(loaded, first);
        stored = storedDocument(42, "Stored by 42");
        ASSERT_TRUE(stored);

        kernel.signOut();
        for (const auto& document : {loaded, stored}) {
            const std::string name = document->getName();
            SCOPED_TRACE(name);
            document->setName("Changed while signed out");
            EXPECT_EQ(manager()->markDirty(document), Result::NotReady);
            EXPECT_EQ(storedName(document->getID()), name);
        }
    }
    manager()->reset();

    KernelSessionFixture::Options options;
    options.userID = 43;
    KernelSessionFixture kernel(options);
    kernel.openStorage();
    EXPECT_EQ(listedIDs(), std::vector<ID>{});
    for (const auto& document : {loaded, stored}) {
        SCOPED_TRACE(document == loaded ? "loaded by 42" : "stored by 42");
        EXPECT_EQ(document->changeParentID(ID(1, 2, 3, 4)), Result::Ok);
        EXPECT_EQ(manager()->markDirty(document), Result::NotReady);
        EXPECT_EQ(storedName(document->getID()), "(no row)");
        EXPECT_FALSE(manager()->findCachedDocument(document->getID()));
    }
    EXPECT_EQ(listedIDs(), std::vector<ID>{});
    const auto own = storedDocument(43, "Of user 43");
    ASSERT_TRUE(own);
    EXPECT_EQ(listedIDs(), std::vector<ID>{own->getID()});
    manager()->reset();
}

TEST_F(DocumentCacheTest, LoadingNeedsASignedInUser)
{
    // The storage stays open but the user is signed out: the list is still
    // readable, a loaded entry is still handed out, an unloaded one is not
    // loaded (Failed).
    const auto loaded = storedDocument(UserID, "Loaded");
    const auto unloaded = storedDocument(UserID, "Unloaded");
    ASSERT_TRUE(loaded && unloaded);
    manager()->reset();
    std::shared_ptr<DocumentImpl> held;
    ASSERT_EQ(manager()->getDocumentImpl(loaded->getID(), held), Result::Ok);

    kernel().signOut();
    EXPECT_EQ(listedIDs().size(), 2u);
    std::shared_ptr<DocumentImpl> again;
    EXPECT_EQ(manager()->getDocumentImpl(loaded->getID(), again), Result::Ok);
    EXPECT_EQ(again, held);
    std::shared_ptr<DocumentImpl> none;
    EXPECT_EQ(manager()->getDocumentImpl(unloaded->getID(), none), Result::Failed);
    EXPECT_FALSE(none);
}

} // namespace
