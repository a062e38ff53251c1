/*
 * Plays the server side of an OAuth authorization-code flow with PKCE, and the services behind it,
 * on three HTTP servers: accounts, API and content. An authorization request leaves a one-time
 * code stored with its challenge and redirect address; the token endpoint checks a redeemed code
 * against both and adds an access token to the live list, which the API server consults for each
 * bearer check. Replies queued by a test come ahead of that check. Request handlers and the test's
 * own calls share their state under m_mutex, which is released before a handler set by a test
 * runs.
 */
#include "support/CloudPeer.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <regex>
#include <stdexcept>
#include <utility>

namespace CQ::Test {

namespace {

// Turns the padded Base64 of EVP_EncodeBlock into the URL-safe, unpadded form. A 32-byte digest
// encodes to 44 characters, one of them '=', and comes out as the 43 that authorize() demands of a
// challenge.
std::string base64Url(const unsigned char* bytes, std::size_t size)
{
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes: 24
    // bytes need 4 * 8 + 1 = 33. The resize below drops the NUL again.
    std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes, static_cast<int>(size));
    encoded.resize(static_cast<std::size_t>(written));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

// A fresh URL-safe text of `bytes` random bytes, with a prefix telling its
// kind apart in failure messages.
std::string randomToken(const std::string& prefix, std::size_t bytes = 24)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return prefix + base64Url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// An empty result on a digest failure cannot pass for a match in token(), because a stored
// challenge has 43 characters.
std::string s256(const std::string& verifier)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return base64Url(digest, length);
}

// Only unreserved characters stay.
std::string encode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // The cast keeps bytes above 0x7F from turning negative where char is signed, which
        // std::isalnum and the table index could not take. Byte 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// A missing key and an empty value look the same to the callers, so a check against a non-empty
// text refuses both.
std::string value(const std::map<std::string, std::string>& form, const std::string& key)
{
    const auto found = form.find(key);
    return found == form.end() ? std::string() : found->second;
}

std::string queryOf(const std::string& target)
{
    const std::size_t question = target.find('?');
    return question == std::string::npos ? std::string() : target.substr(question + 1);
}

HttpTestResponse oauthError(const std::string& error, const std::string& description)
{
    return CloudPeer::json(400, nlohmann::json{{"error", error}, {"error_description", description}}.dump());
}

HttpTestResponse unauthorized()
{
    HttpTestResponse response = CloudPeer::json(401, R"({"error": "invalid_token"})");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

// Whether the request carries "Authorization: Bearer <t>" with `t` live.
bool liveBearer(const HttpTestRequest& request, std::mutex& mutex, const std::vector<std::string>& live)
{
    const std::string authorization = request.header("Authorization");
    const std::string prefix = "Bearer ";
    if (authorization.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string sent = authorization.substr(prefix.size());
    // The list comes in by reference and is read only from here on, under the lock. Callers must
    // not hold the mutex themselves, or they would lock it twice.
    const std::lock_guard lock(mutex);
    return std::find(live.begin(), live.end(), sent) != live.end();
}

} // namespace

CloudPeer::CloudPeer(Options options)
    : m_options(std::move(options))
    , m_accounts([this](const HttpTestRequest& request) {
        // Method and path must both match, so a GET on the token path ends in the 404 below.
        if (request.method == "GET" && request.path == m_options.authorizationPath)
            return authorize(request);
        if (request.method == "POST" && request.path == m_options.tokenPath)
            return token(request);
        return HttpTestResponse::text(404, "no such endpoint");
    })
    , m_api([this](const HttpTestRequest& request) { return callApi(request); })
    , m_content([this](const HttpTestRequest& request) {
        Handler handler;
        {
            // The handler is copied under the lock and called after its release, so it may call
            // methods of this peer that lock m_mutex, and a test may replace it meanwhile. This
            // server asks for no bearer token.
            const std::lock_guard lock(m_mutex);
            handler = m_contentHandler;
        }
        return handler ? handler(request) : HttpTestResponse::text(200, "content");
    })
{}

CloudPeer::~CloudPeer()
{
    // The servers' handlers reach the members through this, so the servers are stopped before the
    // members are destroyed.
    stop();
}

bool CloudPeer::start()
{
    // The first server that fails to start ends the chain; those already started run on until
    // stop(), which the destructor calls too.
    return m_accounts.start() && m_api.start() && m_content.start();
}

void CloudPeer::stop()
{
    m_content.stop();
    m_api.stop();
    m_accounts.stop();
}

std::string CloudPeer::authorizationUrl() const
{
    return m_accounts.url(m_options.authorizationPath);
}

std::string CloudPeer::tokenUrl() const
{
    return m_accounts.url(m_options.tokenPath);
}

std::string CloudPeer::apiBase() const
{
    return m_api.url("");
}

std::string CloudPeer::contentBase() const
{
    return m_content.url("");
}

// The flag is used up by the next authorization request that passes the checks; one answered 400
// leaves it set. Two calls before such a request still deny only one.
void CloudPeer::denyNextAuthorization()
{
    const std::lock_guard lock(m_mutex);
    m_denyNext = true;
}

// Used up by the next token request, whatever its grant type or client. The refusal comes before
// the code is looked up, so the same code can still be redeemed afterwards.
void CloudPeer::refuseNextToken()
{
    const std::lock_guard lock(m_mutex);
    m_refuseNext = true;
}

// Queues one reply per failure; a count of zero or less queues nothing.
void CloudPeer::failNext(const std::string& path, int status, int count)
{
    for (int i = 0; i < count; ++i)
        m_script.queue(path, fault(status));
}

// Refresh tokens stay valid, so a client answered 401 after this can still obtain a new access
// token.
void CloudPeer::expireAccessTokens()
{
    const std::lock_guard lock(m_mutex);
    m_accessTokens.clear();
}

void CloudPeer::setApiHandler(const std::string& path, Handler handler)
{
    // An empty handler is passed on unwrapped: inside the lambda below it would look like a set
    // one and throw std::bad_function_call when called.
    if (!handler) {
        m_script.setHandler(path, Handler());
        return;
    }
    // The token is checked at each request, not when the handler is set, so expireAccessTokens()
    // also affects handlers set earlier.
    m_script.setHandler(path, [this, handler = std::move(handler)](const HttpTestRequest& request) {
        return liveBearer(request, m_mutex, m_accessTokens) ? handler(request) : unauthorized();
    });
}

// The handler is stored without a bearer check of its own, since callApi() makes that check before
// it looks for a prefix. An empty handler removes the entry.
void CloudPeer::setApiPrefixHandler(const std::string& prefix, Handler handler)
{
    const std::lock_guard lock(m_mutex);
    if (handler)
        m_prefixHandlers[prefix] = std::move(handler);
    else
        m_prefixHandlers.erase(prefix);
}

void CloudPeer::queueNext(const std::string& path, HttpTestResponse response)
{
    m_script.queue(path, std::move(response));
}

void CloudPeer::setContentHandler(Handler handler)
{
    const std::lock_guard lock(m_mutex);
    m_contentHandler = std::move(handler);
}

std::vector<CloudPeer::TokenRequest> CloudPeer::tokenRequests() const
{
    const std::lock_guard lock(m_mutex);
    return m_tokenRequests;
}

// Holds the codes and tokens issued here as well as the codes, verifiers and refresh tokens
// clients sent, even in refused requests.
std::vector<std::string> CloudPeer::secretsSeen() const
{
    const std::lock_guard lock(m_mutex);
    return m_secretsSeen;
}

// Counts denied authorizations too, but not requests answered 400.
std::size_t CloudPeer::authorizationCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_authorizations;
}

// Counts code redemptions only; refreshes are counted apart in m_refreshed.
std::size_t CloudPeer::tokensIssued() const
{
    const std::lock_guard lock(m_mutex);
    return m_issued;
}

std::size_t CloudPeer::refreshesIssued() const
{
    const std::lock_guard lock(m_mutex);
    return m_refreshed;
}

std::string CloudPeer::decode(const std::string& text)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "a%2F" the last index is 1 + 2 = 3, below the
        // size of 4, and gives "a/". A cut or malformed escape, such as the end of "100%", is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::map<std::string, std::string> CloudPeer::parseForm(const std::string& text)
{
    std::map<std::string, std::string> form;
    std::size_t start = 0;
    // With start equal to the size, after a trailing '&' or for an empty text, one more round
    // yields an empty item that is skipped; start then passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        // This must precede the decoding, or an escaped plus would become a space as well:
        // "a%2Bb+c" reads as "a+b c".
        std::replace(item.begin(), item.end(), '+', ' ');
        if (!item.empty()) {
            // Only the first '=' separates, so a value may contain more of them. Of a repeated key
            // the first value stays, as emplace does not overwrite.
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos)
                form.emplace(decode(item), std::string());
            else
                form.emplace(decode(item.substr(0, equals)), decode(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return form;
}

HttpTestResponse CloudPeer::json(int status, const std::string& body)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = body;
    return response;
}

HttpTestResponse CloudPeer::fault(int status)
{
    // A scripted 401 looks just like a refused bearer token, WWW-Authenticate header included.
    if (status == 401)
        return unauthorized();
    return json(status, nlohmann::json{{"error", {{"code", status}}}}.dump());
}

// Splits a multipart body into its parts, or gives nullopt when the type, the boundary or the
// framing is wrong. Text before the first delimiter and after the closing one is ignored. With
// boundary "b", the body "--b\r\n\r\nhi\r\n--b--" gives one part without headers whose body is
// "hi".
std::optional<std::vector<CloudPeer::FormPart>> CloudPeer::parseMultipart(const std::string& contentType,
                                                                          const std::string& body)
{
    if (contentType.compare(0, 10, "multipart/") != 0)
        return std::nullopt;
    const std::string boundary = headerParameter(contentType, "boundary");
    if (boundary.empty())
        return std::nullopt;
    const std::string delimiter = "--" + boundary;
    std::size_t at = body.find(delimiter);
    if (at == std::string::npos)
        return std::nullopt;
    std::vector<FormPart> parts;
    while (true) {
        at += delimiter.size();
        // The delimiter was found whole, so `at` is at most the body's size and compare() cannot
        // throw; a body that stops right here fails both comparisons and gives nullopt.
        if (body.compare(at, 2, "--") == 0)
            return parts;
        if (body.compare(at, 2, "\r\n") != 0)
            return std::nullopt;
        at += 2;
        FormPart part;
        // Header fields up to an empty line; none when it follows at once.
        while (body.compare(at, 2, "\r\n") != 0) {
            const std::size_t lineEnd = body.find("\r\n", at);
            if (lineEnd == std::string::npos)
                return std::nullopt;
            const std::string line = body.substr(at, lineEnd - at);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            std::string value = line.substr(colon + 1);
            const std::size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            part.headers.emplace_back(line.substr(0, colon), value);
            at = lineEnd + 2;
        }
        at += 2;
        // The line break before a delimiter belongs to the delimiter, so content that itself ends
        // in CRLF keeps its own. A boundary text in the middle of a line stays content.
        const std::size_t next = body.find("\r\n" + delimiter, at);
        if (next == std::string::npos)
            return std::nullopt;
        part.body = body.substr(at, next - at);
        parts.push_back(std::move(part));
        // Steps over the CRLF only, as the top of the loop adds the delimiter's length.
        at = next + 2;
    }
}

// Reads one parameter of a header field; absent, empty and unclosed quoted values all come back
// empty. In `form-data; filename="a"; name="b"`, the search for "name" first hits the end of
// "filename=", skips it and returns "b". A quoted value ends at the next quote, with backslashes
// kept as sent.
std::string CloudPeer::headerParameter(const std::string& field, const std::string& name)
{
    const std::string key = name + "=";
    std::size_t found = field.find(key);
    // A match inside a longer parameter name ("filename=" for "name") is skipped.
    while (found != std::string::npos && found > 0 && field[found - 1] != ';' && field[found - 1] != ' ' &&
           field[found - 1] != '\t')
        found = field.find(key, found + 1);
    if (found == std::string::npos)
        return {};
    std::string value = field.substr(found + name.size() + 1);
    if (!value.empty() && value.front() == '"') {
        const std::size_t close = value.find('"', 1);
        return close == std::string::npos ? std::string() : value.substr(1, close - 1);
    }
    return value.substr(0, value.find(';'));
}

bool CloudPeer::sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal, given no end for b, would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string CloudPeer::FormPart::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameIgnoringCase(key, name))
            return value;
    }
    return {};
}

