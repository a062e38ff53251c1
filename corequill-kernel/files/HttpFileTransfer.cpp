/*
 * Sends a local file with an HTTP PUT or fetches a URL into one with a GET, through a libcurl
 * handle made for that call. upload() and download() open the file, tie it to the handle and the
 * progress function in a Transfer, set the options of their direction and call run(), which adds
 * the common options and blocks until libcurl is done. Meanwhile libcurl calls Transfer's static
 * functions, which reach the file and the owner's counters through their user pointer. run()
 * reports whether libcurl finished without an error; the callers then judge the HTTP status.
 * Failures leave a readable reason in m_lastFailure.
 */
#include "files/HttpFileTransfer.h"

#include "foundation/Crypto.h"
#include "protocol/CurlSupport.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace CQ {

namespace {

using Curl::appendHeader;
using CurlHandle = Curl::Handle;
using HeaderList = Curl::HeaderList;

// A stdio file that is closed on every path; close() reports whether the
// buffered bytes reached the disk.
class File
{
public:
    // A failed fopen() leaves m_file null, so callers must test get() before they use the stream
    // or call close().
    File(const std::string& path, const char* mode)
        : m_file(std::fopen(path.c_str(), mode))
    {}
    ~File()
    {
        if (m_file)
            std::fclose(m_file);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::FILE* get() const { return m_file; }
    bool close()
    {
        const int result = std::fclose(m_file);
        // fclose() ends the stream even when it reports an error, so the pointer is cleared either
        // way; otherwise the destructor would close it a second time.
        m_file = nullptr;
        return result == 0;
    }

private:
    std::FILE* m_file;
};

// `prefix` must be given in lower case, because just the characters of `text` are lowered before
// comparing. A text shorter than the prefix does not match.
bool startsWithNoCase(std::string_view text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

// First byte of "Content-Range: bytes <first>-<last>/<total>".
std::optional<std::uint64_t> rangeStartOf(std::string_view line)
{
    // The search starts at 14, just behind the header's name. In "Content-Range: bytes
    // 500-999/1000" the unit is found at 15, the digits start at 21 and the result is 500.
    const std::size_t unit = line.find("bytes", sizeof("content-range:") - 1);
    if (unit == std::string_view::npos)
        return std::nullopt;
    std::size_t i = unit + 5;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    std::uint64_t first = 0;
    const std::size_t digits = i;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        // Checked before the multiplication, so it cannot wrap: 1844674407370955160 may still take
        // a 9 and become 18446744073709551609, while anything larger is turned down before its
        // next digit.
        if (first > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        first = first * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    if (i == digits || i >= line.size() || line[i] != '-')
        return std::nullopt;
    return first;
}

// Texts of lastFailure() for what happened on this computer.
constexpr const char* UnreadableSource = "the file to send could not be read on this computer";
constexpr const char* MissingSource = "the file to send is missing or empty on this computer";
// The same text as the public constant, so that a caller who fails to keep a received file can
// report it in the same words.
constexpr const char* UnwritableTarget = HttpFileTransfer::LocalWriteFailure;
constexpr const char* NotPrepared = "the transfer could not be prepared on this computer";

// Why libcurl ended a transfer with `code`, for the user. The callers tell
// the local read and write errors apart themselves.
std::string failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "the file server's certificate is not trusted";
    case CURLE_SSL_CONNECT_ERROR:
        return "no secure connection to the file server could be made";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "the file server's address could not be found";
    case CURLE_COULDNT_CONNECT:
        return "the file server could not be reached";
    case CURLE_OPERATION_TIMEDOUT:
        return "the file server did not answer in time";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return "the connection to the file server was cut";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "the file server sent the transfer to an address that is not secure";
    case CURLE_TOO_MANY_REDIRECTS:
        return "the file server sent the transfer on too many times";
    case CURLE_ABORTED_BY_CALLBACK:
        return "the transfer was stopped";
    case CURLE_READ_ERROR:
        return UnreadableSource;
    // run() has already dealt with the write errors that onWrite() causes by turning a body away,
    // so what arrives here is a write to the local file that fell short.
    case CURLE_WRITE_ERROR:
        return UnwritableTarget;
    default:
        // libcurl's own fixed text for the rest.
        return std::string("the transfer failed (") + Curl::api().easyStrerror(code) + ")";
    }
}

} // namespace

// What libcurl's callbacks share during one run(). It owns neither the file nor the handle, so
// both must stay open until run() has returned.
struct HttpFileTransfer::Transfer
{
    enum class Kind
    {
        Upload,
        Download
    };

