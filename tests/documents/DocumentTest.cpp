#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/EventRecorder.h"
#include "documents/StoringEventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"
#include "support/RecordingListener.h"
#include "support/TempFolder.h"
#include "support/TestKeys.h"

#include <atomic>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Result;
using CQ::Test::DocumentFixture;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

constexpr std::int64_t OtherUser = 7;

// The stored row of the document, read past the model.
CQ::DocumentsStorage::Records storedRecords(const ID& documentID)
{
    CQ::DocumentsStorage::Records records;
    const auto documents = CQ::Storage::getInstance()->documentsStorage();
    EXPECT_TRUE(documents);
    if (documents) {
        EXPECT_EQ(documents->loadDocument(documentID, records), Result::Ok);
    }
    return records;
}

// Stores events as the default recorder does and notes, for each event
// recorded or handed on, what the documents storage held for its document
// at that moment; and the same for each row written ahead of its change.
class WriteCheckingRecorder : public CQ::StoringEventRecorder
{
public:
    struct Seen
    {
        int kind = 0;
        std::string storedName;
        std::string storedNote;
        ID storedParent;
        ID storedPreview;
    };

    void queueEvent(const std::shared_ptr<CQ::Event>& event) override
    {
        note(*event, m_seen);
        StoringEventRecorder::queueEvent(event);
    }

    void queueStoredEvent(const CQ::StoredEvent& stored) override
    {
        if (stored.event)
            note(*stored.event, m_seen);
        StoringEventRecorder::queueStoredEvent(stored);
    }

    std::vector<Seen> seen() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<Seen> writtenAhead() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ahead;
    }

protected:
    CQ::StoredEvent storeNow(std::shared_ptr<CQ::Event> event) override
    {
        if (event)
            note(*event, m_ahead);
        return StoringEventRecorder::storeNow(std::move(event));
    }

private:
    void note(const CQ::Event& event, std::vector<Seen>& into)
    {
        Seen seen;
        seen.kind = event.info().eventType;
        ID documentID;
        if (const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event))
            documentID = documentEvent->documentID();
        else if (const auto* fileEvent = dynamic_cast<const CQ::FileEvent*>(&event))
            documentID = fileEvent->documentID();
        if (!documentID.isZero()) {
            CQ::DocumentsStorage::Records records;
            const auto documents = CQ::Storage::getInstance()->documentsStorage();
            if (documents && documents->loadDocument(documentID, records) == Result::Ok) {
                seen.storedName = records.document.name;
                seen.storedNote = records.document.note;
                seen.storedParent = records.document.parentID;
                seen.storedPreview = records.document.previewFileID;
            }
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        into.push_back(seen);
    }

    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::vector<Seen> m_ahead;
};

class DocumentTest : public DocumentFixture
{
protected:
    // A document whose author is `author` (role 1, status `status`) and whose
    // state word is `state`.
    std::shared_ptr<DocumentImpl> documentBy(std::int64_t author, Document::State state,
                                             std::int32_t status = DocumentParticipant::StatusUnread)
    {
        auto document = newDocument();
        if (!document)
            return document;
        DocumentParticipant record;
        record.id = PID::fromUser(author);
        record.role = DocumentParticipant::RoleAuthor;
        record.status = status;
        document->setAuthor(record);
        document->setState(state);
        return document;
    }

    // A file of the file store holding `text`, encrypted with `key`.
    ID storedFile(const std::string& text, const std::string& key)
    {
        const std::string path = m_files / ("source-" + std::to_string(m_fileCount++));
        std::ofstream(path, std::ios::binary) << text;
        ID fileID;
        EXPECT_EQ(CQ::FileManager::getInstance()->addFile(path, key, fileID), 0);
        return fileID;
    }

    // (kind, document, payload) of every queued row, oldest first.
    std::vector<std::tuple<int, ID, std::string>> rows()
    {
        std::vector<std::tuple<int, ID, std::string>> result;
        for (const auto& [info, documentID, data] : eventRows())
            result.emplace_back(info.eventType, documentID, data);
        return result;
    }

private:
    CQ::Test::TempFolder m_files;
    int m_fileCount = 0;
};

