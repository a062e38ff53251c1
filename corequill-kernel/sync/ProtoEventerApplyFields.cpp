// The rows of server events that change a document held here: its fields,
// its participants, its sign order and its folder. Each row changes the
// model through its kernel-side setters only (no permission check, no
// recording, no undo step), sets the context's changed flag and appends the
// events to broadcast; applyEvents() saves and broadcasts. A change the
// model cannot take is logged, one line per event.

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/FileGC.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "storage/EventsStorage.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

namespace {

using EventerDetail::ApplyContext;
using EventerDetail::make;

// The server's field types this file reads.
constexpr std::int32_t NameFieldType = 1;
constexpr std::int32_t NoteFieldType = 2;
constexpr std::int32_t UpdateDateFieldType = 4;
constexpr std::int32_t PreviewFieldType = 5;
constexpr std::int32_t FirstAnnotationFieldType = 9;
constexpr std::int32_t LastAnnotationFieldType = 14;

// A document property as the log names it.
const char* propertyName(DocumentHold property) noexcept
{
    switch (property) {
    case DocumentHold::Note:
        return "note";
    case DocumentHold::Folder:
        return "folder";
    case DocumentHold::SignOrder:
        return "sign order";
    case DocumentHold::Name:
        break;
    }
    return "name";
}

// One line for a server change that changes nothing here.
void ignored(const ApplyContext& context, const std::string& why)
{
    Log::warning("sync", "apply: event " + std::to_string(context.event.event_id()) + " (type " +
                             std::to_string(context.event.event_type()) + ") for document " +
                             context.documentID.toString() + " ignored: " + why);
}

// The participant manager of the document at hand; null without one.
std::shared_ptr<DocumentParticipantManagerImpl> participantsOf(const ApplyContext& context)
{
    return context.document ? context.document->getParticipantManagerImpl() : nullptr;
}

std::shared_ptr<AnnotationStoreImpl> storeOf(const ApplyContext& context)
{
    if (!context.document)
        return {};
    const std::shared_ptr<DocumentContentImpl> content = context.document->getContentImpl();
    return content ? content->getAnnotationStoreImpl() : nullptr;
}

// The participant a name field belongs to: its e-mail when one is given,
// else its user number.
DocumentParticipant::ID fieldOwner(const corequill::DocumentField& field)
{
    if (!field.assigned_email().empty())
        return DocumentParticipant::ID::fromEmail(field.assigned_email());
    return DocumentParticipant::ID::fromUser(field.assigned_user_id());
}

// A field that names an image this device does not hold (let go here when
// a later value replaced it, while the server kept it) has it fetched, on a
// thread of the document manager.
void fetchImageOf(const ApplyContext& context, const AnnotationData& data)
{
    if (context.document && AnnotationData::hasImage(data.type) && !data.fileID.isZero())
        context.document->getContentImpl()->fetchMissingImages();
}

// An annotation field from the server: updated in place when the store
// holds it, else made and placed on its page. A field that does not read,
// or a new one whose page the document lacks, changes nothing. With
// `ownChange`, the event is this device's own change, applied only to put
// it back: a field that has its data here already changes nothing either.
void applyAnnotationField(ApplyContext& context, const std::string& key, bool ownChange)
{
    const corequill::DocumentField& field = context.event.field();
    const std::shared_ptr<AnnotationStoreImpl> store = storeOf(context);
    if (!store)
        return;
    const Object::ID id = idFromProto(field.field_id());

    std::shared_ptr<AnnotationImpl> annotation;
    std::uint32_t currentPage = 0;
    const bool existing = store->getAnnotation(id, annotation) == Result::Ok;
    if (existing) {
        (void)store->getAnnotationPage(id, currentPage);
    } else {
        try {
            annotation = AnnotationImpl::createByType(id, annotationTypeFromFieldType(field.field_type()),
                                                      context.document);
        } catch (const std::exception&) {
            ignored(context, "field of an unknown kind");
            return;
        }
    }
    if (!annotation)
        return;

    std::int32_t page = static_cast<std::int32_t>(currentPage);
    AnnotationData data = annotation->data();
    if (!annotationFromField(field, key, page, data)) {
        ignored(context, "field data does not read");
        return;
    }
    if (!existing && page < 0) {
        ignored(context, "new field without a page");
        return;
    }

    if (ownChange) {
        if (existing && data == annotation->data())
            return;
        Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) +
                              " (field change) puts field " + id.toString() + " of document " +
                              context.documentID.toString() +
                              " back to this device's change over another device's older one");
    }
    annotation->setData(data);
    if (existing) {
        context.changed = true;
        make<DocumentAnnotationEventImpl>(context, EventKind::FieldChanged, id, context.causer);
        fetchImageOf(context, data);
        return;
    }
    // Only a field the store took is announced: one outside the document's
    // pages exists nowhere.
    if (store->addAnnotationToPage(static_cast<std::uint32_t>(page), annotation) != Result::Ok) {
        ignored(context, "new field on page " + std::to_string(page) + ", which the document lacks");
        return;
    }
    context.changed = true;
    make<DocumentAnnotationEventImpl>(context, EventKind::FieldAdded, id, context.causer);
    fetchImageOf(context, data);
}

