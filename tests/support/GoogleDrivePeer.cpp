/*
 * Answers a small part of Google Drive's HTTP interface from a map of entries, in which the tree
 * exists just as the parent identifier each entry carries. The constructor hands the request
 * handlers to CloudPeer. From then on requests read and extend the same data that a test seeds and
 * inspects through the public methods. An upload therefore shows up in later listings and in
 * entry(). m_treeMutex guards the entries, the declared sizes and the logs of uploads and queries,
 * and the public methods return copies made under it.
 */
#include "support/GoogleDrivePeer.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

namespace CQ::Test {

namespace {

// The v2 path ends in a slash because it is used as a prefix. The v3 path has none because the
// bare path is itself the listing, so code that cuts an identifier from a v3 path must skip one
// character more.
constexpr const char* FilesV2 = "/drive/v2/files/";
constexpr const char* FilesV3 = "/drive/v3/files";

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare() clamps the length to the text's end, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string queryOf(const std::string& target)
{
    const std::size_t question = target.find('?');
    return question == std::string::npos ? std::string() : target.substr(question + 1);
}

// The status is given twice, as the HTTP status and as "code" in the JSON body, so a client may
// read either.
HttpTestResponse driveError(int status, const std::string& message)
{
    return CloudPeer::json(status,
                           nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump());
}

// The folder named by "'<id>' in parents", where "\" escapes the next
// character of the identifier; nullopt for any other form.
std::optional<std::string> parentOf(const std::string& q)
{
    // The quoted identifier is copied without its escapes: 'a\'b' in parents gives a'b, as the
    // escaped quote does not end the loop.
    if (q.empty() || q.front() != '\'')
        return std::nullopt;
    std::string id;
    std::size_t i = 1;
    for (; i < q.size() && q[i] != '\''; ++i) {
        if (q[i] == '\\') {
            // A backslash at the very end has nothing to escape, and stopping here keeps the read
            // below inside the text.
            if (++i == q.size())
                return std::nullopt;
        }
        id += q[i];
    }
    // Here i stands on the closing quote, or at the end when there was none. The rest must match
    // exactly, so a query with a further condition after "in parents" is refused.
    if (i == q.size() || q.substr(i) != "' in parents")
        return std::nullopt;
    return id;
}

} // namespace

GoogleDrivePeer::GoogleDrivePeer(const std::string& clientId)
    : CloudPeer(Options{clientId, "", Scope})
{
    // The root has to exist before any request, because a listing answers 404 for a parent that is
    // not in the map.
    m_entries.emplace("root", Entry{"root", "My Drive", FolderMimeType, "", ""});
    // One handler serves the v3 listing and the v2 and v3 paths below it; files() tells them apart
    // by the request's path.
    const Handler files = [this](const HttpTestRequest& request) { return this->files(request); };
    setApiHandler("/drive/v2/about", [this](const HttpTestRequest& request) { return about(request); });
    setApiHandler(FilesV3, files);
    setApiPrefixHandler(FilesV2, files);
    setApiPrefixHandler(std::string(FilesV3) + "/", files);
    setApiHandler("/upload/drive/v3/files",
                  [this](const HttpTestRequest& request) { return upload(request); });
}

void GoogleDrivePeer::addFolder(const std::string& parent, const std::string& id, const std::string& name,
                                const std::string& mimeType)
{
    const std::lock_guard lock(m_treeMutex);
    // An entry with the same identifier is replaced. The parent is not checked, so a tree may be
    // built in any order, but an entry stays out of listings until its parent exists.
    m_entries[id] = Entry{id, name, mimeType, parent, ""};
}

void GoogleDrivePeer::addFile(const std::string& parent, const std::string& id, const std::string& name,
                              const std::string& mimeType, std::string content)
{
    const std::lock_guard lock(m_treeMutex);
    m_entries[id] = Entry{id, name, mimeType, parent, std::move(content)};
}

std::optional<GoogleDrivePeer::Entry> GoogleDrivePeer::entry(const std::string& id) const
{
    const std::lock_guard lock(m_treeMutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return std::nullopt;
    // A copy, since a reference into the map could be changed by a request once the lock is gone.
    return found->second;
}

void GoogleDrivePeer::declareSize(const std::string& id, std::int64_t size)
{
    const std::lock_guard lock(m_treeMutex);
    // Kept apart from the entry, so the size may be declared before the file is added, and the
    // content served stays as it is.
    m_declaredSizes[id] = size;
}

std::vector<GoogleDrivePeer::Upload> GoogleDrivePeer::uploads() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_uploads;
}

std::vector<std::string> GoogleDrivePeer::queries() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_queries;
}

HttpTestResponse GoogleDrivePeer::about(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return driveError(405, "method not allowed");
    nlohmann::json body{{"kind", "drive#about"},
                        {"name", "Quill Tester"},
                        {"user", {{"displayName", "Quill Tester"}, {"emailAddress", "tester@quill.invalid"}}},
                        {"rootFolderId", "root"}};
    return json(200, body.dump());
}

