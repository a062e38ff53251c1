#include "documents/Annotation.h"
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/SignatureAnnotation.h"
#include "documents/StoringEventRecorder.h"
#include "foundation/Listener.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::AnnotationStoreImpl;
using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Rect;
using CQ::Result;
using CQ::Test::DocumentFixture;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

// Records the kind and flag of every field event, in order.
class FieldEventListener : public CQ::Listener
{
public:
    struct Seen
    {
        int kind;
        bool flag;
        friend bool operator==(const Seen& a, const Seen& b) { return a.kind == b.kind && a.flag == b.flag; }
    };

    std::vector<int> kinds() const override
    {
        return {CQ::EventKind::FieldAdded, CQ::EventKind::FieldChanged, CQ::EventKind::FieldRemoved};
    }
    void onEvent(const CQ::Event& event) override
    {
        const std::lock_guard lock(m_mutex);
        m_seen.push_back({event.info().eventType, event.flag()});
    }
    std::vector<Seen> take()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Seen> seen;
        seen.swap(m_seen);
        return seen;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

void PrintTo(const FieldEventListener::Seen& seen, std::ostream* out)
{
    *out << seen.kind << (seen.flag ? "+" : "-");
}

class AnnotationStoreTest : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        m_listener = std::make_shared<FieldEventListener>();
        ASSERT_EQ(DocumentManagerImpl::getInstance()->addListener(m_listener), Result::Ok);
    }
    void TearDown() override
    {
        (void)DocumentManagerImpl::getInstance()->removeListener(m_listener);
        DocumentFixture::TearDown();
    }

    // A draft of the signed-in user with `pages` pages.
    std::shared_ptr<DocumentImpl> draft(std::int32_t pages)
    {
        auto document = newDocument();
        if (document && pages > 0)
            document->getContentImpl()->setPageCount(pages);
        return document;
    }
    static std::shared_ptr<AnnotationStoreImpl> storeOf(const std::shared_ptr<DocumentImpl>& document)
    {
        return document->getContentImpl()->getAnnotationStoreImpl();
    }
    static std::shared_ptr<CQ::AnnotationImpl> fieldOf(AnnotationStoreImpl& store, const ID& id)
    {
        std::shared_ptr<CQ::AnnotationImpl> field;
        EXPECT_EQ(store.getAnnotation(id, field), Result::Ok);
        return field;
    }
    static ID place(AnnotationStoreImpl& store, int kind, const PID& owner, const Rect& rect,
                    std::uint32_t page = 0)
    {
        ID id;
        EXPECT_EQ(store.createAnnotation(kind, page, owner, rect, id), Result::Ok);
        return id;
    }
    static std::vector<ID> idsOf(const std::vector<std::shared_ptr<CQ::Annotation>>& fields)
    {
        std::vector<ID> ids;
        for (const auto& field : fields)
            ids.push_back(field->getID());
        return ids;
    }

    std::shared_ptr<FieldEventListener> m_listener;
};

