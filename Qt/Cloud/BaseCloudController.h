#pragma once

#include "Cloud/CloudNetworkAccess.h"
#include "Cloud/CloudServiceConfig.h"
#include "Cloud/FileData.h"
#include "Cloud/OAuthApi.h"
#include "Cloud/UploadPart.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractOAuth>
#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

class CloudDownloadFile;

/// The one interface through which the application reaches a cloud storage
/// service, and what every client shares: the OAuth2 authorization-code
/// grant in the system browser, the calls and their callbacks, the token
/// refresh and the download's file.
///
/// Authorisation. grant() takes a new state and PKCE verifier, listens for
/// the browser's redirect on 127.0.0.1 at the configured port (only until
/// the token, a failure, reset() or the grant timeout) and opens the
/// authorization URL with QDesktopServices. The authorization request
/// carries the S256 challenge, the token request the verifier. Granted:
/// authenticated(), then statusChanged(). A client without an identifier, a
/// port that cannot be listened on, a browser that does not open, an error
/// redirect, a refused code or refresh, or the timeout: the flow is replaced
/// (status 0), statusChanged() once, authorizationFailed(text) once. A
/// redirect with a wrong state is ignored. Tokens live only in the flow, in
/// memory. The flow comes from the sign-in module (OAuthApi.h), opened and
/// made at the first grant; when the module cannot be opened, the grant
/// fails as above with a text naming it (the loader's reason is logged).
///
/// Calls. Every operation calls back exactly once, on the GUI thread, from
/// its own reply (replies are routed per QNetworkReply, so calls may
/// overlap). Failures found before any request (an unreadable upload file,
/// a download file that cannot be made) are called back after the call
/// returns, with UnknownContentError. A 401 while a refresh token is held
/// refreshes once (one refresh for every call waiting) and repeats the call
/// once with the new token; without a refresh token, or when the refresh is
/// refused, the authorisation is dropped (reset, or a failure as above) and
/// the call gets AuthenticationRequiredError. Only a request that carried
/// the bearer is refreshed for: a 401 from any other origin (a redirected
/// download, an upload session's own address) is called back as it is. A
/// repeat runs the call's Send again, so a part is read again from its
/// offset. Other errors (429, 5xx) are called back as they are, without a
/// retry. A call may start after a wait (startCallAfter): it is outstanding
/// from then on, and its request is sent when the wait ends (after the
/// refresh, when one runs then). reset() ends every outstanding call, waiting
/// or sent, with OperationCanceledError after statusChanged().
///
/// Replies' bodies are decoded as UTF-8 up to the first NUL byte, without
/// "\n", as one JSON object; anything else reads as an empty object.
///
/// GUI thread only. Clients are made once per process (their instance()).
class BaseCloudController : public QObject
{
    Q_OBJECT

public:
    using AboutInfoCallback = std::function<void(QNetworkReply::NetworkError error, QString errorText,
                                                 QString displayName, QString email, QString rootFolderId)>;
    using FileInfoCallback =
        std::function<void(QNetworkReply::NetworkError error, QString errorText, QString iconLink,
                           QString title, QString mimeType, bool isFolder)>;
    using FolderContentCallback =
        std::function<void(QNetworkReply::NetworkError error, QString errorText, QList<QString> childIds)>;
    using DownloadCallback = std::function<void(QNetworkReply::NetworkError error, QString errorText)>;
    using UploadCallback =
        std::function<void(QNetworkReply::NetworkError error, QString errorText, QString fileId)>;
    using SearchCallback =
        std::function<void(QNetworkReply::NetworkError error, QString errorText, QList<FileData> entries)>;

    ~BaseCloudController() override;

    [[nodiscard]] virtual bool isPermanent() const;
    /// Asks for permanent access ("duration") from the next grant on.
    virtual void setPermanent(bool permanent);
    /// The flow's status: 0 not authenticated (also before the first
    /// grant), 1 code received, 2 granted, 3 refreshing.
    [[nodiscard]] virtual QAbstractOAuth::Status status() const;
    /// Ends the outstanding calls' requests and the pending grant, replaces
    /// the flow (its tokens are gone), emits statusChanged(), then calls the
    /// ended calls back with OperationCanceledError.
    virtual void reset();

    virtual void aboutInfo(AboutInfoCallback callback) = 0;
    virtual void fileInfo(QString fileId, FileInfoCallback callback) = 0;
    virtual void folderContent(QString folderId, FolderContentCallback callback) = 0;
    /// `mimeType` is what fileInfo reported; clients accept and ignore it.
    virtual void downloadFile(QString fileId, QString mimeType, QString localPath,
                              DownloadCallback callback) = 0;
    virtual void uploadFile(QString mimeType, QString localPath, QString name, QString parentId,
                            UploadCallback callback) = 0;
    virtual void searchFilesInFolder(QString folderId, SearchCallback callback) = 0;

