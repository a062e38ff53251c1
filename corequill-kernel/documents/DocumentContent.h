#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace CQ {

class AnnotationStore;

/// A document's content: its PDF (a file of the file store, encrypted with
/// the document's content key), the PDF's password, its page count and the
/// annotation store with the fields, plus a transfer state that tells what
/// is local, what is on the server and what is running.
///
/// Transfers are reported as document events on the document manager's
/// broadcaster: DocumentDownloaded downloaded, DocumentDownloadProgress download progress,
/// DocumentDownloadFinished download failed (result 1 after cancel(), else 9), DocumentUploaded uploaded,
/// DocumentUploadProgress upload progress, DocumentUploadFailed upload failed; for field images
/// FieldImageUploaded uploaded, FieldImageUploadFailed upload failed, FieldChanged downloaded (annotation
/// events naming the field). See DocumentContentImpl for the threads.
class DocumentContent
{
public:
    /// Bits of the transfer state byte, set and cleared atomically.
    enum StateFlag : std::uint8_t
    {
        /// The file store holds the PDF.
        PdfLocal = 1,
        /// The server holds the same PDF.
        PdfOnServer = 2,
        /// A download or upload runs.
        TransferRunning = 4,
        /// The running transfer was asked to stop.
        StopRequested = 8,
        /// Refreshed from the file store (and the server) at least once.
        Refreshed = 128,
    };

    /// The transfer state as the interface reads it.
    class State
    {
    public:
        virtual ~State() = default;
        /// The state byte (StateFlag bits).
        [[nodiscard]] virtual std::uint8_t getFlags() const = 0;
    };

    virtual ~DocumentContent() = default;

    /// True when the events queue holds a failed document-created (DocumentAdded) or
    /// content-upload (DocumentUploaded) event of the document; false while the storage
    /// is closed.
    [[nodiscard]] virtual bool hasErrors() const = 0;
    /// Unless the document's word has the pending bit (128): re-pushes the
    /// document's failed creation, content and image-upload rows on a
    /// manager thread and returns at once; when that push succeeded and no
    /// failure is left, DocumentUploaded is broadcast.
    virtual void restore() = 0;
    /// True at once without failures (hasErrors()); otherwise waits until
    /// the event pump runs no thread and answers !hasErrors(). Must not be
    /// called on a thread of the event pump or by a listener.
    [[nodiscard]] virtual bool waitUntilSynced() = 0;
    /// Starts downloading the PDF and the fields' images on a manager thread
    /// and waits until it began (at most one more second for it to end):
    /// true when the PDF is local already or a download began; false when
    /// nobody is signed in, a transfer runs, the file store refused the
    /// listener, there is nothing to download or no thread could start.
    /// With the PDF local, the images of fields that the file store lacks
    /// are downloaded alone (one pass per call, none while one runs), each
    /// announced with FieldChanged.
    [[nodiscard]] virtual bool fetch() = 0;
    /// The state object, refreshed once from the file store and the server
    /// (nothing is asked again once Refreshed is set). Lives as long as the
    /// content.
    [[nodiscard]] virtual const State& getState() = 0;
    /// Checks the file store once more (when the PDF was not local yet) and
    /// answers whether the PDF is local.
    [[nodiscard]] virtual bool isPdfLocal() = 0;
    /// Asks the server (when not known yet) and answers whether it holds the
    /// PDF. Sends a request: not for the GUI thread.
    [[nodiscard]] virtual bool isPdfOnServer() = 0;
    /// The download's progress, 0 to 1.
    [[nodiscard]] virtual float getProgress() const = 0;
    /// Asks a running transfer to stop (its failure event follows); nothing
    /// when none runs.
    virtual void cancel() = 0;
    /// The PDF's file; zero while the document has no PDF.
    [[nodiscard]] virtual Object::ID getPdfFileID() const = 0;
    /// Why the latest failed transfer of the PDF or of a field's image failed
    /// (FileManager::lastFailure()), while that file has not transferred since;
    /// empty when none did.
    [[nodiscard]] virtual std::string lastTransferFailure() const = 0;
    /// The path of a decrypted copy of the PDF (empty when it is not
    /// available) and the PDF's password.
    [[nodiscard]] virtual std::pair<std::string, std::string> getPdf() const = 0;
    [[nodiscard]] virtual std::int32_t getPageCount() const = 0;
    /// The fields and the undo history, by a pointer that shares the
    /// document's ownership; empty once the document has gone.
    [[nodiscard]] virtual std::shared_ptr<AnnotationStore> getAnnotationStore() = 0;
};

} // namespace CQ
