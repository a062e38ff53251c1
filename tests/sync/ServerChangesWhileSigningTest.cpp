/*
 * Hands the event pump one server event at a time and checks what a single document makes of it. A
 * table of cases drives the test: for each one, run() prepares a fresh document, lets the case
 * build its event, applies that event directly and compares the announced kinds, the log, the
 * document in memory and the stored records. The helpers build the user and field messages the
 * events carry, and count stored fields by owner. The cases share the fixture's list of the
 * signer's field identifiers, which run() refills before a case's functions are called.
 */
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/AnnotationData.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/LogCapture.h"
#include "sync/ServerEventFixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using PID = DocumentParticipant::ID;
using Records = DocumentsStorage::Records;
using DocumentPtr = std::shared_ptr<DocumentImpl>;

// User 43 is also written as a plain number in signer() and in the first name case. The numbers
// have to agree, or the events would speak of a participant who doesn't own the fields run()
// places.
const PID kSigner = PID::fromUser(43);

std::shared_ptr<AnnotationStoreImpl> storeOf(const DocumentPtr& document)
{
    return document->getContentImpl()->getAnnotationStoreImpl();
}

// How many stored fields `owner` has.
std::size_t storedFieldsOf(const Records& records, const PID& owner)
{
    std::size_t count = 0;
    // The records nest fields inside an outer map, so the count runs over both levels. The
    // signer's fields placed on pages 0 and 1 therefore count as 2, not as 1 for each page.
    for (const auto& page : records.annotations)
        for (const auto& field : page.second)
            count += field.second.owner == owner ? 1 : 0;
    return count;
}

// The defaults describe a signer who is in signing. A case changes the role or the status and
// leaves the other as it is, so that the announced kinds can be traced to that one difference.
corequill::DocumentUser signer(int role, int status = DocumentParticipant::StatusSigning)
{
    corequill::DocumentUser user;
    user.set_user_id(43);
    user.set_role(role);
    user.set_status(status);
    return user;
}

// The signer's text field as the server sends it, with `text`.
corequill::DocumentField signerField(const DocumentPtr& document, const Object::ID& id,
                                     const std::string& text)
{
    AnnotationData data(AnnotationData::TypeText);
    data.id = id;
    data.rect = Rect{0.5, 0.5, 0.2, 0.05};
    data.owner = kSigner;
    data.text = text;
    corequill::DocumentField field;
    // EXPECT is used because a fatal gtest assertion can't stand in a function that returns a
    // value; after a failed conversion the field is still returned, and the test is already marked
    // as failed.
    EXPECT_TRUE(annotationToField(data, document->getEncryptionKey(), 1, field));
    // The identifier decides how the event is taken: one the document already holds gives
    // FieldChanged, as for the filled field, and an unknown one gives FieldAdded, as for the new
    // field.
    idToProto(id, *field.mutable_field_id());
    return field;
}

} // namespace

// Runs the table and holds the checks that several cases share. The checks are members because
// they read m_signerFields, which changes with each case.
class ServerChangesWhileSigningTest : public ServerEventFixture
{
protected:
    // One row of the table: how to prepare the document, which event to apply and what must follow
    // from it.
    struct Case
    {
        const char* scenario;
        // True puts the document in signing before the event; false leaves it in the state
        // serverDocument() gave it, which the scenarios call a draft.
        bool signing;
        // Called once the signer's fields are placed, so it may read m_signerFields, and before
        // the set-up is drained, so it may also create things of its own, such as a folder.
        std::function<EventInfo(const DocumentPtr&)> event;
        // The announced kinds in their exact order, with repeats: two removed fields need two
        // entries. Empty means that nothing may be announced.
        std::vector<int> kinds;
        // Receives the live document and the records loaded from storage after the event, so a
        // case can check that both agree.
        std::function<void(const DocumentPtr&, const Records&)> check;
        // The line logged for a change that changes nothing, else none.
        const char* ignored = nullptr;
    };

    static EventInfo withUser(int type, const DocumentPtr& document, const corequill::DocumentUser& user)
    {
        // The cases can share event number 700, because run() gives the event straight to
        // applyEvent() and pulls no page for it.
        EventInfo info = event(700, type, document->getID());
        *info.mutable_user() = user;
        return info;
    }