HttpTestResponse CloudPeer::authorize(const HttpTestRequest& request)
{
    static const std::regex loopback(R"(^http://127\.0\.0\.1:([1-9][0-9]{0,4})/$)");
    static const std::regex challengeForm("^[A-Za-z0-9_-]{43}$");
    const auto query = parseForm(queryOf(request.target));
    const std::string redirect = value(query, "redirect_uri");
    const std::string challenge = value(query, "code_challenge");
    if (value(query, "client_id") != m_options.clientId)
        return HttpTestResponse::text(400, "unknown client_id");
    if (value(query, "response_type") != "code")
        return HttpTestResponse::text(400, "response_type is not code");
    if (!std::regex_match(redirect, loopback))
        return HttpTestResponse::text(400, "redirect_uri is not a loopback address");
    if (value(query, "scope") != m_options.scope)
        return HttpTestResponse::text(400, "wrong scope");
    if (value(query, "code_challenge_method") != "S256" || !std::regex_match(challenge, challengeForm))
        return HttpTestResponse::text(400, "no S256 code_challenge");

    // parseForm() decoded the state, so it is encoded again for the redirect: "a b" goes back as
    // "a%20b".
    const std::string state = "&state=" + encode(value(query, "state"));
    const std::lock_guard lock(m_mutex);
    ++m_authorizations;
    if (m_denyNext) {
        m_denyNext = false;
        return HttpTestResponse::redirect(redirect + "?error=access_denied" + state);
    }
    const std::string code = randomToken("code-");
    // The challenge and redirect address are kept for token(), which compares them when the code
    // is redeemed.
    m_codes[code] = Authorization{challenge, redirect, false};
    m_secretsSeen.push_back(code);
    return HttpTestResponse::redirect(redirect + "?code=" + code + state);
}

