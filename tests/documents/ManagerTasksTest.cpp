#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/AuthorStateCase.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/ManagerInstances.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/ModelServerFixture.h"
#include "support/RecordingListener.h"
#include "support/ServerDocumentFixture.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::DocumentPreviewProvider;
using CQ::FileManager;
using CQ::Result;
using CQ::Test::eventually;
using CQ::Test::facade;
using CQ::Test::manager;
using CQ::Test::ServerDocumentFixture;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;
using ThreadRole = DocumentManagerImpl::ThreadRole;

constexpr std::int64_t SecondUser = 43;

bool hasRow(const ID& id)
{
    const auto documents = CQ::Storage::getInstance()->documentsStorage();
    return documents && documents->hasDocument(id);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes a small image file per call and counts the calls.
class CountingProvider : public DocumentPreviewProvider
{
public:
    explicit CountingProvider(std::string path)
        : m_path(std::move(path))
    {}

    std::string makePreviewFile(const std::shared_ptr<Document>& /*document*/) override
    {
        const int call = ++m_calls;
        if (m_missing)
            return m_path + ".missing";
        writeFile(m_path, "preview " + std::to_string(call));
        return m_path;
    }
    int calls() const { return m_calls.load(); }
    // From now on names a file that does not exist.
    void returnMissingFile() { m_missing = true; }

private:
    const std::string m_path;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_missing{false};
};

// Runs `body` as the provider: on the manager's worker, inside a save.
class CallingProvider : public DocumentPreviewProvider
{
public:
    explicit CallingProvider(std::function<void()> body)
        : m_body(std::move(body))
    {}

    std::string makePreviewFile(const std::shared_ptr<Document>& /*document*/) override
    {
        m_body();
        return {};
    }

private:
    std::function<void()> m_body;
};

// A file written in `folder`, then added to the file store encrypted with
// the document's content key.
ID storeFile(const CQ::Test::TempFolder& folder, const std::shared_ptr<DocumentImpl>& document,
             const std::string& name)
{
    writeFile(folder / name, "bytes of " + name);
    ID fileID;
    EXPECT_EQ(FileManager::getInstance()->addFile(folder / name, document->getEncryptionKey(), fileID), 0);
    return fileID;
}

class ManagerTasksTest : public ServerDocumentFixture
{
protected:
    ID storedFile(const std::shared_ptr<DocumentImpl>& document, const std::string& name)
    {
        return storeFile(m_files, document, name);
    }

    // A draft of the signed-in user with two pages, written through the cache.
    std::shared_ptr<DocumentImpl> twoPageDraft(std::int64_t author = UserID)
    {
        const auto document = CQ::Test::newDocumentBy(author);
        if (!document)
            return nullptr;
        document->getContentImpl()->setPageCount(2);
        EXPECT_EQ(manager()->markDirty(document), Result::Ok);
        return document;
    }

    CQ::Test::TempFolder m_files;
};

TEST_F(ManagerTasksTest, SaveAsksForAPreviewOnlyWithoutOneOrAfterAFirstPageChange)
{
    // A new draft saved through the facade: the provider is asked once, its
    // file is stored and named as the preview, then DocumentPropertiesChanged and DocumentSaved follow the
    // document's own PreviewUploaded and DocumentPropertiesChanged. A change on the second page does not ask
    // again; a field placed on the first page does, and the old preview file
    // goes (FileDeleted). A file the store cannot take leaves the preview as it was
    // and the save succeeds. The kernel's own provider never replaces a
    // preview.
    const auto document = twoPageDraft();
    ASSERT_TRUE(document);
    clearEvents();
    CountingProvider provider(m_files / "page.png");
    const auto store = document->getContentImpl()->getAnnotationStoreImpl();
    const auto placeOn = [&](std::uint32_t page) {
        ID fieldID;
        ASSERT_EQ(store->createAnnotation(AnnotationData::TypeText, page, PID::fromUser(UserID),
                                          CQ::Rect{0.1, 0.1, 0.2, 0.05}, fieldID),
                  Result::Ok);
    };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        int calls;
        bool newPreview;
        std::vector<int> kinds;
    };
    const Step steps[] = {
        {"first save",
         [] {},
         1,
         true,
         {CQ::EventKind::PreviewUploaded, CQ::EventKind::DocumentPropertiesChanged,
          CQ::EventKind::DocumentPropertiesChanged, CQ::EventKind::DocumentSaved}},
        {"field on the second page",
         [&] { placeOn(1); },
         1,
         false,
         {CQ::EventKind::FieldChanged, CQ::EventKind::DocumentPropertiesChanged,
          CQ::EventKind::DocumentSaved}},
        {"field on the first page",
         [&] { placeOn(0); },
         2,
         true,
         {CQ::EventKind::FieldChanged, CQ::EventKind::FileDeleted, CQ::EventKind::PreviewUploaded,
          CQ::EventKind::DocumentPropertiesChanged, CQ::EventKind::DocumentPropertiesChanged,
          CQ::EventKind::DocumentSaved}},
        // The first page's field can still be undone: the provider is asked.
        {"preview file missing",
         [&] { provider.returnMissingFile(); },
         3,
         false,
         {CQ::EventKind::DocumentPropertiesChanged, CQ::EventKind::DocumentSaved}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ID before = document->getPreviewFileID();
        step.change();
        ASSERT_EQ(facade()->saveDocument(document, provider), Result::Ok);
        EXPECT_EQ(provider.calls(), step.calls);
        const ID after = document->getPreviewFileID();
        EXPECT_EQ(after != before, step.newPreview);
        EXPECT_TRUE(FileManager::getInstance()->isFileAvailable(after));
        if (step.newPreview && !before.isZero()) {
            EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(before));
        }
        EXPECT_FALSE(document->hasChanges());
        EXPECT_EQ(eventKinds(), step.kinds);
        clearEvents();
    }

    // The kernel's provider, for documents with and without a preview.
    const auto withPreview = twoPageDraft();
    ASSERT_TRUE(withPreview);
    const ID kept = storedFile(withPreview, "kept.png");
    withPreview->setPreviewFileID(kept);
    ID fieldID;
    ASSERT_EQ(withPreview->getContentImpl()->getAnnotationStoreImpl()->createAnnotation(
                  AnnotationData::TypeText, 0, PID::fromUser(UserID), CQ::Rect{0.1, 0.1, 0.2, 0.05}, fieldID),
              Result::Ok);
    const auto withoutPreview = twoPageDraft();
    ASSERT_TRUE(withoutPreview);
    for (const auto& other : {withPreview, withoutPreview}) {
        const ID before = other->getPreviewFileID();
        clearEvents();
        CQ::HasPreviewProvider keep(other);
        EXPECT_EQ(manager()->saveDocument(other, keep, true), Result::Ok);
        EXPECT_EQ(other->getPreviewFileID(), before);
        EXPECT_TRUE(eventKinds().empty());
    }
}

