/*
 * Feeds server events to the event pump and checks what they leave behind in three places: the
 * document held in memory, its stored records and the kinds the pump broadcasts. Small builders
 * make the protocol messages, and a table runner takes every case through the same steps: fresh
 * document, preparation, events, comparison. Two tables cover property, field, participant, sign
 * order and folder changes one event at a time. Two longer tests cover the signed-in user, number
 * 42, being taken off a document, once by single events and once within a whole page of events.
 */
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/AnnotationData.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "sync/ServerEventFixture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using PID = DocumentParticipant::ID;
using Records = DocumentsStorage::Records;

// Used by makeNotEditable together with a foreign author. The last test sets the draft state after
// calling that helper, because the helper overwrites whatever state was there.
constexpr Document::State kSigning = 1;

// The stored annotation `id` on `page`, or null.
const AnnotationData* storedField(const Records& records, std::uint32_t page, const Object::ID& id)
{
    // Looks up the page first and then the id, so a page without any stored annotation gives null
    // just as a missing id does. The result points into `records` and must not outlive it.
    const auto onPage = records.annotations.find(page);
    if (onPage == records.annotations.end())
        return nullptr;
    const auto found = onPage->second.find(id);
    return found == onPage->second.end() ? nullptr : &found->second;
}

// Searches only the participant list. The author is kept apart in `participants.author`, so
// looking for an author here proves nothing. The result points into `records`, like that of
// storedField.
const DocumentParticipant* storedParticipant(const Records& records, const PID& id)
{
    for (const DocumentParticipant& participant : records.participants.participants)
        if (participant.id == id)
            return &participant;
    return nullptr;
}

// A text field of user 43 on `page`, as the server sends it.
corequill::DocumentField textField(const std::shared_ptr<DocumentImpl>& document, const Object::ID& id,
                                   std::int32_t page, const std::string& text)
{
    AnnotationData data(AnnotationData::TypeText);
    data.id = id;
    data.rect = Rect{0.5, 0.5, 0.2, 0.05};
    data.owner = PID::fromUser(43);
    data.text = text;
    corequill::DocumentField field;
    // A fatal assertion needs a function returning void, so this one only records the failure and
    // the field is still returned. The text goes in under the document's own key, which the pump
    // needs to read it back.
    EXPECT_TRUE(annotationToField(data, document->getEncryptionKey(), page, field));
    idToProto(id, *field.mutable_field_id());
    return field;
}

// Gives a field with an id and a type but no value; the caller sets the one member that fits the
// type. The default id is generated anew at each call, so a case passes its own id only when its
// check has to find it again.
corequill::DocumentField propertyField(int type, const Object::ID& id = Object::ID::generate())
{
    corequill::DocumentField field;
    idToProto(id, *field.mutable_field_id());
    field.set_field_type(type);
    return field;
}

// Builds the participant part of an event. Only the author role also gets `is_new`; for other
// roles the member stays unset.
corequill::DocumentUser user(std::int64_t id, int role, int status)
{
    corequill::DocumentUser user;
    user.set_user_id(id);
    user.set_role(role);
    user.set_status(status);
    if (role == DocumentParticipant::RoleAuthor)
        user.set_is_new(1);
    return user;
}

// The document is in signing and authored by user 43: the signed-in user
// may not edit it.
void makeNotEditable(const std::shared_ptr<DocumentImpl>& document)
{
    document->setState(kSigning);
    DocumentParticipant author;
    author.id = PID::fromUser(43);
    author.role = DocumentParticipant::RoleAuthor;
    author.status = DocumentParticipant::StatusSigning;
    document->setAuthor(author);
    // Proves the precondition, so that a case about a document that is not editable cannot pass on
    // an editable one. A failure here leaves only this helper, and the calling test carries on.
    ASSERT_FALSE(document->isEditableByMe());
}

} // namespace

