/*
 * Keeps a tick box's text value and the kernel's state in step. A click enters through
 * requestEdit(), which flips kernelData and has storageDataInKernel() write it; on a refresh
 * updateFromKernel() turns the state back into text.
 */
#include "Editor/TLAnnotationCheckbox.h"

#include "documents/CheckboxAnnotation.h"

#include <memory>

#include <QtDebug>

namespace {

const QString Checked = QStringLiteral("Checked");
const QString Unchecked = QStringLiteral("Unchecked");

} // namespace

TLAnnotationCheckbox::TLAnnotationCheckbox(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

bool TLAnnotationCheckbox::requestEdit()
{
    // A click ticks or clears the box in place: no window opens.
    if (TLAnnotationItem::requestEdit() && std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(annotation())) {
        // Empty text counts as not ticked: the first click on an unset box gives Checked, the next
        // Unchecked. This must come before the store call, which reads kernelData.
        setKernelData(kernelData() == Checked ? Unchecked : Checked);
        storageDataInKernel();
    }
    return false;
}

void TLAnnotationCheckbox::storageDataInKernel()
{
    if (!annotation())
        return;
    const auto box = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(annotation());
    const CQ::CheckboxAnnotation::State state =
        kernelData() == Checked ? CQ::CheckboxAnnotation::Checked : CQ::CheckboxAnnotation::Unchecked;
    if (box && box->setState(state) != CQ::Result::Ok)
        qDebug() << "kernel error: can't save check mark";
    // Reached after a failed cast or setState() too.
    notifyAnnotationChanged();
}

void TLAnnotationCheckbox::updateFromKernel()
{
    TLAnnotationItem::updateFromKernel();
    const auto box = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(annotation());
    if (!box)
        return;
    switch (box->getState()) {
    case CQ::CheckboxAnnotation::Checked:
        setKernelData(Checked);
        break;
    case CQ::CheckboxAnnotation::Unchecked:
        setKernelData(Unchecked);
        break;
    default:
        setKernelData(QString());
        break;
    }
}