TEST_F(ManagerTasksTest, SaveWithNothingToSaveIsRefusedUnlessForced)
{
    // An unchanged document the user may not fill is refused (4) with
    // nothing recorded and the provider not asked; a changed one, or a draft
    // its author may fill, is saved; force saves the refused one.
    struct Case
    {
        const char* name;
        Document::State state;
        bool changed;
        Result expected;
    };
    const Case cases[] = {
        {"unchanged, completed", Document::StateCompleted, false, Result::Unavailable},
        {"unchanged, pending signing", Document::StateSigning + Document::PendingFlag, false,
         Result::Unavailable},
        {"changed, completed", Document::StateCompleted, true, Result::Ok},
        {"unchanged draft of its author", Document::StateDraft, false, Result::Ok},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto document = twoPageDraft();
        ASSERT_TRUE(document);
        document->setState(test.state);
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        if (test.changed)
            document->setChanged(true);
        clearEvents();
        CountingProvider provider(m_files / "page.png");
        EXPECT_EQ(facade()->saveDocument(document, provider), test.expected);
        EXPECT_EQ(provider.calls(), test.expected == Result::Ok ? 1 : 0);
        if (test.expected != Result::Ok) {
            EXPECT_TRUE(eventKinds().empty());
            EXPECT_EQ(manager()->saveDocument(document, provider, true), Result::Ok);
        }
    }
}

