// A field this device changed or deleted is held against other devices'
// changes to it until the server has answered for this device's own change:
// an older change of another device that a pull or the push channel brings
// afterwards would otherwise undo it here while the server keeps it.
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/SignatureAnnotationImpl.h"
#include "export/PdfExporter.h"
#include "export/helper/PDFExportHelperImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "session/SessionImpl.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/RefusedChanges.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"
#include "sync/ServerEventFixture.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

const Rect kHere{0.6, 0.6, 0.2, 0.05};
const Rect kOlder{0.1, 0.8, 0.2, 0.05};
const Rect kNewer{0.3, 0.2, 0.2, 0.05};

ProtocolPeer::Response unanswered(corequill::MessageType type)
{
    return answered(type, 500);
}

// Places as the server's field text carries them.
bool near(const Rect& a, const Rect& b)
{
    const auto close = [](double x, double y) { return std::abs(x - y) < 1e-6; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.width, b.width) && close(a.height, b.height);
}

// The synchronisation the interface shows as running (the session's state)
// has ended: the pump's own pulls end it too.
bool syncShownAsEnded()
{
    return eventually([] { return SessionImpl::getInstance()->state() == SessionImpl::SignedIn; });
}

} // namespace

class LocalFieldChangesTest : public ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        m_field = fieldsOf(m_document).front();
        ASSERT_TRUE(m_field);
        setPosition(kStart, true);
    }

    std::shared_ptr<AnnotationStoreImpl> store() const
    {
        return m_document->getContentImpl()->getAnnotationStoreImpl();
    }

    // Another device's change of the field's place, as the server sends it.
    EventInfo moved(std::int64_t id, const Rect& rect) const
    {
        AnnotationData data = m_field->data();
        data.rect = rect;
        corequill::DocumentField field;
        EXPECT_TRUE(annotationToField(data, m_document->getEncryptionKey(), 0, field));
        idToProto(m_field->getID(), *field.mutable_field_id());
        return fieldEvent(id, ServerEventType::FieldChanged, m_document->getID(), field);
    }

    // This device's own change or deletion coming back from the server.
    EventInfo echo(std::int64_t id, int type) const
    {
        EventInfo info =
            type == ServerEventType::FieldChanged ? moved(id, kHere) : event(id, type, m_document->getID());
        info.set_user_id(ownDeviceEvent(id, type, m_document->getID()).user_id());
        info.set_device_id(ownDeviceEvent(id, type, m_document->getID()).device_id());
        if (type == ServerEventType::FieldDeleted)
            idToProto(m_field->getID(), *info.mutable_field()->mutable_field_id());
        return info;
    }

    // The server describes the document as "Other"; renamed "Here" while the
    // server does not answer, it keeps "Here" over another device's rename
    // to "Other", which a pull brings meanwhile.
    void renamedHereWhileTheServerKeepsAnother()
    {
        const std::string start = m_document->getName();
        m_document->setName("Other");
        serveDocumentByID(m_document);
        m_document->setName(start);

        peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                     ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
        ASSERT_EQ(m_document->changeName("Here"), Result::Ok);
        ASSERT_TRUE(drain());
        pull({rename(kStart + 1, m_document, "Other")});
        ASSERT_EQ(m_document->getName(), "Here");
    }

    // renamedHereWhileTheServerKeepsAnother(), then the server refuses the
    // rename (403) and its copy of the document cannot be read after it (a
    // server error): the name stays this device's for now.
    void renameRefusedWhileTheServersCopyCannotBeRead()
    {
        ASSERT_NO_FATAL_FAILURE(renamedHereWhileTheServerKeepsAnother());
        peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                     ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
        peer().queue(corequill::CQ_DOCUMENT_INFO,
                     ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_INFO)));
        pump()->pushAll();
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 1u);
        ASSERT_EQ(m_document->getName(), "Here");
    }

    // The field in memory comes to `rect` within the wait.
    bool comesTo(const Rect& rect)
    {
        return eventually([&] {
            std::shared_ptr<AnnotationImpl> field;
            return store()->getAnnotation(m_field->getID(), field) == Result::Ok && field &&
                   near(field->getRect(), rect);
        });
    }

    // Whether the field is on the document here, at `rect` or (without one)
    // anywhere, in memory and as stored (a mismatch of the two fails the
    // test).
    bool isAt(const std::optional<Rect>& rect = std::nullopt)
    {
        std::shared_ptr<AnnotationImpl> field;
        const bool inMemory = store()->getAnnotation(m_field->getID(), field) == Result::Ok && field;
        const DocumentsStorage::Records records = storedRecords(m_document->getID());
        const auto onPage = records.annotations.find(0);
        const bool stored =
            onPage != records.annotations.end() && onPage->second.count(m_field->getID()) != 0;
        EXPECT_EQ(inMemory, stored);
        return inMemory && (!rect || near(field->getRect(), *rect));
    }

    // `field` as the server's event carries it: another device's change, or
    // with `own` this device's coming back.
    EventInfo fieldChanged(std::int64_t id, const std::shared_ptr<AnnotationImpl>& field, bool own) const
    {
        corequill::DocumentField message;
        EXPECT_TRUE(annotationToField(field->data(), m_document->getEncryptionKey(), 0, message));
        idToProto(field->getID(), *message.mutable_field_id());
        EventInfo info = fieldEvent(id, ServerEventType::FieldChanged, m_document->getID(), message);
        if (own)
            asOwn(info);
        return info;
    }

    // The deletion of a field, by another device or (with `own`) this one.
    EventInfo fieldDeleted(std::int64_t id, const Object::ID& fieldID, bool own) const
    {
        EventInfo info = event(id, ServerEventType::FieldDeleted, m_document->getID());
        idToProto(fieldID, *info.mutable_field()->mutable_field_id());
        if (own)
            asOwn(info);
        return info;
    }

    // The signer taken off the document by the author, on another of the
    // author's devices or (with `own`) on this one.
    EventInfo signerRemoved(std::int64_t id, bool own) const
    {
        EventInfo info = event(id, ServerEventType::ParticipantRemoved, m_document->getID());
        info.set_user_id(UserID);
        info.mutable_user()->set_user_id(SignerID);
        info.mutable_user()->set_role(DocumentParticipant::RoleSigner);
        if (own)
            asOwn(info);
        return info;
    }

    void asOwn(EventInfo& info) const
    {
        const EventInfo own = ownDeviceEvent(info.event_id(), info.event_type(), m_document->getID());
        info.set_user_id(own.user_id());
        info.set_device_id(own.device_id());
    }

    bool hasField(const Object::ID& id)
    {
        std::shared_ptr<AnnotationImpl> field;
        return store()->getAnnotation(id, field) == Result::Ok && field;
    }

    bool hasSigner() const
    {
        return m_document->getParticipantManagerImpl()->indexOf(
                   DocumentParticipant::ID::fromUser(SignerID)) >= 0;
    }

    // `events` followed by events of no kind up to a full page, which does
    // not reach the server's last event.
    std::vector<EventInfo> filled(std::vector<EventInfo> events) const
    {
        std::int64_t id = events.back().event_id();
        while (events.size() < static_cast<std::size_t>(ProtoEventer::PageSize))
            events.push_back(event(++id, 0, m_document->getID()));
        return events;
    }

    // The server's description of the document has the field at `rect`.
    void serveFieldAt(const Rect& rect)
    {
        std::shared_ptr<AnnotationImpl> field;
        ASSERT_EQ(store()->getAnnotation(m_field->getID(), field), Result::Ok);
        serveFieldWith(field, [&rect](AnnotationData& data) { data.rect = rect; });
    }

    // The server's description of the document has `field` with what
    // `change` does to its data.
    void serveFieldWith(const std::shared_ptr<AnnotationImpl>& field,
                        const std::function<void(AnnotationData&)>& change)
    {
        const AnnotationData start = field->data();
        AnnotationData there = start;
        change(there);
        field->setData(there);
        serveDocumentByID(m_document);
        field->setData(start);
    }

    // The signed-in user invited by another user to `document`.
    static EventInfo invitedTo(std::int64_t id, const std::shared_ptr<DocumentImpl>& document)
    {
        EventInfo invited = event(id, ServerEventType::ParticipantAdded, document->getID());
        invited.set_user_id(UserID);
        invited.mutable_user()->set_user_id(UserID);
        return invited;
    }

    // From now on the request channel waits for an answer longer than any
    // wait of the test: a reply the peer holds back stays unanswered until
    // it is released.
    static void answersWaitForRelease() { ProtoKernel::getInstance()->reset(3 * scaled(kWait)); }

    std::shared_ptr<DocumentImpl> m_document;
    std::shared_ptr<AnnotationImpl> m_field;
};

