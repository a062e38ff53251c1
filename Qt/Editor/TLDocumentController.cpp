/*
 * Ties one document at a time to the editor's view. Binding a model empties the page registry and
 * the image cache, starts opening the PDF in the render session and subscribes to the document's
 * kernel events; the session's report that the PDF is open then fills dates, sets the width and
 * marks the view valid. Page activity becomes render requests, and the finished images go through
 * the cache to the registered page items and to thumbnails. The state shared by these steps
 * belongs to the GUI thread, so the document-created callback, which runs on a pool thread, posts
 * its work there.
 */
#include "Editor/TLDocumentController.h"

#include "Editor/DocumentSaveQueue.h"
#include "Editor/EditorDates.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Printing/PrintJob.h"
#include "Editor/Printing/PrintServices.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "Models/DocumentModel.h"
#include "Services/KernelEventRelay.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "documents/AnnotationStore.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "session/Session.h"

#include <algorithm>

#include <QDate>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QtDebug>

namespace {

// The zoom of a page's first, quick image (and of a thumbnail's own render).
constexpr double QuickFirstZoom = 0.25;

void logFuzzyComparison()
{
    qDebug() << "Floating point comparison needs context sanity check";
}

/// The setting's budget; absent, unreadable or <= 0 reads the default.
qint64 configuredImageBudget()
{
    bool ok = false;
    const qint64 bytes = TLSettings::instance().value(SettingsKeys::PageImageCacheBytes).toLongLong(&ok);
    return ok && bytes > 0 ? bytes : PageImageCache::DefaultBudget;
}

} // namespace

TLDocumentController::TLDocumentController(QObject* parent)
    : TLDocumentController(TLPageRenderSession::instance(), parent)
{}

TLDocumentController::TLDocumentController(TLPageRenderSession* session, QObject* parent)
    : DocumentCreationListener(parent)
    , m_session(session)
    , m_images(configuredImageBudget())
    , m_printServices(std::make_unique<PrintServices>(PrintServices::fromProcess()))
{
    m_actions = std::make_shared<DocumentActionsManager>(this);
    // The session delivers on the GUI thread: a direct call.
    connect(m_session, &TLPageRenderSession::imageReady, this, &TLDocumentController::onImageReady);
    connect(m_session, &TLPageRenderSession::documentOpened, this, &TLDocumentController::onDocumentOpened);
    // The controller listens to its own signal, so an emit of annotationChanged also runs
    // onAnnotationChanged here and not just the handlers in QML.
    connect(this, &TLDocumentController::annotationChanged, this, &TLDocumentController::onAnnotationChanged);
}

TLDocumentController::~TLDocumentController()
{
    // The print job borrows the printer and posts to this object, so it is joined while the
    // members are still whole. The listener and the relay go next, before the page registry, since
    // both can bring calls in from elsewhere.
    stopPrinting();
    m_actions->detachListener(this);
    unsubscribe();
    m_pages.clear();
    qDebug() << "TLDocumentController destroyed";
}

void TLDocumentController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    // Signing state belongs to the old document, so it is reset while that model is still bound.
    // Switching the mode off starts no field search.
    setIsSignHelpMode(false);
    m_leadOnce = false;
    setNextAnnotationId(QString());
    m_docModel = std::move(model);
    const auto bound = document();
    // A copy of the identifier, so that event decisions, save and use-template work without asking
    // the model. save and onUseClicked take a zero identifier as nothing bound.
    m_boundId = bound ? bound->getID() : CQ::Document::ID();
    m_pages.clear();
    // Images are cached by page index alone, so without this page 3 of the old document would
    // appear as page 3 of the new one.
    m_images.clear();

    // The previous document's pages are gone; the new one's are valid once its PDF has opened.
    if (m_isPDFValid) {
        m_isPDFValid = false;
        emit isPDFValidChanged(false);
    }
    // Stays false when there is no document or no content, and the view then reads as neither
    // opening nor valid.
    bool opening = false;
    if (bound) {
        if (const auto content = bound->getContent()) {
            const auto [path, password] = content->getPdf();
            opening = m_session->setDocument(QString::fromStdString(path), QString::fromStdString(password));
        }
    }
    if (opening != m_isPDFOpening) {
        m_isPDFOpening = opening;
        emit isPDFOpeningChanged(opening);
    }
    if (!bound) {
        unsubscribe();
        emit docModelChanged(m_docModel.get());
        return;
    }

    // A document just opened has nothing to undo of an earlier editor.
    if (const auto store = annotationStore())
        store->clear();
    subscribe(m_boundId);
    const bool editable = bound->isEditableByMe();
    if (editable != m_isEditable) {
        m_isEditable = editable;
        emit isEditableChanged(editable);
    }
    // Emitted last, so handlers find the identifier, the event subscription and the editable flag
    // already those of the new document.
    emit docModelChanged(m_docModel.get());
}