    Transfer(HttpFileTransfer& owner, Kind kind, Progress progress, std::FILE* file, CURL* handle)
        : owner(owner)
        , kind(kind)
        , progress(std::move(progress))
        , file(file)
        , handle(handle)
    {}

    HttpFileTransfer& owner;
    Kind kind;
    Progress progress;
    std::FILE* file;
    CURL* handle;

    // Download: where the local file ended when the transfer began, and what
    // the final response has shown so far.
    std::uint64_t resumeOffset = 0;
    // Stays empty without a readable Content-Range. An empty value equals no offset, so a 206 that
    // does not say where it starts is not appended.
    std::optional<std::uint64_t> rangeStart;
    bool bodyStarted = false;
    // Holds the decision for the current body and means something only once bodyStarted is true.
    bool bodyAccepted = false;

    static int onProgress(void* data, curl_off_t downloadTotal, curl_off_t downloadNow,
                          curl_off_t uploadTotal, curl_off_t uploadNow)
    {
        auto* transfer = static_cast<Transfer*>(data);
        const bool upload = transfer->kind == Kind::Upload;
        // The counters are stored before the progress function runs, so they are kept even when it
        // aborts the transfer. For a resumed download answered with 206 they cover the requested
        // rest, not the whole file.
        transfer->owner.m_lastTotal = static_cast<double>(upload ? uploadTotal : downloadTotal);
        transfer->owner.m_lastNow = static_cast<double>(upload ? uploadNow : downloadNow);
        if (!transfer->progress)
            return 0;
        try {
            // A result other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
            return transfer->progress(transfer->owner.m_lastTotal, transfer->owner.m_lastNow) ? 0 : 1;
        } catch (...) {
            return 1; // nothing may unwind through libcurl
        }
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        // libcurl does not end the header line with a null character, so its length has to go
        // along with it.
        const std::string_view line(data, size * count);
        if (startsWithNoCase(line, "http/")) {
            // A new response (after a redirection, say) starts afresh.
            transfer->rangeStart.reset();
            transfer->bodyStarted = false;
        } else if (startsWithNoCase(line, "content-range:")) {
            transfer->rangeStart = rangeStartOf(line);
        }
        // Returning any other number would tell libcurl to abort the transfer.
        return size * count;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t read = std::fread(buffer, size, count, transfer->file);
        // A plain 0 means the end of the body to libcurl, so a read error needs the abort value
        // instead. It ends in CURLE_ABORTED_BY_CALLBACK, the same code a stopping progress
        // function causes; run() tells the two apart with ferror().
        return std::ferror(transfer->file) ? CURL_READFUNC_ABORT : read;
    }

    static int onSeek(void* user, curl_off_t offset, int origin)
    {
        auto* transfer = static_cast<Transfer*>(user);
        return ::fseeko(transfer->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                 : CURL_SEEKFUNC_FAIL;
    }

    // The answer to an upload is of no interest (libcurl would print it).
    static std::size_t onDiscard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        // By the first piece of a body its status line and headers have been seen, so the decision
        // can be made here, before anything is written, and it holds for the pieces that follow.
        if (!transfer->bodyStarted) {
            transfer->bodyStarted = true;
            transfer->bodyAccepted = transfer->acceptBody();
        }
        if (!transfer->bodyAccepted)
            return 0; // ends the transfer with CURLE_WRITE_ERROR
        // On a full disk, for example, this returns less than was offered, which libcurl turns
        // into CURLE_WRITE_ERROR. Bytes still in the stdio buffer can fail later, which close()
        // reports.
        return std::fwrite(data, size, count, transfer->file);
    }

    // Decides, at the first byte of the final response's body, whether that
    // body belongs in the file.
    bool acceptBody()
    {
        long status = 0;
        Curl::api().easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // A whole file may go straight into an empty target. When resuming, the old part must be
        // cut away first, and if that fails the body is refused.
        if (status == 200)
            return resumeOffset == 0 || startAgain();
        // With 500 bytes on disk, "bytes 500-999/1000" is appended, while a range that starts at
        // 400 or 600 would leave an overlap or a gap and is refused. A 206 to a request without a
        // range is refused too.
        return status == 206 && resumeOffset > 0 && rangeStart == resumeOffset;
    }