TEST_F(ManagerTasksTest, TaskOperationsOnTheWorkerAnswerBusy)
{
    // Task operations called on the worker answer Busy at once instead of
    // waiting behind the task that runs there: from a save's provider, and
    // from a listener of the DocumentStateChanged broadcast that finishing makes on the
    // worker. Both outer calls end within the guard; the finishing succeeds
    // and is recorded once.
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    placeField(document, 1, AnnotationData::TypeText, PID::fromUser(SignerID));
    ASSERT_TRUE(facade()->isReadyToSend(document, PID::fromUser(UserID)));
    clearEvents();

    class CallingListener : public CQ::Test::RecordingListener
    {
    public:
        explicit CallingListener(std::function<void()> call)
            : RecordingListener({CQ::EventKind::DocumentStateChanged})
            , m_call(std::move(call))
        {}
        void onEvent(const CQ::Event& event) override
        {
            RecordingListener::onEvent(event);
            m_call();
        }

    private:
        std::function<void()> m_call;
    };
    CountingProvider unused(m_files / "unused.png");
    std::vector<Result> fromListener;
    std::mutex mutex;
    const auto listener = std::make_shared<CallingListener>([&] {
        const Result result = facade()->saveDocument(document, unused);
        const std::lock_guard lock(mutex);
        fromListener.push_back(result);
    });
    ASSERT_EQ(facade()->addListener(listener), Result::Ok);

    Result fromProvider = Result::Ok;
    CallingProvider provider([&] { fromProvider = facade()->saveAll(); });
    auto save =
        std::async(std::launch::async, [&] { return manager()->saveDocument(document, provider, true); });
    ASSERT_EQ(save.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(save.get(), Result::Ok);
    EXPECT_EQ(fromProvider, Result::Busy);

    auto finish =
        std::async(std::launch::async, [&] { return facade()->tryFinishSigningDocument(document->getID()); });
    ASSERT_EQ(finish.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(finish.get(), Result::Ok);
    EXPECT_EQ(listener->received(), std::vector<int>{CQ::EventKind::DocumentStateChanged});
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(fromListener, std::vector<Result>{Result::Busy});
    }
    EXPECT_EQ(unused.calls(), 0);
    EXPECT_EQ(document->getState(), Document::StateDraft + Document::PendingFlag);
    EXPECT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::DocumentStateChanged});
    EXPECT_EQ(facade()->removeListener(listener), Result::Ok);
}