// A participant's first or last name.
void applyParticipantName(ApplyContext& context, const std::string& key)
{
    const corequill::EventListResponse::EventInfo& event = context.event;
    if (!EventerDetail::participantOf(event.user()))
        return;
    const corequill::DocumentField& field = event.field();
    const std::optional<std::string> text = EventerDetail::decipheredText(field.string_data(), key);
    if (!text) {
        ignored(context, "name does not decipher");
        return;
    }
    const DocumentParticipant::ID owner = fieldOwner(field);
    const auto participants = participantsOf(context);
    DocumentParticipant record;
    if (participants && participants->getParticipant(owner, record) == Result::Ok) {
        record.fields[field.field_type()] = {idFromProto(field.field_id()), *text};
        if (participants->updateParticipant(record) == Result::Ok)
            context.changed = true;
    } else {
        ignored(context, "the name's participant is not on the document");
    }
    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantFieldsChanged, owner, context.causer);
}

} // namespace

bool ProtoEventer::holdsBack(ApplyContext& context, const Object::ID& fieldID)
{
    // Another device's change to a field this device changed or deleted,
    // while the server has not answered for this device's change: either
    // the server orders it before this device's change (applied, it would
    // undo that change here, a deletion included, while the server keeps
    // it), or it comes again with a later pull once the answer is read.
    const auto storage = eventsStorage();
    if (!storage || !storage->isFieldHeld(fieldID))
        return false;
    context.held = true;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " (type " +
                          std::to_string(context.event.event_type()) + ") for field " + fieldID.toString() +
                          " of document " + context.documentID.toString() +
                          " left: the field's change here is not yet back from the server");
    return true;
}

void ProtoEventer::takeImageOfHeldField(ApplyContext& context)
{
    // This device's change of the field goes out with the field as it is
    // here. A change that left the image alone (a move, say) would put back
    // the image another device has replaced since, which that device may
    // have deleted from the server: the field takes the other device's
    // image. An image a change here set while the hold stands is the newer
    // one and stays, its upload gone or not; so does a field without an
    // image here.
    const corequill::DocumentField& field = context.event.field();
    const std::shared_ptr<AnnotationStoreImpl> store = storeOf(context);
    if (!field.has_file_id() || !store)
        return;
    const Object::ID id = idFromProto(field.field_id());
    const Object::ID image = idFromProto(field.file_id());
    std::shared_ptr<AnnotationImpl> annotation;
    if (store->getAnnotation(id, annotation) != Result::Ok || !annotation)
        return;
    AnnotationData data = annotation->data();
    if (!AnnotationData::hasImage(data.type) || image.isZero() || data.fileID.isZero() ||
        data.fileID == image || FileGC::uploadWaits(data.fileID))
        return;
    if (const auto storage = eventsStorage(); !storage || storage->heldImage(id) == data.fileID)
        return;
    if (!downloadForEvent(context, context.documentID, image))
        return;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " gives field " +
                          id.toString() + " of document " + context.documentID.toString() + " image " +
                          image.toString() + " in place of " + data.fileID.toString() +
                          ", which the change here did not set");
    data.fileID = image;
    annotation->setData(data);
    context.changed = true;
    make<DocumentAnnotationEventImpl>(context, EventKind::FieldChanged, id, context.causer);
}

