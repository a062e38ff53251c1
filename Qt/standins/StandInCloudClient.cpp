/*
 * Answers every cloud operation with the same failure, while authorisation still runs in the base
 * class. Each operation wraps its typed callback in a lambda taking a CallResult, and
 * notImplemented hands that lambda to the base's finishLater with the error code and text. The
 * ids, paths and names passed in are not used.
 */
#include "standins/StandInCloudClient.h"

#include "standins/StandInLog.h"

#include <utility>

void StandInCloudClient::reset()
{
    StandInLog::record(m_name + QStringLiteral(" reset"));
    BaseCloudeController::reset();
}

void StandInCloudClient::grant()
{
    StandInLog::record(m_name + QStringLiteral(" grant"));
    BaseCloudeController::grant();
}

void StandInCloudClient::notImplemented(Finish finish)
{
    finishLater(std::move(finish), QNetworkReply::OperationNotImplementedError,
                QStringLiteral("Not available yet"));
}

void StandInCloudClient::aboutInfo(AboutInfoCallback callback)
{
    // The callback is captured by copy because it runs after this method has returned, when the
    // parameter is gone. The empty braces fill the result parameters, which carry nothing on
    // failure.
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}, {}, {}); });
}

void StandInCloudClient::fileInfo(QString /*fileId*/, FileInfoCallback callback)
{
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}, {}, {}, false); });
}

void StandInCloudClient::folderContent(QString /*folderId*/, FolderContentCallback callback)
{
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
}

void StandInCloudClient::downloadFile(QString /*fileId*/, QString /*mimeType*/, QString /*localPath*/,
                                      DownloadCallback callback)
{
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText); });
}

void StandInCloudClient::uploadFile(QString /*mimeType*/, QString /*localPath*/, QString /*name*/,
                                    QString /*parentId*/, UploadCallback callback)
{
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
}

void StandInCloudClient::searchFilesInFolder(QString /*folderId*/, SearchCallback callback)
{
    notImplemented([callback](const CallResult& r) { callback(r.error, r.errorText, {}); });
}
