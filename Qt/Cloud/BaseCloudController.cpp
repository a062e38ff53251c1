/*
 * Signs in to a cloud service by OAuth and runs the HTTP calls that carry its token. grant() sets
 * up the flow and a listener for the browser's answer. A call is a `send` function and a `finish`
 * callback, kept in m_calls under an id until it ends; timers and reply handlers hold the id and
 * look the call up again. After a first 401 the call waits in m_waitingForRefresh, one refresh
 * serves the waiting calls, and they are sent again. When the authorisation fails or is reset, the
 * flow is dropped and the open calls finish with an error.
 */
#include "Cloud/BaseCloudController.h"

#include "Cloud/CloudDownloadFile.h"

#include <algorithm>
#include <utility>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QtDebug>

namespace {

/// `count` bytes (a multiple of 4) from the system's random source.
QByteArray randomBytes(int count)
{
    // Whole 4-byte words are appended: 32 bytes take 8 rounds, while a count of 10 would yield 12
    // bytes.
    QByteArray bytes;
    bytes.reserve(count);
    for (int i = 0; i < count; i += 4) {
        const quint32 word = QRandomGenerator::system()->generate();
        bytes.append(reinterpret_cast<const char*>(&word), 4);
    }
    return bytes;
}

QByteArray base64Url(const QByteArray& bytes)
{
    // Without padding, 32 bytes become 43 characters and 16 bytes become 22, all of them usable in
    // a URL as they are.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool successful(int httpStatus)
{
    return httpStatus >= 200 && httpStatus < 300;
}

int httpStatusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

/// `base` with `path` appended to its own path and `query` as its query;
/// both are already percent-encoded.
QUrl joined(const QUrl& base, const QString& path, const QString& query)
{
    QUrl url = base;
    QString basePath = base.path(QUrl::FullyEncoded);
    // One slash is dropped so that "/v1/" and "/files" join to "/v1/files" and not to
    // "/v1//files".
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path, QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

const char* const WriteFailedText = "The file could not be written.";

/// The reply's "Location" (up to a NUL byte) resolved against the request's
/// URL; empty when there is none or it does not parse.
QUrl locationOf(const QNetworkReply* reply)
{
    QByteArray raw = reply->rawHeader("Location");
    const int end = raw.indexOf('\0');
    if (end >= 0)
        raw.truncate(end);
    if (raw.isEmpty())
        return {};
    const QUrl location = QUrl::fromEncoded(raw, QUrl::StrictMode);
    // A relative value such as "/next" takes scheme and host from the request's URL; an absolute
    // one stays as it is.
    return location.isValid() ? reply->url().resolved(location) : QUrl();
}

/// The reply's "Retry-After" as whole seconds; -1 when it has none in that
/// form (a date is not taken).
int retryAfterOf(const QNetworkReply* reply)
{
    const QByteArray raw = reply->rawHeader("Retry-After").trimmed();
    bool ok = false;
    const int seconds = raw.toInt(&ok);
    // "30" gives 30 and "0" gives 0, so a caller can tell "at once" from a missing header, which
    // fails to parse and gives -1.
    return ok && seconds >= 0 ? seconds : -1;
}

} // namespace

BaseCloudController::BaseCloudController(CloudServiceConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_access(m_config.caCertificates, {m_config.apiUrl, m_config.uploadUrl}, m_config.tokenUrl, this)
{
    qRegisterMetaType<FileData>();
    // One timer bounds both waits, the browser round trip of grant() and the refresh begun in
    // refreshFor(); either one running out fails the authorisation.
    m_grantTimer.setSingleShot(true);
    connect(&m_grantTimer, &QTimer::timeout, this, [this] {
        failAuthorization(tr("%1 did not answer the authorisation in time.").arg(m_config.name));
    });
    connect(&m_access, &CloudNetworkAccess::tokenRequestStarted, this,
            &BaseCloudController::onTokenRequestStarted);
}

BaseCloudController::~BaseCloudController()
{
    m_grantTimer.stop();
    // No callbacks from here on: the replies are ended without their calls.
    for (auto& entry : m_calls) {
        if (QNetworkReply* reply = entry.second.reply) {
            // Disconnected first, because abort() emits finished at once and onReplyFinished()
            // would otherwise run the call's callback during destruction.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
        }
    }
    m_calls.clear();
    if (m_tokenReply)
        disconnect(m_tokenReply, nullptr, this, nullptr);
    if (m_listener)
        m_oauth->close(m_listener);
    if (m_flow)
        disconnect(m_flow, nullptr, this, nullptr);
}

bool BaseCloudController::isPermanent() const
{
    return m_permanent;
}

void BaseCloudController::setPermanent(bool permanent)
{
    m_permanent = permanent;
}

QAbstractOAuth::Status BaseCloudController::status() const
{
    return m_flow ? m_oauth->status(m_flow) : QAbstractOAuth::Status::NotAuthenticated;
}

QString BaseCloudController::token() const
{
    return m_flow ? m_oauth->token(m_flow) : QString();
}

QString BaseCloudController::refreshToken() const
{
    return m_flow ? m_oauth->refreshToken(m_flow) : QString();
}

void BaseCloudController::reset()
{
    // The empty text keeps authorizationFailed from being emitted; open calls still get their
    // callback, with OperationCanceledError.
    endAuthorization({}, {QNetworkReply::OperationCanceledError, tr("Operation canceled")});
}

bool BaseCloudController::listening() const
{
    return m_listener && m_oauth->isListening(m_listener);
}

bool BaseCloudController::ensureFlow(std::string* failure)
{
    // A flow lives until dropAuthorization(); the next grant then makes a new one here, while the
    // function table in m_oauth is loaded once and kept.
    if (m_flow)
        return true;
    if (!m_oauth)
        m_oauth = CQ::SharedModule::table<OAuthModule::Api>(m_config.signInModule, failure);
    if (!m_oauth)
        return false;
    OAuthModule::FlowSettings settings;
    settings.authorizationUrl = m_config.authorizationUrl;
    settings.tokenUrl = m_config.tokenUrl;
    settings.scope = m_config.scope;
    settings.clientId = m_config.clientId;
    settings.clientSecret = m_config.clientSecret;
    OAuthModule::FlowHooks hooks;
    hooks.statusChanged = [this](QAbstractOAuth::Status status) { onFlowStatusChanged(status); };
    hooks.error = [this] { failAuthorization(tr("%1 refused the authorisation.").arg(m_config.name)); };
    hooks.authorizeWithBrowser = [this](const QUrl& url) { openBrowser(url); };
    hooks.modifyParameters = [this](QAbstractOAuth::Stage stage, QVariantMap* parameters) {
        modifyParameters(stage, parameters);
    };
    m_flow = m_oauth->makeFlow(this, &m_access, settings, hooks);
    return true;
}

void BaseCloudController::grant()
{
    // Failures found inside grant() are posted, so authorizationFailed is emitted only after
    // grant() has returned to its caller.
    if (!m_config.configured()) {
        failAuthorizationLater(tr("%1 is not configured.").arg(m_config.name));
        return;
    }
    // A grant already pending gives way: its listener closes, so its browser
    // round trip ends unanswered; a token request of it is ended while its
    // listener (which the flow hands the reply to) still exists.
    m_grantTimer.stop();
    endPendingGrant();

    std::string failure;
    if (!ensureFlow(&failure)) {
        qWarning().noquote() << "The sign-in to" << m_config.name
                             << "cannot start:" << QString::fromStdString(failure);
        failAuthorizationLater(
            tr("%1 cannot be signed in to: the program's sign-in part (%2) could not be loaded.")
                .arg(m_config.name, QString::fromUtf8(m_config.signInModule.file)));
        return;
    }

    // Verifier and state are new for each grant. modifyParameters() sends only the verifier's hash
    // with the authorisation request and the verifier itself with the token request, which lets
    // the service match the two.
    m_verifier = base64Url(randomBytes(32));
    m_oauth->setState(m_flow, QString::fromLatin1(base64Url(randomBytes(16))));

    QObject* const listener = m_oauth->listen(m_flow, m_config.redirectPort);
    if (!listener) {
        failAuthorizationLater(tr("%1 could not receive the browser's answer (port %2 is in use).")
                                   .arg(m_config.name)
                                   .arg(m_config.redirectPort));
        return;
    }
    // endPendingGrant() has only closed the former listener; it is let go here, once its successor
    // exists.
    if (m_listener)
        m_listener->deleteLater();
    m_listener = listener;

    // The flow takes the scope of each token reply as its own, an empty one
    // when the reply names none: a later grant on it would ask for nothing.
    m_oauth->setScope(m_flow, m_config.scope);
    m_grantTimer.start(m_config.grantTimeout);
    m_oauth->grant(m_flow);
}

void BaseCloudController::endPendingGrant()
{
    // m_tokenReply is cleared and this object's handler disconnected before the abort, so ending
    // the old request is not taken for a refusal. The flow's own handler still runs and needs the
    // listener, which is therefore closed last.
    if (m_tokenReply) {
        QNetworkReply* reply = m_tokenReply;
        m_tokenReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    if (m_listener)
        m_oauth->close(m_listener);
}

void BaseCloudController::openBrowser(const QUrl& url)
{
    // The URL carries the state and the challenge: it is not logged.
    if (!QDesktopServices::openUrl(url))
        failAuthorizationLater(tr("The browser could not be opened for %1.").arg(m_config.name));
}

void BaseCloudController::modifyParameters(QAbstractOAuth::Stage stage, QVariantMap* parameters) const
{
    // The flow asks for this at each stage, and the changes go straight into the map it will send.
    switch (stage) {
    case QAbstractOAuth::Stage::RequestingAuthorization:
        parameters->insert(QStringLiteral("code_challenge"),
                           base64Url(QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256)));
        parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        if (m_permanent)
            parameters->insert(QStringLiteral("duration"), QStringLiteral("permanent"));
        break;
    case QAbstractOAuth::Stage::RequestingAccessToken:
        parameters->insert(QStringLiteral("code_verifier"), m_verifier);
        break;
    case QAbstractOAuth::Stage::RefreshingAccessToken:
        // An empty secret is left out of the refresh altogether rather than sent as an empty
        // parameter.
        if (parameters->value(QStringLiteral("client_secret")).toString().isEmpty())
            parameters->remove(QStringLiteral("client_secret"));
        // The listener is closed by now; a refresh names no redirect.
        parameters->remove(QStringLiteral("redirect_uri"));
        break;
    default:
        break;
    }
}

void BaseCloudController::onTokenRequestStarted(QNetworkReply* reply)
{
    m_tokenReply = reply;
    // Connected before the flow connects its own handler, so this runs first
    // and can peek at the body the flow reads next.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onTokenReplyFinished(reply); });
}

void BaseCloudController::onTokenReplyFinished(QNetworkReply* reply)
{
    if (reply != m_tokenReply)
        return;
    m_tokenReply = nullptr;
    // A grant needs three things: no network error, a 2xx status and a non-empty "access_token". A
    // 200 reply whose JSON holds just an "error" is therefore a refusal. peek() leaves the body in
    // place for the flow.
    const bool granted = reply->error() == QNetworkReply::NoError && successful(httpStatusOf(reply)) &&
                         !jsonObject(reply->peek(reply->bytesAvailable()))
                              .value(QStringLiteral("access_token"))
                              .toString()
                              .isEmpty();
    // Granted: the flow takes the token next and reports status 2.
    if (!granted)
        failAuthorization(tr("%1 refused the authorisation.").arg(m_config.name));
}

void BaseCloudController::onFlowStatusChanged(QAbstractOAuth::Status status)
{
    if (status == QAbstractOAuth::Status::Granted) {
        // Reached after a first grant and after a refresh alike. The timer stops first so that it
        // cannot fail an authorisation already given, and waiting calls are sent again before
        // authenticated() is emitted.
        m_grantTimer.stop();
        if (m_listener)
            m_oauth->close(m_listener);
        if (m_refreshing)
            resumeAfterRefresh();
        emit authenticated();
        qDebug("authenticated()");
    }
    emit statusChanged();
}

void BaseCloudController::failAuthorization(const QString& text)
{
    // Calls waiting for a refresh that was refused need a new authorisation;
    // the others were only interrupted.
    std::map<std::uint64_t, Ending> endings;
    // Collected before endAuthorization(), which clears the waiting list. With calls 4 and 7 open
    // and 7 waiting, 7 ends with AuthenticationRequiredError and 4 with OperationCanceledError.
    for (const std::uint64_t id : m_waitingForRefresh)
        endings[id] = {QNetworkReply::AuthenticationRequiredError, tr("Authorization required")};
    endAuthorization(text, {QNetworkReply::OperationCanceledError, tr("Operation canceled")},
                     std::move(endings));
}

void BaseCloudController::failAuthorizationLater(const QString& text)
{
    // A reset() between the post and its run raises m_flowGeneration, and the outdated failure is
    // then dropped.
    const std::uint64_t generation = m_flowGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation, text] {
            if (generation == m_flowGeneration)
                failAuthorization(text);
        },
        Qt::QueuedConnection);
}

std::map<std::uint64_t, BaseCloudController::Call> BaseCloudController::dropAuthorization()
{
    m_grantTimer.stop();
    m_refreshing = false;
    m_waitingForRefresh.clear();

    // The calls are moved out and returned with their callbacks not yet run, so the caller can
    // finish them after the state is cleared.
    std::map<std::uint64_t, Call> calls = std::move(m_calls);
    m_calls.clear();
    for (auto& entry : calls) {
        Call& call = entry.second;
        if (call.delay)
            call.delay->stop();
        if (QNetworkReply* reply = call.reply) {
            // Without this, abort() would come back through the finished signal while the calls
            // are being taken down.
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        if (call.download)
            call.download->discard();
    }

    // The flow hands an ended token reply to its listener, which is alive
    // until the flow goes.
    endPendingGrant();
    m_listener = nullptr;
    ++m_flowGeneration;
    if (m_flow) {
        disconnect(m_flow, nullptr, this, nullptr);
        m_flow->deleteLater();
        m_flow = nullptr;
    }
    return calls;
}

void BaseCloudController::endAuthorization(const QString& failure, const Ending& ending,
                                           std::map<std::uint64_t, Ending> endings)
{
    // Everything is dropped before the first signal, so slots and callbacks meet a cleared client
    // and may start new calls. The loop below uses only local data; calls added meanwhile are in
    // m_calls and are not ended by it.
    std::map<std::uint64_t, Call> calls = dropAuthorization();
    emit statusChanged();
    if (!failure.isEmpty())
        emit authorizationFailed(failure);
    for (auto& [id, call] : calls) {
        const auto own = endings.find(id);
        const Ending& end = own != endings.end() ? own->second : ending;
        CallResult result;
        result.error = end.error;
        result.errorText = end.errorText;
        call.finish(result);
    }
}

void BaseCloudController::startCall(Send send, Finish finish)
{
    start(std::move(send), std::move(finish), nullptr);
}

void BaseCloudController::startCallAfter(int milliseconds, Send send, Finish finish)
{
    // The call is registered before its delay runs, so a reset() in the meantime stops the timer
    // and still finishes the call.
    const std::uint64_t id = addCall(std::move(send), std::move(finish), nullptr);
    auto delay = std::make_unique<QTimer>();
    delay->setSingleShot(true);
    connect(delay.get(), &QTimer::timeout, this, [this, id] {
        // A refresh under way: the request goes with its token.
        if (m_refreshing)
            m_waitingForRefresh.push_back(id);
        else
            this->send(id);
    });
    delay->start(milliseconds);
    m_calls[id].delay = std::move(delay);
}

int BaseCloudController::delayedCalls() const
{
    // A fired timer stays with its call until the call ends; isActive() leaves out those whose
    // request has already gone.
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [](const auto& entry) {
        return entry.second.delay && entry.second.delay->isActive();
    }));
}