// Holds m_mutex for the whole request, which issueTokens() relies on and which keeps the
// `recorded` reference valid, since no other request can append meanwhile.
HttpTestResponse CloudPeer::token(const HttpTestRequest& request)
{
    const auto form = parseForm(request.body);
    const std::lock_guard lock(m_mutex);
    // Recorded as a 400 first; `answer` then puts in the status really sent, so each return below
    // has to go through it.
    m_tokenRequests.push_back(TokenRequest{form, 400});
    TokenRequest& recorded = m_tokenRequests.back();
    const auto answer = [&recorded](HttpTestResponse response) {
        recorded.status = response.status;
        return response;
    };

    for (const char* key : {"code", "code_verifier", "refresh_token"}) {
        const std::string sent = value(form, key);
        if (!sent.empty() &&
            std::find(m_secretsSeen.begin(), m_secretsSeen.end(), sent) == m_secretsSeen.end())
            m_secretsSeen.push_back(sent);
    }
    if (m_refuseNext) {
        m_refuseNext = false;
        return answer(oauthError("invalid_grant", "refused as scripted"));
    }
    if (value(form, "client_id") != m_options.clientId)
        return answer(oauthError("invalid_client", "unknown client_id"));
    // An empty clientSecret in the options turns this check off.
    if (!m_options.clientSecret.empty() && value(form, "client_secret") != m_options.clientSecret)
        return answer(oauthError("invalid_client", "wrong client_secret"));

    const std::string grantType = value(form, "grant_type");
    if (grantType == "authorization_code") {
        const auto found = m_codes.find(value(form, "code"));
        if (found == m_codes.end() || found->second.used)
            return answer(oauthError("invalid_grant", "unknown or used code"));
        // The code is spent before the redirect address and verifier are checked, so after a
        // mistake in either a second try with the same code is refused as used.
        found->second.used = true;
        if (value(form, "redirect_uri") != found->second.redirectUri)
            return answer(oauthError("invalid_grant", "redirect_uri differs from the authorization's"));
        const std::string verifier = value(form, "code_verifier");
        if (verifier.empty() || s256(verifier) != found->second.challenge)
            return answer(oauthError("invalid_grant", "code_verifier does not match the challenge"));
        ++m_issued;
        return answer(issueTokens(m_options.issueRefreshTokens));
    }
    if (grantType == "refresh_token") {
        const std::string refreshToken = value(form, "refresh_token");
        if (refreshToken.empty() ||
            std::find(m_refreshTokens.begin(), m_refreshTokens.end(), refreshToken) == m_refreshTokens.end())
            return answer(oauthError("invalid_grant", "unknown refresh_token"));
        ++m_refreshed;
        // No new refresh token is made here. The finished reply is parsed again only to add the
        // one the client sent.
        HttpTestResponse response = issueTokens(false);
        // The same refresh token stays valid and is named again.
        auto body = nlohmann::json::parse(response.body);
        body["refresh_token"] = refreshToken;
        response.body = body.dump();
        return answer(response);
    }
    return answer(oauthError("unsupported_grant_type", "grant_type " + grantType));
}