bool ProtoEventer::holdsDocumentBack(ApplyContext& context, DocumentHold property)
{
    // As for a field: the document's name, note, folder or sign order given
    // here is not yet answered for, and another device's change the server
    // ordered before it would undo it.
    const auto storage = eventsStorage();
    if (!storage || !storage->isDocumentHeld(property, context.documentID))
        return false;
    context.held = true;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " (" +
                          propertyName(property) + ") of document " + context.documentID.toString() +
                          " left: the document's " + propertyName(property) +
                          " here is not yet back from the server");
    return true;
}

bool ProtoEventer::putsOwnChangeBack(const ApplyContext& context, DocumentHold property, bool same)
{
    if (!context.own || context.own->toApply.count(context.event.event_id()) == 0)
        return true;
    // This device's own change, applied only to put it back.
    if (same)
        return false;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " (" +
                          propertyName(property) + ") of document " + context.documentID.toString() +
                          " puts this device's " + propertyName(property) +
                          " back over another device's older change");
    return true;
}

bool ProtoEventer::holdsParticipantBack(ApplyContext& context, const DocumentParticipant::ID& participant,
                                        bool removal)
{
    // As for a field: this device's invitation, change or removal of the
    // participant is not yet answered for, and another device's change the
    // server ordered before it (an addition, a removal) would undo it here.
    // A removal is held by an invitation or a removal, and by a change only
    // once its request has gone out: a server may add whoever an update
    // names, so the change can outlast a removal it reached the server
    // after (this device's echo of it, its own event, is not applied here),
    // and a server that refuses it has this device take the server's copy.
    // A change still queued goes after the removal and is refused here.
    const auto storage = eventsStorage();
    if (!storage || !(removal ? storage->isParticipantEntryHeld(context.documentID, participant) ||
                                    participantChangeOut(*storage, context.documentID, participant)
                              : storage->isParticipantHeld(context.documentID, participant)))
        return false;
    context.held = true;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " (type " +
                          std::to_string(context.event.event_type()) + ") for a participant of document " +
                          context.documentID.toString() +
                          " left: the participant's change here is not yet back from the server");
    return true;
}

bool ProtoEventer::participantChangeOut(EventsStorage& storage, const Object::ID& documentID,
                                        const DocumentParticipant::ID& participant)
{
    const std::string key = EventsStorage::participantChangeHoldKey(documentID.toString(), participant);
    if (!storage.isHeld(key))
        return false;
    // No row left: delivered, its echo not yet read.
    const std::vector<std::int64_t> rows = storage.rowsHolding(key);
    if (rows.empty())
        return true;
    const std::lock_guard lock(m_claimMutex);
    return std::any_of(rows.begin(), rows.end(),
                       [this](std::int64_t rowID) { return m_sent.count(rowID) != 0; });
}

void ProtoEventer::applyFieldDeleted(ApplyContext& context)
{
    const corequill::EventListResponse::EventInfo& event = context.event;
    if (!context.document || !event.has_field() || !event.field().has_field_id())
        return;
    const std::shared_ptr<AnnotationStoreImpl> store = storeOf(context);
    const Object::ID id = idFromProto(event.field().field_id());
    if (holdsBack(context, id))
        return;
    if (!store || store->removeAnnotation(id) != Result::Ok) {
        ignored(context, "field not on the document");
        return;
    }
    context.changed = true;
    make<DocumentAnnotationEventImpl>(context, EventKind::FieldRemoved, id, context.causer);
}

void ProtoEventer::applyOwnFieldDeleted(ApplyContext& context)
{
    // A field this device learnt of after its own removal of the field's
    // participant: the server took it with that removal. A field deleted
    // here is no longer here, and nothing is to be said of it.
    const std::shared_ptr<AnnotationStoreImpl> store = storeOf(context);
    const Object::ID id = idFromProto(context.event.field().field_id());
    if (!store || store->removeAnnotation(id) != Result::Ok)
        return;
    Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " (type 606) took field " +
                          id.toString() + " of document " + context.documentID.toString() +
                          ", which the server deleted for this device's removal of its participant");
    context.changed = true;
    make<DocumentAnnotationEventImpl>(context, EventKind::FieldRemoved, id, context.causer);
}