// Holds the runner and the event builders shared by the tests below. Its alias `Document` means a
// shared pointer and hides the class of that name, so code inside the tests has to write
// `CQ::Document` to reach the class.
class ApplyFieldEventTest : public ServerEventFixture
{
protected:
    using Document = std::shared_ptr<DocumentImpl>;

    // One row of a table. `events` runs before `check` on the same document, so it can leave ids
    // in captured variables for `check` to read. An empty `kinds` demands that nothing is
    // broadcast.
    struct Case
    {
        const char* scenario;
        // Prepares the document and gives the events, applied one by one.
        std::function<std::vector<EventInfo>(const Document&)> events;
        // Kinds the pump broadcasts, in order.
        std::vector<int> kinds;
        // The document in memory and as stored afterwards.
        std::function<void(const Document&, const Records&)> check;
    };

    // Wraps a field in an event for this document. One event per case can use the default id; a
    // case that sends two passes distinct, rising ids, such as 700 and 701.
    static EventInfo withField(int type, const Document& document, const corequill::DocumentField& field,
                               std::int64_t id = 700)
    {
        return fieldEvent(id, type, document->getID(), field);
    }

    // The id is fixed at 700, so a test that puts several of these in one page must set their ids
    // afterwards.
    static EventInfo withUser(int type, const Document& document, const corequill::DocumentUser& user)
    {
        EventInfo info = event(700, type, document->getID());
        *info.mutable_user() = user;
        return info;
    }

    void run(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.scenario);
            // Each case gets its own document, so changes made by one row cannot reach the next.
            // If none can be had, the assertion ends the whole run and the remaining rows are not
            // tried.
            const auto document = serverDocument();
            ASSERT_TRUE(document);
            // The events are built before the broadcasts are cleared. Building them may also
            // change the document, for example its state or parent, and anything announced by that
            // must not count as a result of the events.
            const std::vector<EventInfo> events = c.events(document);
            pumpEvents().clear();
            for (const EventInfo& e : events)
                pump()->applyEvent(e);
            // Compares the whole list, so an extra, missing or reordered broadcast fails the case.
            EXPECT_EQ(pumpEvents().received(), c.kinds);
            // The records are read after the last event. They are a temporary that lives until
            // `check` returns, so pointers from storedField and storedParticipant stay valid
            // inside it.
            c.check(document, storedRecords(document->getID()));
            // Applying records nothing for the server.
            ASSERT_TRUE(drain());
            EXPECT_TRUE(eventKinds().empty());
        }
    }
};

