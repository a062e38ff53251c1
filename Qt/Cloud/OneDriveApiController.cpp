/*
 * Talks to Microsoft Graph for one user's drive: information and listing calls are one authorised
 * GET each, whose JSON reply becomes the callback's arguments, while an upload is a chain of
 * calls. uploadFile() sets up the shared upload state and chooses by size: uploadWhole() streams
 * the file in one PUT, createSession() obtains an address and plans the parts that sendPart() then
 * sends one after another, each reply deciding the next. Both ways end in finishUpload(), directly
 * or through finishStored(), and start nothing after it. The lambdas hold the state by shared_ptr,
 * so it lives as long as a call needs it.
 */
#include "Cloud/OneDriveApiController.h"

#include "Cloud/CloudClientInstance.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

CloudClientInstance<OneDriveApiController> s_instance;

/// What Graph does with a name already in the folder: refuse it (409), so
/// an upload never replaces the user's file.
const char* const ConflictBehaviorKey = "@microsoft.graph.conflictBehavior";
const char* const ConflictBehavior = "fail";

/// How often a session may ask for bytes it was already sent before the
/// upload is given up.
constexpr int MaxPartRepeats = 5;

/// The first byte of the reply's first "nextExpectedRanges" ("F-" or
/// "F-L"); nullopt when it names none.
std::optional<qint64> nextExpectedByte(const QJsonObject& reply)
{
    // "52428800-" and "26-101" give 52428800 and 26. A missing or empty array makes at(0) an
    // undefined value and so an empty string, which fails the number conversion and ends as
    // nullopt.
    const QString range = reply.value(QStringLiteral("nextExpectedRanges")).toArray().at(0).toString();
    bool ok = false;
    const qint64 first = range.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    return ok && first >= 0 ? std::optional<qint64>(first) : std::nullopt;
}

} // namespace

// State carried from one call of an upload to the next. createSession() fills sessionUrl, the
// parts and the index of the part in flight before the first sendPart(); uploadWhole() uses none
// of them.
struct OneDriveApiController::Upload : UploadState
{
    /// The session's own address (never given the bearer).
    QUrl sessionUrl;
    /// Parts sent again because the session asked for them again.
    int repeats = 0;
};

OneDriveApiController::OneDriveApiController(CloudServiceConfig config, OneDriveUploadLimits limits,
                                             QObject* parent)
    : BaseCloudController(std::move(config), parent)
    , m_limits(limits)
{}

OneDriveApiController* OneDriveApiController::instance()
{
    return s_instance.get(CloudService::OneDrive);
}

// Pointers obtained from instance() earlier must not be used after this.
void OneDriveApiController::resetInstanceForTest(std::optional<CloudServiceConfig> config)
{
    s_instance.reset(std::move(config));
}

bool OneDriveApiController::usesSession(qint64 fileSize, const OneDriveUploadLimits& limits)
{
    // The limit itself still goes by one PUT: with the defaults 4,000,000 bytes go whole and
    // 4,000,001 through a session.
    return fileSize > limits.simpleUploadLimit;
}

std::vector<UploadPart> OneDriveApiController::partPlan(qint64 fileSize, const OneDriveUploadLimits& limits)
{
    if (!usesSession(fileSize, limits))
        return {};
    // A part size of zero or less would never advance the offset, and the loop below would not
    // end.
    const qint64 partSize = std::max<qint64>(1, limits.partSize);
    std::vector<UploadPart> parts;
    qint64 offset = 0;
    // Whole parts while enough remains, and never one that would leave an
    // empty last part.
    while (fileSize - offset >= limits.partThreshold && fileSize - offset > partSize) {
        // Both ends are inclusive, as Content-Range wants them. With the defaults, 120,000,000
        // bytes give 0-52,428,799, then 52,428,800-104,857,599 (67,571,200 were left, still over
        // the threshold), and the remaining 15,142,400 bytes as the last part. A file of
        // 60,000,000 bytes is below the threshold at once and goes as a single part larger than
        // partSize.
        parts.push_back({offset, offset + partSize - 1});
        offset += partSize;
    }
    parts.push_back({offset, fileSize - 1});
    return parts;
}

FileData OneDriveApiController::entryOf(const QJsonObject& item)
{
    FileData entry;
    entry.id = item.value(QStringLiteral("id")).toString();
    entry.name = item.value(QStringLiteral("name")).toString();
    // The presence of the member decides, not its content, and "folder" wins if both are there.
    if (item.contains(QStringLiteral("folder"))) {
        entry.kind = QLatin1String(FolderMimeType);
        entry.mimeType = QLatin1String(FolderMimeType);
    } else if (item.contains(QStringLiteral("file"))) {
        entry.kind = QStringLiteral("file");
        entry.mimeType =
            item.value(QStringLiteral("file")).toObject().value(QStringLiteral("mimeType")).toString();
        // Set only from a non-negative number; otherwise, and for folders, the entry keeps its
        // default size.
        const QJsonValue size = item.value(QStringLiteral("size"));
        if (size.isDouble() && size.toDouble() >= 0)
            entry.size = static_cast<qint64>(size.toDouble());
    }
    return entry;
}