TEST_F(AnnotationStoreTest, PlacementChecksPageEditabilityAndKind)
{
    // Each placement against a fresh draft: the page count, the document's
    // state and the kind decide; a refused placement leaves no step, no
    // field and no event.
    struct Case
    {
        const char* scenario;
        std::int32_t pages;
        Document::State state;
        int kind;
        std::uint32_t page;
        Result expected;
    };
    const Case cases[] = {
        {"page count never set", 0, 0, AnnotationData::TypeText, 0, Result::Invalid},
        {"page equal to the count", 3, 0, AnnotationData::TypeText, 3, Result::Invalid},
        {"last page", 3, 0, AnnotationData::TypeText, 2, Result::Ok},
        {"archived document", 3, Document::StateArchived, AnnotationData::TypeText, 0, Result::Unavailable},
        {"template", 3, Document::StateTemplate, AnnotationData::TypeCheckbox, 0, Result::Unavailable},
        {"unknown kind", 3, 0, 7, 0, Result::Invalid},
        {"kind zero", 3, 0, 0, 0, Result::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = draft(c.pages);
        ASSERT_TRUE(document);
        document->setState(c.state);
        const auto store = storeOf(document);
        clearEvents();
        m_listener->take();

        ID id;
        EXPECT_EQ(store->createAnnotation(c.kind, c.page, id), c.expected);
        const bool placed = c.expected == Result::Ok;
        EXPECT_EQ(store->canUndo(), placed);
        EXPECT_EQ(store->getAnnotationIDsForUser(DocumentParticipant::noParticipant()).size(),
                  placed ? 1U : 0U);
        EXPECT_EQ(eventKinds(), placed ? std::vector<int>{CQ::EventKind::FieldChanged} : std::vector<int>{});
        std::uint32_t page = 99;
        EXPECT_EQ(store->getAnnotationPage(id, page), placed ? Result::Ok : Result::Failed);
        if (placed) {
            EXPECT_EQ(page, c.page);
        }
    }
}

TEST_F(AnnotationStoreTest, UndoAndRedoOfAPlacementBroadcastAndRecordEachTime)
{
    // Placing broadcasts FieldAdded as the user's own change and stores FieldChanged; undo
    // broadcasts FieldRemoved as a replay and stores FieldRemoved; redo broadcasts FieldAdded as a
    // replay. The document is written before each event is stored.
    const auto document = draft(1);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    clearEvents();
    m_listener->take();
    using Seen = FieldEventListener::Seen;

    ID id;
    ASSERT_EQ(store->createAnnotation(AnnotationData::TypeDate, 0, id), Result::Ok);
    EXPECT_EQ(m_listener->take(), (std::vector<Seen>{{CQ::EventKind::FieldAdded, true}}));
    EXPECT_EQ(eventKinds(), (std::vector<int>{CQ::EventKind::FieldChanged}));
    EXPECT_TRUE(store->isFirstPageChanged());
    store->resetFirstPageChanged();

    ASSERT_EQ(store->undo(), Result::Ok);
    EXPECT_EQ(m_listener->take(), (std::vector<Seen>{{CQ::EventKind::FieldRemoved, false}}));
    EXPECT_EQ(eventKinds(), (std::vector<int>{CQ::EventKind::FieldChanged, CQ::EventKind::FieldRemoved}));
    std::shared_ptr<CQ::Annotation> field;
    EXPECT_EQ(store->getAnnotation(id, field), Result::Failed);

    ASSERT_EQ(store->redo(), Result::Ok);
    EXPECT_EQ(m_listener->take(), (std::vector<Seen>{{CQ::EventKind::FieldAdded, false}}));
    EXPECT_EQ(store->getAnnotation(id, field), Result::Ok);
    EXPECT_EQ(field->getType(), AnnotationData::TypeDate);

    // The silent removal: no step, no event; a second one finds nothing.
    const auto groups = store->groupCount();
    EXPECT_EQ(store->removeAnnotation(id), Result::Ok);
    EXPECT_EQ(store->removeAnnotation(id), Result::Failed);
    EXPECT_EQ(store->groupCount(), groups);
    EXPECT_TRUE(m_listener->take().empty());
    EXPECT_EQ(eventKinds(), (std::vector<int>{CQ::EventKind::FieldChanged, CQ::EventKind::FieldRemoved,
                                              CQ::EventKind::FieldChanged}));
}

// A rectangle to four places, for comparing.
std::string rectText(const Rect& rect)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.4f %.4f %.4f %.4f", rect.x, rect.y, rect.width, rect.height);
    return text;
}

// Notes, for each field row written ahead of its change and for each field
// event handed on or recorded, the stored rectangle of its field (empty
// when the stored document has no such field); for an image's file row, the
// stored rectangle of the field that names the file (empty when none does).
class FieldWriteRecorder : public CQ::StoringEventRecorder
{
public:
    struct Seen
    {
        int kind = 0;
        std::string storedRect;
        friend bool operator==(const Seen& a, const Seen& b)
        {
            return a.kind == b.kind && a.storedRect == b.storedRect;
        }
    };

    void queueEvent(const std::shared_ptr<CQ::Event>& event) override
    {
        note(event.get(), m_recorded);
        StoringEventRecorder::queueEvent(event);
    }
    void queueStoredEvent(const CQ::StoredEvent& stored) override
    {
        note(stored.event.get(), m_recorded);
        StoringEventRecorder::queueStoredEvent(stored);
    }
    std::vector<Seen> writtenAhead()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_ahead, {});
    }
    std::vector<Seen> recorded()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_recorded, {});
    }

