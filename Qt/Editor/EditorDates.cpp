#include "Editor/EditorDates.h"

#include <QDateTime>
#include <QLocale>

namespace {

/// The one locale the fields read and write dates in: the system locale would name the months
/// in its own language, and a date written under one would not read back under another.
const QLocale& dateLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

const QString& datePattern()
{
    static const QString pattern = QStringLiteral("MMM dd yyyy");
    return pattern;
}

} // namespace

namespace EditorDates {

QString format(const QDate& date)
{
    if (!date.isValid())
        return {};
    return dateLocale().toString(date, datePattern());
}

std::optional<QDate> parse(const QString& text)
{
    const QDate date = dateLocale().toDate(text, datePattern());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

qint64 startOfDay(const QDate& date)
{
    return date.startOfDay().toSecsSinceEpoch();
}

QDate localDate(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).date();
}

} // namespace EditorDates
