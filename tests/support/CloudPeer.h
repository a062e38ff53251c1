#pragma once

#include "support/HttpsPeer.h"
#include "support/ReplyScript.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CQ::Test {

/// Plays a cloud storage service on three loopback origins: the accounts
/// host (authorization and token endpoints), the API host (API calls and
/// uploads) and a content host (where downloads are redirected; it answers
/// 200 "content" until setContentHandler() says otherwise, and records
/// what reaches it).
///
/// Authorization endpoint (GET): checks "client_id", "response_type" =
/// "code", a "redirect_uri" of the form http://127.0.0.1:<port>/, the scope
/// and an S256 "code_challenge"; answers 400 when one is wrong, else 302 to
/// the redirect with a one-time code and the state (or "error" =
/// "access_denied" and the state when denyNextAuthorization() was called).
///
/// Token endpoint (POST, form): "authorization_code" checks the client, the
/// secret when one is set, the code (once), the redirect of its
/// authorization and the verifier against the challenge; "refresh_token"
/// checks the client, the secret when set and the refresh token. Answers a
/// JSON token (a new access token; a refresh token when the options say so)
/// or 400 {"error": ...}; refuseNextToken() refuses the next one.
///
/// API host: queued replies per path first (faults: the next N calls of a
/// path get 401, 429 or 5xx), then the bearer check (401 with
/// "WWW-Authenticate: Bearer" without a live access token), then the path's
/// handler (setApiHandler; service peers install theirs), else 404.
/// Paths are as sent, percent-encoded (decode() gives the text).
///
/// Every origin listens on 127.0.0.1, port 0, with TestCA's server
/// certificate. Handlers run on the peers' I/O threads; everything here is
/// thread-safe.
///
///     CloudPeer peer({{"client-1", "", "scope-a"}, "/auth", "/token"});
///     ASSERT_TRUE(peer.start());
///     config.authorizationUrl = QUrl(QString::fromStdString(peer.authorizationUrl()));
class CloudPeer
{
public:
    using Handler = ReplyScript<std::string, HttpTestResponse, HttpTestRequest>::Handler;

    struct Options
    {
        std::string clientId;
        /// Empty: the token endpoint takes no secret.
        std::string clientSecret;
        std::string scope;
        std::string authorizationPath = "/o/oauth2/auth";
        std::string tokenPath = "/o/oauth2/token";
        bool issueRefreshTokens = true;
    };

    /// One token request as the endpoint decoded it, and its answer.
    struct TokenRequest
    {
        std::map<std::string, std::string> form;
        int status = 0;
    };

    /// One part of a form-data body: its header fields and bytes.
    struct FormPart
    {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        /// The value of header field `name` (any case); empty when absent.
        [[nodiscard]] std::string header(const std::string& name) const;
    };

    explicit CloudPeer(Options options);
    virtual ~CloudPeer();
    CloudPeer(const CloudPeer&) = delete;
    CloudPeer& operator=(const CloudPeer&) = delete;

    /// Starts the three origins (and a service peer's own); false when one
    /// does not.
    [[nodiscard]] virtual bool start();
    virtual void stop();

    [[nodiscard]] const Options& options() const { return m_options; }
    [[nodiscard]] std::string authorizationUrl() const;
    [[nodiscard]] std::string tokenUrl() const;
    /// "https://127.0.0.1:<port>" of the API and content hosts.
    [[nodiscard]] std::string apiBase() const;
    [[nodiscard]] std::string contentBase() const;

    void denyNextAuthorization();
    void refuseNextToken();
    /// The next `count` API calls of `path` are answered `status` (before the bearer check).
    void failNext(const std::string& path, int status, int count = 1);
    /// Every access token issued so far stops being accepted.
    void expireAccessTokens();
    /// Answers the API calls of `path` after the bearer check; empty: removed.
    void setApiHandler(const std::string& path, Handler handler);
    /// Answers API calls whose path starts with `prefix` when no exact handler matches.
    void setApiPrefixHandler(const std::string& prefix, Handler handler);
    /// The next API call of `path` is answered `response` (before the bearer
    /// check), e.g. a redirect without "Location".
    void queueNext(const std::string& path, HttpTestResponse response);
    /// Answers every request to the content host; empty: 200 "content".
    void setContentHandler(Handler handler);

    [[nodiscard]] std::vector<TokenRequest> tokenRequests() const;
    /// Codes, verifiers, access and refresh tokens handed out or accepted:
    /// what must never be stored or logged by the client.
    [[nodiscard]] std::vector<std::string> secretsSeen() const;
    [[nodiscard]] std::size_t authorizationCount() const;
    /// Successful exchanges of a code.
    [[nodiscard]] std::size_t tokensIssued() const;
    [[nodiscard]] std::size_t refreshesIssued() const;

    [[nodiscard]] HttpsPeer& accounts() { return m_accounts; }
    [[nodiscard]] HttpsPeer& api() { return m_api; }
    [[nodiscard]] HttpsPeer& content() { return m_content; }

    /// Percent-decodes `text` ("+" stays "+").
    [[nodiscard]] static std::string decode(const std::string& text);
    /// An "application/x-www-form-urlencoded" body or query ("+" is a blank).
    [[nodiscard]] static std::map<std::string, std::string> parseForm(const std::string& text);
    /// A JSON reply.
    [[nodiscard]] static HttpTestResponse json(int status, const std::string& body);
    /// The API host's answer to a scripted fault: 401 with
    /// "WWW-Authenticate: Bearer", or `status` with a JSON error.
    [[nodiscard]] static HttpTestResponse fault(int status);
    /// Splits a form-data body by the boundary of `contentType`: each part's
    /// header fields and bytes; nullopt when it is not well formed.
    [[nodiscard]] static std::optional<std::vector<FormPart>> parseMultipart(const std::string& contentType,
                                                                             const std::string& body);
    /// The value of `name` in a header field's parameters ("a/b; name=value"
    /// or name="value"); empty when absent. Only a whole parameter name
    /// matches ("name" is not found in "filename=").
    [[nodiscard]] static std::string headerParameter(const std::string& field, const std::string& name);
    /// Whether `a` and `b` are equal in ASCII, ignoring case.
    [[nodiscard]] static bool sameIgnoringCase(const std::string& a, const std::string& b);

private:
    struct Authorization
    {
        std::string challenge;
        std::string redirectUri;
        bool used = false;
    };

    HttpTestResponse authorize(const HttpTestRequest& request);
    HttpTestResponse token(const HttpTestRequest& request);
    HttpTestResponse callApi(const HttpTestRequest& request);
    /// A new access token (and refresh token when asked for), as JSON.
    HttpTestResponse issueTokens(bool withRefreshToken);

    const Options m_options;
    mutable std::mutex m_mutex;
    bool m_denyNext = false;
    bool m_refuseNext = false;
    std::map<std::string, Authorization> m_codes;
    std::vector<std::string> m_accessTokens;
    std::vector<std::string> m_refreshTokens;
    std::vector<std::string> m_secretsSeen;
    std::vector<TokenRequest> m_tokenRequests;
    std::size_t m_authorizations = 0;
    std::size_t m_issued = 0;
    std::size_t m_refreshed = 0;
    std::map<std::string, Handler> m_prefixHandlers;
    Handler m_contentHandler;
    ReplyScript<std::string, HttpTestResponse, HttpTestRequest> m_script;
    // Last: stopped before the members above go away.
    HttpsPeer m_accounts;
    HttpsPeer m_api;
    HttpsPeer m_content;
};

} // namespace CQ::Test
