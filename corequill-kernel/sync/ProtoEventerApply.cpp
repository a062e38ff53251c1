#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/DocumentWriteBatch.h"
#include "foundation/Crypto.h"
#include "foundation/Log.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/ContactsHelper.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "storage/ContactsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/EventCollapse.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace CQ {

namespace EventerDetail {

std::optional<DocumentParticipant::ID> participantOf(const corequill::DocumentUser& user)
{
    if (user.level() == corequill::Level_Red && !user.email().empty())
        return DocumentParticipant::ID::fromEmail(user.email());
    if (user.has_user_id())
        return DocumentParticipant::ID::fromUser(user.user_id());
    return std::nullopt;
}

std::optional<std::string> decipheredText(const std::string& cipherText, const std::string& key)
{
    if (cipherText.empty())
        return std::string();
    std::string text = Crypto::decryptText(cipherText, key);
    // No cipher text stands for the empty text, so an empty result is a
    // failure: a wrong key, a damaged text.
    if (text.empty())
        return std::nullopt;
    return text;
}

Event::Info appliedInfo(const corequill::EventListResponse::EventInfo& event, std::int32_t kind)
{
    return {event.event_id(), kind};
}

bool unanswered(int status) noexcept
{
    // Unauthorized here is a token the renewal did not mend; Pending a request the
    // server has not finished.
    return status == ReplyStatus::Unauthorized || status == ReplyStatus::Pending ||
           (status >= 500 && status < 600);
}

bool refused(int status) noexcept
{
    return status == ReplyStatus::Forbidden || status == ReplyStatus::NotFound;
}

bool waitsForEarlierSigner(DocumentImpl& document, const DocumentParticipant::ID& me)
{
    return document.getState() == Document::StateSigning && document.getAuthorParticipant().id != me &&
           !document.getParticipantManagerImpl()->isUsersTurn(me);
}

} // namespace EventerDetail

using EventerDetail::appliedInfo;
using EventerDetail::ApplyContext;
using EventerDetail::make;
using EventerDetail::participantOf;
using EventerDetail::session;
using EventerDetail::signedInParticipant;
using ParticipantID = DocumentParticipant::ID;

namespace {

using namespace ServerEventType;

// Field types of the signature and initials images.
constexpr std::int32_t InitialsImage = 15;
constexpr std::int32_t SignatureImage = 16;

// Who caused the event: its user, else (no user) its e-mail.
ParticipantID causerOf(const ProtoEventer::EventInfo& event)
{
    ParticipantID causer = ParticipantID::fromUser(event.user_id());
    if (causer == DocumentParticipant::noParticipant() && event.has_email())
        causer = ParticipantID::fromEmail(event.email());
    return causer;
}

// Whether any of `keys` (a person's, contactPersonKeys()) is among `held`.
bool namesAny(const std::set<std::string>& held, const std::vector<std::string>& keys)
{
    return std::any_of(keys.begin(), keys.end(),
                       [&held](const std::string& key) { return held.count(key) != 0; });
}

} // namespace

bool ProtoEventer::isOwnEcho(const EventInfo& event) const
{
    const auto current = session();
    return current && EventerDetail::ownDevice(*current).made(event);
}

void ProtoEventer::applyEvent(const EventInfo& event)
{
    try {
        std::uint64_t ignored = 0;
        const std::lock_guard lock(m_applyMutex);
        (void)applyEvents({event}, ignored);
    } catch (...) {
        // Out of memory: the event is lost, as a failed application is.
    }
}

void ProtoEventer::applyPage(const std::vector<EventInfo>& page)
{
    try {
        if (isStopping())
            return;
        const std::vector<EventInfo> kept = collapseEvents(page);
        std::uint64_t ignored = 0;
        const std::lock_guard lock(m_applyMutex);
        (void)applyEvents(kept, ignored);
    } catch (...) {
    }
}

