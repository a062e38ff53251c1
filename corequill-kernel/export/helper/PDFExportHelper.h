#pragma once

#include "export/FieldPainter.h"
#include "export/helper/PDFExportHelperImpl.h"
#include "foundation/Shareton.h"
#include "records/Document.h"

#include <memory>
#include <string>

namespace CQ {

/// The PDF export as the interface reaches it: each operation forwards, with
/// copies of its string arguments, to the implementation it took when it
/// was made (PDFExportHelperImpl::getInstance() by default). No state of
/// its own. See PDFExportHelperImpl for threads, callbacks and shutdown.
///
///     PDFExportHelper::getInstance()->exportDocument(id, path, done, 0, 0, false);
class PDFExportHelper : public Shareton<PDFExportHelper>
{
public:
    using Callback = PDFExportHelperImpl::Callback;

    PDFExportHelper();
    /// Then setFontFile(workFolder, fontFile).
    PDFExportHelper(const std::string& workFolder, const std::string& fontFile);
    /// Then setFontFiles(workFolder, fontFiles).
    PDFExportHelper(const std::string& workFolder, const FontFiles& fontFiles);
    /// Over another implementation (tests). `impl` must not be empty.
    explicit PDFExportHelper(std::shared_ptr<PDFExportHelperImpl> impl);
    ~PDFExportHelper() override;

    virtual void exportDocument(const Document::ID& id, const std::string& targetPath,
                                const Callback& callback, unsigned firstPage, unsigned endPage,
                                const bool& highlight);
    using StatusCallback = PDFExportHelperImpl::StatusCallback;
    void exportDocumentWithStatus(const Document::ID& id, const std::string& targetPath,
                                  const StatusCallback& callback, unsigned firstPage, unsigned endPage,
                                  bool highlight);
    [[nodiscard]] virtual int exportDocument(const std::shared_ptr<Document>& document,
                                             const std::string& targetPath, unsigned firstPage,
                                             unsigned endPage, const bool& highlight);

    void setFontFiles(const std::string& workFolder, const FontFiles& fontFiles);
    void setFontFile(const std::string& workFolder, const std::string& fontFile);
    [[nodiscard]] int getPageCount(const std::string& path, unsigned& pageCount, const std::string& password);
    [[nodiscard]] int copyPDF(const std::string& sourcePath, const std::string& targetPath);
    [[nodiscard]] int rotatePages(const std::shared_ptr<Document>& document, const std::string& targetPath,
                                  unsigned degrees);
    /// The application's exit calls it before the document manager's
    /// shutdown.
    void shutdown();

    [[nodiscard]] const std::shared_ptr<PDFExportHelperImpl>& implementation() const noexcept
    {
        return m_impl;
    }

private:
    std::shared_ptr<PDFExportHelperImpl> m_impl;
};

} // namespace CQ