// Deleted here: another device's older move, by pull or pushed, does not
// bring the field back, neither while the deletion waits for the server nor
// once it is delivered and not yet back; once the pull has passed this
// device's deletion, a newer change (the server adds the field again) does.
TEST_F(LocalFieldChangesTest, ADeletedFieldStaysDeletedUntilItsDeletionIsEchoed)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    peer().queue(corequill::CQ_DOCUMENT_FIELD_DELETE,
                 ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_DELETE)));
    ASSERT_EQ(store()->deleteAnnotation(m_field->getID()), Result::Ok);
    ASSERT_TRUE(drain());

    pull({moved(kStart + 1, kOlder)});
    EXPECT_FALSE(isAt()) << "an older move by pull";
    pump()->queueEvent(moved(kStart + 2, kOlder));
    ASSERT_TRUE(pullDone());
    EXPECT_FALSE(isAt()) << "an older move pushed";

    pump()->pushAll();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_DELETE), 2u);
    pump()->queueEvent(moved(kStart + 3, kOlder));
    ASSERT_TRUE(pullDone());
    EXPECT_FALSE(isAt()) << "an older move pushed after the deletion was delivered";

    pull({moved(kStart + 2, kOlder), moved(kStart + 3, kOlder),
          echo(kStart + 4, ServerEventType::FieldDeleted), moved(kStart + 5, kNewer)});
    EXPECT_TRUE(isAt(kNewer));
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{kStart + 5, true}));
}

// Moved here while the server does not answer: a pull in between brings
// another device's older move, which must not undo this one. Once delivered
// and passed by a pull, the field follows newer changes again.
TEST_F(LocalFieldChangesTest, AFieldChangedHereKeepsItsChangeAgainstOlderOnes)
{
    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());

    pull({moved(kStart + 1, kOlder)});
    EXPECT_TRUE(isAt(kHere));

    pump()->pushAll();
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 2u);
    pull({echo(kStart + 2, ServerEventType::FieldChanged), moved(kStart + 3, kNewer)});
    EXPECT_TRUE(isAt(kNewer));
}

// Moved here and delivered: the push channel brings this device's change back,
// then another user's newer change of the field (a signer filling what the
// author placed), which is applied as it comes, without waiting for a pull.
TEST_F(LocalFieldChangesTest, ANewerChangePushedAfterTheEchoIsApplied)
{
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 1u);

    pump()->queueEvent(echo(kStart + 1, ServerEventType::FieldChanged));
    pump()->queueEvent(moved(kStart + 2, kNewer));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isAt(kNewer));
}

// Moved here and delivered; the push channel then brings another user's newer
// change of the field (a signer filling what the author placed) before this
// device has read its own change back, which only a pull brings (the channel
// leaves out this device's own events). The change is held, and the pump pulls
// by itself: the page brings the echo, then the newer change, which shows
// without anyone asking for a pass.
TEST_F(LocalFieldChangesTest, AHeldPushedChangeIsAppliedOnceItsAnswerIsRead)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 1u);
    queuePage({echo(kStart + 1, ServerEventType::FieldChanged), moved(kStart + 2, kNewer)});

    pump()->queueEvent(moved(kStart + 2, kNewer));
    EXPECT_TRUE(comesTo(kNewer));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isAt(kNewer));
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{kStart + 2, true}));
    EXPECT_TRUE(syncShownAsEnded());
}

// An export (a print, an upload) of the document while such a change is held
// back waits for it: what it reads then is the newer change, never the older
// place this device shows meanwhile.
TEST_F(LocalFieldChangesTest, AnExportWaitsForAHeldBackChange)
{
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    queuePage({echo(kStart + 1, ServerEventType::FieldChanged), moved(kStart + 2, kNewer)});
    const auto exporter = std::make_shared<PDFExportHelperImpl>();

    pump()->queueEvent(moved(kStart + 2, kNewer));
    // Held back, or already applied by the pump's own pull.
    ASSERT_TRUE(eventually([&] { return pump()->hasHeldBackEvents(m_document->getID()) || isAt(kNewer); }));
    EXPECT_EQ(exporter->awaitServerEvents(m_document->getID(), scaled(std::chrono::seconds(20))),
              ExportStatus::Done);
    EXPECT_TRUE(isAt(kNewer));
    EXPECT_FALSE(pump()->hasHeldBackEvents(m_document->getID()));
    ASSERT_TRUE(pullDone());
}

