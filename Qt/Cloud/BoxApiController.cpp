/*
 * Turns the cloud client's calls into Box requests and unpacks the JSON replies for their
 * callbacks. Listings and file details take one authorized GET through startCall(), while a
 * download hands its GET to startRedirectedDownload(). An upload keeps its state in one shared
 * Upload object that the request and reply lambdas capture, so it lives as long as a step still
 * needs it. Small files go out in uploadMultipart(); the others pass through createSession(),
 * sendPart() for each part, commit() and sendCommit(), each started from the reply before it or,
 * for the commit, once the parts run out. These steps end in finishUpload(), which takes the
 * callback out before calling it, so a second ending reports nothing.
 */
#include "Cloud/BoxApiController.h"

#include "Cloud/CloudClientInstance.h"

#include <algorithm>
#include <utility>

#include <QCryptographicHash>
#include <QFile>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtDebug>

namespace {

// Holds just a null pointer and an empty optional until the first get(), so no QObject is built
// during static initialization.
CloudClientInstance<BoxApiController> s_instance;

const char* const FilesPath = "/2.0/files/";
const char* const FoldersPath = "/2.0/folders/";
// The upload paths carry the "/api" prefix and are joined by uploadUrl(); the two above go to
// authorizedGet() without it.
const char* const MultipartPath = "/api/2.0/files/content";
const char* const SessionsPath = "/api/2.0/files/upload_sessions";

/// The commit's digest reads the file in blocks of this size.
constexpr qint64 DigestBlockSize = 1024 * 1024;

/// A commit answered 202 (the parts still being processed) is sent again
/// after the reply's "Retry-After" (this many seconds when it names none,
/// at most MaxCommitWaitSeconds), at most MaxCommits times in all.
constexpr int DefaultCommitWaitSeconds = 1;
constexpr int MaxCommitWaitSeconds = 60;
// Ten commits leave at most nine waits between them, so at 60 seconds each an upload waits no more
// than 540 seconds here.
constexpr int MaxCommits = 10;

// Serves both as the "type" to compare an entry with and as the MIME type reported for a folder,
// since the two are the same text.
QString folderType()
{
    return QString::fromLatin1(BoxApiController::FolderMimeType);
}

/// The entries of a folder reply, in reply order.
QJsonArray entriesOf(const QJsonObject& folder)
{
    // A missing key or a value of another type turns into an empty object or array, so a reply
    // without entries gives an empty list instead of an error.
    return folder.value(QStringLiteral("item_collection"))
        .toObject()
        .value(QStringLiteral("entries"))
        .toArray();
}

/// A whole JSON number as 64 bits; nullopt for anything else.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    // A number sent as JSON text, such as "4096", is refused here too.
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toVariant().toLongLong();
    // A fraction does not survive the conversion: 1.5 becomes a whole number that no longer equals
    // 1.5, and the value is refused.
    if (static_cast<double>(number) != value.toDouble())
        return std::nullopt;
    return number;
}

/// The stored file's identifier in an upload's or a commit's reply: the
/// first of its "entries".
QString storedFileId(const QJsonObject& reply)
{
    // at(0) on an empty array gives an undefined value, and the chain then ends in an empty
    // string. sendCommit() relies on that to notice a reply that names no file.
    return reply.value(QStringLiteral("entries"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("id"))
        .toString();
}

/// SHA-1 of the whole of `file`, read from its start in blocks; nullopt
/// when a read fails.
std::optional<QByteArray> fileSha1(QFile& file)
{
    // Reading the parts has moved the file's position, so without this the digest would miss the
    // beginning.
    if (!file.seek(0))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The buffer may start uninitialized because only the bytes that read() has just filled are
    // hashed.
    QByteArray block(static_cast<int>(DigestBlockSize), Qt::Uninitialized);
    while (true) {
        const qint64 read = file.read(block.data(), DigestBlockSize);
        if (read < 0)
            return std::nullopt;
        // Only a read of 0 bytes ends the loop; a short block is hashed at its own length. With
        // full reads, a file of 2.5 MiB takes blocks of 1, 1 and 0.5 MiB and then this empty read.
        if (read == 0)
            return hash.result();
        hash.addData(block.constData(), static_cast<int>(read));
    }
}

} // namespace