// The account is read from the drive's root item: the name is the display name of the user who
// created it, and the id handed back is that of the root folder.
void OneDriveApiController::aboutInfo(AboutInfoCallback callback)
{
    startCall(authorizedGet(QStringLiteral("/v1.0/me/drive/root")),
              [callback = std::move(callback)](const CallResult& result) {
                  const QJsonObject root = jsonObject(result.body);
                  const QString name = root.value(QStringLiteral("createdBy"))
                                           .toObject()
                                           .value(QStringLiteral("user"))
                                           .toObject()
                                           .value(QStringLiteral("displayName"))
                                           .toString();
                  // Graph names no address for the drive's owner here.
                  callback(result.error, result.errorText, name, QString(),
                           root.value(QStringLiteral("id")).toString());
              });
}

void OneDriveApiController::fileInfo(QString fileId, FileInfoCallback callback)
{
    // The callback runs for failures too, with whatever the body yielded, so its receiver has to
    // look at the error before the other values. The same holds for the listings below.
    startCall(authorizedGet(itemPath(fileId)), [callback = std::move(callback)](const CallResult& result) {
        const FileData entry = entryOf(jsonObject(result.body));
        callback(result.error, result.errorText, QString(), entry.name, entry.mimeType,
                 entry.kind == QLatin1String(FolderMimeType));
    });
}

void OneDriveApiController::folderContent(QString folderId, FolderContentCallback callback)
{
    startCall(authorizedGet(itemPath(folderId) + QStringLiteral("/children")),
              [callback = std::move(callback)](const CallResult& result) {
                  QList<QString> ids;
                  const QJsonArray items = jsonObject(result.body).value(QStringLiteral("value")).toArray();
                  for (const QJsonValue& item : items)
                      ids.append(item.toObject().value(QStringLiteral("id")).toString());
                  callback(result.error, result.errorText, ids);
              });
}

void OneDriveApiController::downloadFile(QString fileId, QString /*mimeType*/, QString localPath,
                                         DownloadCallback callback)
{
    // The MIME type is not needed, as the content is fetched as it is stored.
    startRedirectedDownload(authorizedGet(itemPath(fileId) + QStringLiteral("/content")), localPath,
                            [callback = std::move(callback)](const CallResult& result) {
                                callback(result.error, result.errorText);
                            });
}

void OneDriveApiController::uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                                       UploadCallback callback)
{
    // Only the single PUT sends this type; the parts of a session go as plain bytes.
    if (mimeType.isEmpty())
        mimeType = QStringLiteral("application/octet-stream");
    const std::shared_ptr<Upload> upload = beginUpload<Upload>(
        std::move(mimeType), localPath, std::move(name), std::move(parentId), std::move(callback));
    // The callback has already been handed to beginUpload(), so there is nothing left to report
    // from here.
    if (!upload)
        return;
    if (usesSession(upload->size, m_limits))
        createSession(upload);
    else
        uploadWhole(upload);
}

void OneDriveApiController::searchFilesInFolder(QString folderId, SearchCallback callback)
{
    startCall(authorizedGet(itemPath(folderId) + QStringLiteral("/children")),
              [callback = std::move(callback)](const CallResult& result) {
                  QList<FileData> entries;
                  const QJsonArray items = jsonObject(result.body).value(QStringLiteral("value")).toArray();
                  for (const QJsonValue& item : items)
                      entries.append(entryOf(item.toObject()));
                  callback(result.error, result.errorText, entries);
              });
}

QString OneDriveApiController::itemPath(const QString& itemId)
{
    return QStringLiteral("/v1.0/me/drive/items/") + pathSegment(itemId);
}

QString OneDriveApiController::childPath(const QString& folderId, const QString& name, const QString& action)
{
    // The colons switch Graph from addressing by id to a path below that folder and back again,
    // which lets a file be addressed before it has an id: folder "F1" and name "a b.txt" give
    // ".../items/F1:/a%20b.txt:/content".
    return itemPath(folderId) + QStringLiteral(":/") + pathSegment(name) + QStringLiteral(":/") + action;
}

void OneDriveApiController::uploadWhole(const std::shared_ptr<Upload>& upload)
{
    const QUrl url = uploadUrl(
        childPath(upload->folderId, upload->name, QStringLiteral("content")),
        encodedQuery({{QString::fromLatin1(ConflictBehaviorKey), QString::fromLatin1(ConflictBehavior)}}));
    Send send = [this, upload, url](CloudNetworkAccess& access) {
        // The file is shared by every run of this send; without rewinding, a second run would
        // start where the first one stopped reading.
        upload->file->seek(0);
        QNetworkRequest request = authorizedRequest(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, upload->mimeType);
        QNetworkReply* reply = access.put(request, upload->file.get());
        // The body reads from the file until the reply is gone, even when
        // the call ended earlier, so the reply keeps the file too.
        QObject::connect(reply, &QObject::destroyed, reply, [file = upload->file] {});
        return reply;
    };
    startCall(std::move(send), [this, upload](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        finishStored(*upload, result);
    });
}