void TLDocumentController::onDocumentOpened(bool ok)
{
    // A report that no open is waiting for, such as a second one for the same file, is ignored, so
    // dates are not filled twice.
    if (!m_isPDFOpening)
        return;
    // The flag drops here but its signal waits until the end. A handler of
    // isPDFOpeningChanged(false) can then read isPDFValid as the outcome: already true after a
    // successful open, still false after a failed one.
    m_isPDFOpening = false;
    if (ok && document()) {
        // The dates filled here are not the user's steps: with nothing to undo yet they leave
        // nothing to undo either. Steps the user made while the file opened stay undoable, and
        // the dates become one step of their own after them.
        const auto store = annotationStore();
        // Redo counts too: a user who made one step and undid it has canUndo false and canRedo
        // true, and clearing the history would take that step away.
        const bool stepsMade = store && (store->canUndo() || store->canRedo());
        if (store && stepsMade)
            store->beginGroup();
        // Runs before documentStatusChanged, which may start the sign-help search, so that the
        // search meets dates already filled.
        fillUnsetDates();
        if (store && stepsMade)
            store->endGroup();
        else if (store)
            store->clear();
        documentStatusChanged();
    }
    emit isPDFOpeningChanged(false);
}

std::shared_ptr<CQ::Document> TLDocumentController::document() const
{
    return m_docModel ? m_docModel->document() : nullptr;
}

std::shared_ptr<CQ::AnnotationStore> TLDocumentController::annotationStore() const
{
    const auto bound = document();
    const auto content = bound ? bound->getContent() : nullptr;
    return content ? content->getAnnotationStore() : nullptr;
}

void TLDocumentController::fillUnsetDates()
{
    const auto bound = document();
    const auto store = annotationStore();
    std::int64_t userId = 0;
    // A draft's fields may still go to someone else: only a document being signed has dates that
    // are the user's to fill for good.
    if (!bound || !store || bound->isEditableByMe() || !currentUser(userId))
        return;
    // Read once before the loop, so all fields filled in this pass get the same day even if
    // midnight passes meanwhile.
    const qint64 today = EditorDates::startOfDay(QDate::currentDate());
    for (const CQ::Object::ID& id :
         store->getPlaceholderIDsForUser(CQ::DocumentParticipant::ID::fromUser(userId), false)) {
        std::shared_ptr<CQ::Annotation> field;
        if (store->getAnnotation(id, field) != CQ::Result::Ok || !field || !field->isMine())
            continue;
        // The cast picks out the date fields among the user's placeholders. A date of 0 means
        // unset, so a date already chosen is kept; a failed write is logged and the loop goes on
        // to the next field.
        const auto date = std::dynamic_pointer_cast<CQ::DateAnnotation>(field);
        if (date && date->getDate() == 0 && date->setDate(today) != CQ::Result::Ok)
            qDebug() << "TLDocumentController: date not filled" << QString::fromStdString(id.toString());
    }
}