// Adds what a session needs to the base's upload state. A multipart upload leaves these members at
// their initial values.
struct BoxApiController::Upload : UploadState
{
    // Set from the reply that opens the session, then used in the URL of each part and of the
    // commit.
    QString sessionId;
    /// The acknowledged parts, as the commit names them.
    QJsonArray uploaded;
    /// Commits sent so far.
    int commits = 0;
};

BoxApiController::BoxApiController(CloudServiceConfig config, qint64 chunkedUploadThreshold, QObject* parent)
    : BaseCloudController(std::move(config), parent)
    , m_chunkedUploadThreshold(chunkedUploadThreshold)
{}

BoxApiController* BoxApiController::instance()
{
    return s_instance.get(CloudService::Box);
}

// Deletes the current client, so a pointer obtained from instance() earlier must not be used
// afterwards.
void BoxApiController::resetInstanceForTest(std::optional<CloudServiceConfig> config)
{
    s_instance.reset(std::move(config));
}

// The threshold itself already counts as a session: with the default, 52,428,800 bytes use one and
// 52,428,799 go as a single form.
bool BoxApiController::usesSession(qint64 fileSize, qint64 chunkedUploadThreshold)
{
    return fileSize >= chunkedUploadThreshold;
}

std::vector<UploadPart> BoxApiController::partPlan(qint64 fileSize, qint64 partSize)
{
    // A part size of zero would divide by zero below, and an empty file has no last byte to name.
    if (fileSize <= 0 || partSize <= 0)
        return {};
    std::vector<UploadPart> parts;
    // Rounds up without adding the two sizes, which could overflow: 10 bytes in parts of 4 give 9
    // / 4 + 1 = 3, and 8 bytes give 7 / 4 + 1 = 2.
    parts.reserve(static_cast<std::size_t>((fileSize - 1) / partSize + 1));
    qint64 offset = 0;
    // The last part takes the rest: at least one byte, at most partSize.
    while (fileSize - offset > partSize) {
        // Both ends are inclusive: 10 bytes in parts of 4 become 0-3, 4-7 and, after the loop,
        // 8-9.
        parts.push_back(UploadPart{offset, offset + partSize - 1});
        offset += partSize;
    }
    // The loop stops while a full part is still left, so 8 bytes in parts of 4 end with 4-7 and no
    // empty part follows.
    parts.push_back(UploadPart{offset, fileSize - 1});
    return parts;
}

// The type is tested before the name, so a folder called "scans.pdf" stays a folder. Missing
// fields become empty strings.
FileData BoxApiController::entryOf(const QJsonObject& item)
{
    const QString type = item.value(QStringLiteral("type")).toString();
    const QString name = item.value(QStringLiteral("name")).toString();
    QString mimeType;
    if (type == folderType())
        mimeType = folderType();
    else if (name.contains(QLatin1String(".pdf")))
        mimeType = QString::fromLatin1(PdfMimeType);
    else
        mimeType = QString::fromLatin1(FileMimeType);
    return FileData{type, item.value(QStringLiteral("id")).toString(), name, mimeType};
}

// A raw quote would end the parameter early and a line break would end the header line. Going byte
// by byte cannot damage other characters, because the bytes of a multi-byte UTF-8 sequence are all
// 0x80 or above. The name a"b.txt becomes a%22b.txt.
QByteArray BoxApiController::dispositionFileName(const QString& name)
{
    QByteArray encoded;
    const QByteArray utf8 = name.toUtf8();
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '"':
            encoded += "%22";
            break;
        case '\r':
            encoded += "%0D";
            break;
        case '\n':
            encoded += "%0A";
            break;
        default:
            encoded += c;
        }
    }
    return encoded;
}

