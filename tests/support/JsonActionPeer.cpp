/*
 * Answers signed JSON actions and records them for the test. The HTTPS layer calls respond(),
 * which checks the path and method, then the signature, then the body, and last asks the reply
 * script for an answer. The I/O thread writes the record while test threads copy it through
 * received(), so both take the mutex.
 */
#include "support/JsonActionPeer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace CQ::Test {

namespace {

std::string hexOf(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so 0x05 becomes "05" and a 20-byte SHA-1 digest 40 digits.
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xf];
    }
    return hex;
}

} // namespace

JsonActionPeer::JsonActionPeer(std::string applicationKey, const TlsServer::Identity& identity)
    : m_applicationKey(std::move(applicationKey))
    , m_http([this](const HttpTestRequest& request) { return respond(request); }, identity)
{}

std::vector<JsonActionPeer::Received> JsonActionPeer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

HttpTestResponse JsonActionPeer::json(const nlohmann::json& body, int status)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = body.dump();
    return response;
}

bool JsonActionPeer::signedCorrectly(const HttpTestRequest& request) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Signs the raw body bytes, not the parsed JSON, so even a change of spacing breaks the
    // signature. A null result means HMAC failed.
    if (!HMAC(EVP_sha1(), m_applicationKey.data(), static_cast<int>(m_applicationKey.size()),
              reinterpret_cast<const unsigned char*>(request.body.data()), request.body.size(), digest,
              &length))
        return false;
    return request.header("CONTENT-TYPE") == "application/json" &&
           request.header("X-TOLVENARD-APPLICATIONID") == "9" &&
           request.header("X-TOLVENARD-AUTHORIZATION") == hexOf(digest, length);
}

HttpTestResponse JsonActionPeer::respond(const HttpTestRequest& request)
{
    if (request.path != "/api/v1")
        return json({{"response", 404}}, 404);
    if (request.method != "PUT")
        return json({{"response", 405}}, 405);

    Received received;
    received.request = request;
    received.authorised = signedCorrectly(request);
    // The last argument turns exceptions off: broken text gives a discarded value, for which
    // is_object() is false.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const bool readable = body.is_object() && body.contains("action") && body["action"].is_string();
    if (readable) {
        received.action = body["action"].get<std::string>();
        received.body = body;
    }

    {
        // Recorded before the refusals below, so the test sees refused requests too; a wrong path
        // or method never gets here.
        const std::lock_guard lock(m_mutex);
        m_received.push_back(received);
    }
    if (!received.authorised)
        return json({{"response", 401}}, 401);
    if (!readable)
        return json({{"response", 400}}, 400);
    if (auto reply = m_script.next(received.action, body))
        return std::move(*reply);
    return json({{"response", 404}}, 404);
}

} // namespace CQ::Test