std::uint64_t BaseCloudController::addCall(Send send, Finish finish,
                                           std::shared_ptr<CloudDownloadFile> download)
{
    // Ids count upwards and are not reused, so a handler that holds the id of an ended call finds
    // nothing.
    const std::uint64_t id = m_nextCall++;
    Call& call = m_calls[id];
    call.send = std::move(send);
    call.finish = std::move(finish);
    call.download = std::move(download);
    return id;
}

void BaseCloudController::start(Send send, Finish finish, std::shared_ptr<CloudDownloadFile> download)
{
    // Sent at once even while a refresh runs: if the old token earns a 401, refreshFor() queues
    // the call or repeats it with the new token.
    this->send(addCall(std::move(send), std::move(finish), std::move(download)));
}

void BaseCloudController::startDownload(Send send, const QString& localPath, Finish finish)
{
    // `finish` goes by reference: when the file cannot be opened, openDownloadFile() takes it and
    // posts the error, and no request is sent.
    if (std::shared_ptr<CloudDownloadFile> file = openDownloadFile(localPath, finish))
        start(std::move(send), std::move(finish), std::move(file));
}

std::shared_ptr<CloudDownloadFile> BaseCloudController::openDownloadFile(const QString& localPath,
                                                                         Finish& finish)
{
    auto file = std::make_shared<CloudDownloadFile>(localPath, m_downloadLimit);
    if (file->open())
        return file;
    finishLater(std::move(finish), QNetworkReply::UnknownContentError, tr(WriteFailedText));
    return nullptr;
}