protected:
    CQ::StoredEvent storeNow(std::shared_ptr<CQ::Event> event) override
    {
        note(event.get(), m_ahead);
        return StoringEventRecorder::storeNow(std::move(event));
    }

private:
    void note(const CQ::Event* event, std::vector<Seen>& into)
    {
        const auto* field = dynamic_cast<const CQ::DocumentAnnotationEvent*>(event);
        const auto* file = dynamic_cast<const CQ::FileEvent*>(event);
        if (field == nullptr && file == nullptr)
            return;
        Seen seen{event->info().eventType, {}};
        CQ::DocumentsStorage::Records records;
        const auto documents = CQ::Storage::getInstance()->documentsStorage();
        const ID documentID = field != nullptr ? field->documentID() : file->documentID();
        if (documents && documents->loadDocument(documentID, records) == Result::Ok)
            for (const auto& [page, fields] : records.annotations)
                for (const auto& [id, stored] : fields)
                    if (field != nullptr ? id == field->annotationID() : stored.fileID == file->fileID())
                        seen.storedRect = rectText(stored.rect);
        const std::lock_guard lock(m_mutex);
        into.push_back(seen);
    }

    std::mutex m_mutex;
    std::vector<Seen> m_ahead;
    std::vector<Seen> m_recorded;
};

TEST_F(AnnotationStoreTest, AFieldsRowIsQueuedBeforeItsChangeIsSavedAndHandedOnAfter)
{
    // Placing, moving and removing a field (and undoing a placing), and
    // giving an image field a new image, write the field's rows to the
    // events queue before the document is saved, and hand them on once it
    // is: a process ended between the save and a later write of a row kept
    // the change here, never sent to the server (an image named by a field
    // whose upload was never queued reached no other device).
    const auto recorder = std::make_shared<FieldWriteRecorder>();
    CQ::setEventRecorder(recorder);
    const auto document = draft(1);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    const std::string first = rectText(Rect{0.1, 0.1, 0.2, 0.05});
    const std::string second = rectText(Rect{0.3, 0.4, 0.2, 0.05});
    const std::string signature = rectText(Rect{0.5, 0.7, 0.3, 0.1});
    const ID image =
        place(*store, AnnotationData::TypeSignature, PID::fromUser(UserID), Rect{0.5, 0.7, 0.3, 0.1});
    const std::string imagePath = kernel().folder() / "signature.png";
    std::ofstream(imagePath, std::ios::binary) << "an image";
    ID id;
    using Seen = FieldWriteRecorder::Seen;
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::vector<Seen> ahead;
        std::vector<Seen> handedOn;
    };
    const Case cases[] = {
        {"place",
         [&] {
             id = place(*store, AnnotationData::TypeText, PID(), Rect{0.1, 0.1, 0.2, 0.05});
         },
         {{CQ::EventKind::FieldChanged, ""}},
         {{CQ::EventKind::FieldChanged, first}}},
        {"move",
         [&] {
             EXPECT_EQ(fieldOf(*store, id)->setRect(Rect{0.3, 0.4, 0.2, 0.05}), Result::Ok);
         },
         {{CQ::EventKind::FieldChanged, first}},
         {{CQ::EventKind::FieldChanged, second}}},
        {"remove",
         [&] { EXPECT_EQ(store->deleteAnnotation(id), Result::Ok); },
         {{CQ::EventKind::FieldRemoved, second}},
         {{CQ::EventKind::FieldRemoved, ""}}},
        // The field's change, then its upload, as the server has always had
        // them; both written before any saved field names the new file.
        {"new image",
         [&] {
             EXPECT_EQ(std::dynamic_pointer_cast<CQ::SignatureAnnotation>(fieldOf(*store, image))
                           ->setImage(imagePath),
                       Result::Ok);
         },
         {{CQ::EventKind::FieldChanged, signature}, {CQ::EventKind::FileUploaded, ""}},
         {{CQ::EventKind::FieldChanged, signature}, {CQ::EventKind::FileUploaded, signature}}},
    };
    (void)recorder->writtenAhead();
    (void)recorder->recorded();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(recorder->writtenAhead(), c.ahead);
        EXPECT_EQ(recorder->recorded(), c.handedOn);
    }
    CQ::setEventRecorder({});
}

