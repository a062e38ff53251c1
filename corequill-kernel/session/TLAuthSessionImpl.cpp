#include "session/TLAuthSessionImpl.h"

#include "foundation/OpenSsl.h"
#include "foundation/Result.h"
#include "protocol/HttpRequest.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "session/TLSessionCredentialsProvider.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace CQ {

namespace {

// Wipes a text member of a request once the request has been sent (or the
// sending threw).
struct WipedMember
{
    nlohmann::json& object;
    const char* key;

    ~WipedMember()
    {
        const auto member = object.find(key);
        if (member != object.end() && member->is_string())
            wipeSecret(member->get_ref<std::string&>());
    }
    WipedMember(const WipedMember&) = delete;
    WipedMember& operator=(const WipedMember&) = delete;
};

// Everything a sign-in reply hands out, read before any field changes.
struct LoginReply
{
    User user;
    UserInfo info;
    ServerInfo server;

    LoginReply() = default;
    ~LoginReply()
    {
        wipeSecret(server.sessionToken);
        wipeSecret(server.eventSessionToken);
    }
    LoginReply(const LoginReply&) = delete;
    LoginReply& operator=(const LoginReply&) = delete;
};

// The member `key` of `object` when it is a string, else null.
const std::string* stringMember(const nlohmann::json& object, const char* key)
{
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return nullptr;
    return &member->get_ref<const std::string&>();
}

std::string textOrEmpty(const nlohmann::json& object, const char* key)
{
    const std::string* text = stringMember(object, key);
    return text ? *text : std::string();
}

// A port: one to five ASCII digits naming 1..65535.
bool isPort(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// The request endpoint a reply names in "rpcserver" ("host:port", split at
// the last colon so a host may hold colons; "host" alone takes the default
// port); absent or null: the default request host. False when unreadable.
bool readRequestEndpoint(const nlohmann::json& reply, const ServiceSettings& settings, Endpoint& out)
{
    const auto member = reply.find("rpcserver");
    if (member == reply.end() || member->is_null()) {
        out = {settings.defaultRequestHost, ServiceSettings::DefaultPort};
        return !out.address.empty();
    }
    if (!member->is_string())
        return false;
    const auto& text = member->get_ref<const std::string&>();
    const std::size_t colon = text.rfind(':');
    Endpoint endpoint;
    if (colon == std::string::npos) {
        endpoint = {text, ServiceSettings::DefaultPort};
    } else {
        endpoint = {text.substr(0, colon), text.substr(colon + 1)};
        if (!isPort(endpoint.port))
            return false;
    }
    if (endpoint.address.empty())
        return false;
    out = std::move(endpoint);
    return true;
}

// Reads a 200 "login" reply whole. `out` is written only when every member
// is there with its type: "userinfo" with a positive integer "id",
// "cryptokeys" with three strings, "session", "eventsession", a readable
// "rpcserver". Profile texts that are not strings read as empty, an
// "auto_registered" that is not a boolean as false. Never throws but
// std::bad_alloc.
bool readLoginReply(const nlohmann::json& reply, const ServiceSettings& settings, LoginReply& out)
{
    const auto userInfo = reply.find("userinfo");
    if (userInfo == reply.end() || !userInfo->is_object())
        return false;
    const auto id = userInfo->find("id");
    if (id == userInfo->end() || !id->is_number_integer())
        return false;
    std::int64_t userID = 0;
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        userID = static_cast<std::int64_t>(value);
    } else {
        userID = id->get<std::int64_t>();
    }
    // User 0 stands for nobody: every later renewal would be refused.
    if (userID <= 0)
        return false;

    const auto keys = reply.find("cryptokeys");
    if (keys == reply.end() || !keys->is_object())
        return false;
    const std::string* publicKey = stringMember(*keys, "public_key");
    const std::string* privateKey = stringMember(*keys, "private_key");
    const std::string* salt = stringMember(*keys, "private_key_salt");
    const std::string* session = stringMember(reply, "session");
    const std::string* eventSession = stringMember(reply, "eventsession");
    if (!publicKey || !privateKey || !salt || !session || !eventSession)
        return false;

    Endpoint requestEndpoint;
    if (!readRequestEndpoint(reply, settings, requestEndpoint))
        return false;

    out.user = {userID, *publicKey, *privateKey, *salt};
    out.info.firstName = textOrEmpty(*userInfo, "firstname");
    out.info.lastName = textOrEmpty(*userInfo, "lastname");
    out.info.company = textOrEmpty(*userInfo, "company");
    out.info.userName = textOrEmpty(*userInfo, "username");
    out.info.avatar = textOrEmpty(*userInfo, "avatar");
    const auto autoRegistered = userInfo->find("auto_registered");
    out.info.autoRegistered =
        autoRegistered != userInfo->end() && autoRegistered->is_boolean() && autoRegistered->get<bool>();
    out.server.sessionToken = *session;
    out.server.eventSessionToken = *eventSession;
    out.server.apiServers = {std::move(requestEndpoint)};
    out.server.notificationServers = {{settings.defaultPushHost, ServiceSettings::DefaultPort}};
    return true;
}

} // namespace

