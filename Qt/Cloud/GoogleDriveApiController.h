#pragma once

#include "Cloud/BaseCloudController.h"

#include <optional>

/// The Google Drive client: account and file information and children
/// through Drive API version 2, listings, downloads and uploads through
/// version 3, on the configured API and upload bases.
///
/// Identifiers are percent-encoded path segments; the listing's "q" is
/// "'<folder id>' in parents" with quotes and backslashes of the identifier
/// escaped. An upload is a form-data body of two parts: the metadata text
/// {"name": "<name>", "parents": ["<parent id>"]} (JSON-escaped) and the
/// file, opened before uploadFile() returns and closed after its callback.
/// A folder's MIME type is FolderMimeType, compared ignoring case.
/// GUI thread.
class GoogleDriveApiController final : public BaseCloudController
{
    Q_OBJECT

public:
    static constexpr const char* FolderMimeType = "application/vnd.google-apps.folder";

    explicit GoogleDriveApiController(CloudServiceConfig config, QObject* parent = nullptr);
    /// The defaults with this client identifier and secret.
    GoogleDriveApiController(const QString& clientId, const QString& clientSecret, QObject* parent = nullptr);

    /// The process's client, made on first use from
    /// CloudServiceConfig::fromApplication(); never destroyed.
    [[nodiscard]] static GoogleDriveApiController* instance();
    /// Tests: deletes the process's client; the next instance() is made from
    /// `config`, or from the application's configuration when none.
    static void resetInstanceForTest(std::optional<CloudServiceConfig> config = std::nullopt);

    /// "'<id>' in parents" with "\" and "'" of `folderId` escaped by "\".
    [[nodiscard]] static QString parentsQuery(const QString& folderId);
    /// The metadata part's text for an upload.
    [[nodiscard]] static QByteArray uploadMetadata(const QString& name, const QString& parentId);

    void aboutInfo(AboutInfoCallback callback) override;
    void fileInfo(QString fileId, FileInfoCallback callback) override;
    void folderContent(QString folderId, FolderContentCallback callback) override;
    void downloadFile(QString fileId, QString mimeType, QString localPath,
                      DownloadCallback callback) override;
    void uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                    UploadCallback callback) override;
    void searchFilesInFolder(QString folderId, SearchCallback callback) override;
};