// Expects the 20 raw bytes of the hash, not its hex text; they become 28 Base64 characters, 32
// with the prefix.
QByteArray BoxApiController::digestHeader(const QByteArray& sha1)
{
    return QByteArrayLiteral("sha=") + sha1.toBase64();
}

void BoxApiController::aboutInfo(AboutInfoCallback callback)
{
    // Box is not asked: the account's root is always "0".
    callback(QNetworkReply::NoError, QStringLiteral("No error"), QString(), QString(),
             QString::fromLatin1(RootFolderId));
}

void BoxApiController::fileInfo(QString fileId, FileInfoCallback callback)
{
    startCall(authorizedGet(QLatin1String(FilesPath) + pathSegment(fileId)),
              [callback = std::move(callback)](const CallResult& result) {
                  if (result.error != QNetworkReply::NoError) {
                      // Returns before parsing, because the body of a failed call does not
                      // describe a file.
                      callback(result.error, result.errorText, {}, {}, {}, false);
                      return;
                  }
                  const FileData entry = entryOf(jsonObject(result.body));
                  callback(result.error, result.errorText, QString(), entry.name, entry.mimeType,
                           entry.kind == folderType());
              });
}

void BoxApiController::folderContent(QString folderId, FolderContentCallback callback)
{
    startCall(authorizedGet(QLatin1String(FoldersPath) + pathSegment(folderId)),
              [callback = std::move(callback)](const CallResult& result) {
                  // There is no early return on an error: the callback gets the error together
                  // with whatever entries the body held, normally none.
                  QList<QString> ids;
                  for (const QJsonValue& entry : entriesOf(jsonObject(result.body)))
                      ids.append(entry.toObject().value(QStringLiteral("id")).toString());
                  callback(result.error, result.errorText, ids);
              });
}

void BoxApiController::searchFilesInFolder(QString folderId, SearchCallback callback)
{
    // Sends the same request as folderContent() but keeps each entry's kind, name and type, not
    // just its identifier. It covers the folder's direct entries, without descending into
    // subfolders.
    startCall(authorizedGet(QLatin1String(FoldersPath) + pathSegment(folderId)),
              [callback = std::move(callback)](const CallResult& result) {
                  QList<FileData> entries;
                  for (const QJsonValue& entry : entriesOf(jsonObject(result.body)))
                      entries.append(entryOf(entry.toObject()));
                  callback(result.error, result.errorText, entries);
              });
}

void BoxApiController::downloadFile(QString fileId, QString /*mimeType*/, QString localPath,
                                    DownloadCallback callback)
{
    // The first GET needs the bearer and is expected to answer with a redirect. The callback is
    // handed on to the second request, so it reports the failure of either step.
    startRedirectedDownload(
        authorizedGet(QLatin1String(FilesPath) + pathSegment(fileId) + QStringLiteral("/content")), localPath,
        [callback = std::move(callback)](const CallResult& result) {
            callback(result.error, result.errorText);
        });
}

void BoxApiController::uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                                  UploadCallback callback)
{
    const std::shared_ptr<Upload> upload = beginUpload<Upload>(
        std::move(mimeType), localPath, std::move(name), std::move(parentId), std::move(callback));
    if (!upload)
        return;
    if (usesSession(upload->size, m_chunkedUploadThreshold))
        createSession(upload);
    else
        uploadMultipart(upload);
}

