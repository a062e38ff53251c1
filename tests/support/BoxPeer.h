#pragma once

#include "support/CloudPeer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace CQ::Test {

/// Plays Box on a CloudPeer. Uploads are answered on the API host (a test
/// names it as the client's upload base too), after CloudPeer's bearer
/// check:
///   GET  /2.0/files/<id>                  type, id, name
///   GET  /2.0/folders/<id>                type "folder", id, name,
///                                         item_collection.entries (in the
///                                         order added)
///   GET  /2.0/files/<id>/content          302 to the content host's
///                                         /content/<id> (the bytes)
///   POST /api/2.0/files/content           multipart/form-data with
///                                         Boundary: a part named "folder_id"
///                                         (the folder) and one file part
///                                         named "filename", whose
///                                         "filename" parameter is kept as
///                                         sent as the stored name; 201
///   POST /api/2.0/files/upload_sessions   JSON folder_id, file_size,
///                                         file_name; 201 {"id", "part_size"
///                                         (setSessionPartSize), "total_parts"}
///   PUT  /api/2.0/files/upload_sessions/<id>
///                                         a part: "content-range" "bytes
///                                         F-L/T" (F = bytes so far, L-F+1 =
///                                         the body's size = part_size but for
///                                         the last, T = file_size), "digest"
///                                         "sha=" + Base64 SHA-1 of the body;
///                                         200 {"part": {part_id, offset,
///                                         size, sha1}}
///   POST /api/2.0/files/upload_sessions/<id>/commit
///                                         "digest" of the whole file and
///                                         {"parts": [...]} equal to the
///                                         acknowledged parts in order, every
///                                         byte received; 201 with the new
///                                         file (the assembled file stored)
/// A name already in the folder gets 409 "item_name_in_use", as Box
/// answers it: a form, a session's creation and its commit alike; nothing
/// is ever replaced. A request that breaks a rule gets 400 and its reason
/// in problems(). Unknown identifiers get 404; identifiers in paths are
/// percent-decoded. Thread-safe.
///
///     BoxPeer peer;
///     peer.setSessionPartSize(8192);
///     ASSERT_TRUE(peer.start());
class BoxPeer final : public CloudPeer
{
public:
    static constexpr const char* ClientId = "quill-box-client";
    static constexpr const char* ClientSecret = "quill-box-secret";
    static constexpr const char* Scope = "root_readwrite";
    static constexpr const char* RootId = "0";
    static constexpr const char* Boundary = "56354654654654321768987465413574634354658";
    static constexpr std::int64_t DefaultPartSize = 8 * 1024 * 1024;

    struct Item
    {
        /// "file", "folder" or another Box type.
        std::string type;
        std::string id;
        std::string name;
        std::string parent;
        std::string content;
    };

    /// One multipart upload as received.
    struct MultipartUpload
    {
        std::string boundary;
        std::size_t partCount = 0;
        std::string folderId;
        /// The "filename" parameter as sent; the file is stored under it
        /// with %22, %0D and %0A read back as '"', CR and LF, as a form
        /// reader does.
        std::string fileName;
        std::string contentType;
        std::string content;
    };

    /// One upload session as the peer saw it.
    struct Session
    {
        std::string id;
        std::string folderId;
        std::string fileName;
        std::int64_t fileSize = 0;
        /// "content-range" of every part accepted, in order.
        std::vector<std::string> ranges;
        /// Part PUTs received, accepted or not.
        std::size_t partRequests = 0;
        bool committed = false;
        /// The commit's reply body.
        std::string commitReply;
    };

    explicit BoxPeer(const std::string& clientId = ClientId);

    void addItem(const Item& item);
    void addFolder(const std::string& parent, const std::string& id, const std::string& name);
    void addFile(const std::string& parent, const std::string& id, const std::string& name,
                 std::string content);
    [[nodiscard]] std::optional<Item> item(const std::string& id) const;
    /// The entry named `name` in `parent` (the last one stored).
    [[nodiscard]] std::optional<Item> childNamed(const std::string& parent, const std::string& name) const;

    [[nodiscard]] std::vector<MultipartUpload> multipartUploads() const;
    [[nodiscard]] std::vector<Session> sessions() const;
    /// Every rule a request broke, in order; empty when all were right.
    [[nodiscard]] std::vector<std::string> problems() const;

    /// The "part_size" later sessions answer; nullopt: no such member.
    void setSessionPartSize(std::optional<std::int64_t> partSize);
    /// The part at `index` (0-based) of the session in progress, or of the
    /// next one, is answered `status` once (CloudPeer::fault).
    void failPart(std::size_t index, int status);
    /// The next `times` commits that would store the file are answered 202
    /// with "Retry-After: <seconds>" and store nothing (the parts are still
    /// being processed).
    void deferCommits(std::size_t times, int retryAfterSeconds);
    /// Commits answered so far, deferred or not.
    [[nodiscard]] std::size_t commitRequests() const;

private:
    struct SessionState
    {
        Session seen;
        std::int64_t partSize = 0;
        std::string bytes;
        /// The acknowledged parts as answered: part_id, offset, size.
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> parts;
    };

    HttpTestResponse files(const HttpTestRequest& request);
    HttpTestResponse folders(const HttpTestRequest& request);
    HttpTestResponse contentRequest(const HttpTestRequest& request);
    HttpTestResponse multipart(const HttpTestRequest& request);
    HttpTestResponse createSession(const HttpTestRequest& request);
    HttpTestResponse session(const HttpTestRequest& request);
    /// 409 when `parent` holds an entry named `name`; the tree mutex is held.
    [[nodiscard]] std::optional<HttpTestResponse> nameInUse(const std::string& parent,
                                                            const std::string& name) const;

    mutable std::mutex m_treeMutex;
    std::vector<Item> m_items;
    std::vector<MultipartUpload> m_multipart;
    std::map<std::string, SessionState> m_sessions;
    std::vector<std::string> m_sessionOrder;
    std::vector<std::string> m_problems;
    std::optional<std::int64_t> m_partSize = DefaultPartSize;
    std::optional<std::pair<std::size_t, int>> m_failPart;
    std::size_t m_deferCommits = 0;
    int m_retryAfter = 0;
    std::size_t m_commitRequests = 0;
    std::size_t m_nextId = 1;
};

} // namespace CQ::Test