TEST_F(AnnotationStoreTest, QueriesComeBackByPageThenYThenX)
{
    // Fields placed out of order on one page come back by y, then x; the
    // pages come first to last, whatever order their fields were placed in
    // (the signer's list and sign-help follow it); the IDs and the fields
    // agree.
    const auto document = draft(3);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    const PID signer = PID::fromUser(7);
    const ID last = place(*store, AnnotationData::TypeText, signer, {0.0, 0.0, 0.1, 0.1}, 2);
    const ID low = place(*store, AnnotationData::TypeText, signer, {0.1, 0.5, 0.2, 0.1});
    const ID right = place(*store, AnnotationData::TypeText, signer, {0.7, 0.3, 0.2, 0.1});
    const ID high = place(*store, AnnotationData::TypeText, signer, {0.4, 0.1, 0.2, 0.1});
    const ID left = place(*store, AnnotationData::TypeText, signer, {0.2, 0.3, 0.2, 0.1});
    const ID other = place(*store, AnnotationData::TypeText, signer, {0.0, 0.0, 0.1, 0.1}, 1);
    (void)place(*store, AnnotationData::TypeText, PID::fromUser(8), {0.0, 0.2, 0.1, 0.1});

    const std::vector<ID> expected{high, left, right, low, other, last};
    EXPECT_EQ(store->getAnnotationIDsForUser(signer), expected);
    EXPECT_EQ(idsOf(store->getAnnotationsForUser(signer)), expected);
    EXPECT_EQ(store->getPlaceholderIDsForUser(signer, false), expected);

    std::vector<ID> onPage;
    EXPECT_EQ(store->getAnnotationIDsOnPage(1, onPage), Result::Ok);
    EXPECT_EQ(onPage, std::vector<ID>{other});
    EXPECT_EQ(store->getAnnotationIDsOnPage(3, onPage), Result::Invalid);
}

TEST_F(AnnotationStoreTest, PlaceholdersAreEmptyFieldsOfTheUserOrUnassigned)
{
    // Empty fields of the signer, an empty unassigned field, a filled field
    // of the signer and a filled unassigned one: only the empty ones are
    // placeholders, the unassigned one only when asked for.
    const auto document = draft(1);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    const PID signer = PID::fromEmail("signer@example.org");
    const ID empty = place(*store, AnnotationData::TypeCheckbox, signer, {0.1, 0.1, 0.1, 0.1});
    const ID unassigned =
        place(*store, AnnotationData::TypeDate, DocumentParticipant::noParticipant(), {0.1, 0.2, 0.1, 0.1});
    const ID filled = place(*store, AnnotationData::TypeText, signer, {0.1, 0.3, 0.1, 0.1});
    const ID filledUnassigned =
        place(*store, AnnotationData::TypeDate, DocumentParticipant::noParticipant(), {0.1, 0.4, 0.1, 0.1});
    for (const auto& [id, fill] : {std::pair{filled, 0}, std::pair{filledUnassigned, 1}}) {
        const auto field = fieldOf(*store, id);
        ASSERT_TRUE(field);
        AnnotationData record = field->data();
        if (fill == 0)
            record.text = "done";
        else
            record.date = 1;
        field->setData(record);
    }

    EXPECT_EQ(store->getPlaceholderIDsForUser(signer, false), std::vector<ID>{empty});
    EXPECT_EQ(store->getPlaceholderIDsForUser(signer, true), (std::vector<ID>{empty, unassigned}));
    EXPECT_EQ(idsOf(store->getPlaceholdersForUser(signer, true)), (std::vector<ID>{empty, unassigned}));
    EXPECT_EQ(store->getAnnotationIDsForUser(signer), (std::vector<ID>{empty, filled}));
}

