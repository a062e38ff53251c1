/*
 * Records requests to create a document or check a password, without opening the file named;
 * neither call reports to the listener.
 */
#include "standins/DocumentActionsManager.h"

#include "standins/StandInLog.h"

DocumentActionsManager::DocumentActionsManager(DocumentCreationListener* listener, QObject* parent)
    : QObject(parent)
    , m_listener(listener)
{}

void DocumentActionsManager::createDocumentFromPath(const QString& path, bool deleteFile,
                                                    ResultActionType type)
{
    // Path "a.pdf", deleteFile true and a type of value 2 give "create a.pdf 1 2".
    StandInLog::record(
        QStringLiteral("create %1 %2 %3").arg(path).arg(deleteFile ? 1 : 0).arg(static_cast<int>(type)));
}

void DocumentActionsManager::checkPassword(const QString& path, const QString& password)
{
    // The password is kept out of the log; only the path is recorded.
    Q_UNUSED(password)
    StandInLog::record(QStringLiteral("checkPassword %1").arg(path));
}