void OneDriveApiController::finishStored(Upload& upload, const CallResult& result)
{
    // A success status alone is not enough: the callback owes its caller the stored item's id, so
    // a reply without one ends as a protocol failure.
    const QString id = jsonObject(result.body).value(QStringLiteral("id")).toString();
    if (id.isEmpty()) {
        finishUpload(upload, QNetworkReply::ProtocolFailure,
                     tr("%1 did not name the uploaded file.").arg(config().name), QString());
        return;
    }
    finishUpload(upload, QNetworkReply::NoError, result.errorText, id);
}

void OneDriveApiController::createSession(const std::shared_ptr<Upload>& upload)
{
    const QUrl url =
        uploadUrl(childPath(upload->folderId, upload->name, QStringLiteral("createUploadSession")));
    // The body carries the conflict rule under "item", where the single PUT has it in the query.
    // The file's size and type are not sent here.
    Send send = [this, url](CloudNetworkAccess& access) {
        QNetworkRequest request = authorizedRequest(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return access.post(request,
                           QJsonDocument(QJsonObject{{QStringLiteral("item"),
                                                      QJsonObject{{QString::fromLatin1(ConflictBehaviorKey),
                                                                   QString::fromLatin1(ConflictBehavior)}}}})
                               .toJson(QJsonDocument::Compact));
    };
    startCall(std::move(send), [this, upload](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        const QUrl session(jsonObject(result.body).value(QStringLiteral("uploadUrl")).toString(),
                           QUrl::StrictMode);
        // The parts go straight to this address, so it is checked before any byte of the file
        // leaves. A reply without "uploadUrl" fails here as well, since an empty address has no
        // scheme or host.
        if (!session.isValid() || session.scheme() != QLatin1String("https") || session.host().isEmpty()) {
            finishUpload(*upload, QNetworkReply::ProtocolUnknownError,
                         tr("%1 named an upload address that is not https.").arg(config().name), QString());
            return;
        }
        upload->sessionUrl = session;
        // Never empty here: uploadFile() comes this way only when usesSession() holds for the same
        // size and limits, so sendPart() has a part at index 0.
        upload->parts = partPlan(upload->size, m_limits);
        upload->next = 0;
        sendPart(upload);
    });
}

void OneDriveApiController::sendPart(const std::shared_ptr<Upload>& upload)
{
    // A copy, so the send keeps its own range whatever index the upload moves on to.
    const UploadPart part = upload->parts.at(upload->next);
    // Read when sent, so a repeat reads the part again and only one part
    // is held at a time. The session's address takes no bearer.
    Send send = [upload, part](CloudNetworkAccess& access) {
        const QByteArray bytes = readUploadPart(*upload->file, part);
        QNetworkRequest request(upload->sessionUrl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        request.setRawHeader("Content-Range", contentRange(part, upload->size));
        return access.put(request, bytes);
    };
    startCall(std::move(send), [this, upload](const CallResult& result) {
        if (result.error != QNetworkReply::NoError) {
            finishUpload(*upload, result.error, result.errorText, QString());
            return;
        }
        // 200 or 201: the file is stored, the reply is its item.
        if (result.httpStatus != 202) {
            finishStored(*upload, result);
            return;
        }
        const QJsonObject reply = jsonObject(result.body);
        // 202: the session waits for the bytes it names, which may be a
        // part already sent (a part it lost, the last one included).
        std::size_t next = upload->next + 1;
        // Only an exact start of a planned part is accepted. With parts starting at 0, 52,428,800
        // and 104,857,600, "52428800-" selects index 1, while "60000000-" matches none and gets an
        // index past the end, which ends the upload below. A reply that names no range simply
        // moves on to the following part.
        if (const std::optional<qint64> expected = nextExpectedByte(reply)) {
            const auto found =
                std::find_if(upload->parts.begin(), upload->parts.end(),
                             [first = *expected](const UploadPart& part) { return part.first == first; });
            next = found == upload->parts.end() ? upload->parts.size() + 1
                                                : static_cast<std::size_t>(found - upload->parts.begin());
        }
        // Going back or staying put counts as a repeat. The count covers the whole upload and is
        // not reset by progress, so the sixth repeat gives up and a session that keeps asking
        // cannot loop forever.
        if (next <= upload->next && ++upload->repeats > MaxPartRepeats)
            next = upload->parts.size() + 1;
        // Also reached when the last part got a 202 naming no range: every part was sent, yet no
        // reply said the file is stored.
        if (next >= upload->parts.size()) {
            finishUpload(*upload, QNetworkReply::ProtocolFailure,
                         tr("%1 did not store the uploaded file.").arg(config().name), QString());
            return;
        }
        upload->next = next;
        sendPart(upload);
    });
}