// When the pull that would read the answer fails, the change stays held back:
// an export whose wait ends then says the document is not up to date (a
// stopped one is refused) instead of writing the older place.
TEST_F(LocalFieldChangesTest, AnExportOfAChangeStillHeldBackSaysTheDocumentIsNotUpToDate)
{
    withoutPullsAfterDelivery(); // The pull that would read the answer is the failing one.
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    queueStatus(503);
    const auto exporter = std::make_shared<PDFExportHelperImpl>();

    pump()->queueEvent(moved(kStart + 2, kNewer));
    ASSERT_TRUE(eventually([&] { return pump()->hasHeldBackEvents(m_document->getID()); }));
    ASSERT_TRUE(pullDone());
    ASSERT_TRUE(pump()->lastPullFailed());
    EXPECT_TRUE(isAt(kHere));
    EXPECT_EQ(exporter->awaitServerEvents(m_document->getID(), std::chrono::milliseconds(0)),
              ExportStatus::NotUpToDate);
    EXPECT_FALSE(PDFExportHelperImpl::statusReason(ExportStatus::NotUpToDate).empty());
    EXPECT_EQ(exporter->awaitServerEvents(Object::ID::generate(), std::chrono::milliseconds(0)),
              ExportStatus::Done);

    exporter->shutdown();
    EXPECT_EQ(exporter->awaitServerEvents(m_document->getID(), scaled(std::chrono::seconds(20))),
              ExportStatus::Refused);
}

// A pushed event of the document not applied yet: parked while a pull runs,
// or queued behind another pushed event whose document the server has yet to
// describe. An export meanwhile does not write the older place: it says the
// document is not up to date, or waits until the event is applied.
struct UnappliedCase
{
    std::string name;
    bool whileAPullRuns = false;
};

std::ostream& operator<<(std::ostream& out, const UnappliedCase& c)
{
    return out << c.name;
}

class UnappliedPushedEventTest : public LocalFieldChangesTest,
                                 public ::testing::WithParamInterface<UnappliedCase>
{};

TEST_P(UnappliedPushedEventTest, AnExportWaitsForIt)
{
    answersWaitForRelease();
    const auto exporter = std::make_shared<PDFExportHelperImpl>();
    if (GetParam().whileAPullRuns) {
        peer().holdRepliesTo(corequill::CQ_EVENTS_LIST);
        pump()->pullLast();
        ASSERT_TRUE(eventually([&] { return pageRequests().size() == 1; }));
        pump()->queueEvent(moved(kStart + 1, kNewer));
        ASSERT_TRUE(eventually([&] { return pump()->parkedEventCount() == 1; }));
    } else {
        const auto invited = serverDocument();
        ASSERT_TRUE(invited);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->removeDocument(invited->getID()), Result::Ok);
        peer().holdRepliesTo(corequill::CQ_DOCUMENT_INFO);
        pump()->queueEvent(invitedTo(kStart + 1, invited));
        ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_INFO) == 1; }));
        pump()->queueEvent(moved(kStart + 2, kNewer));
        ASSERT_EQ(pump()->incomingTaskCount(), 2);
    }
    EXPECT_FALSE(isAt(kNewer));
    EXPECT_EQ(exporter->awaitServerEvents(m_document->getID(), std::chrono::milliseconds(0)),
              ExportStatus::NotUpToDate);

    peer().releaseReplies();
    EXPECT_EQ(exporter->awaitServerEvents(m_document->getID(), scaled(std::chrono::seconds(20))),
              ExportStatus::Done);
    EXPECT_TRUE(isAt(kNewer));
    ASSERT_TRUE(pullDone());
}

INSTANTIATE_TEST_SUITE_P(Pushed, UnappliedPushedEventTest,
                         ::testing::Values(UnappliedCase{"ParkedWhileAPullRuns", true},
                                           UnappliedCase{"QueuedOnTheIncomingWorker", false}),
                         [](const ::testing::TestParamInfo<UnappliedCase>& info) { return info.param.name; });

// Moved here and delivered while no push channel brings anything: this
// device's own change comes back only with a pull, and so does another user's
// newer change of the field the server ordered after it. Nobody asks for a
// pass: the pump pulls by itself once the row is delivered, the hold ends with
// the echo read, and the newer change shows; nothing is left held for a later
// start to release.
TEST_F(LocalFieldChangesTest, ADeliveredChangesHoldEndsByItselfAndWhatItHeldShows)
{
    queuePage({echo(kStart + 1, ServerEventType::FieldChanged), moved(kStart + 2, kNewer)});
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);

    EXPECT_TRUE(comesTo(kNewer));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isAt(kNewer));
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{kStart + 2, true}));
    EXPECT_FALSE(Storage::getInstance()->eventsStorage()->isFieldHeld(m_field->getID()));
    EXPECT_TRUE(syncShownAsEnded());
}

// A deletion the server refuses (the field is not there: another device
// deleted it first) changed nothing there, so nothing comes back for it: the
// field is held no longer, and another device's newer change that adds it
// again is applied as it comes.
TEST_F(LocalFieldChangesTest, ARefusedDeletionHoldsNothing)
{
    ProtocolPeer::Response refused = unanswered(corequill::CQ_DOCUMENT_FIELD_DELETE);
    refused.set_error_code(404);
    peer().queue(corequill::CQ_DOCUMENT_FIELD_DELETE, ProtocolPeer::Action::send(refused));
    ASSERT_EQ(store()->deleteAnnotation(m_field->getID()), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_DELETE), 1u);

    pump()->queueEvent(moved(kStart + 2, kNewer));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isAt(kNewer));
}

// Moved here while the server does not answer; another device's move of the
// field, applied by the server, is skipped meanwhile. When the server then
// refuses this device's move (the signer may no longer change the field),
// nothing of it comes back, and the field takes the server's place, not the
// one this device kept.
TEST_F(LocalFieldChangesTest, ARefusedChangeLeavesTheServersPlace)
{
    // The server's description has the other device's move.
    ASSERT_NO_FATAL_FAILURE(serveFieldAt(kNewer));

    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    pull({moved(kStart + 1, kNewer)});
    ASSERT_TRUE(isAt(kHere));

    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
    pump()->pushAll();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 2u);
    pull({});
    EXPECT_TRUE(isAt(kNewer));
}

// This device moves its signature field while another device drew an image
// into it that this device never held; the server refuses the move (403):
// the field takes the server's state, image included, and the device
// fetches that image by itself.
TEST_F(LocalFieldChangesTest, ARefusedChangeFetchesTheImageOfTheServersField)
{
    const auto field = placeField(m_document, 0, AnnotationData::TypeSignature,
                                  DocumentParticipant::ID::fromUser(UserID), {}, kOlder);
    ASSERT_TRUE(field);
    ASSERT_TRUE(drain());
    const Object::ID drawn = Object::ID::generate();
    fileServer().hold(drawn, "image bytes of " + drawn.toString());
    serveFieldWith(field, [&drawn](AnnotationData& data) { data.fileID = drawn; });

    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
    ASSERT_EQ(field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());

    EXPECT_TRUE(eventually([&] { return field->data().fileID == drawn; }));
    EXPECT_TRUE(eventually([&] { return FileManager::getInstance()->isFileAvailable(drawn); }));
}

