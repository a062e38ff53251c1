#pragma once

#include "documents/Undoable.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "records/DocumentParticipant.h"
#include "records/Rect.h"

namespace CQ {

/// One field on a page of a document: a signature, initials, a text, a date,
/// a check box or a free drawing (the kind, AnnotationData::Type 1 to 6).
/// The Undoable operations act on the whole document's history.
///
/// Every change is one undoable step that marks the document changed (which
/// writes it), records the change for the server (FieldChanged) and broadcasts a
/// DocumentAnnotationEvent of kind FieldChanged through the document manager, its flag
/// set for a direct change and clear when undo or redo re-applies it. The
/// interfaces of the six kinds derive from this one and add the kind's value.
class Annotation : public virtual Undoable
{
public:
    ~Annotation() override = default;

    /// The kind, 1 to 6.
    [[nodiscard]] virtual int getType() const = 0;
    /// The field's identifier; never changes.
    [[nodiscard]] virtual Object::ID getID() const = 0;
    /// The document's fields may be changed now: its plain state is at most
    /// 2 (draft, signing, completed) and it is editable by the signed-in
    /// user. False once the document has gone.
    [[nodiscard]] virtual bool isEditable() const = 0;
    /// The signed-in user may fill this field: the document lets that user
    /// fill fields now (the author in a draft, an unsent signer while
    /// signing), and the owner is that user or nobody yet. Owners given by
    /// e-mail are never the user's; false while nobody is signed in.
    [[nodiscard]] virtual bool isMine() const = 0;
    /// The field holds no value (no image, empty text, date 0, check box not
    /// set).
    [[nodiscard]] virtual bool isEmpty() const = 0;
    /// Empties the field as one step, without checking editability or the
    /// current value. Ok.
    [[nodiscard]] virtual Result reset() = 0;
    /// Position and size on the page, as fractions of the page.
    [[nodiscard]] virtual Rect getRect() const = 0;
    /// Moves or resizes the field as one step (also to an equal rect):
    /// Unavailable (4) when !isEditable(), else Ok.
    [[nodiscard]] virtual Result setRect(const Rect& rect) = 0;
    /// The participant who must fill the field; the no-participant value
    /// while unassigned.
    [[nodiscard]] virtual DocumentParticipant::ID getOwner() const = 0;
    /// Hands the field to `owner`: Unavailable (4) when !isEditable(); Ok
    /// with no step when `owner` already owns it. Otherwise one group: the
    /// owner step, then, when `owner` is not the signed-in user, a reset(),
    /// so the new owner never sees another participant's value. `quiet`
    /// clears the flag of the owner step's event.
    [[nodiscard]] virtual Result setOwner(const DocumentParticipant::ID& owner, bool quiet = false) = 0;
};

} // namespace CQ
