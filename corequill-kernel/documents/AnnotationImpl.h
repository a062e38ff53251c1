#pragma once

#include "documents/Annotation.h"
#include "documents/EventRecorder.h"
#include "documents/UndoableSlaveImpl.h"
#include "foundation/Data.h"
#include "records/AnnotationData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CQ {

class DocumentImpl;

/// The common implementation of a field: its record (the Data holder, with
/// a recursive mutex), the slave of its document's undo history, and a
/// non-owning reference to its document. Each kind derives from it with its
/// own interface (SignatureAnnotationImpl, TextAnnotationImpl, ...).
///
/// Fields are made only by createByType (new, loaded from storage, or built
/// from server data) or cloneForDocument, always owned by std::shared_ptr,
/// and live in their store's page map and in the steps of the history that
/// captured them. A field may outlive its document when someone keeps it:
/// the document is held weakly, and a field whose document has gone refuses
/// every change (Unavailable, 4).
///
/// Every user change is one step made by setValue: both closures hold the
/// field, assign one member of the record under the record mutex, release it
/// and then notify(). Setting the whole record (setData, used by loading and
/// by server data) records no step and raises no event.
///
/// Locking: the record mutex is a record mutex of the lock order in
/// DocumentManagerImpl.h. Getters copy under it. While it is held nothing
/// else is locked or called; the store may hold its own mutex around it
/// (store, then field), never the reverse. Steps run under the history lock,
/// which comes before every record mutex.
class AnnotationImpl : public virtual Annotation,
                       public UndoableSlaveImpl,
                       public Data<AnnotationData>,
                       public std::enable_shared_from_this<AnnotationImpl>
{
public:
    /// A new field of `kind` (1 signature, 2 initials, 3 text, 4 date,
    /// 5 check box, 6 free paint) named `id`, for `document`, whose store's
    /// history becomes its master: the kind's class, its record with the
    /// identifier, a zero rect, no owner and the kind's defaults. Throws
    /// std::runtime_error "Unknown annotation type" for any other kind.
    /// `document` must not be empty.
    [[nodiscard]] static std::shared_ptr<AnnotationImpl>
    createByType(const Object::ID& id, int kind, const std::shared_ptr<DocumentImpl>& document);
    /// The same under a newly generated identifier.
    [[nodiscard]] static std::shared_ptr<AnnotationImpl>
    createByType(int kind, const std::shared_ptr<DocumentImpl>& document);

    /// A field of `source`'s kind for `target` under a new identifier, with
    /// `source`'s rect and, for text and date fields, its font name, colour
    /// and size. Owner, text, date, check box state and image are not
    /// copied. Throws like createByType.
    [[nodiscard]] static std::shared_ptr<AnnotationImpl>
    cloneForDocument(const AnnotationImpl& source, const std::shared_ptr<DocumentImpl>& target);

    ~AnnotationImpl() override;

    AnnotationImpl(const AnnotationImpl&) = delete;
    AnnotationImpl& operator=(const AnnotationImpl&) = delete;

    [[nodiscard]] int getType() const override;
    [[nodiscard]] Object::ID getID() const override;
    [[nodiscard]] bool isEditable() const override;
    [[nodiscard]] bool isMine() const override;
    [[nodiscard]] bool isEmpty() const override;
    [[nodiscard]] Rect getRect() const override;
    [[nodiscard]] Result setRect(const Rect& rect) override;
    [[nodiscard]] DocumentParticipant::ID getOwner() const override;
    [[nodiscard]] Result setOwner(const DocumentParticipant::ID& owner, bool quiet = false) override;

    /// The field's document; empty once it has gone.
    [[nodiscard]] std::shared_ptr<DocumentImpl> document() const { return m_document.lock(); }

    /// What every change ends with: marks the document changed (which
    /// writes it), records FieldChanged for the field and broadcasts a
    /// DocumentAnnotationEventImpl of kind FieldChanged whose flag is !quiet. Called
    /// with no record mutex held; does nothing once the document has gone.
    virtual void notify(bool quiet);

    /// A copy of the record for a request to the server. From here on the
    /// image it names counts as gone out (imageMayHaveGoneOut()), whatever
    /// the request's answer: a failed request may still have reached it.
    [[nodiscard]] AnnotationData dataForServer();
    /// Whether a value of this field naming `fileID` may have reached the
    /// server, so that a device can still bring the field back naming it:
    /// false only for an image set here by setImageFile() in this run that
    /// no request has read since (dataForServer()). An image loaded from
    /// storage or from the server counts as gone out.
    [[nodiscard]] bool imageMayHaveGoneOut(const Object::ID& fileID) const;

protected:
    /// The common part, for a kind's constructor: a record of `type` with
    /// the kind's defaults, identifier `id`, a zero rect and no owner; the
    /// master is the history of `document`'s annotation store.
    AnnotationImpl(const Object::ID& id, std::int32_t type, const std::shared_ptr<DocumentImpl>& document);

    /// One step that sets `member` of the record to `value` (forward) and
    /// back to the value it has now (backward), the old value read under
    /// the history lock; each closure assigns under the record mutex,
    /// releases it, then calls notify(replay || quiet).
    /// The value is not compared with the current one. Ok, or Unavailable
    /// (4) when the document's history has gone. Instantiated for the
    /// record's member types: Rect, DocumentParticipant::ID, Color,
    /// std::string, std::uint32_t (check box state, font size) and
    /// std::int64_t; the image file goes through replaceImage().
    template <class T>
    [[nodiscard]] Result setValue(T AnnotationData::*member, T value, bool quiet);

    // The image kinds' value, shared by signature, initials and free paint.

    /// The plain copy of the image, from the file store with the document's
    /// content key; empty when there is no image or it is not local.
    [[nodiscard]] std::string imagePath() const;
    /// Stores the file at `path` as the field's new image (none for an empty
    /// path) in one step. For a new file the field's FieldChanged and the
    /// file's FileUploaded rows are written to the queue first, in that
    /// order, and handed on once the step has saved the document. Unavailable
    /// (4) when !isMine(); the file store's result when it cannot store the
    /// file; Failed (logged, the new file released, nothing changed) when
    /// the queue refused a row.
    [[nodiscard]] Result setImageFile(const std::string& path);
    /// One step to `fileID`, whose backward closure holds a FileGC of the
    /// image it replaces, so that image stays stored while the step may
    /// bring it back.
    [[nodiscard]] Result replaceImage(const Object::ID& fileID);

    /// The record's type, which the text and date operations check.
    [[nodiscard]] std::int32_t recordType() const;

private:
    // A field's FieldChanged row written ahead of its step, with the recorder
    // that wrote it: the step's notify() hands it on in place of writing its
    // own.
    struct ChangeAhead
    {
        std::shared_ptr<EventRecorder> recorder;
        StoredEvent row;
    };

    /// Set at construction; read without the lock.
    const Object::ID m_id;
    const std::weak_ptr<DocumentImpl> m_document;
    /// Under the record mutex: set by setImageFile() for its step's notify().
    ChangeAhead m_changeAhead;
    /// Under the record mutex: the images setImageFile() gave the field that
    /// no request to the server has read yet.
    std::vector<Object::ID> m_unsentImages;
};

} // namespace CQ
