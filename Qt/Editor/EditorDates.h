#pragma once

#include <optional>

#include <QDate>
#include <QString>
#include <QtGlobal>

/// The date fields' one text form, "MMM dd yyyy" with English (United States) month names
/// ("Jan 05 2019"), whatever the system locale, and the kernel's form, seconds since the epoch
/// of the local midnight that starts the day. Stateless; any thread.
namespace EditorDates {

/// `date` as "MMM dd yyyy" in English; empty for an invalid date.
[[nodiscard]] QString format(const QDate& date);
/// The date an English "MMM dd yyyy" text names; none when it does not parse.
[[nodiscard]] std::optional<QDate> parse(const QString& text);
/// Seconds since the epoch of the local start of `date` (QDate::startOfDay).
[[nodiscard]] qint64 startOfDay(const QDate& date);
/// The local date of `seconds` since the epoch.
[[nodiscard]] QDate localDate(qint64 seconds);

} // namespace EditorDates
