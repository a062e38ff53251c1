#pragma once

#include "Cloud/BaseCloudeController.h"

#include <utility>

/// Stand-in base of the clients not written yet: the real authorisation;
/// grant and reset are recorded in StandInLog ("<name> grant", "<name>
/// reset") before the base runs; every operation calls back
/// OperationNotImplementedError after it returns.
class StandInCloudClient : public BaseCloudeController
{
    Q_OBJECT

public:
    void reset() override;
    void grant() override;

    void aboutInfo(AboutInfoCallback callback) override;
    void fileInfo(QString fileId, FileInfoCallback callback) override;
    void folderContent(QString folderId, FolderContentCallback callback) override;
    void downloadFile(QString fileId, QString mimeType, QString localPath,
                      DownloadCallback callback) override;
    void uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                    UploadCallback callback) override;
    void searchFilesInFolder(QString folderId, SearchCallback callback) override;

protected:
    StandInCloudClient(QString name, CloudServiceConfig config, QObject* parent)
        : BaseCloudeController(std::move(config), parent)
        , m_name(std::move(name))
    {}

private:
    /// Calls `finish` back with OperationNotImplementedError.
    void notImplemented(Finish finish);

    QString m_name;
};
