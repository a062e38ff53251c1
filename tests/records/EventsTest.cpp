/*
 * Checks that cloning an event through its interface keeps its class and data, that four families
 * report no flag, and that eventFamily() gives the expected class for a kind number. The clone
 * tests build an event on the stack, clone it and hand both to expectSameClassAndHeader for the
 * common parts. Where a class adds its own fields, the clone is then downcast to read them. The
 * tests share only the constants kDocument and kActor, so they can run in any order.
 */
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"

#include <memory>
#include <typeinfo>

#include <gtest/gtest.h>

using namespace CQ;
using PID = DocumentParticipant::ID;

namespace {

// Differs from the annotation and folder IDs used below, so a clone that mixes up two ID arguments
// fails a comparison.
const Document::ID kDocument(1, 2, 3, 4);
const PID kActor = PID::fromUser(77);

// A clone is a new object of the same class with the same header and flag.
template <class Interface>
void expectSameClassAndHeader(const Interface& original, const std::unique_ptr<Interface>& clone)
{
    // Has to be an ASSERT because the checks below dereference the clone. It leaves this helper
    // only; the calling test goes on.
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), &original);
    // On a dereferenced polymorphic object typeid gives the dynamic type, so a clone() inherited
    // from a base class, which would cut the object down to that base, fails here.
    EXPECT_EQ(typeid(*clone), typeid(original));
    EXPECT_EQ(clone->info(), original.info());
    EXPECT_EQ(clone->flag(), original.flag());
}

} // namespace

// Clones of each document event family keep their class and every field.
TEST(Events, DocumentClonesKeepClassAndData)
{
    // The header's 5 and the true flag are both non-default looking on purpose of the check: a
    // clone that left them at zero or false would not match.
    const DocumentEventImpl plain({5, EventKind::DocumentStateChanged}, kDocument, kActor, true);
    auto plainClone = plain.clone();
    // The interface is spelled out because deduction would find two types, DocumentEventImpl from
    // the original and DocumentEvent from the pointer, and fail to compile.
    expectSameClassAndHeader<DocumentEvent>(plain, plainClone);
    EXPECT_EQ(plainClone->documentID(), kDocument);
    EXPECT_EQ(plainClone->participant(), kActor);
    EXPECT_TRUE(plainClone->flag());

    // The rightmost character of the string is bit 0, so "010001" sets bits 0 and 4, the value 17.
    const DocumentFieldsUpdateEventImpl fields({0, EventKind::DocumentPropertiesChanged}, kDocument, kActor,
                                               DocumentFieldsUpdateEventImpl::Fields("010001"));
    auto fieldsClone = fields.clone();
    expectSameClassAndHeader<DocumentEvent>(fields, fieldsClone);
    // A cast to a reference throws std::bad_cast for a wrong class, so the field checks below
    // cannot run on another type.
    const auto& typed = dynamic_cast<const DocumentFieldsUpdateEventImpl&>(*fieldsClone);
    // Bits 0 and 4: the name and the preview changed, nothing else.
    EXPECT_TRUE(typed.fields().test(DocumentFieldsUpdateEventImpl::NameField));
    EXPECT_TRUE(typed.fields().test(DocumentFieldsUpdateEventImpl::PreviewField));
    // The exact count rules out additional bits, which the two tests above would not notice.
    EXPECT_EQ(typed.fields().count(), 2u);

    ContactInfo remover("Ann", "Lee", "", "ann@example.org", "");
    const DocumentRemoveEventImpl removed({3, EventKind::DocumentRemoved}, kDocument, "Lease", kActor,
                                          remover);
    auto removedClone = removed.clone();
    expectSameClassAndHeader<DocumentEvent>(removed, removedClone);
    const auto& removedTyped = dynamic_cast<const DocumentRemoveEvent&>(*removedClone);
    EXPECT_EQ(removedTyped.name(), "Lease");
    EXPECT_EQ(removedTyped.contact(), remover);

    const DocumentResultEventImpl result({0, EventKind::DocumentDownloadFinished}, kDocument, 9, kActor);
    auto resultClone = result.clone();
    expectSameClassAndHeader<DocumentEvent>(result, resultClone);
    EXPECT_EQ(dynamic_cast<const DocumentResultEvent&>(*resultClone).result(), 9);

    // 0.25 has an exact binary form, so no rounding enters the comparison.
    const DocumentProgressEventImpl progress({0, EventKind::DocumentDownloadProgress}, kDocument, 0.25f,
                                             kActor);
    auto progressClone = progress.clone();
    expectSameClassAndHeader<DocumentEvent>(progress, progressClone);
    EXPECT_FLOAT_EQ(dynamic_cast<const DocumentProgressEvent&>(*progressClone).progress(), 0.25f);

    const Object::ID field(8, 8, 8, 8);
    // Document and annotation IDs have the same type, so swapping them would compile; the
    // annotationID() check below catches it.
    const DocumentAnnotationEventImpl annotation({0, EventKind::FieldAdded}, kDocument, field, kActor, true);
    auto annotationClone = annotation.clone();
    expectSameClassAndHeader<DocumentEvent>(annotation, annotationClone);
    EXPECT_EQ(dynamic_cast<const DocumentAnnotationEvent&>(*annotationClone).annotationID(), field);

    const PID invitee = PID::fromEmail("bob@example.org");
    // The invitee comes before the actor and both are PIDs. One is an e-mail identity and the
    // other a user number, so they never compare equal and the two getter checks below pin the
    // order.
    const DocumentParticipantEventImpl participant({0, EventKind::ParticipantInvited}, kDocument, invitee,
                                                   kActor);
    auto participantClone = participant.clone();
    expectSameClassAndHeader<DocumentEvent>(participant, participantClone);
    EXPECT_EQ(dynamic_cast<const DocumentParticipantEvent&>(*participantClone).participantID(), invitee);
    EXPECT_EQ(participantClone->participant(), kActor);

    const Document::ID folder(6, 0, 0, 0);
    const DocumentChangeParentEventImpl parent({0, EventKind::DocumentMoved}, kDocument, folder, kActor);
    auto parentClone = parent.clone();
    expectSameClassAndHeader<DocumentEvent>(parent, parentClone);
    EXPECT_EQ(dynamic_cast<const DocumentChangeParentEvent&>(*parentClone).parentID(), folder);
}

