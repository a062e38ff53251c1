#pragma once

#include "protocol/CurlSupport.h"

#include <chrono>
#include <functional>
#include <string>

namespace CQ {

/// Moves one stored file to or from the file storage over HTTPS: upload by
/// PUT, download by GET, resumable from a partial local file.
///
/// A transfer blocks the calling thread; the progress function runs on it.
/// One object serves one thread at a time; transfers on other threads need
/// objects of their own. Only https is spoken, also when a redirection is
/// followed. Nothing throws; every failure gives false.
class HttpFileTransfer
{
public:
    /// Called with (total, now) in bytes of the running transfer; returning
    /// false aborts it.
    using Progress = std::function<bool(double total, double now)>;

    static constexpr std::chrono::milliseconds DefaultTimeLimit{60000};
    /// lastFailure() when the received file could not be written or kept.
    static constexpr const char* LocalWriteFailure = "the file could not be written on this computer";

    /// `caPath`: CA bundle file or folder of hashed CA certificates; empty, or
    /// a path that does not exist, means the system's store. The server and
    /// its host name are always verified. `timeLimit`: the most a whole
    /// transfer (connecting included) may take.
    explicit HttpFileTransfer(std::string caPath, std::chrono::milliseconds timeLimit = DefaultTimeLimit);
    /// As above, verifying against `ca` (a bundle held in memory, else a
    /// path; see Curl::CaCertificates).
    explicit HttpFileTransfer(Curl::CaCertificates ca,
                              std::chrono::milliseconds timeLimit = DefaultTimeLimit);
    HttpFileTransfer(const HttpFileTransfer&) = delete;
    HttpFileTransfer& operator=(const HttpFileTransfer&) = delete;

    /// Sends the whole local file with PUT and the headers "Content-Length"
    /// and "Content-MD5" (Base64 of the 16 bytes `md5Hex` spells). A missing
    /// or empty file gives false without a request. True only when the server
    /// answered 200.
    [[nodiscard]] bool upload(const std::string& localPath, const std::string& url, const std::string& md5Hex,
                              Progress progress = {});

    /// Fetches the URL into the local file. Without `resume` the file is
    /// emptied first. With `resume` and a non-empty local file only the rest is
    /// asked for: a 206 whose range starts where the file ends is appended; a
    /// server that answers 200 with the whole file has the file started again.
    /// True on 200, or on such a 206 when resuming. Bodies of other answers are
    /// never written; the file keeps what was written before a failure.
    [[nodiscard]] bool download(const std::string& localPath, const std::string& url, Progress progress = {},
                                bool resume = false);

    /// The last (total, now) libcurl reported to a progress function. Both 0
    /// at first; they keep their values after a transfer, and transfers
    /// without a progress function leave them untouched.
    [[nodiscard]] double lastTotal() const { return m_lastTotal; }
    [[nodiscard]] double lastNow() const { return m_lastNow; }
    /// The final HTTP status of the last transfer (after redirections), also
    /// when the transfer failed afterwards (a cut body, an answer refused);
    /// 0 when it got no answer or sent no request.
    [[nodiscard]] long lastStatus() const { return m_lastStatus; }
    /// Why the last transfer failed, for the user to read: a short lower-case
    /// clause such as "the file server's certificate is not trusted" or "the
    /// file server refused the transfer (HTTP 403)". Made of what the library
    /// and the status say, never of the server's own words. Empty after a
    /// transfer that succeeded.
    [[nodiscard]] const std::string& lastFailure() const { return m_lastFailure; }

private:
    struct Transfer;

    /// Performs the prepared transfer: true when libcurl ended it without an
    /// error (whatever the status); lastStatus() and, on an error,
    /// lastFailure() are set.
    bool run(Transfer& transfer);
    /// lastFailure() for an answer of `status` that the transfer did not take.
    void failWithStatus(long status);

    Curl::CaCertificates m_ca;
    std::chrono::milliseconds m_timeLimit;
    double m_lastTotal = 0;
    double m_lastNow = 0;
    long m_lastStatus = 0;
    std::string m_lastFailure;
};

} // namespace CQ
