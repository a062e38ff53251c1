#include "Editor/TLItemFrame.h"

#include "Editor/TLAnnotationItem.h"

TLItemFrame::TLItemFrame(QQuickItem* parent)
    : QQuickItem(parent)
{}

TLAnnotationItem* TLItemFrame::kernel() const
{
    return m_kernel;
}

void TLItemFrame::setKernel(TLAnnotationItem* kernel)
{
    if (m_kernel == kernel)
        return;
    m_kernel = kernel;
    emit kernelChanged(kernel);
}