TEST_F(AnnotationStoreTest, ReplaceOwnerIsOneGroupOrNothing)
{
    // A participant without fields: Failed and no group. With two fields:
    // one group, and one undo gives both back to their owner.
    const auto document = draft(1);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    const PID from = PID::fromUser(7);
    const PID to = PID::fromUser(8);
    const ID first = place(*store, AnnotationData::TypeCheckbox, from, {0.1, 0.1, 0.1, 0.1});
    const ID second = place(*store, AnnotationData::TypeDate, from, {0.1, 0.2, 0.1, 0.1});
    const auto groups = store->groupCount();

    EXPECT_EQ(store->replaceOwner(PID::fromUser(9), to), Result::Failed);
    EXPECT_EQ(store->groupCount(), groups);

    EXPECT_EQ(store->replaceOwner(from, to), Result::Ok);
    EXPECT_EQ(store->groupCount(), groups + 1);
    EXPECT_EQ(store->getAnnotationIDsForUser(to), (std::vector<ID>{first, second}));
    EXPECT_TRUE(store->getAnnotationIDsForUser(from).empty());

    ASSERT_EQ(store->undo(), Result::Ok);
    EXPECT_EQ(store->getAnnotationIDsForUser(from), (std::vector<ID>{first, second}));
    EXPECT_TRUE(store->getAnnotationIDsForUser(to).empty());

    document->setState(Document::StateArchived);
    EXPECT_EQ(store->replaceOwner(from, to), Result::Unavailable);
}