TEST_F(ManagerTasksTest, RemovingAFolderRemovesItsSubtreeFolderFirst)
{
    // Folder A holds folder B, which holds a document with a signature
    // image, a preview and a PDF, and an event still queued. Removing A
    // removes A, B and the document in that order: rows, cache entries,
    // queued events and files go; DocumentRemoved is recorded for each (the document's
    // with its name), then FileDeleted for the document's image, preview and PDF.
    // A late write of the removed document object writes nothing.
    const auto folderA = serverFolder();
    ASSERT_TRUE(folderA);
    const auto folderB = serverFolder(folderA->getID());
    ASSERT_TRUE(folderB);
    const auto document = serverDocument(folderB->getID());
    ASSERT_TRUE(document);
    const ID image = storedFile(document, "signature.png");
    placeField(document, 1, AnnotationData::TypeSignature, PID::fromUser(UserID), {},
               CQ::Rect{0.1, 0.1, 0.2, 0.05}, image);
    const ID preview = storedFile(document, "preview.png");
    document->setPreviewFileID(preview);
    writeFile(m_files / "content.pdf", "%PDF-1.4 not really");
    ASSERT_EQ(document->getContentImpl()->setPdf(m_files / "content.pdf", {}), Result::Ok);
    const ID pdf = document->getContentImpl()->getPdfFileID();
    ASSERT_EQ(manager()->markDirty(document), Result::Ok);
    clearEvents();
    ASSERT_EQ(document->changeName("Lease"), Result::Ok);
    ASSERT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::DocumentPropertiesChanged});

    ASSERT_EQ(facade()->removeDocument(folderA->getID()), Result::Ok);

    using Row = std::tuple<int, ID>;
    const std::vector<Row> expected = {{CQ::EventKind::DocumentRemoved, folderA->getID()},
                                       {CQ::EventKind::DocumentRemoved, folderB->getID()},
                                       {CQ::EventKind::DocumentRemoved, document->getID()},
                                       {CQ::EventKind::FileDeleted, document->getID()},
                                       {CQ::EventKind::FileDeleted, document->getID()},
                                       {CQ::EventKind::FileDeleted, document->getID()}};
    std::vector<Row> rows;
    for (const auto& [info, documentID, data] : eventRows())
        rows.emplace_back(info.eventType, documentID);
    EXPECT_EQ(rows, expected);
    const auto all = eventRows();
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_NE(std::get<2>(all[2]).find("Lease"), std::string::npos);
    const ID files[] = {image, preview, pdf};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(std::get<2>(all[3 + i]).find(files[i].toString()), std::string::npos);
        EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(files[i]));
    }
    for (const auto& removed : {folderA, folderB, document}) {
        EXPECT_FALSE(hasRow(removed->getID()));
        std::shared_ptr<Document> found;
        EXPECT_EQ(facade()->getDocument(removed->getID(), found), Result::Failed);
    }

    EXPECT_EQ(manager()->markDirty(document), Result::Failed);
    EXPECT_FALSE(hasRow(document->getID()));
}

TEST_F(ManagerTasksTest, OnlyTheAuthorOrACompletedDocumentIsRemoved)
{
    // The author removes a document in any state; another author's document
    // is refused (4) while it is being signed, untouched, and removed once
    // it is completed.
    using Case = CQ::Test::AuthorStateCase;
    const Case cases[] = {
        {"own, signing", UserID, Document::StateSigning, Result::Ok},
        {"another's, signing", SecondUser, Document::StateSigning, Result::Unavailable},
        {"another's, completed", SecondUser, Document::StateCompleted, Result::Ok},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto document = twoPageDraft(test.author);
        ASSERT_TRUE(document);
        document->setState(test.state);
        ASSERT_EQ(manager()->markDirty(document), Result::Ok);
        clearEvents();
        EXPECT_EQ(facade()->removeDocument(document->getID()), test.expected);
        const bool removed = test.expected == Result::Ok;
        EXPECT_EQ(hasRow(document->getID()), !removed);
        EXPECT_EQ(eventKinds(),
                  removed ? std::vector<int>{CQ::EventKind::DocumentRemoved} : std::vector<int>{});
        std::shared_ptr<Document> found;
        EXPECT_EQ(facade()->getDocument(document->getID(), found), removed ? Result::Failed : Result::Ok);
    }
}