void ProtoEventer::queueEvent(const EventInfo& event) const
{
    // The pump is a process-wide object that its callers hold const; the
    // task changes its state as every other task does.
    auto* const self = const_cast<ProtoEventer*>(this);
    // Counted before the checks, so that a stop or a close either sees the
    // task or the task sees it.
    self->m_incomingCount.fetch_add(1);
    try {
        if (isStopping() || isClosed() || !Storage::getInstance()->isOpen()) {
            self->taskEnded(self->m_incomingCount);
            return;
        }
        // Not applied yet: an export of its document waits for it.
        const Object::ID documentID = idFromProto(event.document_id());
        self->noteUnapplied(documentID, true);
        try {
            self->m_incomingWorker.addTaskNoFuture([self, copy = event] { self->applyPushed(copy); });
        } catch (...) {
            // The worker has stopped (process exit): the event is dropped.
            self->noteUnapplied(documentID, false);
            self->taskEnded(self->m_incomingCount);
        }
    } catch (...) {
        // The storage owner has gone at process exit.
        self->taskEnded(self->m_incomingCount);
    }
}

void ProtoEventer::applyPushed(const EventInfo& event)
{
    bool parked = false;
    try {
        if (!isStopping() && Storage::getInstance()->isOpen()) {
            const std::lock_guard lock(m_applyMutex);
            if (m_pulling) {
                // Applied after the pull, unless the pull applies it first.
                // Beyond the bound it is left to the next pull, which
                // starts below it: owed from now on, so that the running
                // pull's end does not answer for it.
                if (m_parked.size() < MaxParkedEvents) {
                    m_parked.push_back(event);
                    m_parkedCount.store(m_parked.size());
                    parked = true;
                } else {
                    wantPullAgain();
                }
            } else if (!pulledAlready(event)) {
                std::uint64_t ignored = 0;
                std::set<std::int64_t> heldBack;
                const std::vector<EventInfo> events{event};
                // The channel brings events in the server's order: once this
                // device's own change of a field is back, what follows for
                // that field is newer and is applied.
                const std::vector<Object::ID> answered = releaseEchoedFields(events);
                const std::size_t done = applyEvents(events, ignored, &heldBack);
                noteAppliedLive(events, done, heldBack);
                handOnAnswered(answered);
                pullForHeldBack(heldBack);
                // Left for want of an answer: a pull brings it again.
                if (done < events.size() && !isStopping())
                    wantPullAgain();
            }
        }
    } catch (...) {
        // Nothing leaves a task: the event is lost.
    }
    // Applied, held back or dropped; a parked one is not applied until it
    // leaves the parked events.
    if (!parked)
        noteUnapplied(idFromProto(event.document_id()), false);
    taskEnded(m_incomingCount);
}

bool ProtoEventer::pulledAlready(const EventInfo& event)
{
    // A contacts event names people, not a document: applied after a pull
    // that read it and this device's newer change of the same people, it
    // would put the older names back here alone. So would an event of a
    // participant: the pull may have read it with this device's newer change
    // of them (one a server takes as adding them back after another device's
    // removal), left it out for that change and released the change's hold;
    // nothing holds it back now, and the change's echo is not read again.
    const std::int32_t type = event.event_type();
    const bool contacts = type == ContactsSaved || type == ContactsRemoved;
    if (!contacts && type != ParticipantAdded && type != ParticipantChanged && type != ParticipantRemoved)
        return false;
    const auto storage = eventsStorage();
    if (!storage || event.event_id() <= 0 ||
        static_cast<std::uint64_t>(event.event_id()) > storage->getSyncPosition().lastServerEventID)
        return false;
    Log::info("sync", "apply: pushed event " + std::to_string(event.event_id()) +
                          (contacts ? " of contacts" : " of a participant") +
                          " came after a pull read it; not applied again");
    return true;
}

