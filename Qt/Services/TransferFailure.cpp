#include "Services/TransferFailure.h"

#include "Services/TLSettings.h"

namespace Shell::TransferFailure {

QString line(const std::string& reason)
{
    // One line whatever the text holds: it sits under another in a tool tip.
    const QString why = TLSettings::singleLine(QString::fromStdString(reason)).trimmed();
    return why.isEmpty() ? QString() : QStringLiteral("Transfer failed: ") + why + QLatin1Char('.');
}

} // namespace Shell::TransferFailure
