// The base's transfers beyond one request: the redirected download and the
// upload's file.
#include "Cloud/BaseCloudController.h"
#include "Cloud/CloudDownloadFile.h"

#include <utility>

#include <QFile>
#include <QtDebug>

void BaseCloudController::startRedirectedDownload(Send send, const QString& localPath, Finish finish)
{
    const std::shared_ptr<CloudDownloadFile> file = openDownloadFile(localPath, finish);
    if (!file)
        return;
    // The first step is an ordinary call: its body is never the content. The
    // file goes with the lambda when the client drops the call unanswered.
    startCall(std::move(send), [this, file, finish = std::move(finish)](const CallResult& result) {
        const auto fail = [&](const QString& text) {
            file->discard();
            CallResult failed;
            failed.error = QNetworkReply::ProtocolUnknownError;
            failed.errorText = text;
            failed.httpStatus = result.httpStatus;
            finish(failed);
        };
        if (result.error != QNetworkReply::NoError) {
            file->discard();
            finish(result);
            return;
        }
        const bool redirect = result.httpStatus >= 300 && result.httpStatus < 400;
        if (!redirect || result.location.isEmpty()) {
            fail(tr("%1 answered the download without an address.").arg(m_config.name));
            return;
        }
        const QUrl url = result.location;
        if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
            fail(tr("%1 named a download address that is not https.").arg(m_config.name));
            return;
        }
        // No bearer is built for the content host (the network layer would
        // strip it off any origin but the client's own anyway).
        start([url](CloudNetworkAccess& access) { return access.get(QNetworkRequest(url)); }, finish, file);
    });
}

std::shared_ptr<QFile> BaseCloudController::openUploadFile(const QString& localPath)
{
    auto file = std::make_shared<QFile>(localPath);
    if (!file->exists()) {
        qDebug(" file does not exist.");
        return nullptr;
    }
    qDebug("exist!");
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

void BaseCloudController::failUnreadableUpload(UploadCallback callback)
{
    finishLater([callback = std::move(callback)](
                    const CallResult& failed) { callback(failed.error, failed.errorText, QString()); },
                QNetworkReply::UnknownContentError, tr("The file could not be read."));
}

void BaseCloudController::finishUpload(UploadState& upload, QNetworkReply::NetworkError error,
                                       const QString& errorText, const QString& fileId)
{
    const UploadCallback callback = std::move(upload.callback);
    upload.callback = nullptr;
    if (!callback)
        return;
    callback(error, errorText, fileId);
    if (upload.file)
        upload.file->close();
    upload.file.reset();
    upload.parts.clear();
    upload.parts.shrink_to_fit();
}