    /// Downloads started from now on take at most `bytes` bytes (-1: no
    /// limit): one that brings more is ended as soon as it does, its file
    /// removed, and called back with DownloadTooLargeError.
    void setDownloadLimit(qint64 bytes) { m_downloadLimit = bytes; }
    [[nodiscard]] qint64 downloadLimit() const { return m_downloadLimit; }
    /// A download passed the limit (no request on an item's content is
    /// refused with it by a service: that would be 405).
    static constexpr QNetworkReply::NetworkError DownloadTooLargeError =
        QNetworkReply::ContentOperationNotPermittedError;

    [[nodiscard]] const CloudServiceConfig& config() const { return m_config; }
    /// Calls started and not yet called back.
    [[nodiscard]] int outstandingCalls() const { return static_cast<int>(m_calls.size()); }
    /// Outstanding calls still waiting to send their request (startCallAfter).
    [[nodiscard]] int delayedCalls() const;
    /// Whether the redirect listener is open.
    [[nodiscard]] bool listening() const;

public slots:
    virtual void grant();

signals:
    void authenticated();
    void statusChanged();
    /// A grant or refresh ended without a token; `text` is for the user.
    void authorizationFailed(QString text);

protected:
    /// What a call's reply came to.
    struct CallResult
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        int httpStatus = 0;
        /// The body of a successful reply (empty for downloads).
        QByteArray body;
        /// The reply's "Location" (up to a NUL byte) resolved against the
        /// request's URL; empty when it had none or none that parses.
        QUrl location;
        /// The reply's "Retry-After" in whole seconds; -1 when it had none.
        int retryAfter = -1;
    };
    /// Builds and sends a call's request through `access` with the current
    /// token; run again for the repeat after a refresh.
    using Send = std::function<QNetworkReply*(CloudNetworkAccess& access)>;
    using Finish = std::function<void(const CallResult& result)>;

    BaseCloudController(CloudServiceConfig config, QObject* parent);

    /// Starts a call: `finish` runs exactly once.
    void startCall(Send send, Finish finish);
    /// Starts a call whose request is sent in `milliseconds` (a service's
    /// "Retry-After"); outstanding, and ended by reset(), meanwhile.
    void startCallAfter(int milliseconds, Send send, Finish finish);
    /// Starts a download into `localPath` (see CloudDownloadFile): a 2xx
    /// reply's body is streamed there and `finish` gets an empty body.
    void startDownload(Send send, const QString& localPath, Finish finish);
    /// A download in two steps. `send` asks for the content and must be
    /// answered by a redirect (3xx) whose "Location" is https with a host;
    /// that address is then fetched without the bearer and its body streamed
    /// into `localPath` as startDownload() does. A failed first reply is
    /// called back as it is; a reply that is no redirect or names no address
    /// ends with ProtocolUnknownError, and one that names anything but https
    /// too, without a request. The file is made before any request
    /// (UnknownContentError after the call returns when it cannot be).
    void startRedirectedDownload(Send send, const QString& localPath, Finish finish);
    /// Runs `finish` with `error` and `errorText` after the current call
    /// returns (a failure found before any request).
    void finishLater(Finish finish, QNetworkReply::NetworkError error, QString errorText);

    /// A GET of `path` (and `query`) on the API base with the bearer; see
    /// apiUrl.
    [[nodiscard]] Send authorizedGet(const QString& path, const QString& query = QString()) const;

    /// The upload's file opened for reading, or null when it is missing or
    /// cannot be opened; logs "exist!" or " file does not exist.".
    [[nodiscard]] static std::shared_ptr<QFile> openUploadFile(const QString& localPath);
    /// Calls `callback` back after the call returns with UnknownContentError
    /// (the upload's file could not be read) and an empty identifier.
    void failUnreadableUpload(UploadCallback callback);

    /// What an upload holds from uploadFile() to its one callback; clients
    /// derive their own with what their sessions add.
    struct UploadState
    {
        /// Open from uploadFile() until the callback has run.
        std::shared_ptr<QFile> file;
        qint64 size = 0;
        QString mimeType;
        QString folderId;
        QString name;
        /// Empty once called.
        UploadCallback callback;
        /// A session's parts, in order, and the next one to send.
        std::vector<UploadPart> parts;
        std::size_t next = 0;
    };
    /// A new upload of `Upload` (an UploadState) with the file at
    /// `localPath` opened before returning, so the caller may remove its
    /// copy at once; null (and `callback` called back as
    /// failUnreadableUpload() does) when it cannot be read.
    template <class Upload>
    [[nodiscard]] std::shared_ptr<Upload> beginUpload(QString mimeType, const QString& localPath,
                                                      QString name, QString parentId, UploadCallback callback)
    {
        std::shared_ptr<QFile> file = openUploadFile(localPath);
        if (!file) {
            failUnreadableUpload(std::move(callback));
            return nullptr;
        }
        auto upload = std::make_shared<Upload>();
        upload->size = file->size();
        upload->file = std::move(file);
        upload->mimeType = std::move(mimeType);
        upload->folderId = std::move(parentId);
        upload->name = std::move(name);
        upload->callback = std::move(callback);
        return upload;
    }
    /// Calls `upload` back once (later calls do nothing), then closes its
    /// file and lets go of it and of the parts. A request still reading the
    /// file must hold the file itself.
    static void finishUpload(UploadState& upload, QNetworkReply::NetworkError error, const QString& errorText,
                             const QString& fileId);

    /// A request to `url` carrying "Authorization: Bearer <token>".
    [[nodiscard]] QNetworkRequest authorizedRequest(const QUrl& url) const;
    /// The API or upload base with `path` appended; `path` is already
    /// encoded (see pathSegment) and `query` is "k=v&..." already encoded
    /// (see encodedQuery).
    [[nodiscard]] QUrl apiUrl(const QString& path, const QString& query = QString()) const;
    [[nodiscard]] QUrl uploadUrl(const QString& path, const QString& query = QString()) const;
    /// `text` percent-encoded as one path segment (only unreserved
    /// characters stay).
    [[nodiscard]] static QString pathSegment(const QString& text);
    /// Pairs percent-encoded and joined: "k=v&k2=v2".
    [[nodiscard]] static QString encodedQuery(const QList<QPair<QString, QString>>& items);
    /// The body as one JSON object (see the class comment).
    [[nodiscard]] static QJsonObject jsonObject(const QByteArray& body);