    static EventInfo withField(int type, const DocumentPtr& document, const corequill::DocumentField& field)
    {
        return fieldEvent(700, type, document->getID(), field);
    }

    // The signer's two fields on the server document.
    std::vector<Object::ID> m_signerFields;

    // Applies each case to a document of its own. A failed ASSERT in this function ends the whole
    // table, while a failed EXPECT, or an ASSERT inside a case's check function, lets the
    // remaining cases run.
    void run(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.scenario);
            const DocumentPtr document = serverDocument();
            ASSERT_TRUE(document);
            // The identifiers left here belong to the previous case's document; kept, they would
            // make front() and the shared checks look for fields this document never had.
            m_signerFields.clear();
            // Two fields, one on each of pages 0 and 1, show that a change of the signer reaches
            // beyond a single field and a single page.
            for (std::uint32_t page = 0; page < 2; ++page)
                m_signerFields.push_back(placeField(document, page, AnnotationData::TypeText, kSigner, {},
                                                    Rect{0.6, 0.1, 0.2, 0.05})
                                             ->getID());
            // The state changes after the fields are placed, since the store is no longer editable
            // in signing. The assertion proves that the case really tests a document the user
            // can't edit.
            if (c.signing) {
                document->setState(Document::StateSigning);
                ASSERT_FALSE(storeOf(document)->isEditable());
            }
            // The event is built before the drain and the clearing below, so whatever building it
            // creates locally counts as set-up and not as an effect of the event.
            const EventInfo e = c.event(document);
            ASSERT_TRUE(drain());
            (void)typesSent();
            // Placing the fields may have announced changes too; without this they would stand in
            // front of the expected kinds.
            pumpEvents().clear();

            // The capture starts just before the event, so the count of "ignored" lines below
            // isn't raised by the set-up.
            LogCapture log;
            pump()->applyEvent(e);

            EXPECT_EQ(pumpEvents().received(), c.kinds);
            EXPECT_EQ(log.count("ignored"), c.ignored ? 1 : 0);
            if (c.ignored) {
                EXPECT_TRUE(log.contains(c.ignored));
            }
            // The records are read back from storage after the event, so a change made in memory
            // alone fails the case.
            c.check(document, storedRecords(document->getID()));
            // A server change is neither sent back nor the user's to undo.
            ASSERT_TRUE(drain());
            // The types sent during set-up were taken before the event, so a type found here comes
            // from a change that was wrongly recorded for the server.
            EXPECT_EQ(typesSent(), std::vector<int>());
            // This looks at the whole undo history, so the fields placed during set-up must not
            // have left an entry either.
            EXPECT_FALSE(storeOf(document)->canUndo());
        }
    }

    // Expects the removed signer's fields to be missing from the store and from storage, and the
    // signed-in user's to remain.
    void expectSignerFieldsGone(const DocumentPtr& document, const Records& records)
    {
        for (const Object::ID& id : m_signerFields) {
            std::shared_ptr<AnnotationImpl> field;
            EXPECT_NE(storeOf(document)->getAnnotation(id, field), Result::Ok);
        }
        EXPECT_EQ(storedFieldsOf(records, kSigner), 0u);
        // run() places fields for the signer alone, so these two belong to the document from the
        // start. Their count shows that the removal didn't take the fields of another owner.
        EXPECT_EQ(storedFieldsOf(records, PID::fromUser(UserID)), 2u);
    }

    // Expects the fields to survive under their old identifiers with no owner. Storage must show
    // the same move: the signer's count falls from 2 to 0 and that of noParticipant() is 2.
    void expectSignerFieldsOwnedByNobody(const DocumentPtr& document, const Records& records)
    {
        for (const Object::ID& id : m_signerFields) {
            std::shared_ptr<AnnotationImpl> field;
            ASSERT_EQ(storeOf(document)->getAnnotation(id, field), Result::Ok);
            EXPECT_TRUE(field->getOwner().isNone());
        }
        EXPECT_EQ(storedFieldsOf(records, DocumentParticipant::noParticipant()), 2u);
        EXPECT_EQ(storedFieldsOf(records, kSigner), 0u);
    }
};

