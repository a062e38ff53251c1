#pragma once

#include "foundation/Event.h"
#include "foundation/Object.h"
#include "protobuf/corequill/corequill_account.pb.h"
#include "protocol/operations/OperationsDetail.h"
#include "records/DocumentParticipant.h"
#include "sync/OwnDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

class DocumentImpl;
class DocumentWriteBatch;
class SessionImpl;

/// What the event pump's source files share.
namespace EventerDetail {

/// The session; null once it has gone at process exit (signed out then).
[[nodiscard]] std::shared_ptr<SessionImpl> session() noexcept;

/// This device of the session's signed-in user (OwnDevice), which tells its
/// own echoes; the second form none once the session has gone.
[[nodiscard]] OwnDevice ownDevice(const SessionImpl& session);
[[nodiscard]] std::optional<OwnDevice> ownDevice();

/// The document a document or file event concerns; zero for other events.
[[nodiscard]] Object::ID documentIDOf(const Event& event) noexcept;

/// The owner the server files the signed-in user's own files under (the
/// signature and initials images, which have no document): the user's
/// number in the high half. None while nobody is signed in.
[[nodiscard]] std::optional<Object::ID> signedInOwner();

/// The signed-in user as a participant; none while signed out.
[[nodiscard]] DocumentParticipant::ID signedInParticipant();

/// The document manager's object for a document (loaded if need be).
using OperationsDetail::findDocument;

/// What a page of the server's events tells of this device's own events,
/// which the collapse leaves out of what is applied. Read before any held
/// field of the page is released.
struct OwnEvents
{
    /// For each field, the newest of this device's events in the page that
    /// names it: a change the server ordered after any older event there.
    std::map<Object::ID, std::int64_t> newestByField;
    /// This device's events to apply all the same:
    /// - field deletions the server made in this device's name (its removal
    ///   of a participant takes the participant's fields, some of which this
    ///   device learnt of only after its removal) of fields this device did
    ///   not hold when the page came. A field this device deleted itself is
    ///   held until its deletion is back, so its own deletion never takes it
    ///   again;
    /// - renames of documents whose name this device did not hold when the
    ///   page came: the hold may have gone early with an older rename's echo
    ///   that carried the same name as the newest one, so another device's
    ///   rename the server ordered between the two may have been applied
    ///   over it. The echo puts this device's name back where it differs;
    /// - changes of fields on the pages this device did not hold when the
    ///   page came: the hold may have gone early with an echo the server
    ///   made twice (the first answer was lost and the change sent again),
    ///   so another device's change the server ordered before this device's
    ///   newer change may have been applied over it. The echo puts this
    ///   device's change back where it differs;
    /// - its savings and removals of contacts: another device's change of the
    ///   same people that the server ordered before them may have been
    ///   applied here after this device's change (heard while this device's
    ///   row waited to go), and the server keeps this device's. The echo
    ///   puts it back here, but for the people a newer row of this device
    ///   still waiting names (that row's own echo does).
    std::set<std::int64_t> toApply;
};

/// One server event being applied: what the rows of the table read and
/// fill. Made by applyEvents() per event; the row functions change the
/// document model through its kernel-side setters only, set `changed`
/// instead of marking the document, and append what they changed to
/// `made`. applyEvents() saves the document at hand when it changed and
/// broadcasts `made` after the batch is written.
struct ApplyContext
{
    const corequill::EventListResponse::EventInfo& event;
    /// The kind-1 user of `user_id`, else the kind-2 `email`.
    DocumentParticipant::ID causer;
    /// The document at hand: the local one (the batch's pending object
    /// first, then the manager's), or one fetchEventDocument() kept. Empty
    /// when none; DocumentRemoved empties it once removed.
    std::shared_ptr<DocumentImpl> document;
    /// The event's document identifier (zero when absent).
    Object::ID documentID;
    /// The batch the page's writes go through.
    DocumentWriteBatch& batch;
    /// The row changed the document at hand (it is saved after the row).
    bool changed = false;
    /// A request the row needed got no usable reply (a 5xx, a dropped
    /// connection, a time-out, a stop): the event is not applied and is
    /// asked for again.
    bool unanswered = false;
    /// Events to broadcast, in order.
    std::vector<std::shared_ptr<Event>> made;
    /// The row left the event for later: it names a field this device
    /// changed whose change the server has not answered for yet. Such an
    /// event counts as gone through, but not as applied: a later pull
    /// brings it again.
    bool held = false;
    /// What the page being applied tells of this device's own events; null
    /// for pushed events (the channel never brings this device's own).
    const OwnEvents* own = nullptr;
    /// The server was asked to describe the document for this event
    /// already: it is not asked twice.
    bool describeAsked = false;
};

/// The participant named by an event's `user`: the e-mail of a level-2
/// user with a non-empty e-mail, else the user number when present; none
/// otherwise.
[[nodiscard]] std::optional<DocumentParticipant::ID> participantOf(const corequill::DocumentUser& user);

/// `string_data` deciphered with the document's key: the empty text for an
/// empty cipher text; none when a non-empty text does not decipher (the old
/// value stays).
[[nodiscard]] std::optional<std::string> decipheredText(const std::string& cipherText,
                                                        const std::string& key);

/// Document events of applied changes: Info{event_id, kind}.
[[nodiscard]] Event::Info appliedInfo(const corequill::EventListResponse::EventInfo& event,
                                      std::int32_t kind);

/// Appends an `EventType` of `kind` on the event's document to
/// `context.made`; `args` follow the document identifier.
template <class EventType, class... Args>
void make(ApplyContext& context, std::int32_t kind, Args&&... args)
{
    context.made.push_back(std::make_shared<EventType>(appliedInfo(context.event, kind), context.documentID,
                                                       std::forward<Args>(args)...));
}

/// Whether a status is no usable reply (the server may answer later), as
/// opposed to an answer or a refusal (BadInput, Forbidden, NotFound, ...) that asking again
/// would not change.
[[nodiscard]] bool unanswered(int status) noexcept;

/// Whether a status is the server's refusal to describe or hand over an
/// object (Forbidden, NotFound): the user may not see it, or it is gone.
[[nodiscard]] bool refused(int status) noexcept;

/// An event the server made, for this device's user, under the identifier
/// this device signed in with before its own (SessionConfig::formerDeviceID)
/// is this device's: it is read as made under deviceID as it comes in, so
/// that every look at this device's own events (its echoes, the pushed
/// frames it drops) knows it. Nothing without a former identifier.
void adoptFormerIdentifier(std::vector<corequill::EventListResponse::EventInfo>& events,
                           const SessionImpl& session);

/// A signing document of another author where an earlier signer comes
/// before `me`: it reaches this user later, with the event of their turn.
[[nodiscard]] bool waitsForEarlierSigner(DocumentImpl& document, const DocumentParticipant::ID& me);

} // namespace EventerDetail

} // namespace CQ
