#include "Creation/CreateDocumentTask.h"

#include "Services/CQDocumentPreviewProviderImpl.h"
#include "documents/DocumentManager.h"
#include "foundation/Result.h"

#include <utility>

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QtGlobal>

namespace {

QMutex g_liveMutex;
QWaitCondition g_noneLive;
int g_live = 0;

} // namespace

CreateDocumentTask::CreateDocumentTask()
{
    const QMutexLocker lock(&g_liveMutex);
    ++g_live;
}

CreateDocumentTask::~CreateDocumentTask()
{
    const QMutexLocker lock(&g_liveMutex);
    if (--g_live == 0)
        g_noneLive.wakeAll();
}

void CreateDocumentTask::run()
{
    CQ::Document::ID newId{};
    int result = CQ::toInt(CQ::Result::Failed);
    // The one exception boundary: whatever the kernel work throws is a failure.
    try {
        result = create(newId);
        if (result == 0) {
            const auto manager = CQ::DocumentManager::getInstance();
            result = CQ::toInt(manager->getDocument(newId, m_document));
            if (result == 0) {
                // A name the document refuses leaves the kernel's own.
                (void)m_document->changeName(documentName());
                result = CQ::toInt(
                    manager->saveDocument(m_document, *CQDocumentPreviewProviderImpl::getInstance()));
            }
        }
    } catch (...) {
        result = CQ::toInt(CQ::Result::Failed);
    }
    // Outside the boundary so that it runs whatever happened above; it does
    // not throw (file calls only).
    afterWork();
    m_document.reset();

    if (m_beforeDelivery)
        m_beforeDelivery();
    if (result == 0) {
        emit documentCreated(newId);
    } else {
        qDebug("Document creation has failed! Result is %d", result);
        emit finishedWithError(DocumentActionsManager::CreationFailed);
    }
}

void CreateDocumentTask::setBeforeDelivery(std::function<void()> hook)
{
    m_beforeDelivery = std::move(hook);
}

int CreateDocumentTask::live()
{
    const QMutexLocker lock(&g_liveMutex);
    return g_live;
}

void CreateDocumentTask::waitForAll()
{
    QMutexLocker lock(&g_liveMutex);
    while (g_live > 0)
        g_noneLive.wait(&g_liveMutex);
}
