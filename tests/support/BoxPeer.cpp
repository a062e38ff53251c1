/*
 * Plays a Box-like file service for tests, with folders and files kept as a flat list in memory,
 * each item naming its parent. The constructor routes requests to handlers that list, download,
 * take a form upload, or run an upload session. A session goes through createSession(), then its
 * parts in order, then a commit, and only the commit adds the file to the list. m_treeMutex guards
 * the list, the sessions, the records and the injected failures. An upload request of the wrong
 * form is noted in m_problems and answered 400, so a test can read why; 404, 405 and 409 answers
 * leave no note there.
 */
#include "support/BoxPeer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <regex>
#include <utility>

namespace CQ::Test {

namespace {

constexpr const char* FilesPrefix = "/2.0/files/";
constexpr const char* FoldersPrefix = "/2.0/folders/";
constexpr const char* MultipartPath = "/api/2.0/files/content";
constexpr const char* SessionsPath = "/api/2.0/files/upload_sessions";
constexpr const char* ContentPrefix = "/content/";
constexpr const char* CommitSuffix = "/commit";

// compare() clamps the length to the text, so a text shorter than the prefix is simply unequal.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a shorter text the subtraction would wrap round and
    // compare() would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

HttpTestResponse boxError(int status, const std::string& code)
{
    return CloudPeer::json(status,
                           nlohmann::json{{"type", "error"}, {"status", status}, {"code", code}}.dump());
}

std::string base64(const std::string& bytes)
{
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock()
    // writes. The 20 bytes of a SHA-1 need 4 * 7 + 1 = 29, and the resize below drops the NUL to
    // leave 28.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

// Gives the 20 raw bytes, not text; callers encode them with base64() or hex(). Empty when the
// digest fails.
std::string sha1(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Through unsigned char, because a plain char may be negative and would then give a
        // negative index. 0xAB becomes "ab".
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The form of the "digest" request header, base64 of the raw hash. The reply to a part gives the
// same hash in hex instead.
std::string digestOf(const std::string& bytes)
{
    return "sha=" + base64(sha1(bytes));
}

std::string trimmed(const std::string& text)
{
    // Only spaces and tabs count as blank. Once a first other character is found a last one exists
    // too, so the length below cannot go wrong.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A form's file name as meant: the three characters a form writes
// percent-encoded in a quoted parameter read back.
std::string formFileName(const std::string& sent)
{
    static const std::pair<const char*, char> Encoded[] = {{"%22", '"'}, {"%0D", '\r'}, {"%0A", '\n'}};
    std::string name;
    for (std::size_t at = 0; at < sent.size(); ++at) {
        // Reads a"b from a%22b. Near the end compare() sees fewer than three characters, so a
        // cut-off "%2" stays as sent, as does any other percent sequence; the match is exact, so
        // "%0d" stays too.
        const auto found = std::find_if(std::begin(Encoded), std::end(Encoded),
                                        [&](const auto& one) { return sent.compare(at, 3, one.first) == 0; });
        if (found == std::end(Encoded)) {
            name += sent[at];
        } else {
            name += found->second;
            // With the loop's own step this passes all three characters, and what was decoded is
            // not scanned again.
            at += 2;
        }
    }
    return name;
}

// The parameters of a "Content-Disposition" field, split at the semicolons
// outside quotes; nullopt when a quote is left open or one is named twice.
std::optional<std::map<std::string, std::string>> dispositionParameters(const std::string& field)
{
    std::vector<std::string> items(1);
    bool quoted = false;
    for (const char c : field) {
        // The quote itself is also kept in the item, so a semicolon inside quotes does not split
        // and the value can be unwrapped below.
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            items.emplace_back();
        else
            items.back() += c;
    }
    if (quoted)
        return std::nullopt;
    std::map<std::string, std::string> parameters;
    // Item 0 is the disposition type, such as form-data, and has no equals sign to look for.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string item = trimmed(items[i]);
        // Allows for a semicolon at the end of the field or two in a row.
        if (item.empty())
            continue;
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        std::string value = item.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // emplace() does not overwrite, so a name given twice shows up here as a failed insertion.
        if (!parameters.emplace(item.substr(0, equals), value).second)
            return std::nullopt;
    }
    return parameters;
}

// A missing parameter and an empty one look alike here; a caller that must tell them apart asks
// the map's count(), as multipart() does for "filename".
std::string parameter(const std::map<std::string, std::string>& parameters, const std::string& name)
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// The short form used in every listing, upload reply and conflict. Parent and content are left
// out.
nlohmann::json entryJson(const BoxPeer::Item& item)
{
    return {{"type", item.type}, {"id", item.id}, {"name", item.name}};
}

} // namespace

BoxPeer::BoxPeer(const std::string& clientId)
    : CloudPeer(Options{clientId, ClientSecret, Scope, "/api/oauth2/authorize", "/oauth2/token", true})
{
    // Information and download share one prefix, and only the "/content" ending tells them apart.
    setApiPrefixHandler(FilesPrefix, [this](const HttpTestRequest& request) {
        return endsWith(request.path, "/content") ? contentRequest(request) : files(request);
    });
    setApiPrefixHandler(FoldersPrefix, [this](const HttpTestRequest& request) { return folders(request); });
    setApiHandler(MultipartPath, [this](const HttpTestRequest& request) { return multipart(request); });
    setApiHandler(SessionsPath, [this](const HttpTestRequest& request) { return createSession(request); });
    // The bare path opens a session; with a slash and an id behind it, the request is a part or
    // the commit of that session.
    setApiPrefixHandler(std::string(SessionsPath) + "/",
                        [this](const HttpTestRequest& request) { return session(request); });
    // The second half of a download: contentRequest() redirects here with the id still
    // percent-encoded, and this handler decodes it and sends the stored bytes.
    setContentHandler([this](const HttpTestRequest& request) {
        if (request.method != "GET" || !startsWith(request.path, ContentPrefix))
            return boxError(404, "not_found");
        const auto found = item(decode(request.path.substr(std::string(ContentPrefix).size())));
        if (!found || found->type == "folder")
            return boxError(404, "not_found");
        HttpTestResponse response;
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.body = found->content;
        return response;
    });
}

void BoxPeer::addItem(const Item& item)
{
    const std::lock_guard lock(m_treeMutex);
    // Ids and names are not checked for duplicates. Of two items with one id, item() finds the
    // later.
    m_items.push_back(item);
}

void BoxPeer::addFolder(const std::string& parent, const std::string& id, const std::string& name)
{
    addItem(Item{"folder", id, name, parent, ""});
}

void BoxPeer::addFile(const std::string& parent, const std::string& id, const std::string& name,
                      std::string content)
{
    addItem(Item{"file", id, name, parent, std::move(content)});
}

// Searches from the back, so the item added last wins. The result is a copy, which stays valid
// after the lock is released and the list grows.
std::optional<BoxPeer::Item> BoxPeer::item(const std::string& id) const
{
    const std::lock_guard lock(m_treeMutex);
    const auto found =
        std::find_if(m_items.rbegin(), m_items.rend(), [&id](const Item& item) { return item.id == id; });
    if (found == m_items.rend())
        return std::nullopt;
    return *found;
}

std::optional<BoxPeer::Item> BoxPeer::childNamed(const std::string& parent, const std::string& name) const
{
    const std::lock_guard lock(m_treeMutex);
    const auto found = std::find_if(m_items.rbegin(), m_items.rend(), [&](const Item& item) {
        return item.parent == parent && item.name == name;
    });
    if (found == m_items.rend())
        return std::nullopt;
    return *found;
}

std::vector<BoxPeer::MultipartUpload> BoxPeer::multipartUploads() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_multipart;
}

std::vector<BoxPeer::Session> BoxPeer::sessions() const
{
    const std::lock_guard lock(m_treeMutex);
    std::vector<Session> sessions;
    sessions.reserve(m_sessionOrder.size());
    // The map is not in order of creation, so a separate list of ids keeps it. createSession()
    // adds to both under one lock, which is why at() finds each id.
    for (const std::string& id : m_sessionOrder)
        sessions.push_back(m_sessions.at(id).seen);
    return sessions;
}

std::vector<std::string> BoxPeer::problems() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_problems;
}

void BoxPeer::setSessionPartSize(std::optional<std::int64_t> partSize)
{
    const std::lock_guard lock(m_treeMutex);
    // Read when a session is created, so open sessions keep the size they were given. With nullopt
    // the reply names no part size and the session's own is 0, which makes session() refuse its
    // parts.
    m_partSize = partSize;
}

void BoxPeer::failPart(std::size_t index, int status)
{
    const std::lock_guard lock(m_treeMutex);
    // Holds one failure at a time, so a second call replaces the first. The index counts parts
    // already accepted, from 0, and the first session to reach it uses the failure up.
    m_failPart = std::make_pair(index, status);
}

HttpTestResponse BoxPeer::files(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return boxError(405, "method_not_allowed");
    const std::string id = decode(request.path.substr(std::string(FilesPrefix).size()));
    const auto found = item(id);
    if (!found)
        return boxError(404, "not_found");
    return json(200, entryJson(*found).dump());
}

HttpTestResponse BoxPeer::folders(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return boxError(405, "method_not_allowed");
    const std::string id = decode(request.path.substr(std::string(FoldersPrefix).size()));
    const std::lock_guard lock(m_treeMutex);
    std::string name = "All Files";
    // The root has no item of its own: it is listed under a fixed name even when nothing was
    // added.
    if (id != RootId) {
        const auto found = std::find_if(m_items.begin(), m_items.end(), [&id](const Item& item) {
            return item.id == id && item.type == "folder";
        });
        if (found == m_items.end())
            return boxError(404, "not_found");
        name = found->name;
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const Item& child : m_items) {
        // Direct children only; a folder inside appears as an entry without its contents.
        if (child.parent == id)
            entries.push_back(entryJson(child));
    }
    const nlohmann::json body{{"type", "folder"},
                              {"id", id},
                              {"name", name},
                              {"item_collection", {{"total_count", entries.size()}, {"entries", entries}}}};
    return json(200, body.dump());
}

HttpTestResponse BoxPeer::contentRequest(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return boxError(405, "method_not_allowed");
    const std::string prefix = FilesPrefix;
    // Cuts the id out between prefix and ending: "/2.0/files/42/content" has 21 characters, less
    // 11 and 8 leaves "42".
    const std::string encoded = request.path.substr(prefix.size(), request.path.size() - prefix.size() -
                                                                       std::string("/content").size());
    const auto found = item(decode(encoded));
    if (!found || found->type == "folder")
        return boxError(404, "not_found");
    // The id goes on as it was sent, still encoded, because the content handler decodes it once
    // itself.
    return HttpTestResponse::redirect(contentBase() + ContentPrefix + encoded);
}

void BoxPeer::deferCommits(std::size_t times, int retryAfterSeconds)
{
    const std::lock_guard lock(m_treeMutex);
    // The count is shared by all sessions and is used up only by commits that pass every check of
    // form and content.
    m_deferCommits = times;
    m_retryAfter = retryAfterSeconds;
}

std::size_t BoxPeer::commitRequests() const
{
    const std::lock_guard lock(m_treeMutex);
    // Counts each commit POST to a session not yet committed, including those then refused or
    // deferred.
    return m_commitRequests;
}

// Takes no lock itself: its callers already hold m_treeMutex. Files and folders share one set of
// names per parent, and nullopt means the name is free.
std::optional<HttpTestResponse> BoxPeer::nameInUse(const std::string& parent, const std::string& name) const
{
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) {
        return item.parent == parent && item.name == name;
    });
    if (found == m_items.end())
        return std::nullopt;
    return json(409, nlohmann::json{{"type", "error"},
                                    {"status", 409},
                                    {"code", "item_name_in_use"},
                                    {"context_info", {{"conflicts", entryJson(*found)}}}}
                         .dump());
}