std::size_t ProtoEventer::applyEvents(const std::vector<EventInfo>& events, std::uint64_t& lastApplied,
                                      std::set<std::int64_t>* heldBack, const EventerDetail::OwnEvents* own)
{
    std::vector<std::shared_ptr<Event>> made;
    std::size_t done = 0;
    {
        DocumentWriteBatch batch;
        for (const EventInfo& event : events) {
            if (isStopping())
                break;
            ApplyContext context{
                event, causerOf(event), {}, idFromProto(event.document_id()), batch, false, false,
                {},    false,           own};
            try {
                applyOne(context);
            } catch (...) {
                // A row that throws applies nothing more of its event; what
                // it changed before is still saved and announced.
            }
            if (context.unanswered) {
                // The row changed nothing before its request: the event
                // waits for the next pass, and so do the ones after it.
                Log::warning("sync", "apply: event " + std::to_string(event.event_id()) + " (type " +
                                         std::to_string(event.event_type()) +
                                         ") got no usable reply from the server; left for the next pass");
                break;
            }
            try {
                const auto& document = context.document;
                if (document && (context.changed || document->hasChanges()) &&
                    DocumentManagerImpl::getInstance()->markDirty(document) == Result::Ok)
                    document->setChanged(false);
            } catch (...) {
                // The changed flag stays set: a later save writes it.
            }
            if (context.held && heldBack)
                heldBack->insert(event.event_id());
            // A pushed event held back is kept until applied or passed (an
            // export waits for it); applied now, it is kept no longer.
            try {
                noteHeldBack(context.documentID, event.event_id(), context.held && heldBack);
            } catch (...) {
                // Out of memory: an export does not wait for it.
            }
            made.insert(made.end(), std::make_move_iterator(context.made.begin()),
                        std::make_move_iterator(context.made.end()));
            lastApplied = std::max(lastApplied, static_cast<std::uint64_t>(event.event_id()));
            ++done;
        }
        // A document the flush could not write keeps its changed flag; the
        // model has changed in memory all the same, so the events still go.
        (void)batch.flush();
    }
    for (const auto& event : made) {
        try {
            broadcast(*event);
        } catch (...) {
            // A listener that throws loses its own delivery only.
        }
    }
    return done;
}

bool ProtoEventer::requestUnlessStopping(const std::function<void()>& request)
{
    if (isStopping())
        return false;
    // Shared with the task, which may outlive this wait.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    // Counted until it ends: a stop waits for it (cutting what runs on the
    // request channel, and the caller's request gives up once the pump is
    // stopping), so nothing of it runs once the stop has returned.
    m_fetchCount.fetch_add(1);
    try {
        m_fetchWorker.addTaskNoFuture([this, request, finished] {
            try {
                request();
            } catch (...) {
                // Counted as no reply by the caller's defaults.
            }
            finished->store(true);
            m_fetchCount.fetch_sub(1);
            wakeAll();
        });
    } catch (...) {
        m_fetchCount.fetch_sub(1);
        return false; // The worker has stopped (process exit).
    }
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [&] { return finished->load() || isStopping(); });
    return finished->load();
}

void ProtoEventer::noteAppliedLive(const std::vector<EventInfo>& events, std::size_t first,
                                   const std::set<std::int64_t>& heldBack)
{
    const auto current = session();
    const std::int64_t user = current ? current->userID() : 0;
    if (user != m_appliedLiveUser) {
        m_appliedLive.clear();
        m_appliedLiveUser = user;
    }
    for (std::size_t k = 0; k < first && k < events.size(); ++k) {
        if (events[k].event_id() > 0 && heldBack.count(events[k].event_id()) == 0)
            m_appliedLive.insert_or_assign(events[k].event_id(), events[k]);
    }
    while (m_appliedLive.size() > MaxAppliedLive)
        m_appliedLive.erase(m_appliedLive.begin());
}

void ProtoEventer::forgetAppliedBelow(std::uint64_t position)
{
    const std::lock_guard lock(m_applyMutex);
    const auto end = position >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? m_appliedLive.end()
                         : m_appliedLive.upper_bound(static_cast<std::int64_t>(position));
    m_appliedLive.erase(m_appliedLive.begin(), end);
}

