#include "standins/DocumentsController.h"

#include "Main/SearchStringProvider.h"
#include "Shell/TLRemoteNotifier.h"
#include "documents/DocumentManager.h"
#include "session/Session.h"
#include "standins/DocumentItemModel.h"
#include "standins/StandInLog.h"
#include "storage/SQLRequest.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace {

using DocumentsRequest = CQ::SQLRequest<CQ::SelectDocuments>;

// Document events after which the list may read differently: created,
// removed, changed, content and state changes, names and sync results.
const std::vector<int> DocumentKinds{64, 65, 67, 68, 72, 87, 90, 91};
// The session's pump went idle: whatever the server sent is in storage.
const std::vector<int> SessionKinds{4};

// State bits of each list: drafts, signing, completed and pending changes;
// templates; archived documents.
unsigned stateBits(int documentsType)
{
    switch (documentsType) {
    case DocumentsController::Templates:
        return 0x20;
    case DocumentsController::Archives:
        return 0x08;
    default:
        return 0x87;
    }
}

CQ::Result kernelRows(int documentsType, const std::string& search, std::vector<DocumentRow>& rows)
{
    try {
        DocumentsRequest request = DocumentsRequest::byStates(stateBits(documentsType));
        if (!search.empty())
            request = request && DocumentsRequest::byName(search, false, false);
        request = request && DocumentsRequest::orderByDate(true);

        const auto manager = CQ::DocumentManager::getInstance();
        std::vector<CQ::Object::ID> ids;
        const CQ::Result found = manager->findDocuments(request, ids);
        if (found != CQ::Result::Ok)
            return found;
        rows.reserve(ids.size());
        for (const auto& id : ids) {
            std::shared_ptr<CQ::Document> document;
            // A document removed since the query is left out.
            if (manager->getDocument(id, document) != CQ::Result::Ok || !document)
                continue;
            rows.push_back({id, QString::fromStdString(document->getName())});
        }
        return CQ::Result::Ok;
    } catch (const std::exception& error) {
        qWarning("The documents list could not be read: %s", error.what());
        return CQ::Result::Failed;
    }
}

} // namespace

DocumentsController::DocumentsController()
    : DocumentsController(RowQuery())
{}

DocumentsController::DocumentsController(RowQuery query, std::function<bool()> signedIn)
    : m_query(query ? std::move(query) : RowQuery(&kernelRows))
    , m_signedIn(signedIn ? std::move(signedIn) : std::function<bool()>(&CQ::Session::isLoggedIn))
    , m_model(new DocumentItemModel(this))
{
    m_worker.setMaxThreadCount(1);
}

DocumentsController::~DocumentsController()
{
    stopListening();
    shutdown();
}

void DocumentsController::setDocumentsType(int type)
{
    if (type == m_type)
        return;
    m_type = type;
    emit documentsTypeChanged(type);
    updateDocuments();
}

void DocumentsController::setSearchStringProvider(SearchStringProvider* provider)
{
    m_searchProvider = provider;
}

void DocumentsController::shutdown()
{
    m_shutDown = true;
    m_worker.clear();
    m_worker.waitForDone();
}

void DocumentsController::waitForQueries()
{
    m_worker.waitForDone();
    // The answers are posted to this object; hand them over now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void DocumentsController::updateDocuments()
{
    StandInLog::record(QStringLiteral("documents updateDocuments"));
    if (m_shutDown)
        return;
    // Every request gets a number; only the answer to the newest one is
    // shown, so a slow query never overwrites a later list.
    const quint64 generation = ++m_asked;
    if (!m_signedIn()) {
        m_model->setRows({});
        return;
    }
    const std::string search =
        m_searchProvider ? m_searchProvider->searchString().toStdString() : std::string();
    m_worker.start([this, generation, type = m_type, search, query = m_query] {
        std::vector<DocumentRow> rows;
        if (query(type, search, rows) != CQ::Result::Ok)
            return;
        // The destructor joins this worker before the object goes, and a
        // post still queued then is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, generation, rows] {
                if (generation == m_asked && !m_shutDown)
                    m_model->setRows(rows);
            },
            Qt::QueuedConnection);
    });
}

void DocumentsController::onOpenedDocumentsScreen()
{
    StandInLog::record(QStringLiteral("documents onOpenedDocumentsScreen"));
    stopListening();
    // Runs on the broadcasting thread under its registry lock: one queued
    // reload per burst of events, nothing else. Removing the listeners
    // waits out a delivery in progress.
    const auto post = [this](const CQ::Event&) {
        if (m_reloadPosted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_reloadPosted = false;
                updateDocuments();
            },
            Qt::QueuedConnection);
    };
    m_documentsNotifier = std::make_shared<TLRemoteNotifier>(DocumentKinds, post);
    m_sessionNotifier = std::make_shared<TLRemoteNotifier>(SessionKinds, post);
    try {
        const CQ::Result documents = CQ::DocumentManager::getInstance()->addListener(m_documentsNotifier);
        const CQ::Result session = CQ::Session::getInstance()->addListener(m_sessionNotifier);
        if (documents != CQ::Result::Ok || session != CQ::Result::Ok)
            qDebug("The documents list listens without the kernel: documents %d, session %d",
                   static_cast<int>(documents), static_cast<int>(session));
    } catch (const std::exception& error) {
        qWarning("The documents list could not listen to the kernel: %s", error.what());
    }
    updateDocuments();
}

void DocumentsController::onClosedDocumentsScreen()
{
    StandInLog::record(QStringLiteral("documents onClosedDocumentsScreen"));
    stopListening();
}

void DocumentsController::stopListening()
{
    try {
        if (m_documentsNotifier)
            (void)CQ::DocumentManager::getInstance()->removeListener(m_documentsNotifier);
        if (m_sessionNotifier)
            (void)CQ::Session::getInstance()->removeListener(m_sessionNotifier);
    } catch (const std::exception& error) {
        qWarning("The documents list's listeners could not be removed: %s", error.what());
    }
    m_documentsNotifier.reset();
    m_sessionNotifier.reset();
}
