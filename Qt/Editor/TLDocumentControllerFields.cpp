// TLDocumentController: field creation and removal, the relay of field changes to the page
// items, the kernel events and the next-field search of sign-help mode.
#include "Editor/DocumentSaveQueue.h"
#include "Editor/EditorGeometry.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Models/DocumentModel.h"
#include "Services/KernelEventRelay.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentManager.h"
#include "foundation/Event.h"
#include "records/DocumentEvents.h"
#include "sync/RemoteEventer.h"

#include <cfloat>
#include <optional>
#include <vector>

#include <QtDebug>

namespace {

// The rectangles, in points, of the fields on page `pageIndex` (none when the store does not
// know the page).
std::vector<QRectF> fieldRectsOn(CQ::AnnotationStore& store, int pageIndex, QSizeF page)
{
    std::vector<QRectF> rects;
    std::vector<CQ::Object::ID> ids;
    // The index is tested for a negative value before the cast, since -1 as an unsigned page
    // number would become a huge one.
    if (pageIndex < 0 ||
        store.getAnnotationIDsOnPage(static_cast<std::uint32_t>(pageIndex), ids) != CQ::Result::Ok)
        return rects;
    for (const CQ::Object::ID& id : ids) {
        std::shared_ptr<CQ::Annotation> field;
        if (store.getAnnotation(id, field) == CQ::Result::Ok && field) {
            const CQ::Rect r = field->getRect();
            // The store keeps rectangles as fractions of the page, and the placement code works in
            // points. On a page 600 points wide, an x of 0.25 becomes 150.
            rects.emplace_back(r.x * page.width(), r.y * page.height(), r.width * page.width(),
                               r.height * page.height());
        }
    }
    return rects;
}

} // namespace

// Places a new field of the given type on the current page, clear of guesswork by the caller:
// EditorGeometry picks the spot from the visible part of the page and the fields already there.
// Returns Rejected without a current user, Failed without a store, otherwise the store's own
// result. outId is cleared first, so it is empty after every failure.
CQ::Result TLDocumentController::createAnnotation(TLAnnotationItem::AnnotationTypes type, QString& outId)
{
    outId.clear();
    std::int64_t userId = 0;
    if (!currentUser(userId))
        return CQ::Result::Rejected;
    qDebug() << "create annotation on page " << m_currentPageIndex;
    const auto store = annotationStore();
    if (!store)
        return CQ::Result::Failed;

    const QSizeF page = pageSize(m_currentPageIndex);
    // Without a page item there is no scroll point: the whole page counts as visible.
    const TLPageItem* item = pageItem(m_currentPageIndex);
    const std::optional<QPointF> scrollPoint =
        item ? std::optional<QPointF>(QPointF(item->scrollPoint())) : std::nullopt;
    const QRectF visible = EditorGeometry::visiblePart(m_viewportRect, scrollPoint, page);
    const CQ::Rect rect =
        EditorGeometry::newFieldRect(type, page, visible, fieldRectsOn(*store, m_currentPageIndex, page));
    qDebug() << "new field" << rect.x * page.width() << rect.y * page.height() << rect.width * page.width()
             << rect.height * page.height();

    CQ::Object::ID id;
    // A negative current page index is raised to 0 here, so the field then goes to the first page.
    const CQ::Result created =
        store->createAnnotation(type, static_cast<std::uint32_t>(std::max(m_currentPageIndex, 0)),
                                CQ::DocumentParticipant::ID::fromUser(userId), rect, id);
    if (created != CQ::Result::Ok)
        return created;
    outId = QString::fromStdString(id.toString());
    // Sent only once the store has accepted the field. The -1 means that the page is not given;
    // onAnnotationChanged looks up a negative index in the store.
    emit annotationChanged(CQ::EventKind::FieldAdded, outId, false, -1);
    return CQ::Result::Ok;
}

// Drops the result code, so failure shows only as an empty string, which the other overload
// guarantees by clearing the identifier first.
QString TLDocumentController::createAnnotation(int type)
{
    QString id;
    (void)createAnnotation(static_cast<TLAnnotationItem::AnnotationTypes>(type), id);
    return id;
}

// The owner is asked for only after a successful creation. By then createAnnotation has already
// emitted annotationChanged, so that signal precedes shouldChoseOwnerForAnnotation.
void TLDocumentController::createAnnotationAndDisplayChooseAnnotationOwnerPanel(int type)
{
    QString id;
    if (createAnnotation(static_cast<TLAnnotationItem::AnnotationTypes>(type), id) != CQ::Result::Ok)
        return;
    qDebug() << " --- qt --- TLDocumentController::createAnnotation() "
                "CQ::DocumentEvent::Type::DocumentAnnotationAdded. annotationID: "
             << id;
    emit shouldChoseOwnerForAnnotation(id);
}