TEST_F(DocumentTest, EditabilityFollowsFolderBitAuthorAndExactStateWord)
{
    // For each state word, a document by the signed-in user and one by
    // somebody else: who may edit it, and whether changeName goes through
    // (recording DocumentPropertiesChanged) or answers 4 leaving name and events alone.
    struct Case
    {
        Document::State state;
        bool editableByAuthor;
        bool editableByOthers;
    };
    const Case cases[] = {
        {0, true, false},                                            // draft
        {5, true, false},                                            // template
        {64, true, true},                                            // folder
        {128, false, false},                                         // draft waiting for the server
        {129, false, false}, {130, false, false}, {192, true, true}, // folder waiting for the server
    };
    for (const Case& c : cases) {
        for (const bool mine : {true, false}) {
            SCOPED_TRACE("state " + std::to_string(c.state) + (mine ? ", my document" : ", another's"));
            clearEvents();
            const auto document = documentBy(mine ? UserID : OtherUser, c.state);
            ASSERT_TRUE(document);
            document->setName("before");
            const bool editable = mine ? c.editableByAuthor : c.editableByOthers;

            EXPECT_EQ(document->isEditableByMe(), editable);
            EXPECT_EQ(document->isEditableByUser(), editable);
            EXPECT_EQ(document->isFolder(), (c.state & Document::FolderFlag) != 0);
            EXPECT_EQ(document->isAuthorAndEditable(PID::fromUser(UserID)),
                      mine && (c.state == 0 || c.state == 5));

            EXPECT_EQ(document->changeName("after"), editable ? Result::Ok : Result::Unavailable);
            EXPECT_EQ(document->changeNote("note"), editable ? Result::Ok : Result::Unavailable);
            EXPECT_EQ(document->getName(), editable ? "after" : "before");
            EXPECT_EQ(document->getNote(), editable ? "note" : "");
            EXPECT_EQ(document->hasChanges(), editable);
            EXPECT_EQ(eventKinds(), editable ? std::vector<int>({CQ::EventKind::DocumentPropertiesChanged,
                                                                 CQ::EventKind::DocumentPropertiesChanged})
                                             : std::vector<int>{});
        }
    }
}

TEST_F(DocumentTest, NobodySignedInEditsNothingButFoldersAndLeavesThePreview)
{
    // After sign-out a draft of the former user is not editable, changeName
    // answers 4 and changePreview changes and records nothing; a folder
    // stays editable.
    const auto draft = documentBy(UserID, Document::StateDraft);
    const auto folder = documentBy(OtherUser, Document::FolderFlag);
    ASSERT_TRUE(draft && folder);
    const ID preview(1, 2, 3, 4);
    draft->setPreviewFileID(preview);
    clearEvents();
    kernel().signOut();

    EXPECT_FALSE(draft->isEditableByMe());
    EXPECT_TRUE(folder->isEditableByMe());
    EXPECT_EQ(draft->changeName("x"), Result::Unavailable);
    draft->changePreview(ID(5, 6, 7, 8));
    EXPECT_EQ(draft->getPreviewFileID(), preview);
    EXPECT_EQ(draft->getName(), "");
    EXPECT_TRUE(eventKinds().empty());
}

