#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/UploadPart.h"

#include <memory>
#include <optional>
#include <vector>

#include <QJsonObject>

/// The sizes that decide how a file goes to OneDrive.
struct OneDriveUploadLimits
{
    /// Files of at most this many bytes go by one PUT.
    qint64 simpleUploadLimit = 4'000'000;
    /// A session sends a part of partSize bytes while at least this many
    /// bytes (and more than partSize) remain; then the rest as the last part.
    qint64 partThreshold = 62'914'560;
    qint64 partSize = 52'428'800;
};

/// The OneDrive client: the user's drive through Microsoft Graph
/// ("/v1.0/me/drive/...") on the configured API base; uploads on the upload
/// base.
///
/// Identifiers and names are percent-encoded path segments. An item with a
/// "folder" member is a folder (MIME type and kind "folder"), one with a
/// "file" member a file of that member's "mimeType"; anything else has an
/// empty kind and type. aboutInfo() reports no e-mail address.
///
/// Downloads ask for the item's content and follow the redirect's https
/// "Location" without the bearer (see startRedirectedDownload()).
///
/// Uploads: a file of at most simpleUploadLimit bytes goes by one PUT
/// (streamed); a larger one through an upload session: the session's
/// "uploadUrl" (https only, never given the bearer) takes the parts of
/// partPlan() one at a time, each read from the file when sent
/// ("Content-Range", "Content-Length"). A 202 names the bytes the session
/// waits for: the part starting there goes next, also one already sent
/// (the last one lost), at most a few times over; only a 200 or 201 means
/// stored. Either way reports the stored item's "id". A name already in
/// the folder is never replaced: both ask Graph to fail
/// ("@microsoft.graph.conflictBehavior" "fail"), and the 409 reaches the
/// callback as ContentConflictError. The first failure ends the upload:
/// one callback, no further part. The file is opened before uploadFile() returns and closed after
/// the upload's one callback. GUI thread.
class OneDriveApiController final : public BaseCloudController
{
    Q_OBJECT

public:
    static constexpr const char* FolderMimeType = "folder";

    explicit OneDriveApiController(CloudServiceConfig config, OneDriveUploadLimits limits = {},
                                   QObject* parent = nullptr);

    /// The process's client, made on first use from
    /// CloudServiceConfig::fromApplication() with the default limits; never
    /// destroyed.
    [[nodiscard]] static OneDriveApiController* instance();
    /// Tests: deletes the process's client; the next instance() is made from
    /// `config`, or from the application's configuration when none.
    static void resetInstanceForTest(std::optional<CloudServiceConfig> config = std::nullopt);

    /// Whether a file of `fileSize` bytes goes through an upload session.
    [[nodiscard]] static bool usesSession(qint64 fileSize, const OneDriveUploadLimits& limits);
    /// The parts of a session upload of `fileSize` bytes, in order; empty
    /// when the file goes by one PUT. A partSize below 1 counts as 1.
    [[nodiscard]] static std::vector<UploadPart> partPlan(qint64 fileSize,
                                                          const OneDriveUploadLimits& limits);
    /// An item of a Graph reply as a listing entry (kind, id, name, type).
    [[nodiscard]] static FileData entryOf(const QJsonObject& item);

    [[nodiscard]] const OneDriveUploadLimits& limits() const { return m_limits; }

    void aboutInfo(AboutInfoCallback callback) override;
    void fileInfo(QString fileId, FileInfoCallback callback) override;
    void folderContent(QString folderId, FolderContentCallback callback) override;
    void downloadFile(QString fileId, QString mimeType, QString localPath,
                      DownloadCallback callback) override;
    void uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                    UploadCallback callback) override;
    void searchFilesInFolder(QString folderId, SearchCallback callback) override;

private:
    /// One upload in progress (defined in the .cpp).
    struct Upload;

    /// "/v1.0/me/drive/items/<id>" with `id` encoded.
    [[nodiscard]] static QString itemPath(const QString& itemId);
    /// "/v1.0/me/drive/items/<folder>:/<name>:/<action>", both encoded.
    [[nodiscard]] static QString childPath(const QString& folderId, const QString& name,
                                           const QString& action);

    void uploadWhole(const std::shared_ptr<Upload>& upload);
    void createSession(const std::shared_ptr<Upload>& upload);
    void sendPart(const std::shared_ptr<Upload>& upload);
    /// Ends `upload` with the item a final answer (a success other than 202)
    /// names; an answer that names none is an error: nothing says the file
    /// was stored.
    void finishStored(Upload& upload, const CallResult& result);

    OneDriveUploadLimits m_limits;
};