void ProtoEventer::applyOne(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (isStopping() || !Storage::getInstance()->isOpen() || !event.has_event_type())
        return;
    const std::int32_t type = event.event_type();
    if (type != LegalsChanged && !event.has_document_id())
        return;
    const auto current = session();
    if (!current)
        return;
    // Applied on this device when it was made, but for the deletions the
    // server made in its name that do not hold here yet, a rename whose name
    // another device's older rename may have replaced here, and a removal of
    // a document that an older event brought back meanwhile.
    const bool ownEvent = EventerDetail::ownDevice(*current).made(event);
    if (ownEvent && type != DocumentRemoved &&
        (!context.own || context.own->toApply.count(event.event_id()) == 0))
        return;

    if (!context.documentID.isZero()) {
        // A document an earlier event of the page changed waits in the
        // batch; the manager's object is the same one once it is cached.
        context.document = context.batch.find(context.documentID);
        if (!context.document) {
            std::shared_ptr<DocumentImpl> document;
            if (DocumentManagerImpl::getInstance()->getDocumentImpl(context.documentID, document) ==
                Result::Ok)
                context.document = std::move(document);
        }
    }

    if (!context.documentID.isZero() && !context.document) {
        // A document the server could not describe before: any event naming
        // it asks again, and the row then finds it here when it came.
        if (type == DocumentRemoved) {
            forgetUndescribed(context.documentID);
        } else if (isUndescribed(context.documentID)) {
            fetchEventDocument(context, true);
            if (context.unanswered)
                return;
            if (!context.changed)
                context.document.reset();
        }
    }

    switch (type) {
    case FileUploaded:
        applyFileUploaded(context);
        break;
    case LegalsChanged:
        applyLegalsChanged(context);
        break;
    case ContactsSaved:
        applyContactsSaved(context);
        break;
    case ContactsRemoved:
        applyContactsRemoved(context);
        break;
    case DocumentCreated:
    case DocumentCopied:
        applyDocumentCreated(context);
        break;
    case DocumentChanged:
        applyDocumentChanged(context);
        break;
    case ParticipantAdded:
        applyParticipantAdded(context);
        break;
    case DocumentRemoved:
        applyDocumentRemoved(context);
        break;
    case DocumentRead:
        applyDocumentRead(context);
        break;
    case FieldDeleted:
        if (ownEvent)
            applyOwnFieldDeleted(context);
        else
            applyFieldDeleted(context);
        break;
    case ParticipantChanged:
        applyParticipantChanged(context);
        break;
    case ParticipantRemoved:
        applyParticipantRemoved(context);
        break;
    case FieldChanged:
        applyFieldChanged(context);
        break;
    case SignOrderChanged:
        applySignOrder(context);
        break;
    case ParentChanged:
        applyParentChanged(context);
        break;
    default:
        // A type this client does not know: nothing to apply.
        break;
    }
}

void ProtoEventer::applyFileUploaded(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (!event.has_field() || !event.field().has_file_id())
        return;
    const Object::ID fileID = idFromProto(event.field().file_id());
    const auto& document = context.document;
    const auto content = document ? document->getContentImpl() : nullptr;
    // The document's own PDF is fetched with its content, not here.
    if (content && fileID == content->getPdfFileID())
        return;
    const bool preview = document && fileID == document->getPreviewFileID();
    if (!downloadForEvent(context, context.documentID, fileID))
        return;
    if (preview) {
        make<DocumentEventImpl>(context, EventKind::PreviewDownloaded, context.causer);
        return;
    }
    if (!content)
        return;
    const auto store = content->getAnnotationStoreImpl();
    std::shared_ptr<AnnotationImpl> annotation;
    if (store && store->getAnnotationByFileID(fileID, annotation) == Result::Ok && annotation)
        make<DocumentAnnotationEventImpl>(context, EventKind::FieldChanged, annotation->getID(),
                                          context.causer);
}

void ProtoEventer::applyLegalsChanged(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (!event.has_field())
        return;
    const auto& field = event.field();
    // Only the two images are stored: another field's file is not fetched.
    if (field.field_type() != InitialsImage && field.field_type() != SignatureImage)
        return;
    const bool signature = field.field_type() == SignatureImage;
    const Object::ID image = field.has_file_id() ? idFromProto(field.file_id()) : Object::ID();
    // A change made here and not yet told to the server is newer than this
    // one (the server's event for it follows), and an image the user has
    // removed here since is told late.
    if (isLegalsImageChangedHere(signature, image))
        return;
    if (field.has_file_id()) {
        const auto owner = EventerDetail::signedInOwner();
        if (!owner || !downloadForEvent(context, *owner, image))
            return;
    }
    // The fetch took its time: an image set or removed here meanwhile stays
    // as the user left it.
    const auto store = LegalsStorageImpl::getInstance();
    const auto changedHere = [this, signature, image] { return isLegalsImageChangedHere(signature, image); };
    const Result result = signature ? store->setSignatureFileIDs(image, {}, changedHere)
                                    : store->setInitialsFileIDs(image, {}, changedHere);
    // Identifiers the store holds already come back Rejected: nothing changed.
    if (result == Result::Ok)
        context.made.push_back(std::make_shared<LegalsEventImpl>(
            appliedInfo(event, signature ? EventKind::SignatureChanged : EventKind::InitialsChanged)));
}