void BoxApiController::uploadMultipart(const std::shared_ptr<Upload>& upload)
{
    Send send = [this, upload](CloudNetworkAccess& access) {
        // The request may be built again for the same call, and the earlier attempt has moved the
        // file's position.
        upload->file->seek(0);
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        form->setBoundary(MultipartBoundary);
        QHttpPart folderPart;
        folderPart.setRawHeader("Content-Disposition", "form-data; name=\"folder_id\"");
        folderPart.setBody(upload->folderId.toUtf8());
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, upload->mimeType);
        filePart.setRawHeader("Content-Disposition", QByteArrayLiteral("form-data; filename=\"") +
                                                         dispositionFileName(upload->name) +
                                                         QByteArrayLiteral("\"; name=\"filename\";"));
        // The part keeps a plain pointer and streams from the file, so the file is not loaded into
        // memory but must outlive the form.
        filePart.setBodyDevice(upload->file.get());
        form->append(folderPart);
        form->append(filePart);
        QNetworkReply* reply = access.post(authorizedRequest(uploadUrl(QLatin1String(MultipartPath))), form);
        // post() does not take ownership of the form. As a child of the reply it is deleted with
        // it, and not before, while the reply may still read from it.
        form->setParent(reply);
        // The form reads from the file object until the reply is gone, even
        // when the call ended earlier (an abort), so the reply keeps it too.
        connect(reply, &QObject::destroyed, reply, [file = upload->file] {});
        return reply;
    };
    startCall(std::move(send), [upload](const CallResult& result) {
        finishUpload(*upload, result.error, result.errorText,
                     result.error == QNetworkReply::NoError ? storedFileId(jsonObject(result.body))
                                                            : QString());
    });
}

void BoxApiController::createSession(const std::shared_ptr<Upload>& upload)
{
    // Built once outside the lambda, so a repeated request carries the same body.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("folder_id"), upload->folderId},
                                                      {QStringLiteral("file_size"), upload->size},
                                                      {QStringLiteral("file_name"), upload->name}})
                                .toJson(QJsonDocument::Compact);
    Send send = [this, body](CloudNetworkAccess& access) {
        QNetworkRequest request = authorizedRequest(uploadUrl(QLatin1String(SessionsPath)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return access.post(request, body);
    };
    startCall(std::move(send), [this, upload](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            qDebug("Session was not created!!!");
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        const QJsonObject session = jsonObject(result.body);
        upload->sessionId = session.value(QStringLiteral("id")).toString();
        const std::optional<qint64> partSize = wholeNumber(session.value(QStringLiteral("part_size")));
        // A part is held in memory, and one of no bytes never ends the file.
        if (upload->sessionId.isEmpty() || !partSize || *partSize <= 0 || *partSize > MaxSessionPartSize) {
            finishUpload(*upload, QNetworkReply::ProtocolUnknownError,
                         tr("%1 opened an upload session without a usable part size.").arg(config().name),
                         QString());
            return;
        }
        // With a part size of 8,388,608, a file of 60,000,000 bytes gives 8 parts, the last one
        // from 58,720,256 to 59,999,999.
        upload->parts = partPlan(upload->size, *partSize);
        upload->next = 0;
        sendPart(upload);
    });
}

// Sends one part and is called again from its reply, so the parts go out one at a time and in file
// order. When none is left, it moves on to the commit.
void BoxApiController::sendPart(const std::shared_ptr<Upload>& upload)
{
    if (upload->next >= upload->parts.size()) {
        commit(upload);
        return;
    }
    // A copy, because finishUpload() clears the list while a lambda may still hold its part.
    const UploadPart part = upload->parts[upload->next];
    const QUrl url =
        uploadUrl(QLatin1String(SessionsPath) + QLatin1Char('/') + pathSegment(upload->sessionId));
    // Run again after a refresh: the part is read again from its offset.
    Send send = [this, upload, part, url](CloudNetworkAccess& access) {
        const QByteArray bytes = readUploadPart(*upload->file, part);
        QNetworkRequest request = authorizedRequest(url);
        request.setRawHeader("content-range", contentRange(part, upload->size));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        // Hashes the same buffer that is sent, so digest and body agree even if the file changes
        // between two attempts.
        request.setRawHeader("digest",
                             digestHeader(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)));
        return access.put(request, bytes);
    };
    startCall(std::move(send), [this, upload](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            qDebug("Part of file was not send!");
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        const QJsonObject part = jsonObject(result.body).value(QStringLiteral("part")).toObject();
        const QString partId = part.value(QStringLiteral("part_id")).toString();
        // Without this identifier the commit could not name the part, so a reply lacking it ends
        // the upload even though the request succeeded.
        if (partId.isEmpty()) {
            finishUpload(*upload, QNetworkReply::ProtocolUnknownError,
                         tr("%1 did not acknowledge a part of the upload.").arg(config().name), QString());
            return;
        }
        // Offset and size are taken from the reply, not from the plan. They go through a 64-bit
        // conversion because toInt() would turn an offset above 2,147,483,647 into 0.
        upload->uploaded.append(QJsonObject{
            {QStringLiteral("part_id"), partId},
            {QStringLiteral("offset"), part.value(QStringLiteral("offset")).toVariant().toLongLong()},
            {QStringLiteral("size"), part.value(QStringLiteral("size")).toVariant().toLongLong()}});
        // Advances only after the acknowledgement is recorded, so `next` matches the number of
        // entries in `uploaded`.
        ++upload->next;
        sendPart(upload);
    });
}

