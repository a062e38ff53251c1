/*
 * Ties a QML frame item to the field item it shows. Geometry normally flows from the field item
 * into the frame through syncFromField(); it goes back only in commit(), so a drag stays local
 * until the press ends. The update flag has one source at a time: the kernel when there is one,
 * otherwise the pending write.
 */
#include "Editor/TLItemFrame.h"

#include "Editor/TLAnnotationItem.h"

TLItemFrame::TLItemFrame(QQuickItem* parent)
    : QQuickItem(parent)
{}

TLAnnotationItem* TLItemFrame::kernel() const
{
    return m_kernel;
}

bool TLItemFrame::isNeedUpdate() const
{
    return m_kernel ? m_kernel->isNeedUpdate() : m_pendingUpdate;
}

void TLItemFrame::setKernel(TLAnnotationItem* kernel)
{
    if (m_kernel == kernel)
        return;
    // Read before the swap, because the flag's source changes with the kernel; the comparison at
    // the end then emits only on a real difference.
    const bool flagBefore = isNeedUpdate();
    QObject::disconnect(m_flagConnection);
    QObject::disconnect(m_frameConnection);
    m_flagConnection = {};
    m_frameConnection = {};
    m_kernel = kernel;
    if (kernel) {
        // A write made before the field item existed refreshes it now, once; the change of
        // the flag read here is announced below, not by the field item.
        const bool pending = m_pendingUpdate;
        m_pendingUpdate = false;
        if (pending)
            kernel->setIsNeedUpdate(true);
        m_flagConnection =
            connect(kernel, &TLAnnotationItem::isNeedUpdateChanged, this, &TLItemFrame::isNeedUpdateChanged);
        m_frameConnection =
            connect(kernel, &TLAnnotationItem::annotationFrameChanged, this, &TLItemFrame::syncFromField);
        syncFromField();
    }
    emit kernelChanged(kernel);
    if (isNeedUpdate() != flagBefore)
        emit isNeedUpdateChanged(isNeedUpdate());
}

void TLItemFrame::setIsNeedUpdate(bool isNeedUpdate)
{
    if (m_kernel) {
        // The field item announces its own change, through the connection.
        m_kernel->setIsNeedUpdate(isNeedUpdate);
        return;
    }
    if (m_pendingUpdate == isNeedUpdate)
        return;
    m_pendingUpdate = isNeedUpdate;
    emit isNeedUpdateChanged(isNeedUpdate);
}

bool TLItemFrame::isMoved() const
{
    // Compared in whole points: an x of 10.4 rounds to 10 and still matches a frame at 10, while
    // 10.6 becomes 11 and counts as a move.
    return m_kernel && roundedGeometry() != m_kernel->annotationFrame();
}

void TLItemFrame::syncFromField()
{
    if (!m_kernel)
        return;
    const QRect frame = m_kernel->annotationFrame();
    setPosition(frame.topLeft());
    setSize(frame.size());
}

void TLItemFrame::commit()
{
    if (isMoved())
        m_kernel->updateKernelRect(roundedGeometry());
    syncFromField();
    emit released();
}

void TLItemFrame::endPress(bool secondClick)
{
    // Must be read before commit(), which takes the field's frame back and so erases the
    // difference.
    const bool moved = isMoved();
    if (m_kernel && m_kernel->isEditable())
        commit();
    if (!moved && !secondClick)
        emit tapped();
}

QRect TLItemFrame::roundedGeometry() const
{
    return {qRound(x()), qRound(y()), qRound(width()), qRound(height())};
}