TEST_F(ManagerTasksTest, ReadinessFollowsStateParticipantsAndFields)
{
    // The author of a draft with one signer: not ready while the signer has
    // no field or the author's own field is empty, ready once both hold;
    // the signer is waited for only while signing with status 1 or 3.
    const auto document = twoPageDraft();
    ASSERT_TRUE(document);
    const PID author = PID::fromUser(UserID);
    const PID signer = PID::fromUser(SecondUser);
    const auto people = document->getParticipantManagerImpl();
    DocumentParticipant entry;
    entry.id = signer;
    entry.role = DocumentParticipant::RoleSigner;
    entry.status = DocumentParticipant::StatusUnread;
    ASSERT_EQ(people->addParticipant(entry), Result::Ok);
    const auto authorsField = placeField(document, 0, AnnotationData::TypeText, author);

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool authorReady;
    };
    const Step steps[] = {
        {"signer without field", [] {}, false},
        {"signer with an empty field", [&] { placeField(document, 1, AnnotationData::TypeText, signer); },
         false},
        {"author's field filled",
         [&] {
             AnnotationData record = authorsField->data();
             record.text = "Ann";
             authorsField->setData(record);
         },
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_TRUE(facade()->isWaitingFor(document, author));
        EXPECT_EQ(facade()->isReadyToSend(document, author), step.authorReady);
        EXPECT_FALSE(facade()->isWaitingFor(document, signer));
    }

    struct Waiting
    {
        Document::State state;
        std::int32_t status;
        bool waited;
    };
    const Waiting waiting[] = {
        {Document::StateSigning, DocumentParticipant::StatusUnread, true},
        {Document::StateSigning, DocumentParticipant::StatusSigning, true},
        {Document::StateSigning, DocumentParticipant::StatusWaiting, false},
        {Document::StateSigning + Document::PendingFlag, DocumentParticipant::StatusUnread, false},
    };
    for (const Waiting& test : waiting) {
        SCOPED_TRACE(testing::Message() << "state " << test.state << ", status " << test.status);
        document->setState(test.state);
        entry.status = test.status;
        DocumentParticipant stored;
        ASSERT_EQ(people->getParticipant(signer, stored), Result::Ok);
        stored.status = test.status;
        ASSERT_EQ(people->updateParticipant(stored), Result::Ok);
        EXPECT_EQ(facade()->isWaitingFor(document, signer), test.waited);
        // The signer's field is still empty.
        EXPECT_FALSE(facade()->isReadyToSend(document, signer));
        EXPECT_FALSE(facade()->isWaitingFor(document, author));
    }

    struct Archive
    {
        Document::State state;
        std::int64_t user;
        bool allowed;
    };
    const Archive archive[] = {
        {Document::StateCompleted, UserID, true},
        {Document::StateCompleted + Document::PendingFlag, UserID, false},
        {Document::StateCompleted, SecondUser, false},
        {Document::StateSigning, UserID, false},
    };
    for (const Archive& test : archive) {
        SCOPED_TRACE(testing::Message() << "state " << test.state << ", user " << test.user);
        document->setState(test.state);
        EXPECT_EQ(facade()->canArchiveDocument(document, test.user), test.allowed);
    }
}

TEST_F(ManagerTasksTest, ShutdownStopsTheWorkerAndJoinsEveryThread)
{
    // A transfer thread and a background thread wait until asked to stop;
    // a save runs on the worker. Shutdown lets the running save finish, asks
    // and joins both threads, and then refuses tasks and threads; reset()
    // makes the manager usable again with a new worker.
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        std::atomic<bool> ended{false};

        std::function<void()> body()
        {
            return [this] {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return cancelled; });
                ended = true;
            };
        }
        std::function<void()> cancel()
        {
            return [this] {
                const std::lock_guard lock(mutex);
                cancelled = true;
                changed.notify_all();
            };
        }
    };
    Waiter transfer;
    Waiter background;
    ASSERT_TRUE(manager()->startThread(ThreadRole::Transfer, transfer.body(), transfer.cancel()));
    ASSERT_TRUE(manager()->startThread(ThreadRole::Background, background.body(), background.cancel()));

    // The save's provider holds the worker until shutdown has begun.
    const auto document = twoPageDraft();
    ASSERT_TRUE(document);
    std::promise<void> providerRunning;
    CallingProvider provider([&] {
        providerRunning.set_value();
        (void)eventually([&] { return !manager()->isReady(); });
    });
    auto save =
        std::async(std::launch::async, [&] { return manager()->saveDocument(document, provider, true); });
    ASSERT_EQ(providerRunning.get_future().wait_for(CQ::Test::scaled(CQ::Test::kWait)),
              std::future_status::ready);

    manager()->shutdown();
    EXPECT_TRUE(transfer.ended);
    EXPECT_TRUE(background.ended);
    ASSERT_EQ(save.wait_for(CQ::Test::scaled(CQ::Test::kWait)), std::future_status::ready);
    EXPECT_EQ(save.get(), Result::Ok);
    EXPECT_FALSE(manager()->isReady());
    EXPECT_EQ(manager()->saveAll(), Result::NotReady);
    EXPECT_FALSE(manager()->startThread(ThreadRole::Transfer, [] {}));
    manager()->shutdown();

    manager()->reset();
    EXPECT_TRUE(manager()->isReady());
    EXPECT_EQ(manager()->saveAll(), Result::Ok);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(manager()->startThread(ThreadRole::Transfer, [&ran] { ran = true; }));
    manager()->stopThreads(ThreadRole::Transfer);
    EXPECT_TRUE(ran);
}

