#pragma once

#include "protocol/HttpReply.h"
#include "protocol/HttpRequestSettings.h"

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace CQ {

/// The signed JSON client of the account service and the product API.
///
/// One value names an endpoint and the certificate authorities to trust; each
/// call sends one JSON object as the body of an HTTPS PUT with the headers
///   CONTENT-TYPE:application/json
///   X-TOLVENARD-AUTHORIZATION:<lower-case hex HMAC-SHA1 of the body under the application key>
///   X-TOLVENARD-APPLICATIONID:9
/// and returns the reply body and libcurl's result code. The HTTP status is
/// not examined: callers read the outcome from the JSON reply. Redirections
/// are never followed (a 3xx comes back with its own body), and only https is
/// spoken. The server is always verified, host name included.
///
/// Calls block the calling thread for up to `settings.timeLimit`; calls on
/// different threads share nothing. Nothing throws except std::bad_alloc.
struct HttpRequest
{
    /// The endpoint's URL ("https://<host>/api/v1").
    std::string url;
    /// CA bundle file or folder of hashed CA certificates to verify the server
    /// against. Empty, or a path that does not exist: the system's store.
    std::string caPath;
    /// A CA bundle (PEM) held in memory; when set, the server is verified
    /// against it and caPath is not read.
    std::string caBundle;
    HttpRequestSettings settings;
    /// Asked while an exchange runs (at least once a second); true gives it
    /// up at once (code CURLE_ABORTED_BY_CALLBACK, the body as far as it
    /// came). Empty: the exchange runs to its end or time limit. Must not
    /// throw or block.
    std::function<bool()> givenUp;

    /// Sends a JSON object with one string member per entry. An empty map
    /// gives code 43 and an empty body without any traffic.
    [[nodiscard]] HttpReply sendJson(const std::map<std::string, std::string>& members) const;

    /// Sends `value` as compact JSON: no white space, object members in
    /// ascending byte order of their keys, text outside ASCII as raw UTF-8.
    /// A value holding invalid UTF-8 gives code 43 without traffic.
    [[nodiscard]] HttpReply putJson(const nlohmann::json& value) const;

    /// One signed PUT of `body` exactly as given. An empty body gives code 43
    /// and an empty reply without any traffic.
    [[nodiscard]] HttpReply perform(const std::string& body) const;
};

} // namespace CQ
