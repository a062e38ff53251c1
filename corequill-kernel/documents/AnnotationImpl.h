#pragma once

#include "documents/Annotation.h"
#include "documents/UndoableSlaveImpl.h"
#include "foundation/Data.h"
#include "records/AnnotationData.h"

#include <memory>

namespace CQ {

class DocumentImpl;

/// The common implementation of a field: its record (the Data holder, with
/// a recursive mutex), the slave of its document's undo history, and a
/// non-owning reference to its document.
///
/// Fields are made only by createByType (new, loaded from storage, or built
/// from server data) and live in their store's page map and in the steps of
/// the history that captured them. A field may outlive its document when
/// someone keeps it: the document is held weakly, and a field whose document
/// has gone refuses every change.
///
/// Locking: the record mutex is a record mutex of the lock order in
/// DocumentManagerImpl.h. Getters copy under it; setting the whole record
/// (setData, used by loading and by server data) records no step and raises
/// no event. While it is held nothing else is locked or called; the store
/// may hold its own mutex around it (store, then field), never the reverse.
///
/// The kinds derive from this class with their own interfaces once the
/// fields' behaviour exists; until then createByType makes a plain
/// AnnotationImpl whose record carries the kind and the kind's defaults.
class AnnotationImpl : public virtual Annotation, public UndoableSlaveImpl, public Data<AnnotationData>
{
public:
    /// A new field of `kind` (1 signature, 2 initials, 3 text, 4 date,
    /// 5 check box, 6 free paint) named `id`, for `document`, whose store's
    /// history becomes its master: record with the identifier, a zero rect,
    /// no owner and the kind's defaults. Throws std::runtime_error "Unknown
    /// annotation type" for any other kind. `document` must not be empty.
    [[nodiscard]] static std::shared_ptr<AnnotationImpl>
    createByType(const Object::ID& id, int kind, const std::shared_ptr<DocumentImpl>& document);

    ~AnnotationImpl() override;

    [[nodiscard]] int getType() const override;
    [[nodiscard]] Object::ID getID() const override;
    [[nodiscard]] Rect getRect() const override;
    [[nodiscard]] DocumentParticipant::ID getOwner() const override;

    /// The field's document; empty once it has gone.
    [[nodiscard]] std::shared_ptr<DocumentImpl> document() const { return m_document.lock(); }

protected:
    /// The common part: record of `id` with a zero rect, no owner and type
    /// 0; the master is the history of `document`'s annotation store.
    AnnotationImpl(const Object::ID& id, const std::shared_ptr<DocumentImpl>& document);

private:
    /// Set at construction; read without the lock.
    const Object::ID m_id;
    const std::weak_ptr<DocumentImpl> m_document;
};

} // namespace CQ