// A field placed here for the signer while another of the author's devices
// takes the signer off: the removal takes the field only where the server
// ordered the placing before it. A placing not yet delivered, or whose echo
// follows the removal, comes after it, and the server keeps that field;
// one whose echo came first went with the signer.
TEST_F(LocalFieldChangesTest, ARemovedSignerKeepsTheFieldsPlacedHereAfterTheRemoval)
{
    struct Case
    {
        const char* scenario;
        bool delivered;
        bool echoFirst;
        bool kept;
    };
    std::int64_t next = kStart;
    for (const Case& c : {Case{"placing still queued", false, false, true},
                          Case{"placing's echo after the removal", true, false, true},
                          Case{"placing's echo before the removal", true, true, false}}) {
        SCOPED_TRACE(c.scenario);
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        ASSERT_TRUE(hasSigner());
        if (!c.delivered)
            peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                         ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
        Object::ID placed;
        ASSERT_EQ(store()->createAnnotation(AnnotationData::TypeText, 0,
                                            DocumentParticipant::ID::fromUser(SignerID), kHere, placed),
                  Result::Ok);
        ASSERT_TRUE(drain());
        std::shared_ptr<AnnotationImpl> field;
        ASSERT_EQ(store()->getAnnotation(placed, field), Result::Ok);

        std::vector<EventInfo> page{signerRemoved(next + 1, false)};
        if (c.delivered) {
            const EventInfo echo = fieldChanged(next + 2, field, true);
            page.insert(c.echoFirst ? page.begin() : page.end(), echo);
            page.front().set_event_id(next + 1);
            page.back().set_event_id(next + 2);
        }
        next += 2;
        pull(page);

        EXPECT_FALSE(hasSigner());
        EXPECT_EQ(hasField(placed), c.kept);
        const DocumentsStorage::Records records = storedRecords(m_document->getID());
        EXPECT_EQ(records.annotations.count(0) != 0 && records.annotations.at(0).count(placed) != 0, c.kept);
    }
}

// The signer taken off here while another device places a field for them:
// the server orders the placing first, takes the field with the removal and
// tells its deletion as this device's. The placing, reaching this device
// after its own removal (pushed, or by an earlier pull), does not leave the
// field here once that deletion is read.
TEST_F(LocalFieldChangesTest, AFieldPlacedElsewhereForASignerRemovedHereGoesWithTheRemoval)
{
    std::int64_t next = kStart;
    for (const bool pushed : {true, false}) {
        SCOPED_TRACE(pushed ? "placing pushed" : "placing pulled");
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        ASSERT_EQ(m_document->getParticipantManagerImpl()->deleteParticipant(
                      DocumentParticipant::ID::fromUser(SignerID)),
                  Result::Ok);
        ASSERT_TRUE(drain());
        ASSERT_FALSE(hasSigner());

        const Object::ID elsewhere = Object::ID::generate();
        AnnotationData data(AnnotationData::TypeText);
        data.id = elsewhere;
        data.rect = kOlder;
        data.owner = DocumentParticipant::ID::fromUser(SignerID);
        corequill::DocumentField message;
        ASSERT_TRUE(annotationToField(data, m_document->getEncryptionKey(), 0, message));
        idToProto(elsewhere, *message.mutable_field_id());
        const EventInfo placing =
            fieldEvent(next + 1, ServerEventType::FieldChanged, m_document->getID(), message);
        if (pushed) {
            pump()->queueEvent(placing);
            ASSERT_TRUE(pullDone());
        } else {
            pull({placing});
        }
        ASSERT_TRUE(hasField(elsewhere)) << "the placing reached this device";

        pull({fieldDeleted(next + 2, elsewhere, true), signerRemoved(next + 3, true)});
        next += 3;
        EXPECT_FALSE(hasField(elsewhere));
        const DocumentsStorage::Records records = storedRecords(m_document->getID());
        EXPECT_TRUE(records.annotations.count(0) == 0 || records.annotations.at(0).count(elsewhere) == 0);
        EXPECT_EQ(position(), (ProtoEventer::PullPosition{static_cast<std::uint64_t>(next), true}));
    }
}

// Moved here and delivered while the pull is far behind: its first page is
// full, with another device's older move of the field, and the echo of this
// device's move comes in a later page. The field keeps this device's place:
// a delivered change is answered for only by a page that reaches the end of
// the server's events, or by its echo. Also when the process started again
// between the delivery and the pull (nothing of its memory left): the older
// move may show for a while, but the echo puts this device's place back.
TEST_F(LocalFieldChangesTest, ADeliveredChangeHoldsUntilAPageReachesItsEcho)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    auto start = static_cast<std::int64_t>(kStart);
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "started again before the pull" : "same run");
        if (restart) {
            pull({moved(++start, kNewer)});
            ASSERT_TRUE(isAt(kNewer));
        }
        const std::size_t sent = requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        const std::size_t asked = pageRequests().size();
        ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), sent + 1);
        if (restart)
            pump()->reset();

        std::vector<EventInfo> full{moved(start + 1, kOlder)};
        for (std::int64_t id = start + 2; id <= start + ProtoEventer::PageSize; ++id)
            full.push_back(event(id, 0, m_document->getID()));
        queuePage(std::move(full));
        pull({echo(start + ProtoEventer::PageSize + 1, ServerEventType::FieldChanged)});

        EXPECT_TRUE(isAt(kHere));
        start += ProtoEventer::PageSize + 1;
        EXPECT_EQ(position(), (ProtoEventer::PullPosition{static_cast<std::uint64_t>(start), true}));
        EXPECT_EQ(pageRequests().size(), asked + 2);
    }
}

