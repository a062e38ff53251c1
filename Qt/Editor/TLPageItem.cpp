/*
 * Connects one page's QML item to the document controller and to the page's annotation list. The
 * controller's field events pass through to the list model, whose data changes, like new images,
 * start a short timer that ends in the controller's pageReady. Registration depends on controller
 * and page index together, so both setters detach with the old pair and attach with the new one.
 */
#include "Editor/TLPageItem.h"

#include "Editor/TLAnnotationListModel.h"
#include "Editor/TLDocumentController.h"

#include <QtDebug>

TLPageItem::TLPageItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_annotationsModel(new TLAnnotationListModel(this))
    , m_readyTimer(new QTimer(this))
{
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(1);
    // Controller and index are read when the timer fires, not when it was started, so a page
    // changed in between is reported under its current index.
    connect(m_readyTimer, &QTimer::timeout, this, [this] {
        if (m_controller)
            emit m_controller->pageReady(m_pageIndex);
    });
    // A refreshed row (its field changed, its owner included) and a new image count as changes.
    connect(m_annotationsModel, &QAbstractItemModel::dataChanged, this, &TLPageItem::announceReady);
    connect(this, &TLPageItem::imageChanged, this, &TLPageItem::announceReady);
}

TLPageItem::~TLPageItem()
{
    // The registry must never hand an image or an event to a destroyed item.
    if (m_controller)
        m_controller->unregisterPage(this);
}

TLDocumentController* TLPageItem::controller() const
{
    return m_controller;
}

bool TLPageItem::annotationUpdated(const QString& annotationId)
{
    return m_annotationsModel->markNeedUpdate(annotationId);
}

bool TLPageItem::annotationRemoved(const QString& annotationId)
{
    return m_annotationsModel->removeAnnotation(annotationId);
}

bool TLPageItem::annotationAdded(const QString& annotationId)
{
    return m_annotationsModel->addAnnotation(annotationId);
}

void TLPageItem::setImage(const QImage& image)
{
    // No comparison: the controller sets only images it has just received.
    m_image = image;
    // Also restarts the ready timer, through the connection made in the constructor.
    emit imageChanged();
}

void TLPageItem::announceReady()
{
    // Starting a running timer begins its interval again, so a burst of changes gives one
    // pageReady after the last of them.
    m_readyTimer->start();
}

void TLPageItem::setController(TLDocumentController* controller)
{
    if (m_controller == controller)
        return;
    // Has to come before the assignment, while m_controller is still the one that holds the
    // registration.
    detach();
    m_controller = controller;
    m_annotationsModel->setController(controller);
    attach();
    if (m_pageIndex >= 0)
        m_annotationsModel->setPageIndex(m_pageIndex);
    emit controllerChanged(controller);
}

void TLPageItem::setPageIndex(int pageIndex)
{
    if (m_pageIndex == pageIndex)
        return;
    // Runs under the old index: going from -1 to 3 unregisters nothing and registers 3, going from
    // 3 to -1 only unregisters.
    detach();
    m_pageIndex = pageIndex;
    attach();
    // Unlike in setController(), a negative index is passed on too, so the model follows when the
    // page is unset.
    m_annotationsModel->setPageIndex(pageIndex);
    emit pageIndexChanged(pageIndex);
}

void TLPageItem::setIsActive(bool isActive)
{
    if (m_isActive == isActive)
        return;
    m_isActive = isActive;
    if (isActive)
        update();
    else
        qDebug() << "*WARNING!!! page deactivation. This should never happen.";
    emit isActiveChanged(isActive);
}

void TLPageItem::setScrollPoint(QPoint scrollPoint)
{
    if (m_scrollPoint == scrollPoint)
        return;
    m_scrollPoint = scrollPoint;
    emit scrollPointChanged(scrollPoint);
}

void TLPageItem::setIsVisible(bool isVisible)
{
    if (m_isVisible == isVisible)
        return;
    m_isVisible = isVisible;
    emit isVisibleChanged(isVisible);
}

void TLPageItem::setImageZoom(double imageZoom)
{
    // The comparison is relative, so against the initial 0.0 only an exact zero counts as equal
    // and the first real zoom is announced.
    if (qFuzzyCompare(m_imageZoom, imageZoom))
        return;
    m_imageZoom = imageZoom;
    emit imageZoomChanged(imageZoom);
}

void TLPageItem::attach()
{
    // Registering may hand this item its page's cached image at once.
    if (m_controller && m_pageIndex >= 0)
        m_controller->registerPage(this, m_pageIndex);
}

void TLPageItem::detach()
{
    if (m_controller && m_pageIndex >= 0)
        m_controller->unregisterPage(this);
}