HttpTestResponse GoogleDrivePeer::files(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return driveError(405, "method not allowed");
    const auto query = parseForm(queryOf(request.target));
    // Held until the answer is built: the pointers that children() collects and the entry
    // reference further down point into m_entries.
    const std::lock_guard lock(m_treeMutex);
    // Must run under the lock. It scans the whole map, so children come out in the order of their
    // identifiers, not in the order they were added.
    const auto children = [this](const std::string& parent) {
        std::vector<const Entry*> found;
        for (const auto& [id, entry] : m_entries) {
            if (entry.parent == parent)
                found.push_back(&entry);
        }
        return found;
    };

    if (request.path == FilesV3) {
        const auto q = query.find("q");
        if (q == query.end())
            return driveError(400, "no q");
        // Logged before it is checked, so queries() also shows the queries refused below.
        m_queries.push_back(q->second);
        const auto parent = parentOf(q->second);
        if (!parent)
            return driveError(400, "q is not of the form '<id>' in parents");
        if (m_entries.count(*parent) == 0)
            return driveError(404, "File not found: " + *parent);
        // As the service: only the default fields unless "fields" asks for
        // more; folders have no size.
        const auto fields = query.find("fields");
        // A plain text search: "files(id,size)" asks for sizes, and so does any other value with
        // "size" in it.
        const bool sizes = fields != query.end() && fields->second.find("size") != std::string::npos;
        nlohmann::json list = nlohmann::json::array();
        for (const Entry* entry : children(*parent)) {
            nlohmann::json item{{"kind", "drive#file"},
                                {"id", entry->id},
                                {"name", entry->name},
                                {"mimeType", entry->mimeType}};
            if (sizes && entry->mimeType != FolderMimeType) {
                const auto declared = m_declaredSizes.find(entry->id);
                // A declared size wins over the real one: 5 bytes of content declared as 9 are
                // listed with the text "9".
                item["size"] = std::to_string(declared != m_declaredSizes.end()
                                                  ? declared->second
                                                  : static_cast<std::int64_t>(entry->content.size()));
            }
            list.push_back(item);
        }
        return json(200, nlohmann::json{{"kind", "drive#fileList"}, {"files", list}}.dump());
    }

    const bool v2 = startsWith(request.path, FilesV2);
    // What follows the prefix: "/drive/v2/files/abc/children" leaves "abc/children", which the
    // next step splits into the identifier "abc" and a request for its children.
    std::string rest =
        request.path.substr(v2 ? std::string(FilesV2).size() : std::string(FilesV3).size() + 1);
    bool childList = false;
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        if (!v2 || rest.substr(slash) != "/children")
            return driveError(404, "no such path");
        childList = true;
        rest = rest.substr(0, slash);
    }
    // Decoded after the split at the slash, so an encoded slash (%2F) stays part of the identifier
    // instead of starting a sub-path.
    const std::string id = decode(rest);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return driveError(404, "File not found: " + id);
    const Entry& entry = found->second;

    if (childList) {
        nlohmann::json items = nlohmann::json::array();
        for (const Entry* child : children(id))
            items.push_back({{"kind", "drive#childReference"}, {"id", child->id}});
        return json(200, nlohmann::json{{"kind", "drive#childList"}, {"items", items}}.dump());
    }
    // The two versions name the same field differently: v2 gives the entry's name as "title", v3
    // as "name".
    if (v2) {
        nlohmann::json body{{"kind", "drive#file"},
                            {"id", entry.id},
                            {"title", entry.name},
                            {"mimeType", entry.mimeType},
                            {"iconLink", "https://icons.invalid/16/type/" + entry.mimeType}};
        return json(200, body.dump());
    }
    // Without alt=media the answer describes the file; with it, the answer is the bytes
    // themselves.
    const auto alt = query.find("alt");
    if (alt == query.end() || alt->second != "media") {
        nlohmann::json body{
            {"kind", "drive#file"}, {"id", entry.id}, {"name", entry.name}, {"mimeType", entry.mimeType}};
        return json(200, body.dump());
    }
    if (sameIgnoringCase(entry.mimeType, FolderMimeType))
        return driveError(403, "a folder has no content");
    HttpTestResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", entry.mimeType);
    response.body = entry.content;
    return response;
}

HttpTestResponse GoogleDrivePeer::upload(const HttpTestRequest& request)
{
    if (request.method != "POST")
        return driveError(405, "method not allowed");
    const auto parts = parseMultipart(request.header("Content-Type"), request.body);
    if (!parts || parts->size() != 2)
        return driveError(400, "not a body of two parts");
    nlohmann::json metadata;
    try {
        metadata = nlohmann::json::parse(parts->at(0).body);
    } catch (const nlohmann::json::exception&) {
        return driveError(400, "the metadata is not JSON");
    }
    // The order matters: each test makes the next one valid, and the non-const [] would add a null
    // member if "name" or "parents" were missing.
    if (!metadata.is_object() || !metadata.contains("name") || !metadata["name"].is_string() ||
        !metadata.contains("parents") || !metadata["parents"].is_array() || metadata["parents"].size() != 1 ||
        !metadata["parents"][0].is_string())
        return driveError(400, "the metadata needs a name and one parent");

    const std::string name = metadata["name"].get<std::string>();
    const std::string parent = metadata["parents"][0].get<std::string>();
    const std::string contentType = parts->at(1).header("Content-Type");
    // Taken once the body has been parsed, and held from the parent check to the log entry, so
    // other requests see the new file and its log entry together.
    const std::lock_guard lock(m_treeMutex);
    if (m_entries.count(parent) == 0)
        return driveError(404, "File not found: " + parent);
    // Identifiers run "upload-1", "upload-2" and so on; a refused upload returns earlier and uses
    // up no number.
    const std::string id = "upload-" + std::to_string(m_nextId++);
    // The stored type is the file part's Content-Type; a "mimeType" in the metadata is not looked
    // at, though the log below keeps the metadata as sent.
    m_entries[id] = Entry{id, name, contentType, parent, parts->at(1).body};
    m_uploads.push_back(Upload{parts->at(0).body, contentType, parts->at(1).body, id});
    nlohmann::json body{{"kind", "drive#file"}, {"id", id}, {"name", name}, {"mimeType", contentType}};
    return json(200, body.dump());
}

} // namespace CQ::Test