void TLDocumentController::removeAnnotation(QString annoId)
{
    const auto id = EditorGeometry::fieldId(annoId);
    const auto store = annotationStore();
    if (!id || !store)
        return;
    if (annoId == m_currentAnnotationId && m_currentActiveAnnotation) {
        // Pointer and identifier are both cleared before the signal, so a slot that reads them
        // back finds no active field.
        m_currentActiveAnnotation = nullptr;
        m_currentAnnotationId.clear();
        emit currentActiveAnnotationChanged(nullptr);
    }
    // The page is read while the field still exists and travels with the signal. After the
    // deletion a failed lookup in onAnnotationChanged would fall back to page 0 and address the
    // wrong page item.
    std::uint32_t page = 0;
    if (store->getAnnotationPage(*id, page) != CQ::Result::Ok)
        return;
    if (store->deleteAnnotation(*id) != CQ::Result::Ok)
        return;
    emit annotationChanged(CQ::EventKind::FieldRemoved, annoId, false, static_cast<int>(page));
}

// Passes one field change to the item of its page, then refreshes what depends on the fields as a
// whole: the send state and the next field. The eventType values are the CQ::EventKind numbers,
// which local edits and onKernelEvent share, so both can use the same signal.
void TLDocumentController::onAnnotationChanged(uint eventType, QString annotationId, bool isRemoteEvent,
                                               int pageIndex)
{
    if (pageIndex < 0) {
        // Page 0 stands in when the identifier cannot be parsed, there is no store or the store
        // does not know the field.
        pageIndex = 0;
        const auto id = EditorGeometry::fieldId(annotationId);
        const auto store = annotationStore();
        std::uint32_t page = 0;
        if (id && store && store->getAnnotationPage(*id, page) == CQ::Result::Ok)
            pageIndex = static_cast<int>(page);
    }
    TLPageItem* const item = pageItem(pageIndex);
    if (!item) {
        // A page not loaded has no items to update; the send state and sign-help's next field
        // depend on every field and follow all the same.
        emit canSendChanged();
        findNextAnnotation();
        return;
    }
    switch (eventType) {
    case CQ::EventKind::FieldChanged:
        item->annotationUpdated(annotationId);
        break;
    case CQ::EventKind::FieldRemoved:
        item->annotationRemoved(annotationId);
        break;
    case CQ::EventKind::FieldAdded:
        item->annotationAdded(annotationId);
        break;
    default:
        break;
    }
    // Undo and redo are announced only for changes not marked as remote.
    if (!isRemoteEvent) {
        emit canUndoChanged();
        emit canRedoChanged();
    }
    emit canSendChanged();
    findNextAnnotation();
}

// Returns -1 for an identifier that cannot be parsed, a missing store or an unknown field, because
// 0 is a valid page.
int TLDocumentController::annotationPage(const QString& annoId) const
{
    const auto id = EditorGeometry::fieldId(annoId);
    const auto store = annotationStore();
    std::uint32_t page = 0;
    if (!id || !store || store->getAnnotationPage(*id, page) != CQ::Result::Ok)
        return -1;
    return static_cast<int>(page);
}

// Decides what an event means for the document `bound`. It uses no members, because the filter in
// subscribe calls it on the broadcasting thread. onKernelEvent calls it again with m_boundId, so
// an event let through for an earlier binding is ignored if another document is bound by then.
TLDocumentController::Relay TLDocumentController::relayDecision(const CQ::Event& event,
                                                                const CQ::Document::ID& bound)
{
    const std::int32_t kind = event.info().eventType;
    switch (CQ::eventFamily(kind)) {
    case CQ::EventFamily::DocumentAnnotation:
        // Kind and flag are tested before the cast, and the cast itself relies on the event family
        // to tell the concrete event type.
        if ((kind != CQ::EventKind::FieldAdded && kind != CQ::EventKind::FieldChanged &&
             kind != CQ::EventKind::FieldRemoved) ||
            event.flag())
            return Relay::Ignore;
        return static_cast<const CQ::DocumentAnnotationEvent&>(event).documentID() == bound
                   ? Relay::Annotation
                   : Relay::Ignore;
    case CQ::EventFamily::DocumentRemove:
        // Another document's removal (a sync, the documents screen) leaves this editor open.
        return static_cast<const CQ::DocumentEvent&>(event).documentID() == bound ? Relay::Close
                                                                                  : Relay::Ignore;
    default:
        return Relay::Ignore;
    }
}

void TLDocumentController::onKernelEvent(const CQ::Event& event)
{
    switch (relayDecision(event, m_boundId)) {
    case Relay::Annotation: {
        const auto& fieldEvent = static_cast<const CQ::DocumentAnnotationEvent&>(event);
        emit annotationChanged(static_cast<uint>(event.info().eventType),
                               QString::fromStdString(fieldEvent.annotationID().toString()), false, -1);
        break;
    }
    case Relay::Close:
        // Nothing is written for a removed document: its waiting saves go.
        DocumentSaveQueue::instance().cancel(m_boundId);
        // Comes after the cancel, which needs m_boundId as it was when the event was judged; a
        // slot of this signal might change the binding.
        emit closedWindow();
        break;
    case Relay::Ignore:
        break;
    }
}

