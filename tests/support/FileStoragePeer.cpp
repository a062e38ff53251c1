/*
 * Serves and stores files by path over HTTP for tests, with faults that can be set per path. Each
 * request goes through respond(), which tries a scripted handler first and otherwise passes it to
 * get() or put(). These two share the file and behaviour maps with the test's own calls, under one
 * mutex that they hold only while copying data in or out. A verified PUT lands in the same map
 * setFile() writes, so it can be fetched or read back at once.
 */
#include "support/FileStoragePeer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <openssl/evp.h>
#include <utility>

namespace CQ::Test {

namespace {

std::string base64Md5(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a NUL that its
    // return value leaves out. An MD5 of 16 bytes gives 24 characters.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

std::optional<std::uint64_t> parseNumber(const std::string& text)
{
    // At most 18 digits always fit 64 bits, so stoull cannot throw; the digit test refuses the
    // signs and leading spaces stoull would accept.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return std::stoull(text);
}

struct Range
{
    std::uint64_t first;
    std::optional<std::uint64_t> last;
};

// "bytes=<first>-[<last>]"; anything else (suffix or multiple ranges too) is
// not understood and therefore ignored.
std::optional<Range> parseRange(const std::string& value)
{
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0)
        return std::nullopt;
    const std::string rangeText = value.substr(unit.size());
    const std::size_t dash = rangeText.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    // "bytes=-5" has no text before the dash and stops here; "bytes=0-1,4-5" fails further down,
    // as "1,4-5" is not all digits.
    const auto first = parseNumber(rangeText.substr(0, dash));
    if (!first)
        return std::nullopt;
    const std::string lastText = rangeText.substr(dash + 1);
    if (lastText.empty())
        return Range{*first, std::nullopt};
    const auto last = parseNumber(lastText);
    if (!last || *last < *first)
        return std::nullopt;
    return Range{*first, last};
}

} // namespace

FileStoragePeer::FileStoragePeer()
    : m_http([this](const HttpTestRequest& request) { return respond(request); })
{}

void FileStoragePeer::setFile(const std::string& path, std::string content)
{
    const std::lock_guard lock(m_mutex);
    m_files[path] = std::move(content);
}

void FileStoragePeer::removeFile(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    m_files.erase(path);
}

std::optional<std::string> FileStoragePeer::file(const std::string& path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return std::nullopt;
    return found->second;
}

void FileStoragePeer::setBehaviour(const std::string& path, Behaviour behaviour)
{
    const std::lock_guard lock(m_mutex);
    m_behaviours[path] = behaviour;
}

HttpTestResponse FileStoragePeer::respond(const HttpTestRequest& request)
{
    // Runs without m_mutex held, so a handler may itself call setFile() or file().
    if (auto response = m_handlers.next(request.path, request))
        return std::move(*response);
    if (request.method == "GET")
        return get(request);
    if (request.method == "PUT")
        return put(request);
    return HttpTestResponse::text(405, "method not allowed");
}

HttpTestResponse FileStoragePeer::get(const HttpTestRequest& request)
{
    std::string content;
    Behaviour behaviour;
    std::optional<std::size_t> cutAfter;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_files.find(request.path);
        if (found == m_files.end())
            return HttpTestResponse::text(404, "no such file");
        content = found->second;
        behaviour = m_behaviours[request.path];
        // Takes the cut out of the stored behaviour in the same locked step that reads it, so only
        // one GET gets it. An unknown path has returned 404 by now and leaves it pending.
        cutAfter = std::exchange(m_behaviours[request.path].cutNextAfter, std::nullopt);
    }

    HttpTestResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    const auto range = behaviour.ignoreRange ? std::nullopt : parseRange(request.header("Range"));
    const std::uint64_t size = content.size();
    // An empty file ends here for any range, so `size - 1` below cannot wrap around.
    if (range && range->first >= size) {
        response = HttpTestResponse::text(416, "range not satisfiable");
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return response;
    }
    if (range) {
        // For a 10-byte file, "bytes=4-" and "bytes=4-99" both end at 9: the header says "bytes
        // 4-9/10" and the body is 6 bytes.
        const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(last) + "/" + std::to_string(size));
        response.body = content.substr(range->first, last - range->first + 1);
    } else {
        response.body = std::move(content);
    }
    if (cutAfter) {
        response.ending = HttpTestResponse::Ending::Cut;
        // Counted within the body being sent, which for a 206 is the range and not the file; a cut
        // beyond its end is reduced to its length.
        response.bodyBytesSent = std::min(*cutAfter, response.body.size());
    }
    return response;
}

HttpTestResponse FileStoragePeer::put(const HttpTestRequest& request)
{
    if (!request.hasHeader("Content-Length"))
        return HttpTestResponse::text(411, "length required");
    // Checked before anything is stored, so a damaged upload leaves an earlier file at the path as
    // it was.
    if (request.header("Content-MD5") != base64Md5(request.body))
        return HttpTestResponse::text(400, "Content-MD5 does not match the body");
    HttpTestResponse response;
    {
        const std::lock_guard lock(m_mutex);
        m_files[request.path] = request.body;
        // The file is stored whatever this status is, so a test can report failure for an upload
        // that did arrive. A path without a set behaviour gets a default one here, with status
        // 200.
        response.status = m_behaviours[request.path].putStatus;
    }
    return response;
}

} // namespace CQ::Test