// A hold whose row is gone holds nothing: a change of the field written to
// the queue ahead of the model's save and taken back (the save failed), or
// a hold an earlier run left without its row. Another device's move of the
// field, in a full page far from the server's end, reaches the field.
TEST_F(LocalFieldChangesTest, AHoldWithoutItsRowHoldsNothing)
{
    struct Case
    {
        const char* what;
        bool earlierRun;
        Rect movedTo;
    };
    const Case cases[] = {{"taken back", false, kOlder}, {"left by an earlier run", true, kNewer}};
    const auto storage = Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(storage);
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.earlierRun) {
            const std::int64_t row = storage->addEvent(DocumentAnnotationEventImpl(
                {0, EventKind::FieldChanged}, m_document->getID(), m_field->getID(),
                DocumentParticipant::ID::fromUser(UserID), false));
            ASSERT_GT(row, 0);
            ASSERT_EQ(storage->removeEvent(row), Result::Ok);
            ASSERT_TRUE(storage->isFieldHeld(m_field->getID()));
            pump()->reset(); // Started again: nothing of the earlier run's memory is left.
        } else {
            const StoredEvent row =
                pump()->storeAnnotationEvent(EventKind::FieldChanged, m_document->getID(), m_field->getID());
            ASSERT_GT(row.rowID, 0);
            ASSERT_TRUE(pump()->takeBackStoredEvent(row));
        }
        const std::vector<EventInfo> page = filled({moved(++id, c.movedTo)});
        queuePage(page);
        queueStatus(500);
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        id = page.back().event_id();
        ASSERT_EQ(position().lastServerEventID, static_cast<std::uint64_t>(id));
        EXPECT_TRUE(isAt(c.movedTo));
    }
}

// Moved here twice, both delivered, while the pull is far behind; another
// device's move comes between the two in the server's order. The older move's
// echo, read in a full page that ends before the newer echo, does not answer
// for the newer move: the other device's move is held back, and the newer echo
// releases the field. When the server made the first move twice (its answer
// was lost and the move sent again), its two echoes may answer early and the
// other device's move may show for a while, but this device's newer move is
// the server's last word, and its echo brings it back.
TEST_F(LocalFieldChangesTest, AnOlderChangeOfThisDeviceDoesNotAnswerForANewerOne)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    struct Case
    {
        const char* what;
        bool firstAnswerLost;
        // Where the field is once the first page is applied; none when either
        // place may show.
        std::optional<Rect> afterFirstPage;
    };
    const std::vector<Case> cases = {
        {"each answer read", false, kNewer},
        {"the first answer lost", true, std::nullopt},
    };
    const auto ownMove = [this](std::int64_t id, const Rect& rect) {
        EventInfo info = moved(id, rect);
        asOwn(info);
        return info;
    };
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t sent = requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        if (c.firstAnswerLost)
            peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                         ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
        ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
        ASSERT_TRUE(drain());
        if (c.firstAnswerLost) {
            pump()->pushAll();
            ASSERT_TRUE(drain());
        }
        ASSERT_EQ(m_field->setRect(kNewer), Result::Ok);
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), sent + (c.firstAnswerLost ? 3 : 2));

        std::vector<EventInfo> older{ownMove(++id, kHere)};
        if (c.firstAnswerLost)
            older.push_back(ownMove(++id, kHere));
        older.push_back(moved(++id, kOlder));
        const std::vector<EventInfo> first = filled(older);
        queuePage(first);
        queueStatus(500);
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        id = first.back().event_id();
        ASSERT_EQ(position().lastServerEventID, static_cast<std::uint64_t>(id));
        if (c.afterFirstPage) {
            EXPECT_TRUE(isAt(*c.afterFirstPage));
        }

        pull({ownMove(++id, kNewer)});
        EXPECT_TRUE(isAt(kNewer));

        // Answered for: another device's newer move, read in a full page,
        // holds again.
        pull(filled({moved(++id, kOlder)}));
        EXPECT_TRUE(isAt(kOlder));
        id += ProtoEventer::PageSize - 1;
    }
}

// Renamed here while the server does not answer: another device's older
// rename that a pull brings, or that is pushed, must not undo it; once the
// rename is delivered and its echo read, a newer rename is applied again.
TEST_F(LocalFieldChangesTest, ARenameHereKeepsItsNameAgainstOlderOnes)
{
    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
    ASSERT_EQ(m_document->changeName("Here"), Result::Ok);
    ASSERT_TRUE(drain());

    pull({rename(kStart + 1, m_document, "Older")});
    EXPECT_EQ(m_document->getName(), "Here") << "an older rename by pull";
    pump()->queueEvent(rename(kStart + 2, m_document, "Older"));
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(m_document->getName(), "Here") << "an older rename pushed";

    pump()->pushAll();
    ASSERT_TRUE(drain());
    EventInfo echo = rename(kStart + 3, m_document, "Here");
    asOwn(echo);
    pull({echo, rename(kStart + 4, m_document, "Newer")});
    EXPECT_EQ(m_document->getName(), "Newer");
    EXPECT_EQ(storedRecords(m_document->getID()).document.name, "Newer");
}

// Renamed here twice, both delivered, while the pull is far behind: its
// first page is full and has the echo of the older rename followed by another
// device's rename; the newer rename's echo comes in a later page. The older
// echo does not answer for the newer rename, which keeps its name against the
// other device's; the newer echo releases it. When the older echo carries the
// name the document has here (the same name given again), it cannot be told
// from the newer one: the other device's rename may show for a while, but this
// device's newer rename is the server's last word, and the echo brings it back.
TEST_F(LocalFieldChangesTest, AnOlderRenameOfThisDeviceDoesNotAnswerForANewerOne)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    struct Case
    {
        const char* what;
        std::vector<std::string> renames;
        std::string olderEcho;
        std::vector<std::string> laterEchoes;
        // The name once the first page is applied; none when either may show.
        std::optional<std::string> afterFirstPage;
    };
    const std::vector<Case> cases = {
        {"names differ", {"First", "Second"}, "First", {"Second"}, "Second"},
        {"the same name again", {"Here", "There", "Here"}, "Here", {"There", "Here"}, std::nullopt},
    };
    std::int64_t id = kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t sent = requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        for (const std::string& name : c.renames) {
            ASSERT_EQ(m_document->changeName(name), Result::Ok);
            ASSERT_TRUE(drain());
        }
        ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), sent + c.renames.size());

        EventInfo older = rename(++id, m_document, c.olderEcho);
        asOwn(older);
        queuePage(filled({older, rename(++id, m_document, "Other")}));
        id += ProtoEventer::PageSize - 2;
        queueStatus(500);
        pump()->pullLast();
        ASSERT_TRUE(pullDone());
        ASSERT_EQ(position().lastServerEventID, static_cast<std::uint64_t>(id));
        if (c.afterFirstPage) {
            EXPECT_EQ(m_document->getName(), *c.afterFirstPage);
        }

        std::vector<EventInfo> later;
        for (const std::string& name : c.laterEchoes) {
            later.push_back(rename(++id, m_document, name));
            asOwn(later.back());
        }
        pull(later);
        EXPECT_EQ(m_document->getName(), c.renames.back());
        EXPECT_EQ(storedRecords(m_document->getID()).document.name, c.renames.back());

        // Answered for: another device's newer rename holds again.
        pull({rename(++id, m_document, "Newer")});
        EXPECT_EQ(m_document->getName(), "Newer");
    }
}

