/*
 * Gives callers the PDF export through a thin layer over one PDFExportHelperImpl, which it holds
 * by shared pointer. Calls go straight through: the exports that take a callback answer through it
 * from another thread, while the others hand back a status on the calling thread. Settings,
 * threads and the shut-down state belong to the implementation, so facades over the same one share
 * them.
 */
#include "export/helper/PDFExportHelper.h"

#include <utility>

namespace CQ {

PDFExportHelper::PDFExportHelper()
    : m_impl(PDFExportHelperImpl::getInstance())
{}

// The delegated constructor has already taken the shared implementation when this body runs, so
// the fonts set here replace those of its other holders too.
PDFExportHelper::PDFExportHelper(const std::string& workFolder, const std::string& fontFile)
    : PDFExportHelper()
{
    setFontFile(workFolder, fontFile);
}

PDFExportHelper::PDFExportHelper(const std::string& workFolder, const FontFiles& fontFiles)
    : PDFExportHelper()
{
    setFontFiles(workFolder, fontFiles);
}

PDFExportHelper::PDFExportHelper(std::shared_ptr<PDFExportHelperImpl> impl)
    : m_impl(std::move(impl))
{}

// Drops one reference; the implementation, with its wait for running exports, goes only when its
// last holder does.
PDFExportHelper::~PDFExportHelper() = default;

void PDFExportHelper::exportDocument(const Document::ID& id, const std::string& targetPath,
                                     const Callback& callback, unsigned firstPage, unsigned endPage,
                                     const bool& highlight)
{
    m_impl->exportDocument(id, targetPath, callback, firstPage, endPage, highlight);
}

void PDFExportHelper::exportDocumentWithStatus(const Document::ID& id, const std::string& targetPath,
                                               const StatusCallback& callback, unsigned firstPage,
                                               unsigned endPage, bool highlight)
{
    m_impl->exportDocumentWithStatus(id, targetPath, callback, firstPage, endPage, highlight);
}

int PDFExportHelper::exportDocument(const std::shared_ptr<Document>& document, const std::string& targetPath,
                                    unsigned firstPage, unsigned endPage, const bool& highlight)
{
    return m_impl->exportDocument(document, targetPath, firstPage, endPage, highlight);
}

void PDFExportHelper::setFontFiles(const std::string& workFolder, const FontFiles& fontFiles)
{
    m_impl->setFontFiles(workFolder, fontFiles);
}

void PDFExportHelper::setFontFile(const std::string& workFolder, const std::string& fontFile)
{
    m_impl->setFontFile(workFolder, fontFile);
}

int PDFExportHelper::getPageCount(const std::string& path, unsigned& pageCount, const std::string& password)
{
    return m_impl->getPageCount(path, pageCount, password);
}

int PDFExportHelper::copyPDF(const std::string& sourcePath, const std::string& targetPath)
{
    return m_impl->copyPDF(sourcePath, targetPath);
}

int PDFExportHelper::rotatePages(const std::shared_ptr<Document>& document, const std::string& targetPath,
                                 unsigned degrees)
{
    return m_impl->rotatePages(document, targetPath, degrees);
}

// Ends exporting for every facade over this implementation, not for this one alone.
void PDFExportHelper::shutdown()
{
    m_impl->shutdown();
}

} // namespace CQ