void ProtoEventer::applyContactsSaved(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (!event.has_field() || !event.field().has_string_data())
        return;
    std::vector<ContactInfo> contacts;
    try {
        contacts = contactsFromJson(event.field().string_data());
    } catch (const std::exception&) {
        // Not JSON, or not a list of contacts: nothing to save.
        return;
    }
    const auto storage = Storage::getInstance()->contactsStorage();
    if (!storage)
        return;
    const bool echo = isOwnEcho(event);
    const std::set<std::string> queued = echo ? contactsQueuedHere() : std::set<std::string>();
    std::vector<ContactInfo> saved;
    for (const ContactInfo& contact : contacts) {
        const bool known = !contact.email.empty() ||
                           (contact.user.kind == ParticipantID::UserKind && contact.user.userID != 0);
        // A contact nobody can be found by is bad input: the others still go.
        if (known && !namesAny(queued, contactPersonKeys(contact.user, contact.email)) &&
            storage->saveContacts(contact, 0) == Result::Ok)
            saved.push_back(contact);
    }
    if (!saved.empty()) {
        // This device's own saving back changed nothing on the server.
        if (!echo) {
            m_contactEventsApplied.fetch_add(1);
            noteContactsChangedElsewhere(contactKeysOf(saved), context.own == nullptr);
        }
        context.made.push_back(std::make_shared<ContactEventImpl>(
            appliedInfo(event, EventKind::ContactsSaved), std::move(saved)));
    }
}

void ProtoEventer::applyContactsRemoved(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (!event.has_field() || !event.field().has_string_data())
        return;
    std::vector<ParticipantID> users;
    try {
        users = parseJsonList(event.field().string_data());
    } catch (const std::exception&) {
        return;
    }
    const bool echo = isOwnEcho(event);
    if (echo) {
        const std::set<std::string> queued = contactsQueuedHere();
        users.erase(std::remove_if(users.begin(), users.end(),
                                   [&queued](const ParticipantID& user) {
                                       return namesAny(queued, contactPersonKeys(user));
                                   }),
                    users.end());
    }
    if (users.empty())
        return;
    // Only the records the removal took away: one saved anew since stays.
    users = ContactsHelper::getInstance()->removeHeardRemoval(
        users, [this](std::vector<ContactInfo>& book) { return readServerBook(book); });
    if (!users.empty()) {
        if (!echo) {
            m_contactEventsApplied.fetch_add(1);
            noteContactsChangedElsewhere(contactKeysOf(users), context.own == nullptr);
        }
        context.made.push_back(std::make_shared<ContactEventImpl>(
            appliedInfo(event, EventKind::ContactsRemoved), std::move(users)));
    }
}

void ProtoEventer::applyDocumentCreated(ApplyContext& context)
{
    if (context.document) {
        completeContentless(context);
        return;
    }
    // Made on another of the user's devices; a document another user made
    // reaches this user when it is shared (DocumentChanged).
    const auto current = session();
    if (current && context.event.user_id() == current->userID())
        fetchEventDocument(context);
}

void ProtoEventer::applyDocumentChanged(ApplyContext& context)
{
    const EventInfo& event = context.event;
    if (context.document) {
        // The server's copy is fetched with no lock of the model held.
        const auto copy = serverCopy(context);
        if (context.unanswered)
            return;
        if (copy) {
            const auto participants = context.document->getParticipantManagerImpl();
            const DocumentParticipantManagerData server = copy->getParticipantManagerImpl()->data();
            if (participants->raiseCounter(server.author.status) == Result::Ok) {
                context.changed = true;
                make<DocumentParticipantEventImpl>(context, EventKind::ParticipantChanged, server.author.id,
                                                   context.causer);
            }
            for (const DocumentParticipant& participant : server.participants) {
                const bool raised =
                    participants->raiseParticipantCounter(participant.id, participant.status) == Result::Ok;
                // The first participant who has sent stands for whoever
                // moved the document on.
                if (context.causer == DocumentParticipant::noParticipant() &&
                    participant.status == DocumentParticipant::StatusSent)
                    context.causer = participant.id;
                if (raised) {
                    context.changed = true;
                    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantChanged, participant.id,
                                                       context.causer);
                }
            }
        }
    } else {
        fetchEventDocument(context);
        // A copy the user may not see yet is not stored, by a state change
        // either.
        if (!context.changed)
            return;
    }

    const auto& document = context.document;
    if (!document || !event.has_field())
        return;
    const auto state = static_cast<Document::State>(event.field().integer_data());
    // The server never moves a document back.
    const Document::State local = document->getState();
    if (state < Document::plainState(local))
        return;
    // A state change of this device still queued keeps its pending mark
    // until it is answered for: another participant's move (a signer's
    // turn ended) does not answer for it, and the mark is what tells that
    // the row goes with a change made here.
    const bool waiting = (local & Document::PendingFlag) != 0 && state < Document::PendingFlag &&
                         hasQueuedStateChange(context.documentID);
    document->setState(waiting ? state + Document::PendingFlag : state);
    context.changed = true;
    make<DocumentEventImpl>(context, EventKind::DocumentStateChanged, context.causer);
}