class ManagerTasksServerTest : public CQ::Test::ModelServerFixture
{
protected:
    CQ::Test::TempFolder m_files;
};

TEST_F(ManagerTasksServerTest, ARemovalReachesTheServerAsTheDocumentsDeletionThenItsFiles)
{
    // With the event pump recording and pushing: removing a document with a
    // preview and a PDF has the server delete the document, then the
    // preview, then the PDF; nothing of it stays queued.
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const ID preview = storeFile(m_files, document, "preview.png");
    document->setPreviewFileID(preview);
    ASSERT_EQ(document->getContentImpl()->setPdf(dataPath("three-pages.pdf"), {}), Result::Ok);
    const ID pdf = document->getContentImpl()->getPdfFileID();
    ASSERT_EQ(manager()->markDirty(document), Result::Ok);
    ASSERT_TRUE(drain());
    (void)requestsSince();

    ASSERT_EQ(facade()->removeDocument(document->getID()), Result::Ok);
    ASSERT_TRUE(drain());

    using Deletion = std::tuple<int, ID>;
    std::vector<Deletion> deletions;
    for (const CQ::Test::ProtocolPeer::Request& request : requestsSince()) {
        if (request.message_type() == corequill::CQ_DOCUMENT_DELETE &&
            request.document_delete().document_id_size() > 0)
            deletions.emplace_back(request.message_type(),
                                   CQ::idFromProto(request.document_delete().document_id(0)));
        if (request.message_type() == corequill::CQ_FILE_DELETE && request.file_delete().files_size() > 0)
            deletions.emplace_back(request.message_type(),
                                   CQ::idFromProto(request.file_delete().files(0).file_id()));
    }
    const std::vector<Deletion> expected = {{corequill::CQ_DOCUMENT_DELETE, document->getID()},
                                            {corequill::CQ_FILE_DELETE, preview},
                                            {corequill::CQ_FILE_DELETE, pdf}};
    EXPECT_EQ(deletions, expected);
    EXPECT_TRUE(eventKinds().empty());
}

TEST(ManagerTasksSignedOutTest, TasksAnswerNotReadyWithoutTouchingTheWorker)
{
    // Nobody signed in: every task operation answers NotReady, except a
    // save of no document, which is Invalid.
    CQ::Test::KernelSessionFixture::Options options;
    options.signIn = false;
    CQ::Test::KernelSessionFixture kernel(options);
    manager()->reset();
    const auto document = DocumentImpl::create({});
    ASSERT_TRUE(document);
    CountingProvider provider("/nonexistent/preview.png");

    EXPECT_EQ(manager()->saveDocument(document, provider, true), Result::NotReady);
    EXPECT_EQ(facade()->saveDocument(document, provider), Result::NotReady);
    EXPECT_EQ(facade()->saveAll(), Result::NotReady);
    EXPECT_EQ(manager()->removeDocument(document->getID()), Result::NotReady);
    EXPECT_EQ(facade()->removeDocument(document->getID()), Result::Failed);
    EXPECT_EQ(manager()->saveDocument(nullptr, provider, true), Result::Invalid);
    EXPECT_EQ(provider.calls(), 0);
    manager()->reset();
}

} // namespace