// Renamed here and delivered; the name here then changes without a rename of
// this device (a reload of the document lists gives the server's newer name).
// The echo still answers for the rename it brings back, in a page that does
// not reach the server's end: another device's later rename is applied.
TEST_F(LocalFieldChangesTest, ARenameEchoAnswersForItsHoldWhateverTheNameHere)
{
    ASSERT_EQ(m_document->changeName("Here"), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 1u);
    m_document->setName("Reloaded");

    EventInfo echo = rename(kStart + 1, m_document, "Here");
    asOwn(echo);
    pull(filled({echo, rename(kStart + 2, m_document, "Newer")}));
    EXPECT_EQ(m_document->getName(), "Newer");
}

// Renamed here while the server does not answer; another device's rename,
// applied by the server, is skipped meanwhile. When the server then refuses
// this device's rename (the document was sent), nothing of it comes back, and
// the document takes the server's name, not the one this device kept.
TEST_F(LocalFieldChangesTest, ARefusedRenameLeavesTheServersName)
{
    ASSERT_NO_FATAL_FAILURE(renamedHereWhileTheServerKeepsAnother());

    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
    pump()->pushAll();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 2u);
    pull({});
    EXPECT_EQ(m_document->getName(), "Other");
    EXPECT_EQ(storedRecords(m_document->getID()).document.name, "Other");
}

// As above, but the server's copy is not read after the refusal (a server
// error): the name keeps this device's value only until a read succeeds,
// here the one the pump makes by itself after its pause (this device's next
// delivered change does not wait on it); the server's name then holds,
// stored as well.
TEST_F(LocalFieldChangesTest, ARefusedRenameWhoseDocumentWasNotReadTakesTheServersNameAtTheNextRead)
{
    ASSERT_NO_FATAL_FAILURE(renameRefusedWhileTheServersCopyCannotBeRead());

    ASSERT_EQ(m_document->changeNote("A note"), Result::Ok);
    ASSERT_TRUE(drain());
    EXPECT_TRUE(eventually([&] { return m_document->getName() == "Other"; }));
    EXPECT_TRUE(eventually([&] { return storedRecords(m_document->getID()).document.name == "Other"; }));
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 2u);
}

// As above, while the server leaves the document's description unanswered:
// later deliveries (three notes) neither ask for it nor wait on it, one
// request in all however many rows go. Once the server answers, the next
// pass reads it and the server's name holds.
TEST_F(LocalFieldChangesTest, ADocumentNotReadAfterARefusalIsNotAskedForAtEveryDelivery)
{
    pump()->setSubscriptionTimings(KernelSessionFixture::passesOnly());
    ASSERT_NO_FATAL_FAILURE(renameRefusedWhileTheServersCopyCannotBeRead());
    peer().holdRepliesTo(corequill::CQ_DOCUMENT_INFO);

    for (const char* note : {"One", "Two", "Three"}) {
        ASSERT_EQ(m_document->changeNote(note), Result::Ok);
        ASSERT_TRUE(drain());
    }
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 1u);
    EXPECT_EQ(m_document->getName(), "Here");

    peer().releaseReplies();
    pull({});
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 2u);
    EXPECT_EQ(m_document->getName(), "Other");
    EXPECT_EQ(storedRecords(m_document->getID()).document.name, "Other");
}

// Two documents the user was invited to that the server does not describe
// (400, a share still being set up): the pulls the pump makes by itself after
// each delivered move of a field do not ask for them again; a pass does.
TEST_F(LocalFieldChangesTest, DocumentsNotDescribedAreNotAskedForAtEveryPullOfThePump)
{
    ProtoEventer::SubscriptionTimings timings = KernelSessionFixture::passesOnly();
    timings.pullAfterDelivery = true;
    pump()->setSubscriptionTimings(timings);
    std::vector<EventInfo> invitations;
    for (std::int64_t i = 1; i <= 2; ++i) {
        const auto other = serverDocument();
        ASSERT_TRUE(other);
        ASSERT_EQ(DocumentManagerImpl::getInstance()->removeDocument(other->getID()), Result::Ok);
        EventInfo invited =
            event(static_cast<std::int64_t>(kStart) + i, ServerEventType::ParticipantAdded, other->getID());
        invited.set_user_id(UserID);
        invited.mutable_user()->set_user_id(UserID);
        invitations.push_back(invited);
    }
    peer().setHandler(corequill::CQ_DOCUMENT_INFO, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_document_info()->add_documents()->set_error_code(400);
        return ProtocolPeer::Action::send(reply);
    });
    pull(invitations);
    const std::size_t asked = requestsOf(corequill::CQ_DOCUMENT_INFO);
    ASSERT_GE(asked, 2u);

    const std::size_t pages = pageRequests().size();
    for (const Rect& rect : {kHere, kNewer, kOlder}) {
        ASSERT_EQ(m_field->setRect(rect), Result::Ok);
        ASSERT_TRUE(drain());
        ASSERT_TRUE(pullDone());
    }
    EXPECT_GE(pageRequests().size(), pages + 3) << "each delivery brought a pull of the pump's";
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), asked);

    pull({});
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), asked + 2);
}

// A change the server refused has its document read by the pump's follow-up
// thread, never by the delivery: while the server leaves that description
// unanswered, a change of another document goes at once and the description
// is asked for once. Once answered, the field takes the server's place.
TEST_F(LocalFieldChangesTest, ADeliveryDoesNotWaitForTheReadOfItsRefusal)
{
    answersWaitForRelease();
    const auto other = serverDocument();
    ASSERT_TRUE(other);
    ASSERT_NO_FATAL_FAILURE(serveFieldAt(kOlder));
    peer().holdRepliesTo(corequill::CQ_DOCUMENT_INFO);
    peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_INFO) == 1; }));

    ASSERT_EQ(other->changeNote("A note"), Result::Ok);
    EXPECT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE) == 2; }));
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 1u);
    EXPECT_TRUE(isAt(kHere));

    peer().releaseReplies();
    ASSERT_TRUE(drain());
    EXPECT_TRUE(isAt(kOlder));
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 1u);
}