TLAuthSessionImpl::TLAuthSessionImpl()
    : m_credentials(std::make_shared<TLSessionCredentialsProvider>())
{}

TLAuthSessionImpl::~TLAuthSessionImpl()
{
    wipeSecret(m_savedPassword);
}

TLAuthSessionImpl::Snapshot::~Snapshot()
{
    wipeSecret(sessionToken);
}

TLAuthSessionImpl::Snapshot TLAuthSessionImpl::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return {m_appInfo, m_generation, m_serverInfo.sessionToken};
}

int TLAuthSessionImpl::exchange(const nlohmann::json& request, nlohmann::json& reply)
{
    const auto session = SessionImpl::getInstance();
    HttpRequest http;
    http.url = session->serviceSettings().accountServiceURL;
    http.caBundle = session->caBundle();
    // The application's end does not wait out a service that does not
    // answer: a sign-in under way at the end is cut, not waited for.
    http.givenUp = [session] { return session->isShuttingDown(); };
    const HttpReply answer = http.putJson(request);
    if (answer.code != 0 || answer.body.empty())
        return 1;
    nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (!parsed.is_object())
        return 1;
    const auto response = parsed.find("response");
    if (response == parsed.end() || !response->is_number_integer())
        return 1;
    std::int64_t code = 0;
    if (response->is_number_unsigned()) {
        const auto value = response->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return 1;
        code = static_cast<std::int64_t>(value);
    } else {
        code = response->get<std::int64_t>();
        if (code < std::numeric_limits<std::int32_t>::min() ||
            code > std::numeric_limits<std::int32_t>::max())
            return 1;
    }
    if (code != 200)
        return static_cast<int>(code);
    reply = std::move(parsed);
    return 0;
}

void TLAuthSessionImpl::setAppInfoProvider(std::shared_ptr<IAppInfoProvider> provider)
{
    std::shared_ptr<IAppInfoProvider> previous;
    const std::lock_guard lock(m_mutex);
    previous = std::exchange(m_appInfo, std::move(provider));
}

ServerInfo TLAuthSessionImpl::serverInfo() const
{
    const std::lock_guard lock(m_mutex);
    return m_serverInfo;
}

UserInfo TLAuthSessionImpl::userInfo() const
{
    const std::lock_guard lock(m_mutex);
    return m_userInfo;
}

User TLAuthSessionImpl::user() const
{
    const std::lock_guard lock(m_mutex);
    return m_user;
}

