/*
 * Carries out the cloud client's operations through the Google Drive REST API. Each operation
 * builds a request for startCall() or startDownload() and adds a lambda that turns the result into
 * the plain values its callback takes. Error code and text are passed on with whatever could be
 * parsed, so a callback has to look at the error before the values. An upload passes startCall() a
 * function instead of a finished request, because its multipart body has to be built together with
 * the reply that will own it. Account, file information and child listings use version 2 of the
 * API; download, upload and search use version 3.
 */
#include "Cloud/GoogleDriveApiController.h"

#include "Cloud/CloudClientInstance.h"

#include <memory>
#include <utility>

#include <QFile>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Both instance() and resetInstanceForTest() go through this one holder.
CloudClientInstance<GoogleDriveApiController> s_instance;

// `text` as the contents of a JSON string, UTF-8.
QByteArray jsonEscaped(const QString& text)
{
    QByteArray out;
    // Going byte by byte is correct for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // higher, so none can be mistaken for a quote, a backslash or a control character.
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += QByteArrayLiteral("\\u00") +
                       QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out;
}

} // namespace

GoogleDriveApiController::GoogleDriveApiController(CloudServiceConfig config, QObject* parent)
    : BaseCloudController(std::move(config), parent)
{}

// Starts from the built-in Google Drive values and sets only the client's identity, so neither the
// settings nor a server profile has a say here. The lambda exists because a delegating constructor
// needs the finished config as one expression.
GoogleDriveApiController::GoogleDriveApiController(const QString& clientId, const QString& clientSecret,
                                                   QObject* parent)
    : GoogleDriveApiController(
          [&] {
              CloudServiceConfig config = CloudServiceConfig::defaults(CloudService::GoogleDrive);
              config.clientId = clientId;
              config.clientSecret = clientSecret;
              return config;
          }(),
          parent)
{}

GoogleDriveApiController* GoogleDriveApiController::instance()
{
    return s_instance.get(CloudService::GoogleDrive);
}

void GoogleDriveApiController::resetInstanceForTest(std::optional<CloudServiceConfig> config)
{
    s_instance.reset(std::move(config));
}

// Folder ab'c gives 'ab\'c' in parents. Unescaped, the quote would end the string early and the
// rest of the identifier would be read as query syntax.
QString GoogleDriveApiController::parentsQuery(const QString& folderId)
{
    // Backslashes first, so that the ones escaping quotes stay single.
    QString escaped = folderId;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QStringLiteral("' in parents");
}

// Name a"b with parent p1 gives {"name": "a\"b", "parents": ["p1"]}. Both values are placed
// between literal quotes, so each must pass through jsonEscaped() first.
QByteArray GoogleDriveApiController::uploadMetadata(const QString& name, const QString& parentId)
{
    return QByteArrayLiteral("{\"name\": \"") + jsonEscaped(name) +
           QByteArrayLiteral("\", \"parents\": [\"") + jsonEscaped(parentId) + QByteArrayLiteral("\"]}");
}

void GoogleDriveApiController::aboutInfo(AboutInfoCallback callback)
{
    startCall(authorizedGet(QStringLiteral("/drive/v2/about")), [callback = std::move(callback)](
                                                                    const CallResult& result) {
        const QJsonObject about = jsonObject(result.body);
        // A missing "user" turns into an empty object, so the name and the address come out as
        // empty strings and the callback still runs.
        const QJsonObject user = about.value(QStringLiteral("user")).toObject();
        callback(result.error, result.errorText, user.value(QStringLiteral("displayName")).toString(),
                 user.value(QStringLiteral("emailAddress")).toString(),
                 about.value(QStringLiteral("rootFolderId")).toString());
    });
}

void GoogleDriveApiController::fileInfo(QString fileId, FileInfoCallback callback)
{
    startCall(authorizedGet(QStringLiteral("/drive/v2/files/") + pathSegment(fileId)),
              [callback = std::move(callback)](const CallResult& result) {
                  const QJsonObject file = jsonObject(result.body);
                  const QString mimeType = file.value(QStringLiteral("mimeType")).toString();
                  // Version 2 calls the file's name "title", where the version 3 calls below use
                  // "name". The last argument says whether the entry is a folder; without a
                  // mimeType it is false.
                  callback(result.error, result.errorText, file.value(QStringLiteral("iconLink")).toString(),
                           file.value(QStringLiteral("title")).toString(), mimeType,
                           mimeType.compare(QLatin1String(FolderMimeType), Qt::CaseInsensitive) == 0);
              });
}

