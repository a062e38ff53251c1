#include "Services/CQDocumentPreviewProviderImpl.h"

#include "QPdfium.h"
#include "Services/PrivateFiles.h"
#include "Services/TLSettings.h"
#include "export/helper/PDFExportHelper.h"

#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>

namespace {

// A new file name in `folder`: a brace UUID without extension.
QString newFileIn(const QString& folder)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + QUuid::createUuid().toString());
}

int exportFirstPage(const std::shared_ptr<CQ::Document>& document, const std::string& targetPath)
{
    return CQ::PDFExportHelper::getInstance()->exportDocument(document, targetPath, 0, 1, true);
}

// Page 0 of the PDF at `path`, fitted for the preview; empty on any failure.
// The document and its page are released on return.
QImage renderFirstPage(const QString& path)
{
    QPdfium file;
    if (file.loadFile(path, {}) != QPdfium::Success || !file.isValid() || file.pageCount() < 1)
        return {};
    const std::unique_ptr<QPdfiumPage> page = file.page(0);
    return page->image(CQDocumentPreviewProviderImpl::previewScale({page->width(), page->height()}));
}

} // namespace

CQDocumentPreviewProviderImpl::CQDocumentPreviewProviderImpl()
    : m_export(exportFirstPage)
{}

CQDocumentPreviewProviderImpl::CQDocumentPreviewProviderImpl(QString workFolder, Exporter exporter)
    : m_workFolder(std::move(workFolder))
    , m_export(std::move(exporter))
{}

CQDocumentPreviewProviderImpl::~CQDocumentPreviewProviderImpl()
{
    shutdown();
}

std::string CQDocumentPreviewProviderImpl::makePreviewFile(const std::shared_ptr<CQ::Document>& document)
{
    // The caller of the save may be the application's thread, waiting for us.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() != QCoreApplication::instance()->thread());
    try {
        const QString folder = workFolder();
        if (folder.isEmpty() || !m_export)
            return {};

        const QString pdf = newFileIn(folder);
        const auto removePdf = qScopeGuard([&pdf] { QFile::remove(pdf); });
        if (m_export(document, pdf.toStdString()) != 0)
            return {};

        const QImage image = renderFirstPage(pdf);
        if (image.isNull())
            return {};

        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return {};
        const QString imagePath = newFileIn(folder);
        if (!Shell::PrivateFiles::replaceFile(imagePath, png))
            return {};

        // The kernel stored its own copy of the previous image during the
        // save that asked for it.
        QString previous;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            previous = std::exchange(m_lastImage, imagePath);
        }
        if (!previous.isEmpty())
            QFile::remove(previous);
        return imagePath.toStdString();
    } catch (...) {
        return {};
    }
}

void CQDocumentPreviewProviderImpl::shutdown()
{
    QString last;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        last = std::exchange(m_lastImage, QString());
    }
    if (!last.isEmpty())
        QFile::remove(last);
}

qreal CQDocumentPreviewProviderImpl::previewScale(QSizeF points)
{
    // Single precision, as the image sizes were always computed; the pixel
    // size rounding absorbs its noise.
    const float byHeight = float(MaxHeight) / float(points.height());
    const float byWidth = float(MaxWidth) / float(points.width());
    const float scale = byHeight <= byWidth ? byHeight : byWidth;
    return scale > 1.f ? 1.0 : qreal(scale);
}

QString CQDocumentPreviewProviderImpl::workFolder()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workFolder.isEmpty())
        m_workFolder = TLSettings::instance().workDirectory();
    return m_workFolder;
}