void ProtoEventer::applyParticipantAdded(ApplyContext& context)
{
    const EventInfo& event = context.event;
    const auto participant = participantOf(event.user());
    if (!participant)
        return;
    if (!context.document) {
        // Invited to a document this device does not hold yet: the server
        // lists it to this user from now on, so it is fetched as a first
        // load would have it.
        if (*participant == signedInParticipant())
            fetchEventDocument(context);
        return;
    }
    if (holdsParticipantBack(context, *participant))
        return;
    DocumentParticipant record;
    record.id = *participant;
    participantFromProto(event.user(), record);
    if (context.document->getParticipantManagerImpl()->addParticipant(record) != Result::Ok)
        return;
    context.changed = true;
    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantInvited, *participant, context.causer);
}

void ProtoEventer::applyDocumentRemoved(ApplyContext& context)
{
    if (!context.document)
        return;
    const std::string name = context.document->getName();
    // The local contacts first, then the account service; no model lock is
    // held meanwhile.
    const auto contact = std::make_shared<ContactInfo>();
    const auto participants = context.document->getParticipantManagerImpl();
    const ParticipantID causer = context.causer;
    if (!requestUnlessStopping([contact, participants, causer] {
            if (participants->lookupContact(causer, *contact) != Result::Ok)
                *contact = ContactInfo();
        })) {
        context.unanswered = true;
        return;
    }
    if (DocumentManagerImpl::getInstance()->removeDocument(context.documentID) != Result::Ok)
        return;
    context.document.reset();
    make<DocumentRemoveEventImpl>(context, EventKind::DocumentRemoved, name, context.causer,
                                  std::move(*contact));
}

void ProtoEventer::applyDocumentRead(ApplyContext& context)
{
    const EventInfo& event = context.event;
    const auto& document = context.document;
    if (!document)
        return;
    const auto current = session();
    if (current && event.user_id() == current->userID()) {
        // Read on another of the user's devices: the model records and
        // announces the author's own status change itself.
        if (document->updateAuthorStatus() == Result::Ok)
            context.changed = true;
        make<DocumentEventImpl>(context, EventKind::DocumentRead, context.causer);
    }
    const auto participant = participantOf(event.user());
    if (!participant)
        return;
    DocumentParticipant record;
    participantFromProto(event.user(), record);
    if (document->getParticipantManagerImpl()->raiseParticipantCounter(*participant, record.status) !=
        Result::Ok)
        return;
    context.changed = true;
    make<DocumentParticipantEventImpl>(context, EventKind::ParticipantChanged, *participant, context.causer);
}

bool ProtoEventer::downloadForEvent(ApplyContext& context, const Object::ID& owner, const Object::ID& fileID)
{
    const auto status = std::make_shared<int>(ReplyStatus::NoReply);
    const bool answered = requestUnlessStopping([status, owner, fileID] {
        *status = ProtoKernel::getInstance()->downloadFileIfMissingStatus(owner, fileID);
    });
    if (!answered || EventerDetail::unanswered(*status)) {
        // Asked for again with the event: passing over it would leave this
        // device without the file for good.
        context.unanswered = true;
        return false;
    }
    if (*status == ReplyStatus::Ok)
        return true;
    Log::info("sync", "apply: the server refused file " + fileID.toString() + " (" + std::to_string(*status) +
                          ") for event " + std::to_string(context.event.event_id()) + "; passed over");
    return false;
}

