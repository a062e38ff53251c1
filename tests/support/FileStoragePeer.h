#pragma once

#include "support/HttpsPeer.h"
#include "support/ReplyScript.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace CQ::Test {

/// Plays the file storage: files by path, fetched by GET and stored by PUT.
///
/// GET answers 200 with the file, or 206 with "Content-Range" for a
/// "Range: bytes=<first>-[<last>]" request (416 when the range starts at or
/// past the end; a malformed range is ignored); 404 for an unknown path.
/// PUT needs "Content-Length" (else 411) and a "Content-MD5" equal to the
/// Base64 MD5 of the body (else 400); a verified body is stored and answered
/// with the path's `putStatus`. Other methods get 405.
///
/// Per path, a `Behaviour` bends these answers, and a handler replaces them
/// altogether (later tests add behaviour this way). Handlers run on the
/// peer's I/O thread and must not block.
class FileStoragePeer
{
public:
    using Handler = ReplyScript<std::string, HttpTestResponse, HttpTestRequest>::Handler;

    struct Behaviour
    {
        /// GET answers 200 with the whole file even when a range was asked for.
        bool ignoreRange = false;
        /// The next GET sends only this many body bytes and then cuts the
        /// connection; later GETs are whole again.
        std::optional<std::size_t> cutNextAfter;
        /// Status of a verified PUT.
        int putStatus = 200;
    };

    FileStoragePeer();

    [[nodiscard]] bool start() { return m_http.start(); }
    void stop() { m_http.stop(); }

    /// "https://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] std::string url(const std::string& path) const { return m_http.url(path); }

    void setFile(const std::string& path, std::string content);
    /// Forgets the file stored at `path`, if any: from now on it is not found.
    void removeFile(const std::string& path);
    /// The file stored at `path` (set, or uploaded and verified).
    [[nodiscard]] std::optional<std::string> file(const std::string& path) const;

    void setBehaviour(const std::string& path, Behaviour behaviour);
    /// Answers every request for `path` instead of the built-in behaviour; an
    /// empty handler brings the built-in behaviour back.
    void setHandler(const std::string& path, Handler handler)
    {
        m_handlers.setHandler(path, std::move(handler));
    }

    /// The HTTP layer: exchanges with their statuses, connection counters.
    [[nodiscard]] HttpsPeer& http() { return m_http; }
    [[nodiscard]] const HttpsPeer& http() const { return m_http; }

private:
    HttpTestResponse respond(const HttpTestRequest& request);
    HttpTestResponse get(const HttpTestRequest& request);
    HttpTestResponse put(const HttpTestRequest& request);

    ReplyScript<std::string, HttpTestResponse, HttpTestRequest> m_handlers;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::map<std::string, Behaviour> m_behaviours;
    // Last: stopped before the members above go away.
    HttpsPeer m_http;
};

} // namespace CQ::Test
