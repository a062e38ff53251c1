/*
 * Moves a date between the English text in kernelData and the seconds kept by the kernel. The date
 * window reads shownDate() and answers through chooseDate(), which sets the text and stores it;
 * updateFromKernel() makes the return trip.
 */
#include "Editor/TLAnnotationDate.h"

#include "Editor/EditorDates.h"
#include "documents/DateAnnotation.h"

#include <memory>
#include <optional>

#include <QtDebug>

TLAnnotationDate::TLAnnotationDate(QQuickItem* parent)
    : TLAnnotationText(parent)
{}

QDate TLAnnotationDate::shownDate() const
{
    return EditorDates::parse(kernelData()).value_or(QDate::currentDate());
}

void TLAnnotationDate::chooseDate(const QDate& date)
{
    if (!date.isValid())
        return;
    // Set before storing, because storageDataInKernel() takes the date from this text and not from
    // an argument.
    setKernelData(EditorDates::format(date));
    storageDataInKernel();
}

void TLAnnotationDate::storageDataInKernel()
{
    if (!annotation())
        return;
    const auto field = std::dynamic_pointer_cast<CQ::DateAnnotation>(annotation());
    // Empty text becomes today, while unparsable text leaves the optional empty and skips
    // setDate() below.
    const std::optional<QDate> date = kernelData().isEmpty() ? std::optional<QDate>(QDate::currentDate())
                                                             : EditorDates::parse(kernelData());
    if (!field) {
        qDebug() << "WARNING!!! wrong date annotation with type" << annotation()->getType();
    } else if (!date) {
        // Nothing stored: the notice below makes the field show the kernel's date again.
        qDebug().noquote() << "TLAnnotationDate: not a date:" << kernelData();
    } else if (field->setDate(EditorDates::startOfDay(*date)) != CQ::Result::Ok) {
        qDebug() << "kernel error: can't save date";
    }
    notifyAnnotationChanged();
}

void TLAnnotationDate::updateFromKernel()
{
    // Calls TLAnnotationItem's version directly, past TLAnnotationText, so the font is refreshed
    // by the explicit updateFontFromKernel() call at the end.
    TLAnnotationItem::updateFromKernel();
    if (!annotation())
        return;
    const auto field = std::dynamic_pointer_cast<CQ::DateAnnotation>(annotation());
    if (!field) {
        qDebug() << "WARNING!!! wrong date annotation with type" << annotation()->getType();
        return;
    }
    // An unset date shows nothing: the export and the print draw nothing for it either.
    const std::int64_t seconds = field->getDate();
    setKernelData(seconds == 0 ? QString() : EditorDates::format(EditorDates::localDate(seconds)));
    updateFontFromKernel();
}
