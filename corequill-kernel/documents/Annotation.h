#pragma once

#include "documents/Undoable.h"
#include "foundation/Object.h"
#include "records/DocumentParticipant.h"
#include "records/Rect.h"

namespace CQ {

/// One field on a page of a document: a signature, initials, a text, a date,
/// a check box or a free drawing (the kind, AnnotationData::Type 1 to 6).
/// The Undoable operations act on the whole document's history.
///
/// The field's behaviour (editability, emptiness, reset, setRect, setOwner)
/// and the interfaces of the six kinds join this interface later;
/// AnnotationImpl holds the record side they build on.
class Annotation : public virtual Undoable
{
public:
    ~Annotation() override = default;

    /// The kind, 1 to 6.
    [[nodiscard]] virtual int getType() const = 0;
    /// The field's identifier; never changes.
    [[nodiscard]] virtual Object::ID getID() const = 0;
    /// Position and size on the page, as fractions of the page.
    [[nodiscard]] virtual Rect getRect() const = 0;
    /// The participant who must fill the field; the no-participant value
    /// while unassigned.
    [[nodiscard]] virtual DocumentParticipant::ID getOwner() const = 0;
};

} // namespace CQ
