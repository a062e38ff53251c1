/*
 * Sends a JSON text as a signed HTTPS PUT through libcurl and collects the reply. sendJson()
 * builds an object for putJson(), which serialises it for perform(), where the signing and the
 * transfer take place. During the transfer libcurl calls back into three functions here, which
 * fill the reply, feed the body and ask whether to give up. HttpReply::mayHaveArrived() then tells
 * from the result code alone whether the request can have left.
 */
#include "protocol/HttpRequest.h"

#include "foundation/Crypto.h"
#include "protocol/CurlSupport.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace CQ {

namespace {

using Curl::appendHeader;
using CurlHandle = Curl::Handle;
using HeaderList = Curl::HeaderList;

// Called once per piece received, so the body grows by appending. A return other than size * count
// makes libcurl end the transfer with a write error, and the reply keeps the pieces that came
// before.
std::size_t collectReply(char* data, std::size_t size, std::size_t count, void* reply)
{
    try {
        static_cast<std::string*>(reply)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0; // nothing may unwind through libcurl; ends the transfer
    }
}

// Read position in the body being uploaded. It holds a reference, so the string has to outlive the
// transfer.
struct BodySource
{
    const std::string& body;
    std::size_t offset = 0;
};

// Copies at most one buffer's worth and moves the offset on. A body of 100000 bytes with a buffer
// of 65536 goes out as 65536 and then 34464; a further call returns 0, libcurl's sign for the end
// of the data.
std::size_t supplyBody(char* buffer, std::size_t size, std::size_t count, void* source)
{
    auto* body = static_cast<BodySource*>(source);
    const std::size_t length = std::min(size * count, body->body.size() - body->offset);
    std::memcpy(buffer, body->body.data() + body->offset, length);
    body->offset += length;
    return length;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. A callback that throws
// counts as a wish to give up.
int askGivenUp(void* givenUp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    try {
        return (*static_cast<const std::function<bool()>*>(givenUp))() ? 1 : 0;
    } catch (...) {
        return 1; // nothing may unwind through libcurl
    }
}

// Code 43, also used for invalid UTF-8 and for a missing signature. mayHaveArrived() lists it
// among the codes of requests that were not sent.
constexpr std::int32_t kEmptyRequest = CURLE_BAD_FUNCTION_ARGUMENT;

} // namespace

bool HttpReply::mayHaveArrived() const noexcept
{
    // Only codes listed here rule out arrival. A code that is not listed, such as 28 for a
    // time-out, counts as possibly arrived, so one added by a newer libcurl falls on that side
    // too.
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return false;
    default:
        return true;
    }
}

HttpReply HttpRequest::sendJson(const std::map<std::string, std::string>& members) const
{
    // Without this check an empty map would be sent as "{}", which perform() does not see as
    // empty.
    if (members.empty())
        return {{}, kEmptyRequest};
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : members)
        object[key] = value;
    return putJson(object);
}

HttpReply HttpRequest::putJson(const nlohmann::json& value) const
{
    std::string body;
    try {
        body = value.dump();
    } catch (const nlohmann::json::type_error&) {
        // Invalid UTF-8 in a text: refuse rather than send something else.
        return {{}, kEmptyRequest};
    }
    return perform(body);
}

HttpReply HttpRequest::perform(const std::string& body) const
{
    HttpReply reply;
    if (body.empty()) {
        reply.code = kEmptyRequest;
        return reply;
    }
    // Signs the very bytes that supplyBody() hands out later, so the body must not change from
    // here on.
    const std::string signature = Crypto::hmacSha1Hex(body, settings.applicationKey);
    if (signature.empty()) {
        reply.code = kEmptyRequest;
        return reply;
    }

    if (!Curl::ensureInitialised()) {
        reply.code = CURLE_FAILED_INIT;
        return reply;
    }
    CurlHandle curl(Curl::api().easyInit());
    if (!curl) {
        reply.code = CURLE_FAILED_INIT;
        return reply;
    }
    CURL* handle = curl.get();
    Curl::setSecureTransfer(handle, Curl::CaCertificates{caBundle, caPath}, settings.timeLimit);
    Curl::api().easySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl calls the progress function only while NOPROGRESS is 0, so it is switched on just
    // when there is something to ask.
    Curl::api().easySetopt(handle, CURLOPT_NOPROGRESS, givenUp ? 0L : 1L);
    if (givenUp) {
        Curl::api().easySetopt(handle, CURLOPT_XFERINFOFUNCTION, &askGivenUp);
        Curl::api().easySetopt(handle, CURLOPT_XFERINFODATA, &givenUp);
    }
    Curl::api().easySetopt(handle, CURLOPT_HEADER, 0L);
    Curl::api().easySetopt(handle, CURLOPT_VERBOSE, 0L);
    Curl::api().easySetopt(handle, CURLOPT_URL, url.c_str());
    Curl::api().easySetopt(handle, CURLOPT_WRITEFUNCTION, &collectReply);
    // libcurl keeps this address, so `reply` has to stay in place until easyPerform() returns.
    Curl::api().easySetopt(handle, CURLOPT_WRITEDATA, &reply.body);

    HeaderList headers;
    // The empty "Expect:" keeps libcurl from waiting for "100 Continue".
    if (!appendHeader(headers, "CONTENT-TYPE:application/json") ||
        !appendHeader(headers, "X-TOLVENARD-AUTHORIZATION:" + signature) ||
        !appendHeader(headers, "X-TOLVENARD-APPLICATIONID:9") || !appendHeader(headers, "Expect:")) {
        reply.code = CURLE_OUT_OF_MEMORY;
        return reply;
    }
    Curl::api().easySetopt(handle, CURLOPT_HTTPHEADER, headers.get());

    BodySource source{body};
    // UPLOAD turns the request into a PUT whose body is pulled from supplyBody(). The size given
    // below lets libcurl announce the length up front instead of sending the body in chunks.
    Curl::api().easySetopt(handle, CURLOPT_UPLOAD, 1L);
    Curl::api().easySetopt(handle, CURLOPT_READFUNCTION, &supplyBody);
    Curl::api().easySetopt(handle, CURLOPT_READDATA, &source);
    Curl::api().easySetopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));

    reply.code = static_cast<std::int32_t>(Curl::api().easyPerform(handle));
    return reply;
}

} // namespace CQ
