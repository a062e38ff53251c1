#pragma once

#include "foundation/Result.h"
#include "records/Color.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <cstdint>

namespace CQ {

/// The participants of one document: the author kept apart, and the list of
/// the others (signers, then observers, each group in signing order), with
/// the sign order, whose turn it is, statuses that only move forward and
/// random colours.
///
/// Every change made here is the user's own: it checks isEditable() first
/// (Unavailable, 4, when not), marks the document changed (which writes it)
/// and then records its events; a non-zero result records and broadcasts
/// nothing. Results: Ok; Failed (3) no such participant; Unavailable (4) not
/// editable now, not the participant's turn, or the server refused a
/// reminder; NotReady (5) the author's identifier, a role other than signer
/// or observer, or a reminder to a non-signer; Invalid (6) index out of
/// range; NoChange (8) already present or a status that would not rise;
/// Rejected (9) the account service knows no such user.
///
/// Thread-safe; see DocumentParticipantManagerImpl for the locking.
class DocumentParticipantManager
{
public:
    virtual ~DocumentParticipantManager() = default;

    /// The person's card from the address book, else (kind 2) from the
    /// participant's own fields: Ok or Failed.
    [[nodiscard]] virtual Result getContactInfo(const DocumentParticipant::ID& participant,
                                                ContactInfo& info) = 0;
    /// The public card from the account service (kind 1), else (kind 2) from
    /// the participant's own fields: Ok, Failed or Rejected.
    [[nodiscard]] virtual Result getPublicInfo(const DocumentParticipant::ID& participant,
                                               ContactInfo& info) = 0;
    /// The document's plain state is at most 2 and the document is editable
    /// by the signed-in user.
    [[nodiscard]] virtual bool isEditable() const = 0;
    /// Number of list entries (the author not counted).
    [[nodiscard]] virtual std::int32_t count() const = 0;
    /// Fills id, status, role and colour of `info` (priority and fields
    /// untouched): Ok, or Failed when absent.
    [[nodiscard]] virtual Result getParticipantInfo(const DocumentParticipant::ID& participant,
                                                    DocumentParticipant& info) const = 0;
    /// As getParticipantInfo, by list position; Invalid when not below count().
    [[nodiscard]] virtual Result getParticipantInfoAt(std::int32_t index,
                                                      DocumentParticipant& info) const = 0;
    /// List position; -1 when absent.
    [[nodiscard]] virtual std::int32_t indexOf(const DocumentParticipant::ID& participant) const = 0;
    /// Replaces the entry named by the record with its id, status, role and
    /// colour (priority -1, no fields); records ParticipantChanged.
    [[nodiscard]] virtual Result changeParticipant(const DocumentParticipant& participant) = 0;
    /// A new entry (status 1) at the end of its role's group; records ParticipantInvited, ParticipantChanged
    /// (and ParticipantFieldsChanged for a person known by e-mail).
    [[nodiscard]] virtual Result inviteParticipant(const DocumentParticipant& participant) = 0;
    /// A new entry at a wished position; records ParticipantInvited, ParticipantChanged.
    [[nodiscard]] virtual Result inviteParticipantAt(const DocumentParticipant& participant,
                                                     std::int32_t index) = 0;
    /// Removes an entry and its fields; records ParticipantRemoved.
    [[nodiscard]] virtual Result deleteParticipantAt(std::int32_t index) = 0;
    [[nodiscard]] virtual Result deleteParticipant(const DocumentParticipant::ID& participant) = 0;
    /// Changes the signing order; records ParticipantChanged when the entry's place changed.
    [[nodiscard]] virtual Result moveParticipant(std::int32_t from, std::int32_t to) = 0;
    /// Asks the server to remind a signer whose turn it is.
    [[nodiscard]] virtual Result notifyParticipant(const DocumentParticipant::ID& participant) = 0;
    /// Whether it is this participant's turn to sign.
    [[nodiscard]] virtual bool canSign(const DocumentParticipant::ID& participant) const = 0;
    /// Stores the sign-order flag; records SignOrderChanged.
    [[nodiscard]] virtual Result changeSignOrder(bool signOrder) = 0;
    [[nodiscard]] virtual bool hasSignOrder() const = 0;
    /// isEditable().
    [[nodiscard]] virtual bool canChangeSignOrder() const = 0;
    /// Moves an unread signer or observer on (to waiting or signing);
    /// records DocumentRead and broadcasts ParticipantChanged.
    [[nodiscard]] virtual Result markAsRead(const DocumentParticipant::ID& participant) = 0;
    /// A random opaque colour whose red never exceeds 127.
    [[nodiscard]] virtual Color generateColor() = 0;
    /// The list is not empty and its last entry is an observer.
    [[nodiscard]] virtual bool hasObservers() const = 0;
    /// The list is not empty and its first entry is a signer.
    [[nodiscard]] virtual bool hasSigners() const = 0;
};

} // namespace CQ