void GoogleDriveApiController::folderContent(QString folderId, FolderContentCallback callback)
{
    startCall(authorizedGet(QStringLiteral("/drive/v2/files/") + pathSegment(folderId) +
                            QStringLiteral("/children")),
              [callback = std::move(callback)](const CallResult& result) {
                  QList<QString> ids;
                  const QJsonArray items = jsonObject(result.body).value(QStringLiteral("items")).toArray();
                  // Only identifiers are passed on; a child's title or type takes a fileInfo()
                  // call. An item without "id" still adds an empty string.
                  for (const QJsonValue& item : items)
                      ids.append(item.toObject().value(QStringLiteral("id")).toString());
                  callback(result.error, result.errorText, ids);
              });
}

void GoogleDriveApiController::downloadFile(QString fileId, QString /*mimeType*/, QString localPath,
                                            DownloadCallback callback)
{
    // With alt=media the service answers with the file's content; without it, the same URL gives
    // the metadata as JSON.
    startDownload(
        authorizedGet(QStringLiteral("/drive/v3/files/") + pathSegment(fileId), QStringLiteral("alt=media")),
        localPath, [callback = std::move(callback)](const CallResult& result) {
            callback(result.error, result.errorText);
        });
}

void GoogleDriveApiController::uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                                          UploadCallback callback)
{
    // Opened before returning: the caller may remove its copy at once.
    const std::shared_ptr<QFile> file = openUploadFile(localPath);
    if (!file) {
        // The callback is moved away here, so the code below must not run after it.
        failUnreadableUpload(std::move(callback));
        return;
    }

    const QByteArray metadata = uploadMetadata(name, parentId);
    Send send = [this, file, metadata, mimeType](CloudNetworkAccess& access) {
        // Each run builds a fresh body from the same open file. Without the rewind, a second run
        // would start where the first stopped reading and send a truncated file.
        file->seek(0);
        auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart metadataPart;
        metadataPart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        metadataPart.setBody(metadata);
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
        // The part streams from the device and does not own it, so a large file is not loaded into
        // memory, but the QFile must outlive the sending.
        filePart.setBodyDevice(file.get());
        // Drive expects the metadata part ahead of the content.
        multiPart->append(metadataPart);
        multiPart->append(filePart);
        QNetworkReply* reply =
            access.post(authorizedRequest(uploadUrl(QStringLiteral("/upload/drive/v3/files"))), multiPart);
        // The body has to live as long as it is being sent. It has no owner until the reply
        // exists; from here on it is deleted with the reply.
        multiPart->setParent(reply);
        // The body reads from the file object until the reply is gone, even
        // when the call ended earlier (an abort), so the reply keeps it too.
        QObject::connect(reply, &QObject::destroyed, reply, [file] {});
        return reply;
    };
    startCall(std::move(send), [file, callback = std::move(callback)](const CallResult& result) {
        // The identifier is read only on success, so nothing in an error body can pass for the
        // uploaded file's identifier.
        const QString id = result.error == QNetworkReply::NoError
                               ? jsonObject(result.body).value(QStringLiteral("id")).toString()
                               : QString();
        callback(result.error, result.errorText, id);
        // Closed explicitly, because the reply may still share the QFile object after the call has
        // ended.
        file->close();
    });
}

void GoogleDriveApiController::searchFilesInFolder(QString folderId, SearchCallback callback)
{
    // The size only comes when asked for (with the default fields).
    const QString query =
        encodedQuery({{QStringLiteral("q"), parentsQuery(folderId)},
                      {QStringLiteral("fields"), QStringLiteral("files(kind,id,name,mimeType,size)")}});
    startCall(authorizedGet(QStringLiteral("/drive/v3/files"), query),
              [callback = std::move(callback)](const CallResult& result) {
                  QList<FileData> entries;
                  const QJsonArray files = jsonObject(result.body).value(QStringLiteral("files")).toArray();
                  for (const QJsonValue& value : files) {
                      const QJsonObject file = value.toObject();
                      // The initializer stops before `size`, which therefore keeps UnknownSize
                      // unless a valid number follows.
                      FileData entry{file.value(QStringLiteral("kind")).toString(),
                                     file.value(QStringLiteral("id")).toString(),
                                     file.value(QStringLiteral("name")).toString(),
                                     file.value(QStringLiteral("mimeType")).toString()};
                      // A 64-bit count as decimal text.
                      bool ok = false;
                      // "2048" gives 2048 and "0" a known size of zero. An entry without a size
                      // yields an empty string, the conversion fails and the size stays unknown.
                      const qint64 size = file.value(QStringLiteral("size")).toString().toLongLong(&ok);
                      if (ok && size >= 0)
                          entry.size = size;
                      entries.append(entry);
                  }
                  // This runs after a failed call too, where a body without "files" gives an empty
                  // list. An empty list means an empty folder only when the error says the call
                  // succeeded.
                  callback(result.error, result.errorText, entries);
              });
}
