#pragma once

#include "Lists/DocumentRowSource.h"
#include "storage/SQLRequest.h"

#include <cstdint>
#include <memory>

#include <QString>

namespace CQ {
class Document;
}

/// The lists' row source over the kernel: the document manager's
/// findDocuments() with a request built from the landed document filters
/// (orderByDate(true); byStates 0x87, 0x20 or 0x08 by screen; on the
/// documents screen byParticipantRole() or byParticipantRoles() by filter;
/// byName(search, false, false)) and the constant term "(state&64)=0", so no
/// folder is listed whatever its flags; folders' documents are listed flat.
/// Building the request reads the schema storage (the folder check), so it
/// runs here, on the worker, like the query.
///
/// read() takes the document from the manager and the content's and
/// participants' facts (see DocumentRow); the content's state may ask the
/// server once. The preview is the file store's plain copy, which goes when
/// the preview is replaced or fetched again: a row names it only while the
/// copy is there, with its previewVersion(). Worker thread only; no
/// exception leaves it.
class KernelDocumentRowSource final : public DocumentRowSource
{
public:
    [[nodiscard]] bool signedIn() const override;
    [[nodiscard]] CQ::Result find(const DocumentListQuery& query,
                                  std::vector<CQ::Document::ID>& ids) override;
    [[nodiscard]] DocumentRow read(const CQ::Document::ID& id) override;

    /// The request find() runs for `query`. Reads the schema storage (the
    /// folder check); may throw.
    [[nodiscard]] static CQ::SQLRequest<CQ::SelectDocuments> request(const DocumentListQuery& query);

    /// The signed-in user's number; -1 when nobody is signed in.
    [[nodiscard]] static std::int64_t signedInUser();

    /// Tells one copy of the file at `path` from another made later under the
    /// same name (its inode and modification time, mixed); never 0 for a
    /// non-empty regular file, 0 when there is none. One stat; any thread.
    [[nodiscard]] static std::int64_t previewVersion(const QString& path);

    /// The facts of `document` for the user `userID` (< 0: nobody signed in,
    /// so every "me" fact is false). Also what the model's resolve*() slots
    /// use.
    [[nodiscard]] static DocumentRow readDocument(const std::shared_ptr<CQ::Document>& document,
                                                  std::int64_t userID);
};