bool TLDocumentController::isAuthor() const
{
    const auto bound = document();
    std::int64_t userId = 0;
    return bound && currentUser(userId) &&
           bound->getAuthor().id == CQ::DocumentParticipant::ID::fromUser(userId);
}

void TLDocumentController::documentStatusChanged()
{
    // The document is as wide as its widest page: pages of 595 and 842 points give 842. Without
    // pages the width is 0.
    double width = 0;
    for (int i = 0; i < m_session->pageCount(); ++i)
        width = std::max(width, m_session->pageSize(i).width());
    setDocumentWidth(width);

    const auto bound = document();
    std::int64_t userId = 0;
    // Sign-help is switched on here but not off: the user setting, a signed-in user and the signer
    // role must all hold. If the mode is already on, the setter returns early and no new search
    // starts.
    if (bound && TLSettings::instance().value(SettingsKeys::UserHelper).toBool() && currentUser(userId)) {
        CQ::DocumentParticipant participant;
        const auto participants = bound->getParticipantManager();
        if (participants &&
            participants->getParticipantInfo(CQ::DocumentParticipant::ID::fromUser(userId), participant) ==
                CQ::Result::Ok &&
            participant.role == CQ::DocumentParticipant::RoleSigner)
            setIsSignHelpMode(true);
    }
    if (bound)
        (void)bound->markAsRead();
    // The signal comes after the width is set, so pages laid out in answer to it use the right
    // width. A repeated call while valid does not emit it again.
    if (!m_isPDFValid) {
        m_isPDFValid = true;
        emit isPDFValidChanged(true);
    }
}

QSizeF TLDocumentController::pageSize(int pageIndex) const
{
    return m_session->pageSize(pageIndex);
}

void TLDocumentController::setPageActivationIndex(int pageIndex)
{
    // Rendering takes two passes. With a scale of 1.5, a page without an image is first asked for
    // at 0.25; onImageReady stores that zoom in the item and calls back here, and the non-zero
    // zoom now selects 1.5. An item that got a cached image on registering skips the quick pass.
    const TLPageItem* item = pageItem(pageIndex);
    const double zoom = (!item || item->imageZoom() == 0) ? QuickFirstZoom : m_documentScale;
    requestPage(pageIndex, zoom);
}

void TLDocumentController::setPageVisualizationIndex(int pageIndex)
{
    // The check matters for queued calls: the item may be gone by the time they run, and
    // activation would then request a quick image for a page nobody shows.
    if (pageItem(pageIndex))
        setPageActivationIndex(pageIndex);
}

void TLDocumentController::goToPage(int pageIndex, QString annoId)
{
    if (annoId != m_currentAnnotationId) {
        m_currentAnnotationId = annoId;
        emit currentAnnotationIdChanged(annoId);
    }
    // Emitted even when the field is unchanged, so going to the same place again scrolls back to
    // it. The default empty annoId clears the current field.
    emit updateScrollPosition(pageIndex);
}

void TLDocumentController::save()
{
    std::shared_ptr<CQ::Document> found;
    const auto manager = CQ::DocumentManager::getInstance();
    // The document is fetched by its copied identifier, not through the model. Leaving here starts
    // no save, so saved() does not follow.
    if (m_boundId.isZero() || manager->getDocument(m_boundId, found) != CQ::Result::Ok || !found)
        return;
    // The preview's export and render run on the queue's thread; the answer comes back here,
    // unless this controller is gone by then.
    const bool queued = DocumentSaveQueue::instance().save(found, this, [this](CQ::Result result) {
        if (result != CQ::Result::Ok)
            qDebug() << "*WARNING!!! can't save pdf!!!";
        emit saved(result == CQ::Result::Ok);
    });
    if (!queued)
        qDebug() << "*WARNING!!! can't save pdf!!!";
}