// A pass's pull asks again for a document the server did not describe; while
// that request waits for its answer, a pushed event is parked at once (the
// incoming worker does not wait), and applied once the pull has ended.
TEST_F(LocalFieldChangesTest, PushedEventsDoNotWaitWhileAnUndescribedDocumentIsAskedForAgain)
{
    pump()->setSubscriptionTimings(KernelSessionFixture::passesOnly());
    answersWaitForRelease();
    const auto invited = serverDocument();
    ASSERT_TRUE(invited);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->removeDocument(invited->getID()), Result::Ok);
    peer().setHandler(corequill::CQ_DOCUMENT_INFO, [](const ProtocolPeer::Request& request) {
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
        reply.mutable_document_info()->add_documents()->set_error_code(400);
        return ProtocolPeer::Action::send(reply);
    });
    pull({invitedTo(kStart + 1, invited)});
    const std::size_t asked = requestsOf(corequill::CQ_DOCUMENT_INFO);
    ASSERT_GE(asked, 1u);

    peer().holdRepliesTo(corequill::CQ_DOCUMENT_INFO);
    pump()->pullLast();
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_INFO) == asked + 1; }));
    pump()->queueEvent(moved(kStart + 2, kNewer));
    EXPECT_TRUE(eventually([&] { return pump()->parkedEventCount() == 1; }));

    peer().releaseReplies();
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isAt(kNewer));
}

// The server refuses a second move of the field while the refusal of the
// first is being read: that read, whose description may be older than the
// second refusal, leaves the stored entry, and the second one's own read
// fails. The next start reads it, and the field takes the server's place.
TEST_F(LocalFieldChangesTest, ARefusalNotedAgainWhileItsReadRunsIsReadAfterARestart)
{
    pump()->setSubscriptionTimings(KernelSessionFixture::passesOnly());
    answersWaitForRelease();
    ASSERT_NO_FATAL_FAILURE(serveFieldAt(kHere));
    peer().holdRepliesTo(corequill::CQ_DOCUMENT_INFO);
    for (int refusal = 0; refusal < 2; ++refusal)
        peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                     ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_FIELD_UPDATE, 403)));
    ASSERT_EQ(m_field->setRect(kNewer), Result::Ok);
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_INFO) == 1; }));
    ASSERT_EQ(m_field->setRect(kOlder), Result::Ok);
    ASSERT_TRUE(eventually([&] {
        return requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE) == 2 && pump()->outgoingTaskCount() == 0 &&
               (pump()->flags() & ProtoEventer::PushRunning) == 0;
    }));
    peer().queue(corequill::CQ_DOCUMENT_INFO,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_INFO, 500)));
    peer().releaseReplies();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 2u);
    const RefusedChanges stored = pump()->eventsStorage()->refusedChanges();
    EXPECT_EQ(stored.fields,
              (std::vector<std::pair<Object::ID, Object::ID>>{{m_document->getID(), m_field->getID()}}));

    ASSERT_NO_FATAL_FAILURE(serveFieldAt(kNewer));
    pump()->reset();
    pull({});
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 3u);
    EXPECT_TRUE(isAt(kNewer));
}

// As above, but the process ends before any other read: the next start's
// first pull that reaches the server's end reads the document, and the
// server's name holds.
TEST_F(LocalFieldChangesTest, ARefusedRenameWhoseDocumentWasNotReadTakesTheServersNameAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(renameRefusedWhileTheServersCopyCannotBeRead());

    pump()->reset();
    pull({});
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_INFO), 2u);
    EXPECT_EQ(m_document->getName(), "Other");
    EXPECT_EQ(storedRecords(m_document->getID()).document.name, "Other");
}

// Moved here and delivered. A pull ends short of the server's end (an event
// of its page got no usable reply) while the push channel brought another
// device's older move of the field and then this device's own move back: the
// field keeps this device's place, and the events wait for the next pull,
// which starts below them and reads them in order.
TEST_F(LocalFieldChangesTest, EventsPushedDuringAPullThatEndedShortWaitForTheNextPull)
{
    ASSERT_EQ(m_field->setRect(kHere), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 1u);

    const Object::ID file(5, 6, 7, 8);
    fileServer().hold(file, "bytes of a file uploaded to the document");
    EventInfo uploaded = event(kStart + 1, ServerEventType::FileUploaded, m_document->getID());
    idToProto(file, *uploaded.mutable_field()->mutable_file_id());
    peer().queue(corequill::CQ_FILE_DOWNLOAD,
                 ProtocolPeer::Action::send(unanswered(corequill::CQ_FILE_DOWNLOAD)));
    queuePage({uploaded});

    const std::size_t before = peer().requestCount();
    peer().holdReplies();
    pump()->pullLast();
    ASSERT_TRUE(peer().waitForRequests(before + 1));
    pump()->queueEvent(moved(kStart + 2, kOlder));
    pump()->queueEvent(echo(kStart + 3, ServerEventType::FieldChanged));
    ASSERT_TRUE(eventually([&] { return pump()->incomingTaskCount() == 0; }));
    ASSERT_EQ(pump()->parkedEventCount(), 2u);
    peer().releaseReplies();
    ASSERT_TRUE(pullDone());

    EXPECT_TRUE(isAt(kHere));
    EXPECT_EQ(position().lastServerEventID, kStart);

    pull({uploaded, moved(kStart + 2, kOlder), echo(kStart + 3, ServerEventType::FieldChanged)});
    EXPECT_TRUE(isAt(kHere));
    EXPECT_EQ(position(), (ProtoEventer::PullPosition{kStart + 3, true}));
}

// This device's change reached the server, which published it, and another
// device changed the same thing after it; a pull reads both while the answer
// to this device's push is still on its way. The other device's change is
// the server's last word: once the answer is in, it holds here too.
TEST_F(LocalFieldChangesTest, ANewerChangeReadBeforeTheOwnPushIsAnsweredHolds)
{
    struct Case
    {
        const char* what;
        std::function<Result()> change;
        std::function<std::vector<EventInfo>(std::int64_t)> page;
        std::function<bool()> newerHolds;
    };
    const std::vector<Case> cases = {
        {"rename", [this] { return m_document->changeName("Here"); },
         [this](std::int64_t id) {
             EventInfo own = rename(id, m_document, "Here");
             asOwn(own);
             return std::vector<EventInfo>{own, rename(id + 1, m_document, "Newer")};
         },
         [this] {
             return m_document->getName() == "Newer" &&
                    storedRecords(m_document->getID()).document.name == "Newer";
         }},
        {"field move", [this] { return m_field->setRect(kHere); },
         [this](std::int64_t id) {
             return std::vector<EventInfo>{echo(id, ServerEventType::FieldChanged), moved(id + 1, kNewer)};
         },
         [this] { return isAt(kNewer); }},
    };
    std::int64_t id = kStart + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        const std::size_t sent = requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        peer().holdRepliesTo(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        ASSERT_EQ(c.change(), Result::Ok);
        ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE) > sent; }));

        queuePage(c.page(id));
        pump()->pullLast();
        // The pull either ends without the answer or waits for it.
        const auto end = static_cast<std::uint64_t>(id + 1);
        ASSERT_TRUE(eventually([&] {
            return position().lastServerEventID == end || capture.contains("waits for the answer");
        })) << capture.text();
        peer().releaseReplies();
        ASSERT_TRUE(pullDone());
        ASSERT_TRUE(drain());
        EXPECT_TRUE(c.newerHolds()) << capture.text();
        EXPECT_EQ(position(), (ProtoEventer::PullPosition{end, true}));
        id += 2;
    }
}