// Each change of a document property or field is applied to the held
// document, written, and announced; texts are deciphered with the
// document's key, and bad input changes nothing.
TEST_F(ApplyFieldEventTest, FieldChangesTable)
{
    // These ids are shared by several rows and captured by reference, which works because run()
    // finishes before they go out of scope. Reusing `newField` between rows is harmless as each
    // row has its own document.
    const Object::ID newField = Object::ID::generate();
    const Object::ID oldPreview = Object::ID::generate();
    const Object::ID newPreview = Object::ID::generate();
    // Makes a check that compares the name in memory and in storage. The text is captured by value
    // because the argument is gone by the time the check runs. Rows where nothing may change
    // expect "Contract", the name the document starts with.
    const auto nameOf = [](const std::string& expected) {
        return [expected](const Document& document, const Records& records) {
            EXPECT_EQ(document->getName(), expected);
            EXPECT_EQ(records.document.name, expected);
        };
    };

    run({
        {"name deciphered",
         [](const Document& d) { return std::vector{rename(700, d, "Lease")}; },
         {EventKind::DocumentRenamed},
         nameOf("Lease")},
        {"empty name clears it",
         [](const Document& d) { return std::vector{rename(700, d, "")}; },
         {EventKind::DocumentRenamed},
         nameOf("")},
        {"name that does not decipher keeps the old one",
         [](const Document& d) {
             // Starts from a proper rename and spoils only the text, so failed deciphering is the
             // one reason left for the name to stay and for no broadcast.
             EventInfo e = rename(700, d, "Lease");
             // A sixteen-byte IV and a cipher part shorter than a block.
             e.mutable_field()->set_string_data("AAAAAAAAAAAAAAAAAAAAAA==$AAAA");
             return std::vector{e};
         },
         {},
         nameOf("Contract")},
        {"document the user may not edit is renamed all the same",
         [](const Document& d) {
             makeNotEditable(d);
             return std::vector{rename(700, d, "Lease")};
         },
         {EventKind::DocumentRenamed},
         nameOf("Lease")},
        {"note",
         [](const Document& d) {
             // The text is enciphered with the document's key, and both checks expect plain text,
             // so this also covers deciphering before the note is stored.
             corequill::DocumentField field = propertyField(corequill::PROPERTY_NOTE);
             field.set_string_data(Crypto::encryptText("Sign soon", d->getEncryptionKey()));
             return std::vector{withField(ServerEventType::FieldChanged, d, field)};
         },
         {EventKind::DocumentPropertiesChanged},
         [](const Document& d, const Records& r) {
             EXPECT_EQ(d->getNote(), "Sign soon");
             EXPECT_EQ(r.document.note, "Sign soon");
         }},
        {"update date",
         [](const Document& d) {
             // The date travels as a plain number, without enciphering, yet it is announced with
             // the same kind as a note.
             corequill::DocumentField field = propertyField(corequill::PROPERTY_UPDATE_DATE);
             field.set_timestamp_data(1700000000);
             return std::vector{withField(ServerEventType::FieldChanged, d, field)};
         },
         {EventKind::DocumentPropertiesChanged},
         [](const Document& d, const Records& r) {
             EXPECT_EQ(d->getUpdateDate(), 1700000000);
             EXPECT_EQ(r.document.updateDate, 1700000000);
         }},
        {"preview naming the current file changes nothing",
         [&](const Document& d) {
             // Gives the document the very file the event names. The event then brings nothing
             // new, so no broadcast is expected.
             d->setPreviewFileID(oldPreview);
             corequill::DocumentField field = propertyField(corequill::PROPERTY_PREVIEW);
             idToProto(oldPreview, *field.mutable_file_id());
             return std::vector{withField(ServerEventType::FieldChanged, d, field)};
         },
         {},
         [&](const Document& d, const Records&) { EXPECT_EQ(d->getPreviewFileID(), oldPreview); }},
        {"new preview file",
         [&](const Document& d) {
             // Starts from another file than the one in the event, so the row shows a real
             // replacement and not a first assignment.
             d->setPreviewFileID(oldPreview);
             corequill::DocumentField field = propertyField(corequill::PROPERTY_PREVIEW);
             idToProto(newPreview, *field.mutable_file_id());
             return std::vector{withField(ServerEventType::FieldChanged, d, field)};
         },
         {EventKind::PreviewChanged},
         [&](const Document& d, const Records& r) {
             EXPECT_EQ(d->getPreviewFileID(), newPreview);
             EXPECT_EQ(r.document.previewFileID, newPreview);
         }},
        {"unknown annotation is made (FieldAdded), then changed (FieldChanged)",
         [&](const Document& d) {
             // Both events have the same field id and type. At 700 the document has no such
             // annotation, so it is made with "first"; at 701 it is found and its text becomes
             // "second". Hence one FieldAdded followed by one FieldChanged.
             return std::vector{
                 withField(ServerEventType::FieldChanged, d, textField(d, newField, 1, "first"), 700),
                 withField(ServerEventType::FieldChanged, d, textField(d, newField, 1, "second"), 701)};
         },
         {EventKind::FieldAdded, EventKind::FieldChanged},
         [&](const Document& d, const Records& r) {
             std::shared_ptr<AnnotationImpl> field;
             ASSERT_EQ(d->getContentImpl()->getAnnotationStoreImpl()->getAnnotation(newField, field),
                       Result::Ok);
             EXPECT_EQ(field->data().text, "second");
             // The row is looked for on page 1, the page given in the event. Its owner must still
             // be user 43, the one set by textField, and not the signed-in user.
             const AnnotationData* row = storedField(r, 1, newField);
             ASSERT_NE(row, nullptr);
             EXPECT_EQ(row->text, "second");
             EXPECT_EQ(row->owner, PID::fromUser(43));
         }},
        {"new annotation on a page the document lacks is not made",
         [&](const Document& d) {
             // Page 5 does not exist in this document. The field is otherwise as valid as in the
             // row above, so only the page can be the reason that it is neither held, stored nor
             // announced.
             return std::vector{
                 withField(ServerEventType::FieldChanged, d, textField(d, newField, 5, "lost"))};
         },
         {},
         [&](const Document& d, const Records& r) {
             std::shared_ptr<AnnotationImpl> field;
             EXPECT_NE(d->getContentImpl()->getAnnotationStoreImpl()->getAnnotation(newField, field),
                       Result::Ok);
             EXPECT_EQ(storedField(r, 5, newField), nullptr);
         }},
        {"participant's first name",
         [&](const Document& d) {
             // The field id is chosen here because the participant keeps it: the check expects the
             // id and the deciphered name together as one entry.
             corequill::DocumentField field = propertyField(corequill::PROPERTY_FIRST_NAME, newField);
             field.set_assigned_user_id(43);
             field.set_string_data(Crypto::encryptText("Ann", d->getEncryptionKey()));
             // A participant's name needs to say whose it is, so the event carries user 43 as well
             // as the field, and the field is assigned to the same number.
             EventInfo e = withField(ServerEventType::FieldChanged, d, field);
             *e.mutable_user() = user(43, DocumentParticipant::RoleSigner, DocumentParticipant::StatusUnread);
             return std::vector{e};
         },
         {EventKind::ParticipantFieldsChanged},
         [&](const Document& d, const Records&) {
             DocumentParticipant signer;
             ASSERT_EQ(d->getParticipantManagerImpl()->getParticipant(PID::fromUser(43), signer), Result::Ok);
             // `at` throws when the first name is absent, which the test framework reports as a
             // failure; the index operator would not work as a check, since it would quietly add
             // an empty entry.
             EXPECT_EQ(signer.fields.at(DocumentParticipant::FirstNameField),
                       (DocumentParticipant::Field{newField, "Ann"}));
         }},
        {"unknown field type changes nothing",
         [](const Document& d) {
             // The text would decipher correctly, so the type 77 alone must stop the change. The
             // check looks at the name, where a wrongly handled text would show.
             corequill::DocumentField field = propertyField(77);
             field.set_string_data(Crypto::encryptText("Lease", d->getEncryptionKey()));
             return std::vector{withField(ServerEventType::FieldChanged, d, field)};
         },
         {},
         nameOf("Contract")},
    });
}