ProtoEventer::ServerDescription ProtoEventer::describeOnServer(const Object::ID& documentID)
{
    const auto answer = std::make_shared<ServerDescription>();
    if (!requestUnlessStopping([answer, documentID] {
            answer->status = ProtoKernel::getInstance()->documentInfo(documentID, answer->document);
        }))
        return ServerDescription{};
    return *answer;
}

std::shared_ptr<DocumentImpl> ProtoEventer::serverCopy(ApplyContext& context, int* status,
                                                       const ServerDescription* described)
{
    const Object::ID documentID = context.documentID;
    const std::shared_ptr<ServerDescription> answer =
        described ? std::make_shared<ServerDescription>(*described)
                  : std::make_shared<ServerDescription>(describeOnServer(documentID));
    if (EventerDetail::unanswered(answer->status)) {
        context.unanswered = true;
        return nullptr;
    }
    if (status)
        *status = answer->status;
    if (EventerDetail::refused(answer->status))
        Log::info("sync", "apply: the server refused document " + documentID.toString() + " (" +
                              std::to_string(answer->status) + ") for event " +
                              std::to_string(context.event.event_id()) + "; passed over");
    else if (answer->status != ReplyStatus::Ok && !status)
        Log::info("sync", "apply: the server could not describe document " + documentID.toString() + " (" +
                              std::to_string(answer->status) + ") for event " +
                              std::to_string(context.event.event_id()) + "; passed over");
    return answer->document;
}

void ProtoEventer::completeContentless(ApplyContext& context)
{
    // A copy fetched before the author's device had named the PDF (an
    // invitation that came first) has no PDF and no pages, so every field
    // placed since finds no page here. The announcement of the document
    // comes once its PDF is named: the server's copy takes its place. Not
    // a folder, nor a document with rows queued here (this device's own
    // creation still under way), nor one holding fields (their images).
    DocumentImpl& local = *context.document;
    const auto content = local.getContentImpl();
    const auto store = content ? content->getAnnotationStoreImpl() : nullptr;
    if (local.isFolder() || !content || !store || !content->getPdfFileID().isZero())
        return;
    for (std::uint32_t page = 0; page < static_cast<std::uint32_t>(std::max(content->getPageCount(), 0));
         ++page) {
        std::vector<Object::ID> ids;
        if (store->getAnnotationIDsOnPage(page, ids) == Result::Ok && !ids.empty())
            return;
    }
    if (hasQueuedRows(context.documentID))
        return;
    const auto copy = serverCopy(context);
    if (!copy)
        return;
    const auto copyContent = copy->getContentImpl();
    if (!copyContent || copyContent->getPdfFileID().isZero())
        return;
    if (DocumentManagerImpl::getInstance()->removeDocument(context.documentID) != Result::Ok)
        return;
    Log::info("sync", "apply: document " + context.documentID.toString() +
                          " was held without its content; the server's copy takes its place");
    context.document = copy;
    context.changed = true;
    (void)copy->fetchPreview();
    make<DocumentEventImpl>(context, EventKind::DocumentAdded, context.causer);
}

void ProtoEventer::fetchEventDocument(ApplyContext& context, bool asMember,
                                      const ServerDescription* described)
{
    // Removed here, its removal not yet told: the server's copy is older.
    if (hasQueuedRemoval(context.documentID)) {
        Log::info("sync", "apply: event " + std::to_string(context.event.event_id()) + " names document " +
                              context.documentID.toString() + ", whose removal here waits; not fetched");
        return;
    }
    if (context.describeAsked)
        return;
    context.describeAsked = true;
    int status = ReplyStatus::Ok;
    const auto copy = serverCopy(context, &status, described);
    if (context.unanswered)
        return;
    if (!copy) {
        // Neither the document nor a refusal: the server could not describe
        // it now (a share still being set up, say). Left with the event when
        // it cannot be kept for the next passes.
        if (!EventerDetail::refused(status)) {
            if (!rememberUndescribed(context.documentID, status, context.event.event_id()))
                context.unanswered = true;
        } else {
            forgetUndescribed(context.documentID);
        }
        return;
    }
    // At hand from here on, saved only when kept (changed). A kept one is
    // forgotten by the next describeAgain(), which finds it here: a process
    // that ends before it is saved still asks for it.
    context.document = copy;
    const ParticipantID maker = ParticipantID::fromUser(context.event.user_id());
    if (EventerDetail::waitsForEarlierSigner(*copy, signedInParticipant()) ||
        (!asMember && copy->getAuthorParticipant().id != maker &&
         copy->getParticipantManagerImpl()->indexOf(maker) < 0)) {
        forgetUndescribed(context.documentID);
        return;
    }
    context.changed = true;
    (void)copy->fetchPreview();
    make<DocumentEventImpl>(context, EventKind::DocumentAdded, context.causer);
}

