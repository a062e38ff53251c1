#pragma once

#include "support/CloudPeer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CQ::Test {

/// Plays Google Drive on a CloudPeer: an in-memory tree of folders and files
/// under the root "root", answered as the Drive API does:
///   GET  /drive/v2/about                  user, rootFolderId
///   GET  /drive/v2/files/<id>             iconLink, title, mimeType
///   GET  /drive/v2/files/<id>/children    items[].id
///   GET  /drive/v3/files?q=<q>            files[] of the parent named by q
///                                         ("'<id>' in parents", \ escapes);
///                                         a file's "size" (a decimal text)
///                                         only when "fields" names it
///   GET  /drive/v3/files/<id>?alt=media   the content
///   POST /upload/drive/v3/files           form-data: JSON metadata, then the
///                                         file; stored, answered with its id
/// Unknown identifiers get 404; a "q" of another form gets 400. Identifiers
/// in paths are percent-decoded. Thread-safe.
class GoogleDrivePeer final : public CloudPeer
{
public:
    static constexpr const char* FolderMimeType = "application/vnd.google-apps.folder";
    static constexpr const char* Scope = "https://www.googleapis.com/auth/drive";

    struct Entry
    {
        std::string id;
        std::string name;
        std::string mimeType;
        std::string parent;
        std::string content;
    };

    /// One received upload: the metadata part's text as sent, the file
    /// part's content type and bytes, and the identifier it was given.
    struct Upload
    {
        std::string metadata;
        std::string contentType;
        std::string content;
        std::string id;
    };

    explicit GoogleDrivePeer(const std::string& clientId);

    void addFolder(const std::string& parent, const std::string& id, const std::string& name,
                   const std::string& mimeType = FolderMimeType);
    void addFile(const std::string& parent, const std::string& id, const std::string& name,
                 const std::string& mimeType, std::string content);
    [[nodiscard]] std::optional<Entry> entry(const std::string& id) const;
    /// The listings give `size` for the file `id` instead of its content's.
    void declareSize(const std::string& id, std::int64_t size);
    [[nodiscard]] std::vector<Upload> uploads() const;
    /// The decoded "q" of every listing, in order.
    [[nodiscard]] std::vector<std::string> queries() const;

private:
    HttpTestResponse about(const HttpTestRequest& request);
    HttpTestResponse files(const HttpTestRequest& request);
    HttpTestResponse upload(const HttpTestRequest& request);

    mutable std::mutex m_treeMutex;
    std::map<std::string, Entry> m_entries;
    std::map<std::string, std::int64_t> m_declaredSizes;
    std::vector<Upload> m_uploads;
    std::vector<std::string> m_queries;
    std::size_t m_nextId = 1;
};

} // namespace CQ::Test