// Fields deleted, participants changed or removed, the sign order and the
// folder: each applied whatever the user may edit, written, announced.
TEST_F(ApplyFieldEventTest, DocumentChangesTable)
{
    // Both ids are set while a row builds its events and read by that row's check. They hold
    // nothing useful before that, so a check must not rely on an id from another row.
    Object::ID folder;
    Object::ID deleted;

    run({
        {"field deleted",
         [&](const Document& d) {
             // Relies on the document having at least one field and on the first one lying on page
             // 0, where the check looks for it.
             deleted = fieldsOf(d).front()->getID();
             // A deletion names the field by id alone; neither page nor type is sent.
             corequill::DocumentField field;
             idToProto(deleted, *field.mutable_field_id());
             return std::vector{withField(ServerEventType::FieldDeleted, d, field)};
         },
         {EventKind::FieldRemoved},
         [&](const Document& d, const Records& r) {
             std::shared_ptr<AnnotationImpl> field;
             EXPECT_NE(d->getContentImpl()->getAnnotationStoreImpl()->getAnnotation(deleted, field),
                       Result::Ok);
             EXPECT_EQ(storedField(r, 0, deleted), nullptr);
             // The deletion must not touch other pages: page 1 still has its single annotation.
             // Were the page gone from the records, `at` would throw and fail the row.
             EXPECT_EQ(r.annotations.at(1).size(), 1u);
         }},
        {"new author on a document the user may not edit",
         [&](const Document& d) {
             // Makes user 43 the author first, so the event replaces an existing author by 44 and
             // does so although the signed-in user has no right to edit.
             makeNotEditable(d);
             return std::vector{
                 withUser(ServerEventType::ParticipantChanged, d,
                          user(44, DocumentParticipant::RoleAuthor, DocumentParticipant::StatusSigning))};
         },
         {EventKind::ParticipantChanged},
         [](const Document& d, const Records& r) {
             EXPECT_EQ(d->getParticipantManagerImpl()->getAuthor().id.userID, 44);
             EXPECT_EQ(r.participants.author.id.userID, 44);
         }},
        {"signer becomes an observer",
         [&](const Document& d) {
             // User 43 is already a participant, so this event changes an entry rather than adding
             // one. Role and status are both read back from storage.
             return std::vector{
                 withUser(ServerEventType::ParticipantChanged, d,
                          user(43, DocumentParticipant::RoleObserver, DocumentParticipant::StatusSigning))};
         },
         {EventKind::ParticipantChanged},
         [](const Document&, const Records& r) {
             const DocumentParticipant* signer = storedParticipant(r, PID::fromUser(43));
             ASSERT_NE(signer, nullptr);
             EXPECT_EQ(signer->role, DocumentParticipant::RoleObserver);
             EXPECT_EQ(signer->status, DocumentParticipant::StatusSigning);
         }},
        {"participant removed",
         [&](const Document& d) {
             return std::vector{withUser(ServerEventType::ParticipantRemoved, d,
                                         user(43, DocumentParticipant::RoleSigner, 0))};
         },
         {EventKind::ParticipantRemoved},
         [](const Document& d, const Records& r) {
             // A negative index means the participant is not in the list.
             EXPECT_LT(d->getParticipantManagerImpl()->indexOf(PID::fromUser(43)), 0);
             EXPECT_EQ(storedParticipant(r, PID::fromUser(43)), nullptr);
         }},
        {"sign order the user could not change still announced",
         [&](const Document& d) {
             makeNotEditable(d);
             corequill::DocumentField field;
             // The order travels as a number: 1 turns it on here, and 0 turns it off in the next
             // row.
             field.set_integer_data(1);
             return std::vector{withField(ServerEventType::SignOrderChanged, d, field)};
         },
         {EventKind::SignOrderChanged},
         [](const Document& d, const Records& r) {
             EXPECT_TRUE(d->getParticipantManagerImpl()->hasSignOrder());
             EXPECT_TRUE(r.participants.signOrder);
         }},
        {"sign order off",
         [&](const Document& d) {
             corequill::DocumentField field;
             field.set_integer_data(0);
             return std::vector{withField(ServerEventType::SignOrderChanged, d, field)};
         },
         {EventKind::SignOrderChanged},
         [](const Document& d, const Records& r) {
             EXPECT_FALSE(d->getParticipantManagerImpl()->hasSignOrder());
             EXPECT_FALSE(r.participants.signOrder);
         }},
        {"moved into a folder",
         [&](const Document& d) {
             // The folder must exist before the event names it, and its id is kept for the check.
             // The event carries it in the field's file id.
             folder = serverFolder()->getID();
             corequill::DocumentField field;
             idToProto(folder, *field.mutable_file_id());
             return std::vector{withField(ServerEventType::ParentChanged, d, field)};
         },
         {EventKind::DocumentMoved},
         [&](const Document& d, const Records& r) {
             EXPECT_EQ(d->getParentID(), folder);
             EXPECT_EQ(r.document.parentID, folder);
         }},
        {"moved to the root",
         [&](const Document& d) {
             // Puts the document into a folder first, so that going to the root is a real move.
             // The event's field is left empty: with no file id, the parent becomes the zero id.
             d->setParentID(serverFolder()->getID());
             return std::vector{withField(ServerEventType::ParentChanged, d, corequill::DocumentField())};
         },
         {EventKind::DocumentMoved},
         [](const Document& d, const Records& r) {
             EXPECT_TRUE(d->getParentID().isZero());
             EXPECT_TRUE(r.document.parentID.isZero());
         }},
    });
}