// Every server change of a document's fields and participants is applied
// while the document is in signing (where the user may change nothing),
// written, announced, and neither recorded for the server nor left in the
// user's undo history; a removed signer's fields go with them, an observer's
// pass to nobody, also in a draft. A change that finds nothing to change is
// logged.
TEST_F(ServerChangesWhileSigningTest, AppliedWhateverTheUserMayEdit)
{
    const Object::ID newField = Object::ID::generate();
    // Set by the event function of the folder case and read by its check function, which run()
    // calls later; both capture it by reference for that reason.
    Object::ID folder;
    run({
        {"signer removed, fields too",
         true,
         [](const DocumentPtr& d) {
             // The expected kinds put both field removals before that of the participant, so the
             // order of the announcements is part of the check.
             return withUser(ServerEventType::ParticipantRemoved, d, signer(DocumentParticipant::RoleSigner));
         },
         {EventKind::FieldRemoved, EventKind::FieldRemoved, EventKind::ParticipantRemoved},
         [&](const DocumentPtr& d, const Records& r) {
             EXPECT_LT(d->getParticipantManagerImpl()->indexOf(kSigner), 0);
             // The signer was the one entry of the stored list, so removing it leaves the list
             // empty.
             EXPECT_TRUE(r.participants.participants.empty());
             expectSignerFieldsGone(d, r);
         }},
        {"signer removed from a draft, fields too",
         false,
         [](const DocumentPtr& d) {
             return withUser(ServerEventType::ParticipantRemoved, d, signer(DocumentParticipant::RoleSigner));
         },
         {EventKind::FieldRemoved, EventKind::FieldRemoved, EventKind::ParticipantRemoved},
         [&](const DocumentPtr& d, const Records& r) { expectSignerFieldsGone(d, r); }},
        {"signer becomes an observer, fields pass to nobody",
         true,
         [](const DocumentPtr& d) {
             return withUser(ServerEventType::ParticipantChanged, d,
                             signer(DocumentParticipant::RoleObserver));
         },
         {EventKind::FieldChanged, EventKind::FieldChanged, EventKind::ParticipantChanged},
         [&](const DocumentPtr& d, const Records& r) {
             // The participant itself stays on the document with its new role; just the fields
             // lose their owner.
             DocumentParticipant observer;
             ASSERT_EQ(d->getParticipantManagerImpl()->getParticipant(kSigner, observer), Result::Ok);
             EXPECT_EQ(observer.role, DocumentParticipant::RoleObserver);
             expectSignerFieldsOwnedByNobody(d, r);
         }},
        {"signer of a draft becomes an observer",
         false,
         [](const DocumentPtr& d) {
             return withUser(ServerEventType::ParticipantChanged, d,
                             signer(DocumentParticipant::RoleObserver));
         },
         {EventKind::FieldChanged, EventKind::FieldChanged, EventKind::ParticipantChanged},
         [&](const DocumentPtr& d, const Records& r) { expectSignerFieldsOwnedByNobody(d, r); }},
        {"participant not on the document",
         true,
         [](const DocumentPtr& d) {
             corequill::DocumentUser other = signer(DocumentParticipant::RoleSigner);
             // User 44 is on no list of this document, so the removal finds nobody: no kind is
             // announced, one "ignored" line is logged, and the signer keeps both fields.
             other.set_user_id(44);
             return withUser(ServerEventType::ParticipantRemoved, d, other);
         },
         {},
         [&](const DocumentPtr& d, const Records& r) {
             EXPECT_EQ(d->getParticipantManagerImpl()->count(), 1);
             EXPECT_EQ(storedFieldsOf(r, kSigner), 2u);
         },
         "(type 608) for document"},
        {"signer's status",
         true,
         [](const DocumentPtr& d) {
             // The role stays that of a signer and just the status differs, so no field changes
             // hands and ParticipantChanged is announced alone.
             return withUser(ServerEventType::ParticipantChanged, d,
                             signer(DocumentParticipant::RoleSigner, DocumentParticipant::StatusSent));
         },
         {EventKind::ParticipantChanged},
         [](const DocumentPtr& d, const Records&) {
             DocumentParticipant record;
             ASSERT_EQ(d->getParticipantManagerImpl()->getParticipant(kSigner, record), Result::Ok);
             EXPECT_EQ(record.status, DocumentParticipant::StatusSent);
         }},
        {"field deleted",
         true,
         [&](const DocumentPtr& d) {
             // A deletion needs no more than the field's identifier. The signer's other field has
             // to stay, which leaves 2 - 1 = 1 in storage.
             corequill::DocumentField field;
             idToProto(m_signerFields.front(), *field.mutable_field_id());
             return withField(ServerEventType::FieldDeleted, d, field);
         },
         {EventKind::FieldRemoved},
         [&](const DocumentPtr& d, const Records& r) {
             std::shared_ptr<AnnotationImpl> field;
             EXPECT_NE(storeOf(d)->getAnnotation(m_signerFields.front(), field), Result::Ok);
             EXPECT_EQ(storedFieldsOf(r, kSigner), 1u);
         }},
        {"signer's field filled",
         true,
         [&](const DocumentPtr& d) {
             return withField(ServerEventType::FieldChanged, d, signerField(d, m_signerFields.back(), "Ann"));
         },
         {EventKind::FieldChanged},
         [&](const DocumentPtr& d, const Records&) {
             std::shared_ptr<AnnotationImpl> field;
             ASSERT_EQ(storeOf(d)->getAnnotation(m_signerFields.back(), field), Result::Ok);
             EXPECT_EQ(field->data().text, "Ann");
         }},
        {"new field",
         true,
         [&](const DocumentPtr& d) {
             // The fresh document doesn't know this identifier, so the field is added to the two
             // placed by run(), which gives 3.
             return withField(ServerEventType::FieldChanged, d, signerField(d, newField, ""));
         },
         {EventKind::FieldAdded},
         [&](const DocumentPtr&, const Records& r) { EXPECT_EQ(storedFieldsOf(r, kSigner), 3u); }},
        {"signer's first name",
         true,
         [&](const DocumentPtr& d) {
             corequill::DocumentField field;
             idToProto(newField, *field.mutable_field_id());
             // The property type makes this a value of the participant and not a field on a page:
             // ParticipantFieldsChanged is expected, and no FieldAdded, although the identifier is
             // new to the document.
             field.set_field_type(corequill::PROPERTY_FIRST_NAME);
             field.set_assigned_user_id(43);
             // The value travels enciphered with the document's key, while the participant's
             // record must hold the plain text.
             field.set_string_data(Crypto::encryptText("Ann", d->getEncryptionKey()));
             EventInfo e = withField(ServerEventType::FieldChanged, d, field);
             *e.mutable_user() = signer(DocumentParticipant::RoleSigner);
             return e;
         },
         {EventKind::ParticipantFieldsChanged},
         [&](const DocumentPtr& d, const Records&) {
             DocumentParticipant record;
             ASSERT_EQ(d->getParticipantManagerImpl()->getParticipant(kSigner, record), Result::Ok);
             EXPECT_EQ(record.fields.at(DocumentParticipant::FirstNameField).second, "Ann");
         }},
        {"renamed",
         true,
         [](const DocumentPtr& d) { return rename(700, d, "Lease"); },
         {EventKind::DocumentRenamed},
         [](const DocumentPtr& d, const Records& r) {
             EXPECT_EQ(d->getName(), "Lease");
             EXPECT_EQ(r.document.name, "Lease");
         }},
        {"sign order off",
         true,
         [](const DocumentPtr& d) {
             corequill::DocumentField field;
             // Zero stands for off, and the stored signOrder must then be false.
             field.set_integer_data(0);
             return withField(ServerEventType::SignOrderChanged, d, field);
         },
         {EventKind::SignOrderChanged},
         [](const DocumentPtr&, const Records& r) { EXPECT_FALSE(r.participants.signOrder); }},
        {"moved into a folder",
         true,
         [&](const DocumentPtr& d) {
             folder = serverFolder()->getID();
             corequill::DocumentField field;
             // The new parent travels in the field's file_id, not in its field_id.
             idToProto(folder, *field.mutable_file_id());
             return withField(ServerEventType::ParentChanged, d, field);
         },
         {EventKind::DocumentMoved},
         [&](const DocumentPtr&, const Records& r) { EXPECT_EQ(r.document.parentID, folder); }},
    });
}

} // namespace CQ::Test
