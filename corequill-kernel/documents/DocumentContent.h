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
/// The transfers (fetch, push, cancel, progress, the state object, restore,
/// waitUntilSynced) join this interface later; DocumentContentImpl holds the record side.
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

    /// True when the events queue holds a failed document-created (64) or
    /// content-upload (76) event of the document; false while the storage
    /// is closed.
    [[nodiscard]] virtual bool hasErrors() const = 0;
    /// Checks the file store once more (when the PDF was not local yet) and
    /// answers whether the PDF is local.
    [[nodiscard]] virtual bool isPdfLocal() = 0;
    /// The PDF's file; zero while the document has no PDF.
    [[nodiscard]] virtual Object::ID getPdfFileID() const = 0;
    /// The path of a decrypted copy of the PDF (empty when it is not
    /// available) and the PDF's password.
    [[nodiscard]] virtual std::pair<std::string, std::string> getPdf() const = 0;
    [[nodiscard]] virtual std::int32_t getPageCount() const = 0;
    /// The fields and the undo history, by a pointer that shares the
    /// document's ownership; empty once the document has gone.
    [[nodiscard]] virtual std::shared_ptr<AnnotationStore> getAnnotationStore() = 0;
};

} // namespace CQ