HttpTestResponse BoxPeer::multipart(const HttpTestRequest& request)
{
    const std::lock_guard lock(m_treeMutex);
    // Writes to m_problems, so it may be called only while the lock above is held.
    const auto refuse = [this](const std::string& problem) {
        m_problems.push_back("multipart: " + problem);
        return boxError(400, "bad_request");
    };
    if (request.method != "POST")
        return refuse("method " + request.method);
    const std::string contentType = request.header("Content-Type");
    if (!startsWith(contentType, "multipart/form-data"))
        return refuse("Content-Type " + contentType);
    MultipartUpload upload;
    upload.boundary = headerParameter(contentType, "boundary");
    if (upload.boundary != Boundary)
        return refuse("boundary " + upload.boundary);
    const auto parts = parseMultipart(contentType, request.body);
    if (!parts)
        return refuse("a body that is no form");
    upload.partCount = parts->size();
    if (parts->size() != 2)
        return refuse("a form of " + std::to_string(parts->size()) + " parts");
    // The order counts: the folder id must come first, then the file.
    const auto folderField = dispositionParameters(parts->at(0).header("Content-Disposition"));
    const auto fileField = dispositionParameters(parts->at(1).header("Content-Disposition"));
    if (!folderField || parameter(*folderField, "name") != "folder_id")
        return refuse("a first part that is not folder_id");
    // The count() lets an empty file name through to the record but refuses a part with no file
    // name at all.
    if (!fileField || parameter(*fileField, "name") != "filename" || fileField->count("filename") == 0)
        return refuse("a second part that is no file named filename");
    upload.folderId = parts->at(0).body;
    upload.fileName = parameter(*fileField, "filename");
    upload.contentType = parts->at(1).header("Content-Type");
    upload.content = parts->at(1).body;
    // Recorded before the folder and name checks, so uploads answered 404 or 409 are in
    // multipartUploads() too. The record keeps the file name as sent, the stored item the decoded
    // one.
    m_multipart.push_back(upload);

    if (upload.folderId != RootId && std::none_of(m_items.begin(), m_items.end(), [&](const Item& item) {
            return item.id == upload.folderId && item.type == "folder";
        }))
        return boxError(404, "not_found");
    if (auto taken = nameInUse(upload.folderId, formFileName(upload.fileName)))
        return *taken;
    // One counter feeds the ids of files, sessions and parts, so no number is given out twice.
    const Item stored{"file", "file-" + std::to_string(m_nextId++), formFileName(upload.fileName),
                      upload.folderId, upload.content};
    m_items.push_back(stored);
    return json(
        201,
        nlohmann::json{{"total_count", 1}, {"entries", nlohmann::json::array({entryJson(stored)})}}.dump());
}