void BoxApiController::commit(const std::shared_ptr<Upload>& upload)
{
    // Read once here and passed along, so repeated commits do not read the file again.
    const std::optional<QByteArray> sha1 = fileSha1(*upload->file);
    if (!sha1) {
        finishUpload(*upload, QNetworkReply::UnknownContentError, tr("The file could not be read."),
                     QString());
        return;
    }
    const QByteArray digest = digestHeader(*sha1);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("parts"), upload->uploaded}})
                                .toJson(QJsonDocument::Compact);
    sendCommit(upload, digest, body);
}

void BoxApiController::sendCommit(const std::shared_ptr<Upload>& upload, const QByteArray& digest,
                                  const QByteArray& body, int delayMs)
{
    const QUrl url = uploadUrl(QLatin1String(SessionsPath) + QLatin1Char('/') +
                               pathSegment(upload->sessionId) + QStringLiteral("/commit"));
    Send send = [this, url, digest, body](CloudNetworkAccess& access) {
        QNetworkRequest request = authorizedRequest(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("digest", digest);
        return access.post(request, body);
    };
    // Holds its own copies of digest and body, since a 202 makes it send the same commit again.
    const Finish finish = [this, upload, digest, body](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        // Any successful status but 202 is final and must name the stored file.
        if (result.httpStatus != 202) {
            const QString fileId = storedFileId(jsonObject(result.body));
            if (fileId.isEmpty()) {
                finishUpload(*upload, QNetworkReply::ProtocolFailure,
                             tr("%1 did not name the uploaded file.").arg(config().name), QString());
                return;
            }
            finishUpload(*upload, QNetworkReply::NoError, result.errorText, fileId);
            return;
        }
        // 202: nothing is stored yet; the commit goes again after the wait.
        if (upload->commits >= MaxCommits) {
            finishUpload(*upload, QNetworkReply::ProtocolFailure,
                         tr("%1 did not store the uploaded file.").arg(config().name), QString());
            return;
        }
        // A negative value means no wait was named and gives 1 second; 0 repeats without a wait,
        // and 600 is cut to 60.
        const int seconds = result.retryAfter < 0 ? DefaultCommitWaitSeconds
                                                  : std::min(result.retryAfter, MaxCommitWaitSeconds);
        sendCommit(upload, digest, body, seconds * 1000);
    };
    // The first commit goes at once, a repeat after the service's wait.
    if (upload->commits++ == 0)
        startCall(std::move(send), finish);
    else
        startCallAfter(delayMs, std::move(send), finish);
}
