/*
 * Turns a single folder name into a private folder under the work folder's "plain" directory,
 * answering an empty string for each refusal.
 */
#include "Services/PlainFolder.h"

#include "Services/PrivateFiles.h"
#include "session/Session.h"

#include <QDebug>

namespace Shell::PlainFolder {

QString subfolder(const QString& name)
{
    // A name such as "../x" contains a slash, so it cannot lead outside the plain folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    const QString work = QString::fromStdString(CQ::Session::config().workFolder);
    if (work.isEmpty())
        return {};
    const QString folder = work + QStringLiteral("/plain/") + name;
    if (!PrivateFiles::makeFolder(folder)) {
        qWarning() << "The plain folder cannot be made private:" << folder;
        return {};
    }
    return folder;
}

} // namespace Shell::PlainFolder