// The signed-in user taken off a document another user wrote: the server
// shows it to them no more and sends none of its later events, so it goes
// here (DocumentRemoved); another participant taken off it leaves it.
TEST_F(ApplyFieldEventTest, ThisUserTakenOffADocumentRemovesIt)
{
    // Runs the same setup twice. Removing 44 must leave the document listed and announce
    // ParticipantRemoved; removing 42, the signed-in user, must take it off the list and announce
    // DocumentRemoved.
    for (const std::int64_t removed : {44, 42}) {
        SCOPED_TRACE(removed);
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        makeNotEditable(document);
        DocumentParticipant me;
        me.id = PID::fromUser(42);
        me.role = DocumentParticipant::RoleSigner;
        ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(me), Result::Ok);
        // Copied from `me` so that the two participants differ in nothing but the user id, which
        // leaves the id as the only cause of the different outcomes.
        DocumentParticipant other = me;
        other.id = PID::fromUser(44);
        ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(other), Result::Ok);
        pumpEvents().clear();
        pump()->applyEvent(withUser(ServerEventType::ParticipantRemoved, document,
                                    user(removed, DocumentParticipant::RoleSigner, 0)));
        std::vector<Object::ID> ids;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentIDs(ids), Result::Ok);
        const bool kept = std::find(ids.begin(), ids.end(), document->getID()) != ids.end();
        EXPECT_EQ(kept, removed != 42);
        // Exactly one kind is expected each time, so losing the document is not announced as a
        // participant's removal as well.
        EXPECT_EQ(pumpEvents().received(), (std::vector<int>{removed == 42 ? EventKind::DocumentRemoved
                                                                           : EventKind::ParticipantRemoved}));
    }
}

