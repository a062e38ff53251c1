/*
 * Supplies the steps that differ between kinds of document creation, while
 * CreateDocumentTask::run() drives them on a pool thread. It calls create() first, loads the new
 * document into m_document, asks for documentName() and ends with afterWork(). Copies and
 * templates take their name from the loaded document; a PDF import brings its own.
 */
#include "Creation/CreateDocumentTasks.h"

#include "QPdfium.h"
#include "documents/DocumentManager.h"
#include "foundation/Result.h"

#include <cstdint>
#include <utility>

#include <QFile>
#include <QFileInfo>

namespace {

// The created document's own name, "" before there is one.
std::string nameOf(const std::shared_ptr<CQ::Document>& document)
{
    // run() fills m_document before it asks for the name, so changeName() is given the name the
    // document manager already chose.
    return document ? document->getName() : std::string();
}

} // namespace

CloneDocumentTask::CloneDocumentTask(const CQ::Document::ID& sourceId)
    : m_sourceId(sourceId)
{}

int CloneDocumentTask::create(CQ::Document::ID& newId)
{
    return CQ::toInt(CQ::DocumentManager::getInstance()->cloneDocument(m_sourceId, newId));
}

std::string CloneDocumentTask::documentName()
{
    return nameOf(m_document);
}

CreateTemplateFromDocumentTask::CreateTemplateFromDocumentTask(const CQ::Document::ID& sourceId)
    : m_sourceId(sourceId)
{}

int CreateTemplateFromDocumentTask::create(CQ::Document::ID& newId)
{
    return CQ::toInt(CQ::DocumentManager::getInstance()->createTemplateFromDocument(m_sourceId, newId, {}));
}

std::string CreateTemplateFromDocumentTask::documentName()
{
    return nameOf(m_document);
}

CreateDocumentFromTemplateTask::CreateDocumentFromTemplateTask(const CQ::Document::ID& templateId)
    : m_templateId(templateId)
{}

int CreateDocumentFromTemplateTask::create(CQ::Document::ID& newId)
{
    return CQ::toInt(CQ::DocumentManager::getInstance()->createDocumentFromTemplate(m_templateId, {}, newId));
}

std::string CreateDocumentFromTemplateTask::documentName()
{
    return nameOf(m_document);
}

CreateDocumentFromPdfTask::CreateDocumentFromPdfTask(QString path, QString password, QString name,
                                                     bool deleteSource)
    : m_path(std::move(path))
    , m_password(std::move(password))
    , m_deleteSource(deleteSource)
{
    m_name = name.toStdString();
}

// Must be called before the task is handed to the pool, because create() reads these fields
// without a lock.
void CreateDocumentFromPdfTask::setOpened(int status, int pages)
{
    m_opened = true;
    m_openStatus = status;
    m_openPages = pages;
}

int CreateDocumentFromPdfTask::create(CQ::Document::ID& newId)
{
    m_pdf = {m_path.toStdString(), m_password.toStdString()};
    int pages = m_openPages;
    // An earlier failure, such as FormatError, ends here as Invalid without touching the file
    // again. A file whose password was just checked arrives without setOpened() and takes the
    // other branch.
    if (m_opened) {
        if (m_openStatus != QPdfium::Success)
            return CQ::toInt(CQ::Result::Invalid);
    } else {
        QPdfium pdf;
        // A load can report Success and still leave no usable document, so both are tested before
        // the page count is read.
        if (pdf.loadFile(m_path, m_password) != QPdfium::Success || !pdf.isValid())
            return CQ::toInt(CQ::Result::Invalid);
        pages = pdf.pageCount();
    } // closed before the kernel copies the file
    return CQ::toInt(CQ::DocumentManager::getInstance()->createDocument(
        m_pdf, static_cast<std::uint32_t>(pages), {}, newId));
}

std::string CreateDocumentFromPdfTask::documentName()
{
    return m_name;
}

// run() calls this even when create() failed or threw. A file that cannot be removed does not
// change the result.
void CreateDocumentFromPdfTask::afterWork()
{
    // Exactly the caller's file, and only a regular one.
    if (m_deleteSource && QFileInfo(m_path).isFile())
        (void)QFile::remove(m_path);
}