void TLDocumentController::registerPage(TLPageItem* item, int pageIndex)
{
    if (!item || pageIndex < 0)
        return;
    m_pages[pageIndex] = item;
    if (const PageImageCache::Entry* cached = m_images.find(pageIndex)) {
        // The zoom is set before the image, here and in onImageReady, so the item already knows
        // the zoom of the image it receives.
        item->setImageZoom(cached->zoom);
        item->setImage(cached->image);
    }
}

void TLDocumentController::unregisterPage(TLPageItem* item)
{
    // The whole map is searched because one item may stand under several indexes. Entries whose
    // item has died are swept out on the way. Pointers are compared but not followed, which allows
    // the call from the item's destructor.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it.value().isNull() || it.value().data() == item)
            it = m_pages.erase(it);
        else
            ++it;
    }
}

QVariant TLDocumentController::pageThumbnail(int pageIndex, int width) const
{
    const PageImageCache::Entry* cached = m_images.peek(pageIndex);
    if (!cached || width < 1 || cached->image.isNull())
        return QVariant();
    return QVariant::fromValue(cached->image.scaledToWidth(width, Qt::SmoothTransformation));
}

void TLDocumentController::requestThumbnail(int pageIndex)
{
    if (pageIndex >= 0 && pageIndex < m_session->pageCount() && !m_images.peek(pageIndex))
        requestPage(pageIndex, QuickFirstZoom);
}

TLPageItem* TLDocumentController::pageItem(int pageIndex) const
{
    // A missing key yields a null QPointer, so a page that was not registered and one whose item
    // was destroyed look alike to callers.
    return m_pages.value(pageIndex).data();
}

void TLDocumentController::setImageCacheBudget(qint64 bytes)
{
    std::vector<int> evicted;
    m_images.setBudget(bytes, &evicted);
    forgetEvicted(evicted);
}

void TLDocumentController::setRequestObserver(RequestObserver observer)
{
    m_requestObserver = std::move(observer);
}

void TLDocumentController::onUndoClicked()
{
    qDebug() << "onUndoClicked";
    const auto store = annotationStore();
    if (store && store->undo() == CQ::Result::Ok) {
        emit canUndoChanged();
        emit canRedoChanged();
    }
}

void TLDocumentController::onRedoClicked()
{
    qDebug() << "onRedoClicked";
    const auto store = annotationStore();
    if (store && store->redo() == CQ::Result::Ok) {
        emit canUndoChanged();
        emit canRedoChanged();
    }
}

void TLDocumentController::onUseClicked()
{
    if (!m_boundId.isZero())
        m_actions->createDocumentFromTemplate(m_boundId, ResultActionType::AddAndOpen);
}

void TLDocumentController::onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType)
{
    // A pool thread: only post to the GUI thread.
    if (resultActionType != ResultActionType::AddAndOpen)
        return;
    qDebug() << "TLDocumentController - document from template created";
    // The identifier is captured by value because the lambda outlives this call. With this object
    // as context, Qt drops the posted call if the controller is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, documentId] {
            // The close signal precedes the open signal, so this window is told to go before the
            // new document's editor is asked for.
            emit closedWindow();
            emit showDocumentEditor(documentId);
        },
        Qt::QueuedConnection);
}

void TLDocumentController::onDocumentCreationError(DocumentActionsManager::Error)
{
    qDebug() << "DocumentsController - onDocumentCreationError";
}