// Contact events carry one list; a kind-16 clone keeps the removed identities.
TEST(Events, ContactAndSessionClones)
{
    // Holds one identity of each kind, by number and by e-mail, so the list comparison covers both
    // forms.
    const ContactEventImpl deleted({0, EventKind::ContactsRemoved},
                                   std::vector<PID>{PID::fromUser(5), PID::fromEmail("x@example.org")}, true);
    auto clone = deleted.clone();
    expectSameClassAndHeader<ContactEvent>(deleted, clone);
    EXPECT_EQ(clone->participants(), deleted.participants());
    EXPECT_TRUE(clone->contacts().empty());

    // The vector's element type selects the constructor that fills contacts() instead of
    // participants(). The flag argument is left out here and reads back as false.
    const ContactEventImpl saved({0, EventKind::ContactsSaved},
                                 std::vector<ContactInfo>{ContactInfo("A", "B", "", "a@example.org", "")});
    EXPECT_EQ(saved.clone()->contacts().size(), 1u);
    EXPECT_FALSE(saved.flag());

    const SessionEventImpl session({0, EventKind::SyncStarted});
    expectSameClassAndHeader<SessionEvent>(session, session.clone());
    const LegalsEventImpl legals({0, EventKind::SignatureChanged});
    expectSameClassAndHeader<LegalsEvent>(legals, legals.clone());
}

// Session, legals, file and file-progress events never carry a flag.
TEST(Events, FlaglessFamilies)
{
    // The first header value is 1 in these four events, and the flag must still be false.
    const SessionEventImpl session({1, EventKind::SyncFinished});
    const LegalsEventImpl legals({1, EventKind::InitialsChanged});
    const FileEventImpl file({1, EventKind::FileDownloaded}, Object::ID(1, 0, 0, 0));
    const FileProgressEventImpl progress({1, EventKind::FileDownloadProgress}, Object::ID(1, 0, 0, 0),
                                         kDocument, 0.5f);
    // The casts give the braced list a single element type; four different pointer types would not
    // deduce.
    for (const Event* event : {static_cast<const Event*>(&session), static_cast<const Event*>(&legals),
                               static_cast<const Event*>(&file), static_cast<const Event*>(&progress)})
        EXPECT_FALSE(event->flag());
    EXPECT_EQ(progress.documentID(), kDocument);
    EXPECT_FLOAT_EQ(progress.progress(), 0.5f);
    // A file event is built without a document and reports the zero ID, while file progress
    // returns the document it was given.
    EXPECT_TRUE(file.documentID().isZero());
}

// Every kind maps to the class that carries it.
TEST(Events, KindToFamily)
{
    // Families do not follow from one number range: 5 is Unknown although 1 and 6 are both
    // Session. Document kinds also split by the data they carry, so DocumentSaved stays Document
    // while DocumentMoved maps to DocumentChangeParent.
    const std::pair<int, EventFamily> cases[] = {
        {1, EventFamily::Session},
        {5, EventFamily::Unknown},
        {6, EventFamily::Session},
        {16, EventFamily::Contact},
        {32, EventFamily::Legals},
        {EventKind::DocumentAdded, EventFamily::Document},
        {EventKind::DocumentRemoved, EventFamily::DocumentRemove},
        {EventKind::DocumentDownloadProgress, EventFamily::DocumentProgress},
        {EventKind::DocumentDownloadFinished, EventFamily::DocumentResult},
        {EventKind::DocumentUploadProgress, EventFamily::DocumentProgress},
        {EventKind::FieldRemoved, EventFamily::DocumentAnnotation},
        {EventKind::DocumentPropertiesChanged, EventFamily::DocumentFieldsUpdate},
        {EventKind::DocumentSaved, EventFamily::Document},
        {EventKind::DocumentMoved, EventFamily::DocumentChangeParent},
        {EventKind::ParticipantFieldsChanged, EventFamily::DocumentParticipant},
        {96, EventFamily::Unknown},
        {EventKind::FileDownloadProgress, EventFamily::FileProgress},
        {EventKind::FileDeleted, EventFamily::File},
        {263, EventFamily::Unknown},
    };
    for (const auto& [kind, family] : cases)
        EXPECT_EQ(eventFamily(kind), family) << kind;
}