bool ProtoEventer::rememberUndescribed(const Object::ID& documentID, int status, std::int64_t eventID)
{
    m_askedThisPull.insert(documentID);
    const auto storage = eventsStorage();
    EventsStorage::DescribeAdded outcome;
    if (!storage || storage->addDocumentToDescribe(documentID, MaxUndescribed, &outcome) != Result::Ok) {
        Log::warning("sync", "the server could not describe document " + documentID.toString() + " (" +
                                 std::to_string(status) + ") and it could not be kept to ask for again");
        return false;
    }
    for (const Object::ID& dropped : outcome.dropped)
        Log::warning("sync", "apply: document " + dropped.toString() +
                                 " the server could not describe is no longer asked for again");
    if (outcome.added)
        Log::warning("sync",
                     "the server could not describe document " + documentID.toString() + " (" +
                         std::to_string(status) + ") " +
                         (eventID > 0 ? "for event " + std::to_string(eventID) : std::string("in its list")) +
                         "; asked for again at each pass and with any event naming it");
    return true;
}

void ProtoEventer::forgetUndescribed(const Object::ID& documentID)
{
    // One the storage fails to let go is asked for once more, no harm done.
    if (const auto storage = eventsStorage())
        (void)storage->removeDocumentToDescribe(documentID);
}

bool ProtoEventer::isUndescribed(const Object::ID& documentID)
{
    const auto storage = eventsStorage();
    return storage && storage->isDocumentToDescribe(documentID);
}

bool ProtoEventer::describeAgain()
{
    const auto current = session();
    const auto storage = eventsStorage();
    if (!current || !storage || isStopping())
        return false;
    std::vector<Object::ID> due;
    {
        const std::lock_guard lock(m_applyMutex);
        for (const Object::ID& documentID : storage->documentsToDescribe()) {
            if (!m_pulling || m_askedThisPull.count(documentID) == 0)
                due.push_back(documentID);
        }
    }
    // Here by now (a later event brought it), or its local rows (a removal
    // not yet told to the server) come first.
    const auto comesOtherwise = [&](const Object::ID& documentID) {
        std::shared_ptr<DocumentImpl> local;
        return DocumentManagerImpl::getInstance()->getDocumentImpl(documentID, local) == Result::Ok ||
               hasQueuedRows(documentID);
    };
    for (const Object::ID& documentID : due) {
        if (isStopping())
            break;
        try {
            if (comesOtherwise(documentID)) {
                forgetUndescribed(documentID);
                continue;
            }
            // Asked without the apply mutex: pushed events and pulls are
            // applied while the server answers; only what it answered is
            // applied under the mutex.
            const ServerDescription described = describeOnServer(documentID);
            if (EventerDetail::unanswered(described.status))
                break; // The next pass asks again.
            std::vector<std::shared_ptr<Event>> made;
            bool kept = true;
            {
                const std::lock_guard lock(m_applyMutex);
                if (isStopping())
                    break;
                if (comesOtherwise(documentID)) {
                    forgetUndescribed(documentID);
                    continue;
                }
                DocumentWriteBatch batch;
                EventInfo asked;
                idToProto(documentID, *asked.mutable_document_id());
                asked.set_user_id(current->userID());
                ApplyContext context{
                    asked, signedInParticipant(), {}, documentID, batch, false, false, {}, false, nullptr};
                fetchEventDocument(context, true, &described);
                kept = !context.unanswered;
                if (context.changed && context.document &&
                    DocumentManagerImpl::getInstance()->markDirty(context.document) == Result::Ok)
                    context.document->setChanged(false);
                made = std::move(context.made);
                (void)batch.flush();
            }
            for (const auto& event : made) {
                try {
                    broadcast(*event);
                } catch (...) {
                }
            }
            if (!kept)
                break; // Not kept to ask for again: the next pass asks.
        } catch (...) {
            continue;
        }
    }
    return !isStopping() && storage->documentsToDescribe().empty();
}

} // namespace CQ