private:
    struct Call
    {
        Send send;
        Finish finish;
        QPointer<QNetworkReply> reply;
        /// Shared with the first step of a redirected download.
        std::shared_ptr<CloudDownloadFile> download;
        bool repeated = false;
        bool writeFailed = false;
        /// The token generation the request was last sent with.
        std::uint64_t sentWith = 0;
        /// A delayed call's wait (active until its request is sent).
        std::unique_ptr<QTimer> delay;
    };
    /// How the ended calls are called back.
    struct Ending
    {
        QNetworkReply::NetworkError error;
        QString errorText;
    };

    /// The download's file for `localPath`, opened; null when it cannot be
    /// made, `finish` then taken and called back later with
    /// UnknownContentError.
    [[nodiscard]] std::shared_ptr<CloudDownloadFile> openDownloadFile(const QString& localPath,
                                                                      Finish& finish);
    /// Registers a call (with its download's opened file, if any); returns
    /// its identifier.
    std::uint64_t addCall(Send send, Finish finish, std::shared_ptr<CloudDownloadFile> download);
    /// Registers a call (see addCall) and sends it.
    void start(Send send, Finish finish, std::shared_ptr<CloudDownloadFile> download);
    /// Opens the sign-in module and makes the flow, unless there is one;
    /// false (the reason in `*failure`) when the module cannot be opened.
    bool ensureFlow(std::string* failure);
    /// The flow's token and refresh token; empty without a flow.
    [[nodiscard]] QString token() const;
    [[nodiscard]] QString refreshToken() const;
    void send(std::uint64_t id);
    void onReplyData(std::uint64_t id);
    void onReplyFinished(std::uint64_t id);
    void onTokenRequestStarted(QNetworkReply* reply);
    void onTokenReplyFinished(QNetworkReply* reply);
    void onFlowStatusChanged(QAbstractOAuth::Status status);
    void openBrowser(const QUrl& url);
    /// Aborts the pending token request, if any, without its callback, and
    /// closes the listener, which is kept: the flow hands it the ended reply.
    void endPendingGrant();
    void refreshFor(std::uint64_t id);
    void resumeAfterRefresh();
    /// Takes every call out, ends the requests, closes the listener and
    /// replaces the flow; returns the calls taken, by identifier (start
    /// order).
    std::map<std::uint64_t, Call> dropAuthorization();
    /// dropAuthorization(), statusChanged(), `failure` (when not empty) as
    /// authorizationFailed(), then each taken call's finish with `ending`,
    /// except those in `endings`, which get their own.
    void endAuthorization(const QString& failure, const Ending& ending,
                          std::map<std::uint64_t, Ending> endings = {});
    void failAuthorization(const QString& text);
    /// Posts failAuthorization(text) unless the flow was replaced meanwhile.
    void failAuthorizationLater(const QString& text);
    void modifyParameters(QAbstractOAuth::Stage stage, QVariantMap* parameters) const;

    CloudServiceConfig m_config;
    CloudNetworkAccess m_access;
    const OAuthModule::Api* m_oauth = nullptr; // the sign-in module's table, from the first grant
    // Child, from the first grant; null after a drop; dropped flows are deleted later.
    QObject* m_flow = nullptr;
    QObject* m_listener = nullptr; // child of m_flow; null between grants
    std::uint64_t m_flowGeneration = 0;
    QByteArray m_verifier;
    QPointer<QNetworkReply> m_tokenReply;
    QTimer m_grantTimer;
    bool m_permanent = false;
    bool m_refreshing = false;
    qint64 m_downloadLimit = -1;
    /// Counts the tokens a refresh brought, so a 401 to a request sent
    /// with an older one repeats it without refreshing again.
    std::uint64_t m_tokenGeneration = 0;
    std::uint64_t m_nextCall = 1;
    std::map<std::uint64_t, Call> m_calls;
    std::vector<std::uint64_t> m_waitingForRefresh;
};