void TLDocumentController::subscribe(const CQ::Document::ID& bound)
{
    // Drops the relay of an earlier binding first, so that events are not delivered twice or
    // filtered by the old identifier.
    unsubscribe();
    // The filter runs on the broadcasting thread: it reads the event and the copied identifier only.
    m_relay = std::make_shared<KernelEventRelay>(
        this,
        std::vector<int>{CQ::EventKind::FieldAdded, CQ::EventKind::FieldChanged, CQ::EventKind::FieldRemoved,
                         CQ::EventKind::DocumentRemoved},
        [this](const CQ::Event& event) { onKernelEvent(event); },
        [bound](const CQ::Event& event) { return relayDecision(event, bound) != Relay::Ignore; });
    (void)m_relay->attach(CQ::RemoteEventer::getInstance());
    (void)m_relay->attach(CQ::DocumentManager::getInstance());
}

// Can be called repeatedly; without a relay it does nothing.
void TLDocumentController::unsubscribe()
{
    if (!m_relay)
        return;
    // The relay is held by a shared pointer, so giving up this reference need not destroy it.
    // Detaching first ends its subscriptions in either case.
    m_relay->detach();
    m_relay.reset();
}

// An unchanged identifier sends no signals, so repeated searches with the same result stay quiet.
// An empty one also drops m_nextAnnotation, while a non-empty one leaves that pointer as it is.
void TLDocumentController::setNextAnnotationId(const QString& id)
{
    if (id == m_nextAnnotationId)
        return;
    m_nextAnnotationId = id;
    if (id.isEmpty() && m_nextAnnotation) {
        m_nextAnnotation = nullptr;
        emit nextAnnotationChanged(nullptr);
    }
    emit nextAnnotationIdChanged(id);
}

// Finds the user's first open placeholder in reading order and stores it through
// setNextAnnotationId. It works in sign-help mode or while the one-time lead set by startSigning
// is on; otherwise, or without user, store or model, the stored identifier stays unchanged.
void TLDocumentController::findNextAnnotation()
{
    std::int64_t userId = 0;
    const auto store = annotationStore();
    if ((!m_isSignHelpMode && !m_leadOnce) || !currentUser(userId) || !store || !m_docModel)
        return;
    const int pageCount = m_docModel->pageCount();
    int bestPage = pageCount;
    double bestTop = DBL_MAX;
    QString best;
    for (const CQ::Object::ID& id :
         store->getPlaceholderIDsForUser(CQ::DocumentParticipant::ID::fromUser(userId), false)) {
        std::shared_ptr<CQ::Annotation> field;
        std::uint32_t page = 0;
        if (store->getAnnotation(id, field) != CQ::Result::Ok || !field ||
            store->getAnnotationPage(id, page) != CQ::Result::Ok)
            continue;
        // Page by page, top to bottom within a page.
        const double top = field->getRect().y;
        // A lower page wins whatever its top; on the same page the smaller top wins, and a tie
        // keeps the earlier one. With 5 pages and fields at page 2 top 0.1, page 1 top 0.8 and
        // page 1 top 0.3, each replaces the one before, and the last is chosen.
        if (static_cast<int>(page) < bestPage || (static_cast<int>(page) == bestPage && top < bestTop)) {
            bestPage = static_cast<int>(page);
            bestTop = top;
            best = QString::fromStdString(id.toString());
        }
    }
    // bestPage still equals pageCount when nothing was found, and also when the best field lies
    // just past the model's last page. Both give an empty identifier.
    const QString next = bestPage < pageCount ? best : QString();
    // Without sign-help mode the lead of Start ends once the field it led to is filled.
    if (!m_isSignHelpMode && m_leadOnce && !m_nextAnnotationId.isEmpty() && next != m_nextAnnotationId) {
        // Cleared before the identifier, so that a slot calling findNextAnnotation again during
        // the signals returns at the guard instead of leading on to another field.
        m_leadOnce = false;
        setNextAnnotationId(QString());
        return;
    }
    setNextAnnotationId(next);
}

// Leads the user to the first open field. Outside sign-help mode it turns on the one-time lead,
// which findNextAnnotation ends when its result changes.
void TLDocumentController::startSigning()
{
    if (!m_isSignHelpMode) {
        m_leadOnce = true;
        // The old identifier must go first: findNextAnnotation takes a different result after a
        // non-empty identifier as the end of the lead, and would stop it at once.
        setNextAnnotationId(QString());
    }
    findNextAnnotation();
    // With nothing to lead to, the lead is turned off again, so a field added later is not offered
    // unasked.
    if (m_nextAnnotationId.isEmpty())
        m_leadOnce = false;
    else
        emit leadToNextRequested();
}
