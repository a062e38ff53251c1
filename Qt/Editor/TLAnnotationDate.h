#pragma once

#include "Editor/TLAnnotationText.h"

#include <QDate>

/// A date field (kind 4): TLAnnotationText's font, and kernelData the date as "MMM dd yyyy"
/// in English (EditorDates), whatever the system locale. The kernel keeps the seconds of the
/// local midnight that starts the day; 0 means unset.
///
/// The field shows what the kernel holds: a new item and an unset kernel date show nothing (the
/// export draws nothing for 0 either). Storing an empty kernelData writes today's start, so a
/// field stored once holds a date, never 0; the date window starts at today for an empty field.
/// A signer's own unset dates are filled with today when the editor opens the document
/// (TLDocumentController). A kernelData that does not parse stores nothing (logged); the
/// controller is still told, so the field shows the kernel's date again.
///
/// Its own meta-object carries the date window's two invokables, so QML never formats a date
/// (QML's formatting follows the system locale). GUI thread only.
class TLAnnotationDate : public TLAnnotationText
{
    Q_OBJECT

public:
    explicit TLAnnotationDate(QQuickItem* parent = nullptr);

    /// The date window's start: kernelData's date; today when it is empty or does not parse.
    Q_INVOKABLE QDate shownDate() const;
    /// The date window's choice: kernelData := the English form of `date`, then
    /// storageDataInKernel(); an invalid date does nothing.
    Q_INVOKABLE void chooseDate(const QDate& date);

    /// The date to the kernel (kind 4; today's start for an empty kernelData), then the
    /// controller is told.
    void storageDataInKernel() override;

protected:
    /// Base, then the date (empty while unset) and the font.
    void updateFromKernel() override;
};