TEST_F(DocumentTest, ChangesWriteTheDocumentThenRecordTheirEvents)
{
    // Name, note and folder changes each write the document before their
    // event is handed on (DocumentPropertiesChanged mask 1, DocumentPropertiesChanged mask 2, DocumentMoved),
    // its row written to the queue ahead of the document's write: a process
    // ended between the two keeps no change the server never hears of;
    // replacing a set preview releases the old file and records FileDeleted, PreviewUploaded and
    // DocumentPropertiesChanged mask 16 without marking the document changed.
    const auto recorder = std::make_shared<WriteCheckingRecorder>();
    CQ::setEventRecorder(recorder);
    const auto document = newDocument();
    ASSERT_TRUE(document);
    const ID documentID = document->getID();
    const ID folder = ID::generate();
    clearEvents();

    ASSERT_EQ(document->changeName("Contract"), Result::Ok);
    ASSERT_EQ(document->changeNote("Please sign"), Result::Ok);
    ASSERT_EQ(document->changeParentID(folder), Result::Ok);
    EXPECT_EQ(document->getParentID(), folder);

    const std::vector<WriteCheckingRecorder::Seen> seen = recorder->seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, CQ::EventKind::DocumentPropertiesChanged);
    EXPECT_EQ(seen[0].storedName, "Contract");
    EXPECT_EQ(seen[1].kind, CQ::EventKind::DocumentPropertiesChanged);
    EXPECT_EQ(seen[1].storedNote, "Please sign");
    EXPECT_EQ(seen[2].kind, CQ::EventKind::DocumentMoved);
    EXPECT_EQ(seen[2].storedParent, folder);
    const std::vector<WriteCheckingRecorder::Seen> ahead = recorder->writtenAhead();
    ASSERT_EQ(ahead.size(), 3u);
    EXPECT_NE(ahead[0].storedName, "Contract");
    EXPECT_NE(ahead[1].storedNote, "Please sign");
    EXPECT_NE(ahead[2].storedParent, folder);

    const std::string key = document->getEncryptionKey();
    const ID oldPreview = storedFile("old preview", key);
    const ID newPreview = storedFile("new preview", key);
    document->setPreviewFileID(oldPreview);
    document->setChanged(false);
    document->changePreview(newPreview);
    EXPECT_EQ(document->getPreviewFileID(), newPreview);
    EXPECT_FALSE(document->hasChanges());
    const auto files = CQ::FileManager::getInstance();
    EXPECT_FALSE(files->isFileAvailable(oldPreview));
    EXPECT_TRUE(files->isFileAvailable(newPreview));

    using Row = std::tuple<int, ID, std::string>;
    const std::vector<Row> expected = {
        {CQ::EventKind::DocumentPropertiesChanged, documentID, R"({"fields":"000001"})"},
        {CQ::EventKind::DocumentPropertiesChanged, documentID, R"({"fields":"000010"})"},
        {CQ::EventKind::DocumentMoved, documentID, R"({"parentID":")" + folder.toString() + R"("})"},
        {CQ::EventKind::FileDeleted, documentID, R"({"file":")" + oldPreview.toString() + R"("})"},
        {CQ::EventKind::PreviewUploaded, documentID, "null"},
        {CQ::EventKind::DocumentPropertiesChanged, documentID, R"({"fields":"010000"})"},
    };
    EXPECT_EQ(rows(), expected);

    // The same file again, or a preview set where there was none: no
    // release and no 262.
    clearEvents();
    document->changePreview(newPreview);
    EXPECT_TRUE(eventKinds().empty());
    EXPECT_TRUE(files->isFileAvailable(newPreview));
    const auto fresh = newDocument();
    ASSERT_TRUE(fresh);
    fresh->changePreview(storedFile("first preview", key));
    EXPECT_EQ(eventKinds(),
              (std::vector<int>{CQ::EventKind::PreviewUploaded, CQ::EventKind::DocumentPropertiesChanged}));
}

// Draws a "preview": a small file of its own in a folder of its own.
class FilePreviewProvider : public CQ::DocumentPreviewProvider
{
public:
    std::string makePreviewFile(const std::shared_ptr<Document>& /*document*/) override
    {
        const std::string path = m_folder / "preview.png";
        std::ofstream(path, std::ios::binary) << "a preview";
        return path;
    }

private:
    CQ::Test::TempFolder m_folder;
};

TEST_F(DocumentTest, ANewPreviewsRowsAreWrittenBeforeTheSaveThatTakesItAndHandedOnAfter)
{
    // A save that gives the document a new preview writes the preview's rows
    // (FileDeleted of the old file, PreviewUploaded, DocumentPropertiesChanged mask 16) to the events
    // queue before the document naming the new file is stored, and hands
    // them on once it is: a process ended between the save and a later
    // write kept a preview the server and the other devices never got.
    const auto recorder = std::make_shared<WriteCheckingRecorder>();
    CQ::setEventRecorder(recorder);
    const auto document = newDocument();
    ASSERT_TRUE(document);
    const ID oldPreview = storedFile("old preview", document->getEncryptionKey());
    document->setPreviewFileID(oldPreview);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    // A field on the first page: the save draws a new preview.
    document->getContentImpl()->setPageCount(1);
    ID fieldID;
    ASSERT_EQ(
        document->getContentImpl()->getAnnotationStoreImpl()->createAnnotation(
            CQ::AnnotationData::TypeText, 0, PID::fromUser(UserID), CQ::Rect{0.1, 0.1, 0.2, 0.05}, fieldID),
        Result::Ok);
    FilePreviewProvider provider;
    const auto previewRows = [](const std::vector<WriteCheckingRecorder::Seen>& all) {
        std::vector<std::pair<int, ID>> rows;
        for (const auto& seen : all)
            if (seen.kind == CQ::EventKind::FileDeleted || seen.kind == CQ::EventKind::PreviewUploaded)
                rows.emplace_back(seen.kind, seen.storedPreview);
        return rows;
    };
    const auto aheadBefore = previewRows(recorder->writtenAhead());
    const auto seenBefore = previewRows(recorder->seen());

    ASSERT_EQ(DocumentManagerImpl::getInstance()->saveDocument(document, provider, true), Result::Ok);
    const ID newPreview = document->getPreviewFileID();
    ASSERT_NE(newPreview, oldPreview);
    EXPECT_EQ(storedRecords(document->getID()).document.previewFileID, newPreview);

    auto ahead = previewRows(recorder->writtenAhead());
    ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(aheadBefore.size()));
    auto seen = previewRows(recorder->seen());
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenBefore.size()));
    using Row = std::pair<int, ID>;
    EXPECT_EQ(ahead, (std::vector<Row>{{CQ::EventKind::FileDeleted, oldPreview},
                                       {CQ::EventKind::PreviewUploaded, oldPreview}}));
    EXPECT_EQ(seen, (std::vector<Row>{{CQ::EventKind::FileDeleted, newPreview},
                                      {CQ::EventKind::PreviewUploaded, newPreview}}));
    CQ::setEventRecorder({});
}

