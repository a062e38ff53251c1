#pragma once

#include "foundation/Object.h"

#include <memory>
#include <string>

namespace CQ {

class Document;
class DocumentImpl;

/// Makes the preview image of a document being saved. The interface's
/// implementation draws page 1 into an image file in the work folder.
///
/// makePreviewFile() runs on the document manager's worker thread, inside
/// saveDocument(), while the thread that asked for the save waits for it.
/// So it must never need that thread: no queued call to the GUI thread that
/// it then waits for, no task operation of the document manager (those
/// answer 2 on the worker), no wait on another thread that may be waiting
/// for the save. It may read the document (getters, getContent()->getPdf()).
/// The returned file is copied into the file store encrypted, so it may be a
/// temporary file; the provider removes it when it likes. An empty path
/// means "no preview this time" (the document keeps its earlier preview).
class DocumentPreviewProvider
{
public:
    virtual ~DocumentPreviewProvider() = default;

    /// The path of an image file showing the document's first page; empty
    /// when none could be made. Must not throw (an exception is taken as an
    /// empty path).
    [[nodiscard]] virtual std::string makePreviewFile(const std::shared_ptr<Document>& document) = 0;
};

/// The kernel's own provider: keeps the preview a document already has. A
/// save given one never asks for a new preview file (saveDocument tests for
/// this type before calling any provider). makePreviewFile() answers the
/// local path of the document's current preview (getPreviewPath), empty when
/// it has none.
class HasPreviewProvider final : public DocumentPreviewProvider
{
public:
    /// Made around the document whose preview it stands for (held weakly).
    explicit HasPreviewProvider(const std::shared_ptr<DocumentImpl>& document);

    [[nodiscard]] std::string makePreviewFile(const std::shared_ptr<Document>& document) override;

private:
    std::weak_ptr<DocumentImpl> m_document;
};

} // namespace CQ
