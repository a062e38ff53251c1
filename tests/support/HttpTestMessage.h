#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CQ::Test {

/// One HTTP request as a loopback peer received it.
struct HttpTestRequest
{
    std::string method;
    /// The request target as sent ("/api/v1?x=1").
    std::string target;
    /// The target up to "?".
    std::string path;
    /// Header fields in arrival order, names as sent, values without the
    /// white space around them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first field of that name (case-insensitive); empty when absent.
    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool hasHeader(const std::string& name) const;
};

/// The answer a peer gives, and how it ends the connection.
struct HttpTestResponse
{
    enum class Ending
    {
        /// The whole response, then TLS close_notify.
        Close,
        /// Only `bodyBytesSent` bytes of the body, then the TCP connection is
        /// cut without close_notify.
        Cut,
        /// Only `bodyBytesSent` bytes of the body, then silence until the
        /// client gives up.
        Hold,
        /// Nothing at all: the TCP connection is closed at once.
        Abort,
    };

    int status = 200;
    /// Extra header fields. "Content-Length" (the whole body's size) and
    /// "Connection: close" are always added.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Ending ending = Ending::Close;
    std::size_t bodyBytesSent = 0;
    /// The answer goes out this long after the peer has it (a slow server).
    std::chrono::milliseconds delay{0};

    /// A redirection to `location` with a short text body.
    [[nodiscard]] static HttpTestResponse redirect(const std::string& location, int status = 302);
    /// `status` with a text body.
    [[nodiscard]] static HttpTestResponse text(int status, std::string body);

    /// The status line, the header fields and as much of the body as the
    /// ending allows.
    [[nodiscard]] std::string serialise() const;
};

/// Outcome of parseRequestHead().
enum class HttpHeadParse
{
    Ok,
    Malformed,
    /// A "Transfer-Encoding" field: peers answer 501.
    UnsupportedEncoding,
};

/// Parses a request's head: the request line and the header fields, up to and
/// including the empty line. Accepts HTTP/1.0 and HTTP/1.1; rejects folded
/// lines, names with white space, malformed request lines and conflicting
/// "Content-Length" fields. On success `contentLength` holds the body length
/// (0 without "Content-Length").
[[nodiscard]] HttpHeadParse parseRequestHead(const std::string& head, HttpTestRequest& request,
                                             std::size_t& contentLength);

} // namespace CQ::Test
