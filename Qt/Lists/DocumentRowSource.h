#pragma once

#include "Lists/DocumentRow.h"
#include "foundation/Result.h"
#include "records/Document.h"

#include <string>
#include <vector>

/// Which documents a list shows: the screen, the signing-state filter (the
/// documents screen only) and the search text. Taken on the GUI thread when a
/// query is asked; the request is built from it where the query runs.
struct DocumentListQuery
{
    /// DocumentsController::DocumentType: 0 documents, 1 templates, 2 archive.
    int documentsType = 0;
    /// DocumentsController::TLDocumentsFilterBySigningState: 0 all, 1 waiting
    /// for me, 2 waiting for others.
    int signingFilter = 0;
    /// UTF-8; empty matches every name.
    std::string search;

    friend bool operator==(const DocumentListQuery& a, const DocumentListQuery& b)
    {
        return a.documentsType == b.documentsType && a.signingFilter == b.signingFilter &&
               a.search == b.search;
    }
};

/// Where the document lists get their identifiers and row facts: the kernel
/// in the application (KernelDocumentRowSource), a table in tests. Called on
/// the list's worker thread only (never the GUI thread); implementations are
/// thread-safe against the kernel's other threads and never throw.
class DocumentRowSource
{
public:
    virtual ~DocumentRowSource() = default;

    /// Somebody is signed in (cheap; may be called on the GUI thread).
    [[nodiscard]] virtual bool signedIn() const = 0;
    /// The identifiers `query` selects, newest update first. NotReady (5)
    /// when nobody is signed in; another code for other failures.
    [[nodiscard]] virtual CQ::Result find(const DocumentListQuery& query,
                                          std::vector<CQ::Document::ID>& ids) = 0;
    /// Every fact of `id`'s row; `valid` false when the document cannot be
    /// got.
    [[nodiscard]] virtual DocumentRow read(const CQ::Document::ID& id) = 0;
};
