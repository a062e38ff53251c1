#pragma once

#include "foundation/Object.h"
#include "records/Document.h"

#include <memory>

namespace CQ {

class AnnotationImpl;

/// The guard of one image file of an image field, held by std::shared_ptr
/// in the undo step that can bring the image back. When the last holder
/// lets it go (the step discarded at the history's limit, the history
/// cleared or destroyed), it gives the file back: FileManager::releaseFile
/// (one use less; with the last use the file goes), then FileDeleted recorded for
/// the document and file through eventRecorder().
///
/// An image stays stored while a field shows it: a guard made with the
/// field that shows the image does nothing when that field shows the same
/// file again when the guard goes (its step was undone). An image whose
/// upload (FileUploaded, queued or failed) still waits in the events queue is not
/// released either (logged): the upload needs it; the FileDeleted is still
/// recorded, after that upload, so the server does not keep it. An image
/// that a value of the guarding field may have taken to the server
/// (AnnotationImpl::imageMayHaveGoneOut()) is only released here: no
/// FileDeleted is recorded, as another device's change of the field, or the
/// field added again, can still name it there; a guard without a field
/// records it. A zero
/// file is never released. The destructor never throws; at process exit a file
/// store or recorder that has gone is skipped.
class FileGC
{
public:
    /// Guards `fileID` of `documentID`; `field`, when given, is the field
    /// whose current image keeps the file. The guard holds the field.
    FileGC(const Document::ID& documentID, const Object::ID& fileID,
           std::shared_ptr<const AnnotationImpl> field = {});
    ~FileGC();

    FileGC(const FileGC&) = delete;
    FileGC& operator=(const FileGC&) = delete;

    /// Whether an upload of `fileID` (FileUploaded, queued or failed) still waits in
    /// the events queue: such a file must stay stored. A read that fails
    /// counts as a waiting upload; with the storage closed nothing waits.
    [[nodiscard]] static bool uploadWaits(const Object::ID& fileID);

    [[nodiscard]] const Document::ID& documentID() const noexcept { return m_documentID; }
    [[nodiscard]] const Object::ID& fileID() const noexcept { return m_fileID; }

private:
    const Document::ID m_documentID;
    const Object::ID m_fileID;
    const std::shared_ptr<const AnnotationImpl> m_field;
};

} // namespace CQ
