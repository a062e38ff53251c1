#include "export/helper/DocumentExportJob.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/FreepaintAnnotation.h"
#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"

#include <exception>
#include <tuple>
#include <vector>

namespace CQ {

namespace {

// The local plain copy of an image field's picture; empty when it is not on
// this machine or the field is of another kind.
std::string imagePathOf(const Annotation& field)
{
    if (const auto* signature = dynamic_cast<const SignatureAnnotation*>(&field))
        return signature->getImagePath();
    if (const auto* initials = dynamic_cast<const InitialsAnnotation*>(&field))
        return initials->getImagePath();
    if (const auto* drawing = dynamic_cast<const FreepaintAnnotation*>(&field))
        return drawing->getImagePath();
    return {};
}

} // namespace

ExportJob makeDocumentExportJob(DocumentImpl& document, const std::string& targetPath,
                                std::uint32_t firstPage, std::uint32_t endPage, bool highlight)
{
    ExportJob job;
    job.targetPath = targetPath;
    job.firstPage = firstPage;
    job.endPage = endPage;
    job.highlight = highlight;

    // Each call below copies under its own record mutex and releases it, so
    // nothing of the model stays locked while the job is filled or used.
    const auto content = document.getContentImpl();
    std::tie(job.sourcePath, job.sourcePassword) = content->getPdf();
    job.contentPageCount = content->getPageCount();
    job.participants = document.getParticipantManagerImpl()->data();

    const auto range = exportPageRange(firstPage, endPage, job.contentPageCount);
    if (!range)
        return job;
    const auto store = content->getAnnotationStoreImpl();
    for (std::uint32_t page = range->first; page < range->last; ++page) {
        std::vector<Object::ID> ids;
        if (store->getAnnotationIDsOnPage(page, ids) != Result::Ok)
            continue;
        for (const Object::ID& id : ids) {
            std::shared_ptr<Annotation> found;
            if (store->getAnnotation(id, found) != Result::Ok || !found)
                continue;
            const auto impl = std::dynamic_pointer_cast<AnnotationImpl>(found);
            if (!impl)
                continue;
            ExportField field;
            try {
                field.data = impl->data();
            } catch (const std::exception&) {
                continue;
            }
            if (AnnotationData::hasImage(field.data.type) && !field.data.fileID.isZero())
                field.imagePath = imagePathOf(*found);
            job.fieldsByPage[page].push_back(std::move(field));
        }
    }
    return job;
}

} // namespace CQ