// Takes no lock: the caller must hold m_mutex, as token() does. The lifetime is only announced to
// the client; a token stays live until expireAccessTokens(), however much time passes.
HttpTestResponse CloudPeer::issueTokens(bool withRefreshToken)
{
    nlohmann::json body{{"token_type", "Bearer"}, {"expires_in", 3600}};
    const std::string accessToken = randomToken("access-");
    m_accessTokens.push_back(accessToken);
    m_secretsSeen.push_back(accessToken);
    body["access_token"] = accessToken;
    if (withRefreshToken) {
        const std::string refreshToken = randomToken("refresh-");
        m_refreshTokens.push_back(refreshToken);
        m_secretsSeen.push_back(refreshToken);
        body["refresh_token"] = refreshToken;
    }
    return json(200, body.dump());
}

HttpTestResponse CloudPeer::callApi(const HttpTestRequest& request)
{
    // Queued faults come first; handlers are wrapped in the bearer check.
    if (std::optional<HttpTestResponse> reply = m_script.next(request.path, request))
        return *reply;
    // liveBearer() locks and releases m_mutex itself, so this must stay outside the locked block
    // below.
    if (!liveBearer(request, m_mutex, m_accessTokens))
        return unauthorized();
    Handler prefixHandler;
    {
        const std::lock_guard lock(m_mutex);
        std::size_t longest = 0;
        for (const auto& [prefix, handler] : m_prefixHandlers) {
            // The longest matching prefix wins: with "/files" and "/files/upload" set,
            // "/files/upload/7" goes to the second. The comparison is >= so that an empty prefix,
            // of length 0, can match as a catch-all.
            if (request.path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= longest) {
                longest = prefix.size();
                prefixHandler = handler;
            }
        }
    }
    if (prefixHandler)
        return prefixHandler(request);
    return HttpTestResponse::text(404, "no such API path");
}

} // namespace CQ::Test