void TLDocumentController::onImageReady(int pageIndex, double zoom, QImage img)
{
    TLPageItem* item = pageItem(pageIndex);
    // Without an item the page was asked for by its thumbnail (or its item is gone since): the
    // image is kept for both, never over a sharper one.
    const PageImageCache::Entry* cached = item ? nullptr : m_images.peek(pageIndex);
    // With a 1.0 image cached and no item, a late 0.25 image is dropped, and so is another at 1.0.
    // With an item registered, the cache is not consulted and the new image replaces the old one.
    if (cached && cached->zoom >= zoom)
        return;
    std::vector<int> evicted;
    const QImage shown = m_images.insert(pageIndex, zoom, img, &evicted);
    forgetEvicted(evicted);
    if (item) {
        item->setImageZoom(zoom);
        item->setImage(shown);
    }
    emit imageChanged(pageIndex, shown);
    if (!item)
        return;

    logFuzzyComparison();
    // Asks for the sharp pass when the image is not at the current scale: 0.25 arriving at scale
    // 1.5 leads to a request at 1.5, whose image then matches and ends the chain. The same test
    // catches a scale changed during rendering. At scale 0.2 the quick image is already finer than
    // needed, so nothing follows.
    if (item->isVisible() && !EditorGeometry::fuzzyEqual(zoom, m_documentScale) &&
        m_documentScale > QuickFirstZoom) {
        // Queued on this thread: the registry is read again when it runs, so an item destroyed
        // meanwhile is simply absent.
        QMetaObject::invokeMethod(
            this, [this, pageIndex] { setPageVisualizationIndex(pageIndex); }, Qt::QueuedConnection);
    }
}

void TLDocumentController::setDocumentScale(double documentScale)
{
    if (EditorGeometry::fuzzyEqual(m_documentScale, documentScale))
        return;
    m_documentScale = documentScale;
    // Requests waiting at the old zoom are dropped before the signal, so those that its handlers
    // make at the new scale are not cleared with them.
    m_session->clearRequests();
    emit documentScaleChanged(documentScale);
}

void TLDocumentController::setCurrentActiveAnnotation(TLItemFrame* frame)
{
    if (m_currentActiveAnnotation == frame)
        return;
    m_currentActiveAnnotation = frame;
    const TLAnnotationItem* item = frame ? frame->kernel() : nullptr;
    m_currentAnnotationId = item ? item->annotationId() : QString();
    emit currentActiveAnnotationChanged(frame);
}

void TLDocumentController::setCurrentPageIndex(int currentPageIndex)
{
    if (m_currentPageIndex == currentPageIndex)
        return;
    m_currentPageIndex = currentPageIndex;
    emit currentPageIndexChanged(currentPageIndex);
}

void TLDocumentController::setViewportRect(QRectF viewportRect)
{
    if (EditorGeometry::fuzzyEqual(m_viewportRect, viewportRect))
        return;
    m_viewportRect = viewportRect;
    emit viewportRectChanged(viewportRect);
}

void TLDocumentController::setNextAnnotation(TLItemFrame* nextAnnotation)
{
    if (m_nextAnnotation == nextAnnotation)
        return;
    m_nextAnnotation = nextAnnotation;
    emit nextAnnotationChanged(nextAnnotation);
}

void TLDocumentController::setIsSignHelpMode(bool isSignHelpMode)
{
    if (m_isSignHelpMode == isSignHelpMode)
        return;
    // The mode is stored before the search because findNextAnnotation depends on it. Leaving the
    // mode keeps the next field as it is; setDocModel resets that itself.
    m_isSignHelpMode = isSignHelpMode;
    emit isSignHelpModeChanged(isSignHelpMode);
    if (isSignHelpMode)
        findNextAnnotation();
}

void TLDocumentController::setDocumentWidth(double documentWidth)
{
    logFuzzyComparison();
    if (EditorGeometry::fuzzyEqual(m_documentWidth, documentWidth))
        return;
    m_documentWidth = documentWidth;
    emit documentWidthChanged(documentWidth);
}

void TLDocumentController::requestPage(int pageIndex, double zoom)
{
    if (m_requestObserver)
        m_requestObserver(pageIndex, zoom);
    m_session->requestPage(pageIndex, zoom);
}

void TLDocumentController::forgetEvicted(const std::vector<int>& pages)
{
    for (const int page : pages)
        m_session->forgetPage(page);
}

bool TLDocumentController::currentUser(std::int64_t& userId)
{
    // Zeroed first so that a failed call leaves no stale number. A user number of 0 counts as not
    // signed in, even when the session answers Ok.
    userId = 0;
    return CQ::Session::getUserID(userId) == CQ::Result::Ok && userId != 0;
}