void BaseCloudController::finishLater(Finish finish, QNetworkReply::NetworkError error, QString errorText)
{
    // Posted so that the callback does not run inside the function that started the call.
    CallResult result;
    result.error = error;
    result.errorText = std::move(errorText);
    QMetaObject::invokeMethod(
        this, [finish = std::move(finish), result = std::move(result)] { finish(result); },
        Qt::QueuedConnection);
}

void BaseCloudController::send(std::uint64_t id)
{
    const auto found = m_calls.find(id);
    if (found == m_calls.end())
        return;
    Call& call = found->second;
    // `send` builds a fresh request each time, and sentWith records the token generation it went
    // out with, which refreshFor() compares later.
    QNetworkReply* reply = call.send(m_access);
    call.reply = reply;
    call.sentWith = m_tokenGeneration;
    if (call.download)
        connect(reply, &QIODevice::readyRead, this, [this, id] { onReplyData(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onReplyFinished(id); });
}

void BaseCloudController::onReplyData(std::uint64_t id)
{
    const auto found = m_calls.find(id);
    if (found == m_calls.end() || !found->second.reply)
        return;
    Call& call = found->second;
    QNetworkReply* reply = call.reply;
    // The body of an error reply, a 404 say, is not written to the file; onReplyFinished()
    // discards the download.
    if (!successful(httpStatusOf(reply)) || call.writeFailed)
        return;
    if (!call.download->write(reply->readAll())) {
        call.writeFailed = true;
        // abort() finishes the reply at once: the call is gone afterwards.
        reply->abort();
    }
}

void BaseCloudController::onReplyFinished(std::uint64_t id)
{
    const auto found = m_calls.find(id);
    if (found == m_calls.end() || !found->second.reply)
        return;
    QNetworkReply* reply = found->second.reply;
    const int httpStatus = httpStatusOf(reply);

    // A first 401 to a request that carried the bearer refreshes and
    // repeats the call; with nothing to refresh with, the authorisation is
    // dead and is dropped before the callback. A 401 from an origin that was
    // given no bearer says nothing about the token.
    const bool unauthorized =
        httpStatus == 401 && !found->second.repeated && reply->request().hasRawHeader("Authorization");
    // The call stays in m_calls here, since it is not finished but will be sent again.
    if (unauthorized && !refreshToken().isEmpty()) {
        refreshFor(id);
        reply->deleteLater();
        return;
    }

    // Taken out of the map before the callback, so that the callback can start or reset calls
    // without finishing this one twice.
    Call call = std::move(found->second);
    m_calls.erase(found);
    CallResult result;
    result.error = reply->error();
    result.errorText = reply->errorString();
    result.httpStatus = httpStatus;
    if (call.download) {
        // Tells the two causes of a failed write apart: passing the size limit gives
        // DownloadTooLargeError, anything else the general write error.
        const auto failWrite = [&result, &call] {
            if (call.download->overLimit()) {
                result.error = DownloadTooLargeError;
                result.errorText = tr("The file is larger than it may be.");
                return;
            }
            result.error = QNetworkReply::UnknownContentError;
            result.errorText = tr(WriteFailedText);
        };
        if (call.writeFailed) {
            call.download->discard();
            failWrite();
        } else if (result.error != QNetworkReply::NoError || !successful(httpStatus)) {
            call.download->discard();
            // A reply the network layer took as complete (a redirect, say)
            // is still no file.
            if (result.error == QNetworkReply::NoError) {
                result.error = QNetworkReply::ProtocolUnknownError;
                result.errorText = tr("Unexpected reply (HTTP %1)").arg(httpStatus);
            }
        } else if (!call.download->write(reply->readAll()) || !call.download->commit()) {
            // The write above takes the bytes still unread at the end, and commit() runs only when
            // that write succeeded.
            call.download->discard();
            failWrite();
        }
    } else {
        // The body is kept for replies without an error, while location and retryAfter are read
        // for failed ones too, so a caller can still see how long to wait.
        if (result.error == QNetworkReply::NoError)
            result.body = reply->readAll();
        result.location = locationOf(reply);
        result.retryAfter = retryAfterOf(reply);
    }
    // Before the callback, which may even delete this client.
    reply->deleteLater();
    // This call has already left m_calls: reset() cancels the others, and this one reports its own
    // 401.
    if (unauthorized)
        reset();
    call.finish(result);
}

void BaseCloudController::refreshFor(std::uint64_t id)
{
    // The id must still be in m_calls, as it is when onReplyFinished() calls this.
    const auto found = m_calls.find(id);
    Call& call = found->second;
    // The repeat delivers the file from its beginning, so the download has to start over; if it
    // cannot, the call ends with the write error.
    if (call.download && !call.download->restart()) {
        Finish finish = std::move(call.finish);
        m_calls.erase(found);
        finishLater(std::move(finish), QNetworkReply::UnknownContentError, tr(WriteFailedText));
        return;
    }
    // Allows one repeat: a second 401 goes to the callback as an ordinary error instead of causing
    // another refresh.
    call.repeated = true;
    call.reply = nullptr;
    call.writeFailed = false;
    // The token was renewed after this request went out (its 401 came
    // late): repeat it with the new one rather than refreshing again.
    if (!m_refreshing && call.sentWith != m_tokenGeneration) {
        // Example: two calls go out with generation 3, the first one's 401 leads to generation 4,
        // then the second one's 401 arrives. As 3 differs from 4, it is sent again at once.
        send(id);
        return;
    }
    // The first call to get here starts the refresh and later ones only join the list, so several
    // 401s together cost one token request.
    m_waitingForRefresh.push_back(id);
    if (!m_refreshing) {
        m_refreshing = true;
        m_grantTimer.start(m_config.grantTimeout);
        m_oauth->refreshAccessToken(m_flow);
    }
}

void BaseCloudController::resumeAfterRefresh()
{
    m_refreshing = false;
    // Raised before the calls are sent, so that send() records the new generation for them.
    ++m_tokenGeneration;
    // The list is emptied before sending, so a call that has to wait again goes into the list for
    // the next refresh.
    const std::vector<std::uint64_t> waiting = std::move(m_waitingForRefresh);
    m_waitingForRefresh.clear();
    for (const std::uint64_t id : waiting)
        send(id);
}

QNetworkRequest BaseCloudController::authorizedRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token().toUtf8());
    return request;
}

