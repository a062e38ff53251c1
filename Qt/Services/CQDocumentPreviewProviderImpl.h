#pragma once

#include "documents/DocumentPreviewProvider.h"
#include "foundation/Shareton.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QSizeF>
#include <QString>
#include <QtGlobal>

namespace CQ {
class Document;
}

/// Makes a document's preview for the kernel's save: exports the first page
/// with its fields (highlighted) to a temporary PDF in the work folder,
/// renders it fitted into 400 × 560 pixels (never enlarged) and writes a
/// PNG there (mode 0600, written whole then renamed), named by a new brace
/// UUID without extension. The temporary PDF is always removed. The image
/// returned by the previous call is removed at the next call (the kernel
/// has stored its encrypted copy by then); the last one by shutdown().
///
/// It runs inside DocumentManager::saveDocument on the manager's worker
/// while the caller, often the GUI thread, waits: so it never needs that
/// thread (no QPixmap, no QML, no blocking queued call; debug assertion: not
/// on the application's thread). Never throws; every failure is "".
class CQDocumentPreviewProviderImpl final : public CQ::DocumentPreviewProvider,
                                            public CQ::Shareton<CQDocumentPreviewProviderImpl>
{
public:
    /// Writes the first page of `document` to `targetPath`; 0 on success.
    using Exporter =
        std::function<int(const std::shared_ptr<CQ::Document>& document, const std::string& targetPath)>;

    static constexpr int MaxWidth = 400;
    static constexpr int MaxHeight = 560;

    /// TLSettings::instance().workDirectory() (read on first use) and the
    /// synchronous PDFExportHelper export of page 0 with highlights.
    CQDocumentPreviewProviderImpl();
    /// Tests: another folder and export.
    CQDocumentPreviewProviderImpl(QString workFolder, Exporter exporter);
    /// shutdown().
    ~CQDocumentPreviewProviderImpl() override;

    [[nodiscard]] std::string makePreviewFile(const std::shared_ptr<CQ::Document>& document) override;
    /// Removes the image of the last call. Any thread; idempotent.
    void shutdown();

    /// The render scale for a first page of `points`: min(560 / height,
    /// 400 / width) in single precision, at most 1.
    [[nodiscard]] static qreal previewScale(QSizeF points);

private:
    [[nodiscard]] QString workFolder();

    QString m_workFolder; // empty: read from the settings on first use
    Exporter m_export;
    std::mutex m_mutex; // m_workFolder, m_lastImage
    QString m_lastImage;
};
