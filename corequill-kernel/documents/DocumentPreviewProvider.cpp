/*
 * Answers a request for a preview file with the path of the preview the document already has,
 * drawing nothing.
 */
#include "documents/DocumentPreviewProvider.h"

#include "documents/DocumentImpl.h"

#include <exception>

namespace CQ {

HasPreviewProvider::HasPreviewProvider(const std::shared_ptr<DocumentImpl>& document)
    : m_document(document)
{}

std::string HasPreviewProvider::makePreviewFile(const std::shared_ptr<Document>& /*document*/)
{
    try {
        // Locking keeps the document alive during getPreviewPath; once its last owner has gone,
        // this is null and the answer is empty.
        const std::shared_ptr<DocumentImpl> held = m_document.lock();
        std::string path;
        if (held && held->getPreviewPath(path) == Result::Ok)
            return path;
    } catch (const std::exception&) {
        // No path: the document keeps its preview.
    }
    return {};
}

} // namespace CQ
