#pragma once

#include "export/ExportJob.h"

#include <cstdint>
#include <string>

namespace CQ {

class DocumentImpl;

/// The export job of `document`, copied out of the model with queries only
/// (no task, no model lock held on return): the content's getPdf (plain
/// copy and password) and getPageCount, the participants' record, and for
/// each page of exportPageRange(firstPage, endPage, page count) the store's
/// getAnnotationIDsOnPage and getAnnotation, in the order given: each
/// field's record copy (data()) and, for a filled image field, its
/// getImagePath() (empty when the image is not local). A page whose list
/// fails and a field that cannot be found are passed over. `number` and
/// `onPage` are left for the caller. Safe on the document manager's worker.
[[nodiscard]] ExportJob makeDocumentExportJob(DocumentImpl& document, const std::string& targetPath,
                                              std::uint32_t firstPage, std::uint32_t endPage, bool highlight);

} // namespace CQ