HttpTestResponse BoxPeer::createSession(const HttpTestRequest& request)
{
    const std::lock_guard lock(m_treeMutex);
    const auto refuse = [this](const std::string& problem) {
        m_problems.push_back("session: " + problem);
        return boxError(400, "bad_request");
    };
    if (request.method != "POST")
        return refuse("method " + request.method);
    if (!startsWith(request.header("Content-Type"), "application/json"))
        return refuse("Content-Type " + request.header("Content-Type"));
    // With exceptions off, text that is no JSON gives a discarded value, which is not an object
    // and so ends in the refusal below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // Each contains() has to stand before its lookup, because reading a missing key of a const
    // object is undefined.
    if (!body.is_object() || !body.contains("folder_id") || !body["folder_id"].is_string() ||
        !body.contains("file_name") || !body["file_name"].is_string() || !body.contains("file_size") ||
        !body["file_size"].is_number_integer() || body["file_size"].get<std::int64_t>() <= 0)
        return refuse("a body without folder_id, file_name and a positive whole file_size: " + request.body);
    // Tells the client of a conflict before it sends any bytes. The commit checks again.
    if (auto taken = nameInUse(body["folder_id"].get<std::string>(), body["file_name"].get<std::string>()))
        return *taken;

    SessionState state;
    state.seen.id = "session-" + std::to_string(m_nextId++);
    state.seen.folderId = body["folder_id"].get<std::string>();
    state.seen.fileName = body["file_name"].get<std::string>();
    state.seen.fileSize = body["file_size"].get<std::int64_t>();
    state.partSize = m_partSize.value_or(0);
    nlohmann::json reply{{"type", "upload_session"}, {"id", state.seen.id}};
    if (m_partSize) {
        reply["part_size"] = *m_partSize;
        // Rounds up: 20 bytes in parts of 8 give (20 + 7) / 8 = 3. The test for 0 avoids a
        // division by zero.
        reply["total_parts"] = *m_partSize > 0 ? (state.seen.fileSize + *m_partSize - 1) / *m_partSize : 0;
    }
    m_sessionOrder.push_back(state.seen.id);
    m_sessions.emplace(state.seen.id, std::move(state));
    return json(201, reply.dump());
}