int TLAuthSessionImpl::requestLogin(const std::string& login, const std::string& password)
{
    try {
        const Snapshot start = snapshot();
        if (!start.appInfo)
            return 1;
        const ServiceSettings settings = SessionImpl::getInstance()->serviceSettings();
        nlohmann::json request = {{"action", "login"},
                                  {"login", login},
                                  {"password", password},
                                  {"device", start.appInfo->deviceName()},
                                  {"deviceid", start.appInfo->deviceID()},
                                  {"platform", start.appInfo->platform()},
                                  {"platformversion", start.appInfo->platformVersion()},
                                  {"appversion", start.appInfo->appVersion()},
                                  {"service", settings.serviceIdentifier}};
        const WipedMember wipePassword{request, "password"};
        nlohmann::json reply;
        const int result = exchange(request, reply);
        if (result != 0)
            return result;
        LoginReply parsed;
        if (!readLoginReply(reply, settings, parsed))
            return 1;

        const std::lock_guard lock(m_mutex);
        // A reset() since the request went out (a log-out) wants nothing of
        // this sign-in kept, the password least of all.
        if (start.generation != m_generation)
            return 1;
        m_user = parsed.user;
        m_userInfo = parsed.info;
        wipeSecret(m_serverInfo.sessionToken);
        wipeSecret(m_serverInfo.eventSessionToken);
        m_serverInfo = parsed.server;
        wipeSecret(m_savedPassword);
        m_savedPassword = password;
        m_savedLogin = login;
        return 0;
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::login(const std::string& login, const std::string& password)
{
    try {
        const auto session = SessionImpl::getInstance();
        switch (session->state()) {
        case SessionImpl::LoggingOut:
            return toInt(Result::NotReady);
        case SessionImpl::SignedIn:
        case SessionImpl::Synchronising: {
            // Nothing is sent: a sign-in now would replace the running
            // session's endpoints before the kernel refused the user.
            const bool sameLogin = [this, &login] {
                const std::lock_guard lock(m_mutex);
                return login == m_savedLogin;
            }();
            return toInt(sameLogin ? Result::NoChange : Result::Invalid);
        }
        default:
            break;
        }

        session->setCredentialsProvider(m_credentials);
        const int signedIn = requestLogin(login, password);
        if (signedIn != 0)
            return signedIn;
        // The only place the session receives both endpoint lists; renewals
        // hand it the tokens alone.
        session->setServerInfo(serverInfo());
        const Result loggedIn = session->logIn(user(), password);
        if (loggedIn != Result::Ok) {
            // No password, token or key stays behind for a session that
            // never started.
            (void)reset();
            if (session->credentialsProvider() == m_credentials)
                session->setCredentialsProvider(nullptr);
            session->setServerInfo(ServerInfo());
            return toInt(loggedIn);
        }
        return toInt(session->startSync());
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::relogin()
{
    try {
        std::string login;
        SecretText password;
        {
            const std::lock_guard lock(m_mutex);
            login = m_savedLogin;
            password.text = m_savedPassword;
        }
        return requestLogin(login, password.text);
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::logout()
{
    (void)reset();
    (void)Session::stopSync();
    return toInt(Session::logout());
}

int TLAuthSessionImpl::reset()
{
    const std::lock_guard lock(m_mutex);
    ++m_generation;
    wipeSecret(m_savedPassword);
    m_savedLogin.clear();
    m_user = User();
    wipeSecret(m_serverInfo.sessionToken);
    wipeSecret(m_serverInfo.eventSessionToken);
    m_serverInfo = ServerInfo();
    const bool autoRegistered = m_userInfo.autoRegistered;
    m_userInfo = UserInfo();
    m_userInfo.autoRegistered = autoRegistered;
    return 0;
}

void TLAuthSessionImpl::resetForTests()
{
    (void)reset();
    std::shared_ptr<IAppInfoProvider> released;
    const std::lock_guard lock(m_mutex);
    m_userInfo.autoRegistered = false;
    released = std::move(m_appInfo);
}

} // namespace CQ