// Taken off and invited again within one page, after another change of the
// document in that page: the document is fetched again and kept. Before, the
// invitation found the removed object still waiting in the page's write batch
// and changed it, so nothing was written and the document was lost here
// while the server listed it to this user.
TEST_F(ApplyFieldEventTest, ThisUserTakenOffAndInvitedAgainInOnePageKeepsTheDocument)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    makeNotEditable(document);
    // A draft of user 43's: nobody's turn comes before this user's.
    document->setState(CQ::Document::StateDraft);
    DocumentParticipant me;
    me.id = PID::fromUser(42);
    me.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(me), Result::Ok);
    ASSERT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    // Has to be set up before the page is applied, since the document is fetched again while the
    // page is being worked through.
    serveDocumentByID(document);

    // Built first but given the highest id, 703. The position in the page below, not the order of
    // building, decides when it is applied.
    EventInfo invited =
        withUser(ServerEventType::ParticipantAdded, document, user(42, DocumentParticipant::RoleSigner, 1));
    invited.set_event_id(703);
    EventInfo takenOff =
        withUser(ServerEventType::ParticipantRemoved, document, user(42, DocumentParticipant::RoleSigner, 1));
    takenOff.set_event_id(702);
    // The order is the point of the test: 701 changes the document so that it waits to be written,
    // 702 removes it, and 703 brings it back while the page is still open.
    pump()->applyPage({rename(701, document, "Renamed"), takenOff, invited});

    std::vector<Object::ID> ids;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentIDs(ids), Result::Ok);
    EXPECT_NE(std::find(ids.begin(), ids.end(), document->getID()), ids.end());
    // Being listed by the manager is not enough. The stored records must hold user 42 again too,
    // which shows that the document fetched after the invitation was really written.
    const Records stored = storedRecords(document->getID());
    EXPECT_NE(storedParticipant(stored, PID::fromUser(42)), nullptr);
}

} // namespace CQ::Test