HttpTestResponse BoxPeer::session(const HttpTestRequest& request)
{
    // The path is the session id, followed by "/commit" for the last step. The ending comes off
    // before decoding, so an encoded slash inside an id cannot be taken for it.
    const bool commit = endsWith(request.path, CommitSuffix);
    std::string id = request.path.substr(std::string(SessionsPath).size() + 1);
    if (commit)
        id.resize(id.size() - std::string(CommitSuffix).size());
    id = decode(id);

    const std::lock_guard lock(m_treeMutex);
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return boxError(404, "session_not_found");
    // References into the map, used only while the lock is held.
    SessionState& state = found->second;
    Session& seen = state.seen;
    const auto refuse = [this, &id](const std::string& problem) {
        m_problems.push_back(id + ": " + problem);
        return boxError(400, "bad_request");
    };
    // Covers parts and a repeated commit alike, so a file is stored once per session.
    if (seen.committed)
        return refuse("a request after the commit");

    if (!commit) {
        if (request.method != "PUT")
            return refuse("method " + request.method);
        // Counted before any check, so retries and failures show in partRequests while ranges
        // lists only accepted parts.
        ++seen.partRequests;
        // Cleared before the answer, and nothing of the part is stored, so the same part sent
        // again goes through the normal checks.
        if (m_failPart && m_failPart->first == state.parts.size()) {
            const int status = m_failPart->second;
            m_failPart.reset();
            return fault(status);
        }
        static const std::regex rangeForm(R"(^bytes ([0-9]+)-([0-9]+)/([0-9]+)$)");
        const std::string range = request.header("content-range");
        std::smatch match;
        if (!std::regex_match(range, match, rangeForm))
            return refuse("content-range \"" + range + "\"");
        const std::int64_t first = std::stoll(match[1]);
        const std::int64_t last = std::stoll(match[2]);
        const std::int64_t total = std::stoll(match[3]);
        const auto size = static_cast<std::int64_t>(request.body.size());
        const auto received = static_cast<std::int64_t>(state.bytes.size());
        // With 20 bytes and a part size of 8 the ranges are 0-7, 8-15 and 16-19. The last ends at
        // 20 - 1, so its 4 bytes are allowed; any other part must be exactly 8.
        const bool final = last == seen.fileSize - 1;
        // The start must equal the bytes held so far, so parts arrive in order with no gap or
        // overlap, and the range must be as long as the body.
        if (total != seen.fileSize || first != received || last - first + 1 != size)
            return refuse("content-range " + range + " for " + std::to_string(size) + " bytes after " +
                          std::to_string(received) + " of " + std::to_string(seen.fileSize));
        if (size <= 0 || size > state.partSize || (!final && size != state.partSize))
            return refuse("a part of " + std::to_string(size) + " bytes with part_size " +
                          std::to_string(state.partSize));
        // Over this part's bytes alone; the commit's digest covers the whole file.
        if (request.header("digest") != digestOf(request.body))
            return refuse("digest \"" + request.header("digest") + "\" of a part");
        if (request.header("Content-Type") != "application/octet-stream")
            return refuse("Content-Type " + request.header("Content-Type"));

        char partId[16];
        // Eight hex digits at least, in upper case: 26 gives "0000001A".
        std::snprintf(partId, sizeof partId, "%08zX", m_nextId++);
        // The session's bytes change only here, after every check, so a refused part leaves it as
        // it was and can be sent again.
        state.bytes += request.body;
        state.parts.emplace_back(partId, first, size);
        seen.ranges.push_back(range);
        const nlohmann::json part{
            {"part_id", partId}, {"offset", first}, {"size", size}, {"sha1", hex(sha1(request.body))}};
        return json(200, nlohmann::json{{"part", part}}.dump());
    }

    if (request.method != "POST")
        return refuse("method " + request.method + " of the commit");
    ++m_commitRequests;
    // Parts have no gaps, so the byte count alone shows whether the file is complete.
    if (static_cast<std::int64_t>(state.bytes.size()) != seen.fileSize)
        return refuse("a commit after " + std::to_string(state.bytes.size()) + " of " +
                      std::to_string(seen.fileSize) + " bytes");
    if (request.header("digest") != digestOf(state.bytes))
        return refuse("digest \"" + request.header("digest") + "\" of the file");
    if (!startsWith(request.header("Content-Type"), "application/json"))
        return refuse("Content-Type " + request.header("Content-Type") + " of the commit");
    // The list the client must send back, in the order the parts were accepted. Arrays compare by
    // position, and an additional key in a part makes it unequal.
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& [partId, offset, size] : state.parts)
        expected.push_back({{"part_id", partId}, {"offset", offset}, {"size", size}});
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // Whole numbers only: 8192.0 is not the offset that was answered.
    const auto wholeNumbers = [](const nlohmann::json& parts) {
        // Needed beside the comparison below because the JSON library holds 8192 and 8192.0 to be
        // equal. A missing key gives null, which is no integer.
        return std::all_of(parts.begin(), parts.end(), [](const nlohmann::json& part) {
            return part.is_object() && part.value("offset", nlohmann::json()).is_number_integer() &&
                   part.value("size", nlohmann::json()).is_number_integer();
        });
    };
    if (!body.is_object() || !body.contains("parts") || !body["parts"].is_array() ||
        !wholeNumbers(body["parts"]) || body["parts"] != expected)
        return refuse("the parts " + request.body);
    // Comes after the checks and leaves the session open, so the client can repeat the same commit
    // after the wait.
    if (m_deferCommits > 0) {
        --m_deferCommits;
        HttpTestResponse later = HttpTestResponse::text(202, "");
        later.headers = {{"Retry-After", std::to_string(m_retryAfter)}};
        return later;
    }
    // Another upload may have taken the name since the session was opened. The session is not yet
    // marked as committed, so a conflict leaves it open.
    if (auto taken = nameInUse(seen.folderId, seen.fileName))
        return *taken;

    seen.committed = true;
    const Item stored{"file", "file-" + std::to_string(m_nextId++), seen.fileName, seen.folderId,
                      state.bytes};
    m_items.push_back(stored);
    // Indented: the reply's text has line feeds, which the client drops.
    seen.commitReply =
        nlohmann::json{{"total_count", 1}, {"entries", nlohmann::json::array({entryJson(stored)})}}.dump(2);
    // The exact text sent is also kept with the session, so a test can compare it with what the
    // client made of it.
    return json(201, seen.commitReply);
}

} // namespace CQ::Test