TEST_F(DocumentTest, HasErrorsWhileTheQueueHoldsAnEventOfTheDocument)
{
    // Any queued row of the document counts, failed or not; rows of other
    // documents do not; a closed storage answers false.
    const auto document = newDocument();
    const auto other = newDocument();
    ASSERT_TRUE(document && other);
    clearEvents();
    EXPECT_FALSE(document->hasErrors());

    ASSERT_EQ(other->changeName("other"), Result::Ok);
    EXPECT_FALSE(document->hasErrors());
    EXPECT_TRUE(other->hasErrors());

    ASSERT_EQ(document->changeParentID(ID::generate()), Result::Ok);
    EXPECT_TRUE(document->hasErrors());

    CQ::Storage::getInstance()->close();
    EXPECT_FALSE(document->hasErrors());
}

TEST_F(DocumentTest, ContentKeysAreWrappedAndUnwrappedWithTheUsersKeys)
{
    // syncEncryptionKeys from each starting point and with each lack in the
    // signed-in user's keys: its answer and the keys it leaves.
    enum Start
    {
        PlainOnly,
        WrappedOnly,
        DamagedWrapped,
        Neither
    };
    struct Case
    {
        const char* scenario;
        Start start;
        bool publicKey;
        bool password;
        bool expected;
    };
    const Case cases[] = {
        {"plain key wrapped", PlainOnly, true, true, true},
        {"no public key to wrap with", PlainOnly, false, true, false},
        {"wrapped key unwrapped", WrappedOnly, true, true, true},
        {"no password to open the private key", WrappedOnly, true, false, false},
        {"wrapped key not an envelope of this key", DamagedWrapped, true, true, false},
        {"no key at all", Neither, true, true, false},
    };

    // The pair every case starts from: a key wrapped with the user's keys.
    const auto original = newDocument();
    ASSERT_TRUE(original);
    ASSERT_TRUE(original->syncEncryptionKeys());
    const std::string plainKey = original->getEncryptionKey();
    const std::string wrappedKey = original->getWrappedKey();
    ASSERT_EQ(plainKey.size(), 32u);
    ASSERT_FALSE(wrappedKey.empty());

    const auto session = CQ::SessionImpl::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        CQ::UserKeys keys = userKeys();
        if (!c.publicKey)
            keys.accountPublicKey.clear();
        if (!c.password)
            keys.accountPassword.clear();
        session->setUserKeys(keys);

        CQ::DocumentData record = original->data();
        record.encryptionKey = c.start == PlainOnly ? plainKey : "";
        record.wrappedKey = c.start == WrappedOnly      ? wrappedKey
                            : c.start == DamagedWrapped ? wrappedKey.substr(0, wrappedKey.size() / 2)
                                                        : "";
        const auto document = std::make_shared<DocumentImpl>(record);

        EXPECT_EQ(document->syncEncryptionKeys(), c.expected);
        if (c.start == PlainOnly) {
            EXPECT_EQ(document->getEncryptionKey(), plainKey);
            EXPECT_EQ(document->getWrappedKey().empty(), !c.expected);
        } else {
            EXPECT_EQ(document->getEncryptionKey(), c.expected ? plainKey : "");
            EXPECT_EQ(document->getWrappedKey(), record.wrappedKey);
        }
        if (c.start == PlainOnly && c.expected) {
            // The wrapped key opens with the private key to the plain one.
            const CQ::Test::TestKeyPair& pair = CQ::Test::TestKeys::user();
            std::string opened;
            ASSERT_TRUE(CQ::Crypto::decryptWithPrivateKey(document->getWrappedKey(), pair.privateKey,
                                                          pair.passPhrase, opened));
            EXPECT_EQ(opened, plainKey);
        }
    }
}