void ProtoEventer::applyParticipantChanged(ApplyContext& context)
{
    const auto participants = participantsOf(context);
    const std::optional<DocumentParticipant::ID> id = EventerDetail::participantOf(context.event.user());
    if (!participants || !id || holdsParticipantBack(context, *id))
        return;
    DocumentParticipant record;
    std::int32_t statusHere = DocumentParticipant::StatusNone;
    if (participants->getParticipant(*id, record) == Result::Ok) {
        statusHere = record.status;
    } else {
        record = DocumentParticipant();
        if (const DocumentParticipant author = participants->getAuthor(); author.id == *id)
            statusHere = author.status;
    }
    participantFromProto(context.event.user(), record);
    record.id = *id;
    // The server only raises statuses (a waiting signer goes back to unread
    // when its turn comes): a lower one is the server's state before a
    // status this device delivered or learnt later, come late (held behind
    // another event, or pulled again). Taken, it would undo this device's
    // read or sign-off here for good, since nothing raises it again.
    if (record.status != statusHere &&
        !DocumentParticipantManagerImpl::statusRises(statusHere, record.status))
        record.status = statusHere;
    // The signed-in user's read, still queued, raised their status here
    // ahead of the server: the server's unread would undo the read here, and
    // the row would then go with a read this device no longer shows.
    if (record.status == DocumentParticipant::StatusUnread &&
        statusHere > DocumentParticipant::StatusUnread && *id == EventerDetail::signedInParticipant()) {
        const auto storage = eventsStorage();
        const std::uint32_t read = EventKind::DocumentRead;
        if (!storage ||
            !storage
                 ->eventIDs(EventsStorage::Request::byDocumentID(context.documentID) &&
                            EventsStorage::Request::byEventTypes({read, read | EventsStorage::FailedMark}))
                 .empty())
            record.status = statusHere;
    }

    Result result = Result::Ok;
    std::vector<Object::ID> released;
    if (record.role == DocumentParticipant::RoleAuthor) {
        // Server data: the author is taken whatever this user may edit.
        result = participants->setAuthor(record);
    } else {
        if (record.role == DocumentParticipant::RoleObserver)
            record.fields.clear();
        // An observer's fields pass to nobody.
        result = participants->updateParticipant(record, &released);
    }
    if (result != Result::Ok) {
        ignored(context, "participant not on the document");
        return;
    }
    context.changed = true;
    for (const Object::ID& field : released)
        make<DocumentAnnotationEventImpl>(context, EventKind::FieldChanged, field, context.causer);
    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantChanged, *id, context.causer);
}

void ProtoEventer::applyParticipantRemoved(ApplyContext& context)
{
    const auto participants = participantsOf(context);
    const std::optional<DocumentParticipant::ID> id = EventerDetail::participantOf(context.event.user());
    if (!participants || !id)
        return;
    // This user taken off someone else's document: the server shows it to
    // them no more and sends none of its later events, so it goes here as a
    // removal by its author would.
    if (*id == EventerDetail::signedInParticipant() && context.document &&
        context.document->getAuthorParticipant().id != *id) {
        applyDocumentRemoved(context);
        return;
    }
    if (holdsParticipantBack(context, *id, true))
        return;
    // The participant's fields go with it, but for those this device
    // placed or changed after the removal in the server's order: a change
    // not yet back from the server (held), or one whose echo follows the
    // removal in the page. The server keeps them.
    std::set<Object::ID> kept;
    const std::shared_ptr<AnnotationStoreImpl> store = storeOf(context);
    const auto storage = eventsStorage();
    for (const Object::ID& field : store ? store->getAnnotationIDsForUser(*id) : std::vector<Object::ID>()) {
        bool later = false;
        if (context.own) {
            const auto newest = context.own->newestByField.find(field);
            later = newest != context.own->newestByField.end() && newest->second > context.event.event_id();
        }
        const bool held = !later && storage && storage->isFieldHeld(field);
        if (!later && !held)
            continue;
        kept.insert(field);
        Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) +
                              " (type 608) for document " + context.documentID.toString() + " keeps field " +
                              field.toString() + ": this device's change of it comes after the removal");
    }
    std::vector<Object::ID> removed;
    if (participants->removeParticipant(*id, &removed, kept) != Result::Ok) {
        ignored(context, "participant not on the document");
        return;
    }
    context.changed = true;
    for (const Object::ID& field : removed)
        make<DocumentAnnotationEventImpl>(context, EventKind::FieldRemoved, field, context.causer);
    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantRemoved, *id, context.causer);
}

