#include "QPdfium.h"

#include "QPdfiumApi.h"
#include "QPdfiumPageHolder.h"

#include <atomic>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

namespace {

std::atomic<int> g_guiThreadOpens{0};

bool onGuiThread()
{
    const QCoreApplication* const application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// QtPdf's errors as our statuses; 0 for the errors without one of ours
// (then no document is kept).
int statusOf(QPdfDocument::DocumentError error)
{
    switch (error) {
    case QPdfDocument::FileNotFoundError:
        return QPdfium::FileError; // the file exists: we looked before
    case QPdfDocument::InvalidFileFormatError:
        return QPdfium::FormatError;
    case QPdfDocument::IncorrectPasswordError:
        return QPdfium::PasswordError;
    case QPdfDocument::UnsupportedSecuritySchemeError:
        return QPdfium::SecurityError;
    case QPdfDocument::NoError:
    case QPdfDocument::UnknownError:
    case QPdfDocument::DataNotYetAvailableError:
        break;
    }
    return QPdfium::Success;
}

} // namespace

const CQ::SharedModule::Module QPdfium::DefaultModule = QPdfiumModule::Module;

QPdfium::QPdfium(const CQ::SharedModule::Module& module)
    : m_module(module)
{}

QPdfium::~QPdfium() = default;

int QPdfium::loadFile(const QString& fileName, const QString& password)
{
    if (onGuiThread()) {
        ++g_guiThreadOpens;
        qWarning("A PDF file is opened on the GUI thread: the window waits for it");
    }
    QMutexLocker lock(&m_mutex);
    // Start from scratch, so nothing of the previous document survives a
    // failed open: its pages render empty and the count reads 0.
    m_fileName = fileName;
    m_pages.clear();
    m_document.reset();
    m_pageCount = 0;

    if (!QFileInfo::exists(fileName)) {
        m_status = FileNotFound;
        return m_status;
    }
    if (!m_apiLooked) {
        m_apiLooked = true;
        m_api = CQ::SharedModule::table<QPdfiumModule::Api>(m_module);
    }
    if (!m_api) {
        m_status = ModuleMissing;
        return m_status;
    }

    // A new document per open: load() closes the document first, and only a
    // document that never held a file keeps the password through that.
    std::shared_ptr<QPdfDocument> document(m_api->create(password), m_api->destroy);
    const QPdfDocument::DocumentError error = m_api->load(document.get(), fileName);
    if (error == QPdfDocument::NoError) {
        m_document = std::move(document);
        m_pageCount = m_api->pageCount(m_document.get());
        m_pages.resize(static_cast<std::size_t>(m_pageCount));
        m_status = Success;
    } else {
        m_status = statusOf(error);
    }
    return m_status;
}

bool QPdfium::isValid() const
{
    QMutexLocker lock(&m_mutex);
    return m_document != nullptr;
}

int QPdfium::pageCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_pageCount;
}

int QPdfium::status() const
{
    QMutexLocker lock(&m_mutex);
    return m_status;
}

QString QPdfium::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

std::unique_ptr<QPdfiumPage> QPdfium::page(int index)
{
    QMutexLocker lock(&m_mutex);
    if (!m_document || index < 0 || index >= m_pageCount)
        return std::make_unique<QPdfiumPage>(nullptr, index);
    std::weak_ptr<QPdfiumPageHolder>& cached = m_pages[static_cast<std::size_t>(index)];
    std::shared_ptr<QPdfiumPageHolder> holder = cached.lock();
    if (!holder) {
        holder = std::make_shared<QPdfiumPageHolder>(m_document, index,
                                                     m_api->pageSize(m_document.get(), index), *m_api);
        cached = holder;
    }
    return std::make_unique<QPdfiumPage>(std::move(holder), index);
}

int QPdfium::guiThreadOpens()
{
    return g_guiThreadOpens.load();
}