TEST_F(AnnotationStoreTest, ParticipantChangesTakeTheirFieldsAlong)
{
    // A signer made observer leaves its fields unowned; deleting a signer
    // with two fields (by identifier and by index) removes them as undoable
    // steps and records ParticipantRemoved (queued ahead of the removal, so
    // that no crash after the save can keep it from the server), then
    // FieldRemoved, FieldRemoved.
    struct Case
    {
        const char* scenario;
        bool byIndex;
    };
    const Case cases[] = {{"by identifier", false}, {"by index", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = draft(1);
        ASSERT_TRUE(document);
        const auto store = storeOf(document);
        const auto participants = document->getParticipantManagerImpl();
        DocumentParticipant signer;
        signer.id = PID::fromUser(7);
        signer.role = DocumentParticipant::RoleSigner;
        ASSERT_EQ(participants->inviteParticipant(signer), Result::Ok);
        const ID first = place(*store, AnnotationData::TypeText, signer.id, {0.1, 0.1, 0.1, 0.1});
        const ID second = place(*store, AnnotationData::TypeCheckbox, signer.id, {0.1, 0.2, 0.1, 0.1});

        signer.role = DocumentParticipant::RoleObserver;
        ASSERT_EQ(participants->changeParticipant(signer), Result::Ok);
        EXPECT_TRUE(store->getAnnotationIDsForUser(signer.id).empty());
        EXPECT_EQ(store->getAnnotationIDsForUser(DocumentParticipant::noParticipant()),
                  (std::vector<ID>{first, second}));
        ASSERT_EQ(store->undo(), Result::Ok); // the fields come back to the participant
        EXPECT_EQ(store->getAnnotationIDsForUser(signer.id), (std::vector<ID>{first, second}));

        clearEvents();
        m_listener->take();
        const auto position = store->position();
        const Result removed = c.byIndex ? participants->deleteParticipantAt(participants->indexOf(signer.id))
                                         : participants->deleteParticipant(signer.id);
        EXPECT_EQ(removed, Result::Ok);
        EXPECT_EQ(eventKinds(), (std::vector<int>{CQ::EventKind::ParticipantRemoved,
                                                  CQ::EventKind::FieldRemoved, CQ::EventKind::FieldRemoved}));
        EXPECT_EQ(store->position(), position + 2); // one step each, the undone group cut
        const auto seen = m_listener->take();
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_EQ(seen[0].flag, c.byIndex);
        std::shared_ptr<CQ::Annotation> field;
        EXPECT_EQ(store->getAnnotation(first, field), Result::Failed);
        EXPECT_EQ(store->getAnnotation(second, field), Result::Failed);
    }
}

TEST_F(AnnotationStoreTest, FirstPageFlagFollowsChangesOnPageZero)
{
    // A field on page 1 leaves the flag clear; one on page 0 sets it until
    // the reset; afterwards a field on page 0 with an undoable history sets
    // it again when asked; a loaded document without history does not.
    const auto document = draft(2);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    (void)place(*store, AnnotationData::TypeText, DocumentParticipant::noParticipant(), {}, 1);
    EXPECT_FALSE(store->isFirstPageChanged());
    const ID id = place(*store, AnnotationData::TypeText, DocumentParticipant::noParticipant(), {}, 0);
    EXPECT_TRUE(store->isFirstPageChanged());
    store->resetFirstPageChanged();
    EXPECT_TRUE(store->isFirstPageChanged()); // page 0 holds a field and the history can undo
    store->clear();
    store->resetFirstPageChanged();
    EXPECT_FALSE(store->isFirstPageChanged());
    EXPECT_EQ(store->removeAnnotation(id), Result::Ok);
    EXPECT_TRUE(store->isFirstPageChanged());

    // The image files of image fields, one per field, and the lookup by file.
    const ID image = place(*store, AnnotationData::TypeInitials, DocumentParticipant::noParticipant(), {}, 1);
    const auto field = fieldOf(*store, image);
    ASSERT_TRUE(field);
    AnnotationData record = field->data();
    record.fileID = ID::generate();
    field->setData(record);
    EXPECT_EQ(store->getAnnotationFileIDs(), std::vector<ID>{record.fileID});
    std::shared_ptr<CQ::AnnotationImpl> found;
    EXPECT_EQ(store->getAnnotationByFileID(record.fileID, found), Result::Ok);
    EXPECT_EQ(found, field);
    EXPECT_EQ(store->getAnnotationByFileID(ID::generate(), found), Result::Failed);
}

TEST_F(AnnotationStoreTest, ServerChangesApplyWhereTheUserMayNotEdit)
{
    // Documents the signed-in user may not edit: the user's own placement is
    // refused (4), while the silent placement and removal that apply server
    // changes go through, recording no step and no event.
    struct Case
    {
        const char* scenario;
        Document::State state;
    };
    const Case cases[] = {
        {"in signing, authored by someone else", Document::StateSigning},
        {"draft authored by someone else", Document::StateDraft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto document = draft(2);
        ASSERT_TRUE(document);
        DocumentParticipant author;
        author.id = PID::fromUser(UserID + 1);
        author.role = DocumentParticipant::RoleAuthor;
        document->setAuthor(author);
        document->setState(c.state);
        const auto store = storeOf(document);
        ASSERT_FALSE(store->isEditable());
        clearEvents();
        m_listener->take();

        ID refused;
        EXPECT_EQ(store->createAnnotation(AnnotationData::TypeText, 0, refused), Result::Unavailable);

        const ID id = ID::generate();
        const auto field = CQ::AnnotationImpl::createByType(id, AnnotationData::TypeCheckbox, document);
        EXPECT_EQ(store->addAnnotationToPage(1, field), Result::Ok);
        std::uint32_t page = 99;
        EXPECT_EQ(store->getAnnotationPage(id, page), Result::Ok);
        EXPECT_EQ(page, 1U);

        EXPECT_EQ(store->removeAnnotation(id), Result::Ok);
        EXPECT_EQ(store->getAnnotationPage(id, page), Result::Failed);
        EXPECT_FALSE(store->canUndo());
        EXPECT_TRUE(eventKinds().empty());
        EXPECT_TRUE(m_listener->take().empty());
    }
}

TEST_F(AnnotationStoreTest, ConcurrentRemovalsOfOneFieldMakeOneStep)
{
    // Two threads remove the same field at once, released together: one
    // removal succeeds, the other finds nothing, and exactly one FieldRemoved row is
    // recorded. Repeated so the threads meet in the middle of a removal.
    const auto document = draft(1);
    ASSERT_TRUE(document);
    const auto store = storeOf(document);
    constexpr int Rounds = 50;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ID id = place(*store, AnnotationData::TypeText, DocumentParticipant::noParticipant(), {});
        clearEvents();
        const auto groups = store->groupCount();

        std::atomic<int> waiting{2};
        Result results[2] = {Result::Invalid, Result::Invalid};
        auto remove = [&](int index) {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            results[index] = store->deleteAnnotation(id);
        };
        std::thread first(remove, 0);
        std::thread second(remove, 1);
        first.join();
        second.join();

        const int succeeded = (results[0] == Result::Ok) + (results[1] == Result::Ok);
        EXPECT_EQ(succeeded, 1);
        EXPECT_TRUE(results[0] == Result::Failed || results[1] == Result::Failed);
        EXPECT_EQ(eventKinds(), std::vector<int>{CQ::EventKind::FieldRemoved});
        EXPECT_EQ(store->groupCount(), groups + 1);
        if (HasFailure())
            break;
    }
}

} // namespace