QUrl BaseCloudController::apiUrl(const QString& path, const QString& query) const
{
    return joined(m_config.apiUrl, path, query);
}

QUrl BaseCloudController::uploadUrl(const QString& path, const QString& query) const
{
    return joined(m_config.uploadUrl, path, query);
}

QString BaseCloudController::pathSegment(const QString& text)
{
    // A slash is encoded too: "a/b" becomes "a%2Fb" and stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString BaseCloudController::encodedQuery(const QList<QPair<QString, QString>>& items)
{
    QStringList pairs;
    pairs.reserve(items.size());
    // Names and values are encoded separately: "q" with "a b&c" gives "q=a%20b%26c", where the "&"
    // cannot end the pair.
    for (const auto& item : items)
        pairs.append(pathSegment(item.first) + QLatin1Char('=') + pathSegment(item.second));
    return pairs.join(QLatin1Char('&'));
}

QJsonObject BaseCloudController::jsonObject(const QByteArray& body)
{
    // The text ends at the first NUL byte. Anything that is not a JSON object, an array or a
    // broken body included, gives an empty object, so look-ups in it yield empty values.
    const int end = body.indexOf('\0');
    QString text = QString::fromUtf8(end < 0 ? body : body.left(end));
    text.remove(QLatin1Char('\n'));
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

BaseCloudController::Send BaseCloudController::authorizedGet(const QString& path, const QString& query) const
{
    const QUrl url = apiUrl(path, query);
    // The URL is fixed now but the request is built on each send, so a repeat after a refresh
    // carries the new token. The function holds `this` and must not outlive the client.
    return [this, url](CloudNetworkAccess& access) { return access.get(authorizedRequest(url)); };
}
