#pragma once

#include "Cloud/BaseCloudController.h"
#include "Cloud/UploadPart.h"

#include <memory>
#include <optional>
#include <vector>

#include <QJsonObject>

/// The Box client: files and folders through the Box API ("/2.0/...") on
/// the configured API base; uploads on the upload base ("/api/2.0/...").
///
/// aboutInfo() answers at once, before it returns, without a request: no
/// name or e-mail address, root folder "0". An entry of "type" "folder" is a
/// folder (MIME type "folder"); any other whose name contains ".pdf"
/// (case-sensitive) is "application/pdf", the rest "file"; the kind is the
/// "type" as given. Identifiers are percent-encoded path segments.
///
/// Downloads ask for the file's content and follow the redirect's https
/// "Location" without the bearer (see startRedirectedDownload()).
///
/// Uploads: a file below chunkedUploadThreshold bytes goes as one
/// multipart form POST with the fixed boundary (a "folder_id" part, then
/// the file streamed, its name in the "filename" parameter with `"`, CR and
/// LF as %22, %0D, %0A). A larger one goes through a session: created with
/// the folder, size and name; the service's "part_size"
/// (1..MaxSessionPartSize, else an error and no part) cuts the file by
/// partPlan(); each part is read when sent and carries "content-range" and
/// "digest" (SHA-1 of the part); the acknowledged parts and the whole
/// file's SHA-1 (read in blocks) commit it. A commit answered 202 stored
/// nothing yet: it is sent again after its "Retry-After" (capped), a
/// bounded number of times, then the upload fails. Either way reports the
/// stored file's identifier (the reply's first "entries" "id"). A name
/// already in the folder is refused by Box (409, ContentConflictError):
/// nothing is replaced. The first failure ends the upload: one callback,
/// no further part, no commit. Offsets and sizes
/// are 64-bit. The file is opened before uploadFile() returns and closed
/// after the upload's one callback. GUI thread.
class BoxApiController final : public BaseCloudController
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultChunkedUploadThreshold = 52'428'800;
    /// The largest part size a session may name: a part is held in memory.
    static constexpr qint64 MaxSessionPartSize = 128 * 1024 * 1024;
    static constexpr const char* MultipartBoundary = "56354654654654321768987465413574634354658";
    static constexpr const char* FolderMimeType = "folder";
    static constexpr const char* PdfMimeType = "application/pdf";
    static constexpr const char* FileMimeType = "file";
    static constexpr const char* RootFolderId = "0";

    explicit BoxApiController(CloudServiceConfig config,
                              qint64 chunkedUploadThreshold = DefaultChunkedUploadThreshold,
                              QObject* parent = nullptr);

    /// The process's client, made on first use from
    /// CloudServiceConfig::fromApplication() with the default threshold;
    /// never destroyed.
    [[nodiscard]] static BoxApiController* instance();
    /// Tests: deletes the process's client; the next instance() is made from
    /// `config`, or from the application's configuration when none.
    static void resetInstanceForTest(std::optional<CloudServiceConfig> config = std::nullopt);

    /// Whether a file of `fileSize` bytes goes through an upload session.
    [[nodiscard]] static bool usesSession(qint64 fileSize, qint64 chunkedUploadThreshold);
    /// The parts of a session upload of `fileSize` bytes with the service's
    /// `partSize`: parts of partSize, the last one the rest (at least one
    /// byte); empty when either is not positive.
    [[nodiscard]] static std::vector<UploadPart> partPlan(qint64 fileSize, qint64 partSize);
    /// An entry of a Box reply as a listing entry (kind, id, name, type).
    [[nodiscard]] static FileData entryOf(const QJsonObject& item);
    /// `name` in UTF-8 for the "filename" parameter: `"`, CR and LF as
    /// %22, %0D and %0A.
    [[nodiscard]] static QByteArray dispositionFileName(const QString& name);
    /// "sha=" and the Base64 text of `sha1`.
    [[nodiscard]] static QByteArray digestHeader(const QByteArray& sha1);

    [[nodiscard]] qint64 chunkedUploadThreshold() const { return m_chunkedUploadThreshold; }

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

    void uploadMultipart(const std::shared_ptr<Upload>& upload);
    void createSession(const std::shared_ptr<Upload>& upload);
    void sendPart(const std::shared_ptr<Upload>& upload);
    void commit(const std::shared_ptr<Upload>& upload);
    /// One commit request; a repeat after a 202 waits `delayMs` as an outstanding call (reset() ends it).
    void sendCommit(const std::shared_ptr<Upload>& upload, const QByteArray& digest, const QByteArray& body,
                    int delayMs = 0);

    qint64 m_chunkedUploadThreshold;
};