void ProtoEventer::applyFieldChanged(ApplyContext& context)
{
    const corequill::EventListResponse::EventInfo& event = context.event;
    if (!context.document || !event.has_field() || !event.field().has_field_id())
        return;
    const corequill::DocumentField& field = event.field();
    DocumentImpl& document = *context.document;
    const std::int32_t type = field.field_type();
    const std::string key = document.getEncryptionKey();

    using Fields = DocumentFieldsUpdateEventImpl::Fields;
    switch (type) {
    case NameFieldType:
    case NoteFieldType: {
        const std::optional<std::string> text = EventerDetail::decipheredText(field.string_data(), key);
        if (!text) {
            ignored(context, "text does not decipher");
            return;
        }
        const DocumentHold property = type == NameFieldType ? DocumentHold::Name : DocumentHold::Note;
        if (holdsDocumentBack(context, property) ||
            !putsOwnChangeBack(context, property,
                               *text == (type == NameFieldType ? document.getName() : document.getNote())))
            return;
        context.changed = true;
        if (type == NameFieldType) {
            document.setName(*text);
            make<DocumentEventImpl>(context, EventKind::DocumentRenamed, context.causer);
        } else {
            document.setNote(*text);
            make<DocumentFieldsUpdateEventImpl>(context, EventKind::DocumentPropertiesChanged, context.causer,
                                                Fields().set(DocumentFieldsUpdateEventImpl::NoteField));
        }
        return;
    }
    case UpdateDateFieldType:
        document.setUpdateDate(field.timestamp_data());
        context.changed = true;
        make<DocumentFieldsUpdateEventImpl>(context, EventKind::DocumentPropertiesChanged, context.causer,
                                            Fields().set(DocumentFieldsUpdateEventImpl::UpdateDateField));
        return;
    case PreviewFieldType: {
        if (!field.has_file_id())
            return;
        const Object::ID preview = idFromProto(field.file_id());
        const Object::ID current = document.getPreviewFileID();
        if (preview == current)
            return;
        if (!current.isZero())
            FileManager::getInstance()->releaseFile(current);
        document.setPreviewFileID(preview);
        context.changed = true;
        make<DocumentEventImpl>(context, EventKind::PreviewChanged, context.causer);
        return;
    }
    case DocumentParticipant::FirstNameField:
    case DocumentParticipant::LastNameField:
        applyParticipantName(context, key);
        return;
    default:
        // Any other type is not a field this client knows: nothing changes.
        if (type < FirstAnnotationFieldType || type > LastAnnotationFieldType)
            return;
        if (holdsBack(context, idFromProto(field.field_id())))
            takeImageOfHeldField(context);
        else
            applyAnnotationField(context, key,
                                 context.own && context.own->toApply.count(event.event_id()) != 0);
        return;
    }
}

void ProtoEventer::applySignOrder(ApplyContext& context)
{
    const auto participants = participantsOf(context);
    if (!participants || !context.event.has_field())
        return;
    const bool signOrder = context.event.field().integer_data() != 0;
    if (holdsDocumentBack(context, DocumentHold::SignOrder) ||
        !putsOwnChangeBack(context, DocumentHold::SignOrder, signOrder == participants->hasSignOrder()))
        return;
    if (participants->setSignOrder(signOrder) == Result::Ok)
        context.changed = true;
    make<DocumentEventImpl>(context, EventKind::SignOrderChanged, context.causer);
}

void ProtoEventer::applyParentChanged(ApplyContext& context)
{
    const corequill::EventListResponse::EventInfo& event = context.event;
    if (!context.document || !event.has_field())
        return;
    const Object::ID parent =
        event.field().has_file_id() ? idFromProto(event.field().file_id()) : Object::ID();
    if (holdsDocumentBack(context, DocumentHold::Folder) ||
        !putsOwnChangeBack(context, DocumentHold::Folder, parent == context.document->getParentID()))
        return;
    context.document->setParentID(parent);
    context.changed = true;
    make<DocumentChangeParentEventImpl>(context, EventKind::DocumentMoved, parent, context.causer);
}

} // namespace CQ
