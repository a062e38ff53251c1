#pragma once

#include "documents/Undoable.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "records/DocumentParticipant.h"
#include "records/Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace CQ {

class Annotation;

/// The annotation fields of one document, page by page, with the document's
/// undo history (the Undoable operations act on it).
///
/// Placing, removing and reassigning fields are undoable steps that mark the
/// document changed, record their events (FieldChanged placed, FieldRemoved removed) and
/// broadcast FieldAdded or FieldRemoved through the document manager; the broadcast's flag is
/// set for the user's own change and clear when undo or redo replays it.
///
/// Queries never fail: an empty list means nothing matched. Lists by
/// participant go page by page, first to last, and are
/// sorted within a page by y, then x, then height, then width, ascending.
///
/// Every operation may be called from any thread.
class AnnotationStore : public virtual Undoable
{
public:
    ~AnnotationStore() override = default;

    /// The document's plain state is at most 2 (draft, signing, completed)
    /// and the document is editable by the signed-in user.
    [[nodiscard]] virtual bool isEditable() const = 0;
    /// The signed-in user may fill fields now; false while nobody is signed
    /// in.
    [[nodiscard]] virtual bool canCurrentUserFill() const = 0;

    /// Fields of `user` that are still empty; with `includeUnassigned` also
    /// the empty fields that have no owner yet.
    [[nodiscard]] virtual std::vector<Object::ID>
    getPlaceholderIDsForUser(const DocumentParticipant::ID& user, bool includeUnassigned) const = 0;
    /// Every field owned by `user`.
    [[nodiscard]] virtual std::vector<Object::ID>
    getAnnotationIDsForUser(const DocumentParticipant::ID& user) const = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<Annotation>>
    getPlaceholdersForUser(const DocumentParticipant::ID& user, bool includeUnassigned) const = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<Annotation>>
    getAnnotationsForUser(const DocumentParticipant::ID& user) const = 0;

    /// Gives every field of `from` to `to` as one undo group (each field's
    /// setOwner, which may empty it as a further step of the group).
    /// Unavailable (4) when not editable; Failed (3) when no field belongs
    /// to `from` (and no group is left); Ok.
    [[nodiscard]] virtual Result replaceOwner(const DocumentParticipant::ID& from,
                                              const DocumentParticipant::ID& to) = 0;

    /// The fields on `page`, in no particular order: Ok, or Invalid (6) when
    /// the page is not below the page count.
    [[nodiscard]] virtual Result getAnnotationIDsOnPage(std::uint32_t page,
                                                        std::vector<Object::ID>& ids) const = 0;
    /// The page holding the field: Ok, or Failed (3).
    [[nodiscard]] virtual Result getAnnotationPage(const Object::ID& id, std::uint32_t& page) const = 0;
    /// The field: Ok, or Failed (3).
    [[nodiscard]] virtual Result getAnnotation(const Object::ID& id,
                                               std::shared_ptr<Annotation>& annotation) const = 0;

    /// Makes a field of `kind` (1 to 6) with a new identifier, written to
    /// `id`, and places it on `page` as an undoable step. Invalid (6) for a
    /// page not below the page count or a kind outside 1 to 6 (nothing is
    /// placed); Unavailable (4) when not editable; Ok.
    [[nodiscard]] virtual Result createAnnotation(int kind, std::uint32_t page, Object::ID& id) = 0;
    /// The same, with the new field's owner and rectangle set before it is
    /// placed (no step and no event of their own).
    [[nodiscard]] virtual Result createAnnotation(int kind, std::uint32_t page,
                                                  const DocumentParticipant::ID& owner, const Rect& rect,
                                                  Object::ID& id) = 0;
    /// Removes the field as an undoable step: Unavailable (4) when not
    /// editable, Failed (3) when no page holds it, Ok.
    [[nodiscard]] virtual Result deleteAnnotation(const Object::ID& id) = 0;
};

} // namespace CQ
