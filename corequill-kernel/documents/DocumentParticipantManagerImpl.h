#pragma once

#include "documents/DocumentParticipantManager.h"
#include "foundation/Data.h"
#include "foundation/Result.h"
#include "records/Document.h"
#include "records/DocumentParticipantManagerData.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace CQ {

class DocumentImpl;

/// The participants of one document. Made by the document's constructor
/// with a non-owning reference to it (see DocumentImpl on why it never
/// dangles); keeps the record (author, list, sign order) in its Data holder.
///
/// Ordering: the list is sorted by role descending (signers 3 before
/// observers 2), then priority ascending; it never holds the author's
/// identifier nor two equal identifiers. observerCount is the number of
/// trailing entries that are not signers. Insertions and moves give the
/// entry the priority between its neighbours, (p + n) / 2, with p = 0 before
/// the first and n = 2^30 - 1 after the last; server priorities are stored
/// as they come.
///
/// Locking: one recursive record mutex, the Data holder's, guards the list,
/// the author, the sign order and observerCount; it is a record mutex of the
/// lock order in DocumentManagerImpl.h. While it is held nothing else of the
/// model is locked or called: what an operation needs from the document
/// (its state, isEditable()) is read before the mutex is taken, and marking
/// the document changed, recording, broadcasting, the address book and the
/// server (notifyParticipant's reminder) all follow its release. So a long
/// reminder never blocks count() or any other reader.
///
/// Kernel-side members (the event pump, the protocol conversions and the
/// storage apply server or stored data with them) neither check editing
/// permission nor mark, record or broadcast: a server change is applied even
/// to a document the user may not edit, and the caller saves the document
/// afterwards (DocumentManagerImpl::markDirty).
class DocumentParticipantManagerImpl : public DocumentParticipantManager,
                                       public Data<DocumentParticipantManagerData>
{
public:
    /// The default author record, an empty list and no sign order.
    explicit DocumentParticipantManagerImpl(DocumentImpl& document);
    ~DocumentParticipantManagerImpl() override;

    DocumentParticipantManagerImpl(const DocumentParticipantManagerImpl&) = delete;
    DocumentParticipantManagerImpl& operator=(const DocumentParticipantManagerImpl&) = delete;

    // The user's operations.

    [[nodiscard]] Result getContactInfo(const DocumentParticipant::ID& participant,
                                        ContactInfo& info) override;
    [[nodiscard]] Result getPublicInfo(const DocumentParticipant::ID& participant,
                                       ContactInfo& info) override;
    [[nodiscard]] bool isEditable() const override;
    [[nodiscard]] std::int32_t count() const override;
    [[nodiscard]] Result getParticipantInfo(const DocumentParticipant::ID& participant,
                                            DocumentParticipant& info) const override;
    [[nodiscard]] Result getParticipantInfoAt(std::int32_t index, DocumentParticipant& info) const override;
    [[nodiscard]] std::int32_t indexOf(const DocumentParticipant::ID& participant) const override;
    [[nodiscard]] Result changeParticipant(const DocumentParticipant& participant) override;
    [[nodiscard]] Result inviteParticipant(const DocumentParticipant& participant) override;
    [[nodiscard]] Result inviteParticipantAt(const DocumentParticipant& participant,
                                             std::int32_t index) override;
    [[nodiscard]] Result deleteParticipantAt(std::int32_t index) override;
    [[nodiscard]] Result deleteParticipant(const DocumentParticipant::ID& participant) override;
    [[nodiscard]] Result moveParticipant(std::int32_t from, std::int32_t to) override;
    [[nodiscard]] Result notifyParticipant(const DocumentParticipant::ID& participant) override;
    [[nodiscard]] bool canSign(const DocumentParticipant::ID& participant) const override;
    [[nodiscard]] Result changeSignOrder(bool signOrder) override;
    [[nodiscard]] bool hasSignOrder() const override;
    [[nodiscard]] bool canChangeSignOrder() const override;
    [[nodiscard]] Result markAsRead(const DocumentParticipant::ID& participant) override;
    [[nodiscard]] Color generateColor() override;
    [[nodiscard]] bool hasObservers() const override;
    [[nodiscard]] bool hasSigners() const override;

    /// raiseParticipantCounter(), with ParticipantChanged written to the
    /// events queue ahead of it and handed on once the document is marked
    /// changed. Failed (nothing raised) when the entry is absent or the
    /// queue refused the row; NoChange, with no row, when nothing rises.
    [[nodiscard]] virtual Result raiseStatus(const DocumentParticipant::ID& participant, std::int32_t status);
    /// The author's status as raiseStatus() raises an entry's: the row
    /// (naming the author) first, then the raise, the document marked
    /// changed and the row handed on. Ok; NoChange when the status is not
    /// below `status`; Failed (nothing raised) when the queue refused the
    /// row.
    [[nodiscard]] Result raiseAuthorStatus(std::int32_t status);

    /// Copy or move the record in; the list is sorted and observerCount
    /// counted again.
    void setData(const DocumentParticipantManagerData& value) override;
    void setData(DocumentParticipantManagerData&& value) override;

    // Names the event pump's side uses.

    /// canSign().
    [[nodiscard]] bool isUsersTurn(const DocumentParticipant::ID& participant) const
    {
        return canSign(participant);
    }
    /// getContactInfo(), else getPublicInfo().
    [[nodiscard]] Result lookupContact(const DocumentParticipant::ID& participant, ContactInfo& info);

    // Kernel side: no permission check, no marking, no event.

    /// A copy of the author's record.
    [[nodiscard]] DocumentParticipant getAuthor() const;
    /// The author takes the record's id, status, role and colour; priority -1,
    /// no fields. Ok.
    Result setAuthor(const DocumentParticipant& author);
    /// Raises the author's status: Ok when it was below `status`, else
    /// NoChange.
    [[nodiscard]] Result raiseCounter(std::int32_t status);
    /// Whether a status moves from `current` to `status` as the server moves
    /// it: upwards, or from 2 (waiting) back to 1 (unread) when a signer's
    /// turn comes. Any other lowering is an older state than `current`.
    [[nodiscard]] static bool statusRises(std::int32_t current, std::int32_t status);
    /// Raises an entry's status: Failed when absent; Ok when statusRises()
    /// from its status to `status`; else NoChange.
    [[nodiscard]] Result raiseParticipantCounter(const DocumentParticipant::ID& participant,
                                                 std::int32_t status);
    /// A full copy of the entry, priority and fields included: Ok or Failed.
    [[nodiscard]] Result getParticipant(const DocumentParticipant::ID& participant,
                                        DocumentParticipant& record) const;
    /// The entry named by the record takes all of it (id, status, role,
    /// colour, priority, fields); the list is sorted again. Failed when
    /// absent. An entry that became an observer gives its fields to nobody
    /// (AnnotationStoreImpl::changeOwner: no step, no event), named in
    /// `fieldsReleased` when given.
    [[nodiscard]] Result updateParticipant(const DocumentParticipant& record,
                                           std::vector<Object::ID>* fieldsReleased = nullptr);
    /// Takes the entry and its fields out (AnnotationStoreImpl::
    /// removeAnnotationsOf: no step, no event), but for those in `kept`; the
    /// fields taken are named in `fieldsRemoved` when given. Failed when
    /// absent.
    [[nodiscard]] Result removeParticipant(const DocumentParticipant::ID& participant,
                                           std::vector<Object::ID>* fieldsRemoved = nullptr,
                                           const std::set<Object::ID>& kept = {});
    /// removeParticipant() by index: Invalid when not below count().
    [[nodiscard]] Result removeParticipantAt(std::int32_t index);
    /// Inserts the record as it is: a signer at min(index, signers), an
    /// observer at max(index, signers), with the priority between the
    /// nearest entries of its own role (another role's priorities bound
    /// nothing: roles are ranked apart), above the last of its role when it
    /// goes last. When no whole number fits there, that role's entries are
    /// numbered again evenly, and those renumbered besides the record are
    /// named in `renumbered` when given. Invalid when index > count();
    /// NotReady for the author's identifier or a role other than 2 or 3;
    /// NoChange when present.
    [[nodiscard]] Result insertParticipant(const DocumentParticipant& record, std::int32_t index,
                                           std::vector<DocumentParticipant::ID>* renumbered = nullptr);
    /// A record with a priority (0 or more, the server's) keeps it, placed
    /// after those of its role it ties with; one without (-1) goes as
    /// insertParticipant() at index count().
    [[nodiscard]] Result addParticipant(const DocumentParticipant& record,
                                        std::vector<DocumentParticipant::ID>* renumbered = nullptr);
    /// Moves an entry within its role's group, with its priority placed as
    /// insertParticipant() places it: Ok when its place changed, NoChange
    /// when it did not, Invalid for an empty list, from >= count(), from ==
    /// to or to > count(). An observer moved to index count() goes last.
    [[nodiscard]] Result moveParticipantEntry(std::int32_t from, std::int32_t to,
                                              std::vector<DocumentParticipant::ID>* renumbered = nullptr);
    /// Stores the sign-order flag. Ok.
    Result setSignOrder(bool signOrder);

private:
    /// A change of the list (an insertion, a move) made on `list`; names the
    /// entries it renumbered besides the one it places.
    using ListChange = std::function<Result(std::vector<DocumentParticipant>& list,
                                            std::vector<DocumentParticipant::ID>& renumbered)>;
    /// The entries `change` would renumber, run on a copy of the list.
    [[nodiscard]] std::vector<DocumentParticipant::ID> foresee(const ListChange& change) const;
    /// `change` made on the list, kept only when it renumbers exactly
    /// `foreseen` (whose rows are queued): its result, or Failed (nothing
    /// changed) when the list changed since foresee().
    [[nodiscard]] Result changeList(const ListChange& change,
                                    const std::vector<DocumentParticipant::ID>& foreseen);
    /// The card built from the participant's own fields (the author's or the
    /// list entry's): Ok, or Failed when neither holds the identifier.
    [[nodiscard]] Result ownCard(const DocumentParticipant::ID& participant, ContactInfo& info) const;
    /// The list part of updateParticipant(): Failed when absent; tells
    /// whether the entry became an observer.
    [[nodiscard]] Result replaceEntry(const DocumentParticipant& record, bool& becameObserver);
    /// raiseParticipantCounter(), or with `apply` false only what it would
    /// answer, the entry left as it is.
    [[nodiscard]] Result raiseEntryStatus(const DocumentParticipant::ID& participant, std::int32_t status,
                                          bool apply);
    /// The list part of removeParticipant(): Failed when absent.
    [[nodiscard]] Result takeOut(const DocumentParticipant::ID& participant);
    /// The user's removal of the participant: its row written ahead, the
    /// entry and its fields taken out (`byIndex` as removeFieldsOf() takes
    /// it), the row handed on once the document is marked changed.
    [[nodiscard]] Result removeWithRow(const DocumentParticipant::ID& participant, bool byIndex);
    /// The list part of removeParticipantAt(), naming the entry taken out in
    /// `removed` on Ok.
    [[nodiscard]] Result takeOutAt(std::int32_t index, DocumentParticipant::ID& removed);
    /// canSign() for the state word `state`; the caller holds the mutex.
    [[nodiscard]] bool canSignLocked(const DocumentParticipant::ID& participant, Document::State state) const;

    DocumentImpl& m_document;
    /// Guarded by the record mutex.
    std::int32_t m_observerCount = 0;
};

/// Sorts a participant list: role descending, then priority ascending.
void sortParticipants(std::vector<DocumentParticipant>& participants);

/// The first entry whose identifier equals `participant`, or end().
[[nodiscard]] std::vector<DocumentParticipant>::iterator
findParticipant(const DocumentParticipant::ID& participant, std::vector<DocumentParticipant>& participants);
[[nodiscard]] std::vector<DocumentParticipant>::const_iterator
findParticipant(const DocumentParticipant::ID& participant,
                const std::vector<DocumentParticipant>& participants);

} // namespace CQ