    // The server sent the whole file instead of the rest: appending it would
    // duplicate the part already on disk.
    bool startAgain() { return std::fflush(file) == 0 && ::ftruncate(::fileno(file), 0) == 0; }
};

HttpFileTransfer::HttpFileTransfer(std::string caPath, std::chrono::milliseconds timeLimit)
    : HttpFileTransfer(Curl::CaCertificates{{}, std::move(caPath)}, timeLimit)
{}

HttpFileTransfer::HttpFileTransfer(Curl::CaCertificates ca, std::chrono::milliseconds timeLimit)
    : m_ca(std::move(ca))
    , m_timeLimit(timeLimit)
{}

bool HttpFileTransfer::run(Transfer& transfer)
{
    CURL* handle = transfer.handle;
    Curl::setSecureTransfer(handle, m_ca, m_timeLimit);
    Curl::api().easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl reports no progress by default, so without a progress function onProgress() is not
    // called and the owner's counters keep their earlier values.
    Curl::api().easySetopt(handle, CURLOPT_NOPROGRESS, transfer.progress ? 0L : 1L);
    Curl::api().easySetopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    Curl::api().easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // Keeps the header lines out of the body, where onWrite() would store them in the file.
    Curl::api().easySetopt(handle, CURLOPT_HEADER, 0L);
    Curl::api().easySetopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    Curl::api().easySetopt(handle, CURLOPT_HEADERDATA, &transfer);
    const CURLcode code = Curl::api().easyPerform(handle);
    // Read even after an error and before the reason is chosen, because failWithStatus() below
    // needs the status of the refused answer.
    long status = 0;
    if (Curl::api().easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        m_lastStatus = status;
    if (code == CURLE_OK)
        return true;
    // The order matters: the first two cases share their libcurl code with other causes, and
    // failureOf() alone would blame the local disk for a refused body or call an unreadable source
    // a stopped transfer.
    if (code == CURLE_WRITE_ERROR && transfer.bodyStarted && !transfer.bodyAccepted)
        failWithStatus(m_lastStatus); // a body that does not belong in the file, not a disk error
    else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.kind == Transfer::Kind::Upload &&
             std::ferror(transfer.file))
        m_lastFailure = UnreadableSource;
    else
        m_lastFailure = failureOf(code);
    return false;
}

// Sorts by the hundreds: 403 is a refusal and 503 a server error. Anything else, such as a 201 to
// an upload or a 206 with the wrong range, is an unexpected answer.
void HttpFileTransfer::failWithStatus(long status)
{
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (status >= 400 && status < 500)
        m_lastFailure = "the file server refused the transfer" + code;
    else if (status >= 500 && status < 600)
        m_lastFailure = "the file server answered with an error" + code;
    else
        m_lastFailure = "the file server gave an unexpected answer" + code;
}

bool HttpFileTransfer::upload(const std::string& localPath, const std::string& url, const std::string& md5Hex,
                              Progress progress)
{
    m_lastStatus = 0;
    // Set first, so that an early return or an exception during preparation leaves a reason; later
    // steps overwrite it.
    m_lastFailure = NotPrepared;
    try {
        File file(localPath, "rb");
        struct stat info
        {};
        // The open file is examined rather than its path, so the size sent as Content-Length
        // belongs to the very file that is read. The null check must come first, as fileno() needs
        // a stream.
        if (!file.get() || ::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size <= 0) {
            m_lastFailure = MissingSource;
            return false;
        }

        if (!Curl::ensureInitialised()) {
            m_lastFailure = Curl::ModuleMissing;
            return false;
        }
        CurlHandle curl(Curl::api().easyInit());
        if (!curl)
            return false;
        Transfer transfer(*this, Transfer::Kind::Upload, std::move(progress), file.get(), curl.get());

        HeaderList headers;
        // The empty "Expect:" keeps libcurl from waiting for "100 Continue".
        if (!appendHeader(headers, "Content-Length: " + std::to_string(info.st_size)) ||
            !appendHeader(headers, "Content-MD5: " + Crypto::toBase64(Crypto::fromHex(md5Hex), true)) ||
            !appendHeader(headers, "Expect:"))
            return false;
        // libcurl keeps a pointer to this list and does not copy it, so `headers` must live until
        // run() has returned.
        Curl::api().easySetopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        Curl::api().easySetopt(curl.get(), CURLOPT_UPLOAD, 1L);
        Curl::api().easySetopt(curl.get(), CURLOPT_READFUNCTION, &Transfer::onRead);
        Curl::api().easySetopt(curl.get(), CURLOPT_READDATA, &transfer);
        // A redirected upload starts the body again.
        Curl::api().easySetopt(curl.get(), CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
        Curl::api().easySetopt(curl.get(), CURLOPT_SEEKDATA, &transfer);
        Curl::api().easySetopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
        Curl::api().easySetopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::onDiscard);
        Curl::api().easySetopt(curl.get(), CURLOPT_URL, url.c_str());

        if (!run(transfer))
            return false;
        // libcurl can finish without an error whatever the server answered, so the status is
        // checked separately; even a 201 or 204 counts as a failure.
        if (m_lastStatus != 200) {
            failWithStatus(m_lastStatus);
            return false;
        }
        m_lastFailure.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool HttpFileTransfer::download(const std::string& localPath, const std::string& url, Progress progress,
                                bool resume)
{
    m_lastStatus = 0;
    m_lastFailure = NotPrepared;
    try {
        std::uint64_t offset = 0;
        struct stat info
        {};
        // A missing or empty file, or one that is not regular, leaves the offset at 0, and the
        // download then runs as if `resume` had not been asked for.
        if (resume && ::stat(localPath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            offset = static_cast<std::uint64_t>(info.st_size);
        // "wb" empties the file right here, before any request is sent. "ab" keeps the part and
        // writes at the current end of the file, so after startAgain() cuts it to 0 the new body
        // begins at byte 0.
        File file(localPath, offset > 0 ? "ab" : "wb");
        if (!file.get()) {
            m_lastFailure = UnwritableTarget;
            return false;
        }

        if (!Curl::ensureInitialised()) {
            m_lastFailure = Curl::ModuleMissing;
            return false;
        }
        CurlHandle curl(Curl::api().easyInit());
        if (!curl)
            return false;
        Transfer transfer(*this, Transfer::Kind::Download, std::move(progress), file.get(), curl.get());
        transfer.resumeOffset = offset;

        Curl::api().easySetopt(curl.get(), CURLOPT_HTTPGET, 1L);
        Curl::api().easySetopt(curl.get(), CURLOPT_URL, url.c_str());
        Curl::api().easySetopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
        Curl::api().easySetopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        // A plain range, not libcurl's resume: libcurl refuses a 200 to a
        // resumed request, while a whole file is as good as the rest of it.
        const std::string range = std::to_string(offset) + "-";
        // An offset of 500 asks for "500-", everything from byte 500 on. At 0 no range is sent,
        // and a 200 is the answer expected.
        if (offset > 0)
            Curl::api().easySetopt(curl.get(), CURLOPT_RANGE, range.c_str());

        const bool performed = run(transfer);
        // A transfer that libcurl broke off counts as status 0, so neither case below can call it
        // complete, even if the server had answered 200.
        const long status = performed ? m_lastStatus : 0;
        bool complete = false;
        // A 200 with an empty body never reaches onWrite(), so the old part would still be there;
        // startAgain() then empties the file to match the answer.
        if (status == 200)
            complete = offset == 0 || transfer.bodyStarted || transfer.startAgain();
        else if (status == 206)
            complete = offset > 0 && transfer.rangeStart == offset;
        // Closed before the result is decided, because the last buffered bytes are written here
        // and may still fail.
        const bool closed = file.close();
        // When run() itself failed, none of these branches applies and the reason it set stays. An
        // answer such as 404 comes through here if it had no body; with one, onWrite() has already
        // refused it and run() has set the reason.
        if (performed && !complete && status == 200)
            m_lastFailure = UnwritableTarget; // the part on disk could not be started again
        else if (performed && !complete)
            failWithStatus(status);
        else if (performed && !closed)
            m_lastFailure = UnwritableTarget;
        else if (performed)
            m_lastFailure.clear();
        return performed && complete && closed;
    } catch (...) {
        return false;
    }
}

} // namespace CQ
