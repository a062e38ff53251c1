#pragma once

#include "protobuf/corequill/corequill_account.pb.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace CQ {

/// The keys that find one person in the address book: "u" and the user's
/// number (for a user), "e" and the e-mail address (when there is one).
[[nodiscard]] std::vector<std::string> contactPersonKeys(const DocumentParticipant::ID& user,
                                                         const std::string& email);
/// The same for a person a removal names, by user number or by address.
[[nodiscard]] std::vector<std::string> contactPersonKeys(const DocumentParticipant::ID& user);
/// The keys of every person of a saving's contacts, or of a removal's
/// people, in one list.
[[nodiscard]] std::vector<std::string> contactKeysOf(const std::vector<ContactInfo>& contacts);
[[nodiscard]] std::vector<std::string> contactKeysOf(const std::vector<DocumentParticipant::ID>& people);

/// The people a contacts event (ContactsSaved, ContactsRemoved) names, each
/// as contactPersonKeys() gives them (a saved contact with both a user and
/// an e-mail address has both keys). False when the event's text does not
/// read.
[[nodiscard]] bool contactPeopleOf(const corequill::EventListResponse::EventInfo& event,
                                   std::vector<std::vector<std::string>>& people);

/// The events of one page of the server's event stream that are worth
/// applying, oldest first. A pure function: it reads nothing but its
/// arguments, keeps nothing between calls and is safe on any thread.
///
/// `page` is in server order, oldest first. Events caused on this device (the
/// event's `device_id`, empty when absent, equals `deviceID` and its
/// `user_id`, 0 when absent, equals `userID`) and events whose identifier is
/// in `alreadyApplied` are left out: they hold already. They are newer than
/// what precedes them, though, so they record their keys like kept events
/// and an older event of another device on the same key is dropped. An
/// event of this device whose identifier is in `ownToApply` (a change the
/// server made in this device's name that does not hold here yet) is kept
/// like another device's, unless a newer event dropped it.
///
/// The page is walked from its newest event back. Each event names a few
/// (identifier, kind) keys, and records one of them once it is kept; an
/// older event is dropped when one of its keys was recorded by a newer
/// event, because applying it would be undone:
/// - any event with a document: (document, DocumentRemoved), so a removal
///   of the document drops every older event of it;
/// - DocumentCreated, DocumentChanged, DocumentRead, DocumentCopied,
///   SignOrderChanged, ParentChanged: (document, type), so the newest of
///   each type wins (a document's sign order and folder are whole values);
/// - ParticipantAdded, ParticipantChanged: (participant, ParticipantRemoved)
///   and (participant, type); ParticipantRemoved: (participant,
///   ParticipantRemoved), so a removal of the participant drops its older
///   additions, changes and removals;
/// - FieldDeleted: (field, FieldDeleted); FieldChanged: (field, FieldDeleted)
///   and (field, FieldChanged), so a deleted field drops its older deletions
///   and changes, and the newest change of a field wins; a FieldChanged left
///   out (this device's, or applied already) also records (field,
///   FieldDeleted): the server's update adds a deleted field again, so an
///   older deletion would take away the field that holds; likewise this
///   device's own ParticipantAdded or ParticipantChanged also records
///   (participant, ParticipantRemoved): the participant holds here and on
///   the server, so an older removal would take them off here alone (one
///   invited again after another device's removal);
/// - FileUploaded: (file, FileUploaded); LegalsChanged: (image type and user,
///   LegalsChanged), so the newest image of a type wins, and the upload of a
///   replaced image (a FileUploaded older than the dropped LegalsChanged of
///   that file) is dropped with it.
/// ContactsSaved and ContactsRemoved hold per person: a person (a user's
/// number, an e-mail address; a saved contact with both is found by either)
/// named by a newer contacts event that stands (kept, this device's own, or
/// applied already) is taken out of an older one, which is dropped when
/// nobody is left in it and otherwise kept with the others only (its list
/// written again in the same form). A contacts event whose text does not
/// read is kept as it is and names nobody.
/// Other types name no key of their own. The types are ServerEventType's.
///
/// A participant is the document's `high` half with the `user`'s number,
/// or, for a `user` of level 2 with an e-mail, with the negated 32-bit
/// hash of that e-mail; a `user` with neither has no participant key. A key
/// whose identifier would be zero (a missing document, field or file) is
/// not used.
[[nodiscard]] std::vector<corequill::EventListResponse::EventInfo>
collapseEvents(const std::vector<corequill::EventListResponse::EventInfo>& page, std::int64_t userID,
               const std::string& deviceID, const std::set<std::int64_t>& alreadyApplied = {},
               const std::set<std::int64_t>& ownToApply = {});

} // namespace CQ