TEST_F(DocumentTest, MarkAsReadRunsTheAuthorStepThenTheParticipantStep)
{
    // The author step moves an unread author of a draft to 3 (recording and
    // broadcasting ParticipantChanged, writing the document); the participant step answers
    // for the list, and its read is recorded once (DocumentRead).
    struct Case
    {
        const char* scenario;
        std::int64_t author;
        std::int32_t authorStatus;
        Document::State state;
        std::int32_t myRole; // 0: not in the list
        Result expected;
        std::vector<int> recorded;
        std::int32_t authorStatusAfter;
    };
    const Case cases[] = {
        {"unread author of a draft", UserID, 1, 0, 0, Result::Failed, {CQ::EventKind::ParticipantChanged}, 3},
        {"author who already read it", UserID, 3, 0, 0, Result::Failed, {}, 3},
        {"unread author of a sent document", UserID, 1, 1, 0, Result::Failed, {}, 1},
        {"unread author of a pending draft", UserID, 1, 128, 0, Result::Failed, {}, 1},
        {"unread signer",
         OtherUser,
         1,
         1,
         DocumentParticipant::RoleSigner,
         Result::Ok,
         {CQ::EventKind::DocumentRead},
         1},
        {"unread observer",
         OtherUser,
         1,
         1,
         DocumentParticipant::RoleObserver,
         Result::Ok,
         {CQ::EventKind::DocumentRead},
         1},
        {"somebody else's document", OtherUser, 1, 0, 0, Result::Failed, {}, 1},
    };
    const auto listener =
        std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{CQ::EventKind::ParticipantChanged});
    const auto manager = DocumentManagerImpl::getInstance();
    ASSERT_EQ(manager->addListener(listener), Result::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = documentBy(c.author, c.state, c.authorStatus);
        ASSERT_TRUE(document);
        if (c.myRole != 0) {
            DocumentParticipant me;
            me.id = PID::fromUser(UserID);
            me.role = c.myRole;
            me.status = DocumentParticipant::StatusUnread;
            ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(me), Result::Ok);
        }
        clearEvents();
        listener->clear();

        EXPECT_EQ(document->markAsRead(), c.expected);
        EXPECT_EQ(eventKinds(), c.recorded);
        EXPECT_EQ(document->getAuthor().status, c.authorStatusAfter);
        // Each step that changed a status announces it.
        const bool authorStep = c.authorStatusAfter != c.authorStatus;
        const std::size_t announced = (authorStep ? 1 : 0) + (c.expected == Result::Ok ? 1 : 0);
        EXPECT_EQ(listener->received(), std::vector<int>(announced, CQ::EventKind::ParticipantChanged));
        if (authorStep || c.expected == Result::Ok) {
            EXPECT_TRUE(document->hasChanges());
            EXPECT_EQ(storedRecords(document->getID()).participants.author.status, c.authorStatusAfter);
        }
    }
    EXPECT_EQ(manager->removeListener(listener), Result::Ok);
}

TEST_F(DocumentTest, ConcurrentReadsOfTheAuthorMoveItOnce)
{
    // Eight threads mark the same draft as read at once: the author's status
    // moves once, so ParticipantChanged is recorded and broadcast once.
    const auto document = newDocument();
    ASSERT_TRUE(document);
    clearEvents();
    std::atomic<int> waiting{8};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            (void)document->markAsRead();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::ParticipantChanged});
    EXPECT_EQ(document->getAuthor().status, DocumentParticipant::StatusSigning);
}

TEST_F(DocumentTest, ConcurrentChangesLeaveTheNewestNameStored)
{
    // Rounds of threads renaming one document at once; each change writes
    // the document, and because a write copies the record under the write
    // lock the last write of a round carries the name the document ends with.
    const auto document = newDocument();
    ASSERT_TRUE(document);
    constexpr int Rounds = 20;
    constexpr int Threads = 4;
    constexpr int Changes = 3;
    for (int round = 0; round < Rounds; ++round) {
        std::atomic<int> waiting{Threads};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&document, &waiting, round, t] {
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                for (int i = 0; i < Changes; ++i) {
                    const std::string name =
                        std::to_string(round) + "." + std::to_string(t) + "." + std::to_string(i);
                    EXPECT_EQ(document->changeName(name), Result::Ok);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(storedRecords(document->getID()).document.name, document->getName()) << "round " << round;
    }
    EXPECT_EQ(eventKinds().size(), std::size_t{Rounds * Threads * Changes});
}

} // namespace