// Another device put a new image into an image field while this device's
// change of the field waited for the server. A change here that left the
// image alone (a move) goes out with the other device's image, not with the
// one it replaced, which the server may have deleted since; a change here
// that set an image of its own keeps that one, also once it and its file
// went out and the server's echo of it is still to come.
TEST_F(LocalFieldChangesTest, AFieldChangedHereGoesOutWithTheImageLastSetOnIt)
{
    const TempFolder folder;
    struct Case
    {
        const char* what;
        // This device's change of the field; the image it leaves there.
        std::function<Object::ID(const std::shared_ptr<AnnotationImpl>&)> change;
        bool takesTheOther;
        // Answered: nothing goes again, and only the server's echo of the
        // change, beyond the page read, is still to come.
        bool delivered = false;
    };
    // Each page comes with the pull the test starts.
    withoutPullsAfterDelivery();
    const auto setImage = [&folder](const std::shared_ptr<AnnotationImpl>& field) {
        const std::string path = folder / "mine.png";
        std::ofstream(path, std::ios::binary) << "image bytes set here";
        const auto image = std::dynamic_pointer_cast<SignatureAnnotationImpl>(field);
        EXPECT_TRUE(image && image->setImage(path) == Result::Ok);
        return field->data().fileID;
    };
    const std::vector<Case> cases = {
        {"moved here",
         [](const std::shared_ptr<AnnotationImpl>& field) {
             EXPECT_EQ(field->setRect(kHere), Result::Ok);
             return field->data().fileID;
         },
         true},
        {"image set here", setImage, false},
        {"image set here, delivered with its file", setImage, false, true},
    };
    std::int64_t id = kStart;
    std::uint32_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Object::ID replaced(0x61, 0x62, 0x63, ++serial);
        const Object::ID other(0x61, 0x62, 0x63, ++serial);
        fileServer().hold(other, "image bytes of " + other.toString());
        const auto field = placeField(m_document, 0, AnnotationData::TypeSignature,
                                      DocumentParticipant::ID::fromUser(UserID), {}, kOlder, replaced);
        ASSERT_TRUE(field);
        if (!c.delivered)
            peer().queue(corequill::CQ_DOCUMENT_FIELD_UPDATE,
                         ProtocolPeer::Action::send(unanswered(corequill::CQ_DOCUMENT_FIELD_UPDATE)));
        const Object::ID here = c.change(field);
        ASSERT_TRUE(drain());
        ASSERT_EQ(fileServer().holds(here), c.delivered);

        AnnotationData theirs = field->data();
        theirs.rect = kOlder;
        theirs.fileID = other;
        corequill::DocumentField message;
        ASSERT_TRUE(annotationToField(theirs, m_document->getEncryptionKey(), 0, message));
        idToProto(field->getID(), *message.mutable_field_id());
        pull(filled({fieldEvent(++id, ServerEventType::FieldChanged, m_document->getID(), message)}));
        id += ProtoEventer::PageSize - 1;

        const Object::ID expected = c.takesTheOther ? other : here;
        EXPECT_EQ(field->data().fileID, expected);
        EXPECT_TRUE(near(field->getRect(), kHere) || !c.takesTheOther);
        EXPECT_EQ(FileManager::getInstance()->isFileAvailable(other), c.takesTheOther);

        (void)requestsSince();
        pump()->pushAll();
        ASSERT_TRUE(drain());
        std::optional<corequill::DocumentField> sent;
        for (const ProtocolPeer::Request& request : requestsSince()) {
            if (request.message_type() != corequill::CQ_DOCUMENT_FIELD_UPDATE)
                continue;
            for (const corequill::DocumentField& entry : request.document_field_update().fields()) {
                if (idFromProto(entry.field_id()) == field->getID())
                    sent = entry;
            }
        }
        if (c.delivered) {
            EXPECT_FALSE(sent);
        } else {
            ASSERT_TRUE(sent);
            EXPECT_EQ(idFromProto(sent->file_id()), expected);
        }
        setPosition(static_cast<std::uint64_t>(id), true);
    }
}

TEST_F(LocalFieldChangesTest, AnImageAValueOfTheFieldTookOutStaysOnTheServer)
{
    // A signature drawn here and sent, drawn again, then the field removed:
    // when the history lets the first image go (here at a sign-out), the
    // server keeps it, as another device's change of the field, queued
    // meanwhile, can still bring the field back naming it.
    const TempFolder folder;
    const auto field = placeField(m_document, 0, AnnotationData::TypeSignature,
                                  DocumentParticipant::ID::fromUser(UserID), {}, kOlder);
    ASSERT_TRUE(field);
    const auto signature = std::dynamic_pointer_cast<SignatureAnnotationImpl>(field);
    ASSERT_TRUE(signature);
    const auto draw = [&](const char* name) {
        const std::string path = folder / name;
        std::ofstream(path, std::ios::binary) << "strokes of " << name;
        EXPECT_EQ(signature->setImage(path), Result::Ok);
        EXPECT_TRUE(drain());
        return field->data().fileID;
    };
    const Object::ID first = draw("first.png");
    ASSERT_TRUE(fileServer().holds(first));
    const Object::ID second = draw("second.png");
    ASSERT_TRUE(fileServer().holds(second));
    ASSERT_EQ(store()->removeAnnotation(field->getID()), Result::Ok);
    ASSERT_TRUE(drain());

    (void)requestsSince();
    m_document.reset();
    DocumentManagerImpl::getInstance()->reset();
    pump()->pushAll();
    ASSERT_TRUE(drain());
    std::vector<Object::ID> deleted;
    for (const ProtocolPeer::Request& request : requestsSince()) {
        if (request.message_type() == corequill::CQ_FILE_DELETE) {
            for (const auto& file : request.file_delete().files())
                deleted.push_back(idFromProto(file.file_id()));
        }
    }
    EXPECT_EQ(deleted, std::vector<Object::ID>{});
    EXPECT_TRUE(fileServer().holds(first));
    const auto events = Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->getEventRows(EventsStorage::Request::byEventType(EventKind::FileDeleted)).empty());
}

} // namespace CQ::Test
