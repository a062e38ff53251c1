/*
 * Plays a OneDrive-like Graph service from a tree held in memory, a flat list of items that name
 * their parent. API requests look up items, list children, store whole files and open upload
 * sessions. A second server, m_uploads, takes the parts of those sessions, and the content handler
 * serves the downloads that the API answers with a redirect. Both ways of uploading end in
 * store(), which settles name conflicts. Tree, sessions, recorded requests and scripted failures
 * share m_treeMutex, so a test can set and read them while the servers answer.
 */
#include "support/OneDrivePeer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

namespace CQ::Test {

namespace {

constexpr const char* ItemsPrefix = "/v1.0/me/drive/items/";
constexpr const char* SessionPrefix = "/session/";
// Read in two places: as a query parameter of a content PUT and as a member of "item" in the
// createUploadSession body.
constexpr const char* ConflictBehavior = "@microsoft.graph.conflictBehavior";

HttpTestResponse graphError(int status, const std::string& message)
{
    return CloudPeer::json(status,
                           nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump());
}

// Splits `text` at the first `separator`; nullopt when it has none.
std::optional<std::pair<std::string, std::string>> splitAt(const std::string& text,
                                                           const std::string& separator)
{
    // The separator belongs to neither half: "a:/b:/c" split at ":/" gives "a" and "b:/c".
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::nullopt;
    return std::make_pair(text.substr(0, at), text.substr(at + separator.size()));
}

} // namespace

// The handlers capture this, so the object must stay where it is while the servers run. Parts go
// to m_uploads and its own handler, apart from the API routes registered below.
OneDrivePeer::OneDrivePeer(const std::string& clientId)
    : CloudPeer(Options{clientId, ClientSecret, Scope, "/oauth20_authorize.srf", "/oauth20_token.srf", true})
    , m_uploads([this](const HttpTestRequest& request) { return part(request); })
{
    setApiHandler("/v1.0/me/drive/root", [this](const HttpTestRequest& request) { return root(request); });
    setApiPrefixHandler(ItemsPrefix, [this](const HttpTestRequest& request) { return items(request); });
    setContentHandler([this](const HttpTestRequest& request) { return contentRequest(request); });
}

OneDrivePeer::~OneDrivePeer()
{
    // Stops both servers while the tree, the sessions and the mutex that their handlers use still
    // exist.
    OneDrivePeer::stop();
}

bool OneDrivePeer::start()
{
    // When the first start fails, m_uploads is not started; when the second fails, the first
    // server runs on until stop().
    return CloudPeer::start() && m_uploads.start();
}

void OneDrivePeer::stop()
{
    m_uploads.stop();
    CloudPeer::stop();
}

std::string OneDrivePeer::uploadBase() const
{
    return m_uploads.url("");
}

void OneDrivePeer::addItem(const Item& item)
{
    const std::lock_guard lock(m_treeMutex);
    m_items.push_back(item);
}

void OneDrivePeer::addFolder(const std::string& parent, const std::string& id, const std::string& name)
{
    addItem(Item{id, name, parent, Kind::Folder, "", ""});
}

void OneDrivePeer::addFile(const std::string& parent, const std::string& id, const std::string& name,
                           const std::string& mimeType, std::string content)
{
    addItem(Item{id, name, parent, Kind::File, mimeType, std::move(content)});
}

std::optional<OneDrivePeer::Item> OneDrivePeer::item(const std::string& id) const
{
    const std::lock_guard lock(m_treeMutex);
    // The root is made up here and is not in m_items, so it is found even in an empty tree.
    if (id == RootId)
        return Item{RootId, "root", "", Kind::Folder, "", ""};
    // Searches from the newest item back, so an item added later under the same identifier hides
    // the earlier one.
    const auto found =
        std::find_if(m_items.rbegin(), m_items.rend(), [&id](const Item& item) { return item.id == id; });
    return found == m_items.rend() ? std::nullopt : std::optional<Item>(*found);
}

void OneDrivePeer::declareSize(const std::string& id, std::int64_t size)
{
    const std::lock_guard lock(m_treeMutex);
    // Changes just the size that itemJson() reports; the stored content and what a download
    // returns stay as they are.
    m_declaredSizes[id] = size;
}

std::optional<OneDrivePeer::Item> OneDrivePeer::childNamed(const std::string& parent,
                                                           const std::string& name) const
{
    const std::lock_guard lock(m_treeMutex);
    const auto found = std::find_if(m_items.rbegin(), m_items.rend(), [&](const Item& item) {
        return item.parent == parent && item.name == name;
    });
    return found == m_items.rend() ? std::nullopt : std::optional<Item>(*found);
}

std::vector<OneDrivePeer::Session> OneDrivePeer::sessions() const
{
    const std::lock_guard lock(m_treeMutex);
    std::vector<Session> seen;
    // m_sessions is keyed by identifier, so the order of creation comes from m_sessionOrder. Both
    // gain their entry under one lock, so at() finds every identifier.
    for (const std::string& id : m_sessionOrder)
        seen.push_back(m_sessions.at(id).seen);
    return seen;
}

std::vector<std::string> OneDrivePeer::problems() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_problems;
}

void OneDrivePeer::failPart(std::size_t index, int status)
{
    const std::lock_guard lock(m_treeMutex);
    // Used up by the first part request that arrives at a session with `index` accepted parts.
    // With failPart(1, 503), a session's first part is stored, the next request fails and its
    // repeat is accepted.
    m_failPart = std::make_pair(index, status);
}

void OneDrivePeer::setNextUploadUrl(std::string url)
{
    const std::lock_guard lock(m_treeMutex);
    // Applies to one createUploadSession answer; the session itself is still created and recorded
    // under its usual identifier.
    m_nextUploadUrl = std::move(url);
}

void OneDrivePeer::loseLastPart(std::size_t times)
{
    const std::lock_guard lock(m_treeMutex);
    m_loseLastPart = times;
}

void OneDrivePeer::answerLastPart(int status, std::string body)
{
    const std::lock_guard lock(m_treeMutex);
    m_lastPartAnswer = std::make_pair(status, std::move(body));
}

std::size_t OneDrivePeer::replaced() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_replaced;
}

std::vector<std::string> OneDrivePeer::conflictBehaviors() const
{
    const std::lock_guard lock(m_treeMutex);
    return m_conflictBehaviors;
}

// The caller must hold m_treeMutex, and for as long as it uses the pointer, which leads into
// m_items.
OneDrivePeer::Item* OneDrivePeer::childLocked(const std::string& parent, const std::string& name)
{
    const auto found = std::find_if(m_items.rbegin(), m_items.rend(), [&](const Item& item) {
        return item.parent == parent && item.name == name;
    });
    return found == m_items.rend() ? nullptr : &*found;
}

// Needs m_treeMutex held. On a name already taken, "fail" answers 409, "rename" stores under a
// free name, and any other value, the empty one included, overwrites.
HttpTestResponse OneDrivePeer::store(const std::string& parent, const std::string& name,
                                     const std::string& mimeType, const std::string& content,
                                     const std::string& conflictBehavior)
{
    Item* const existing = childLocked(parent, name);
    if (existing != nullptr && conflictBehavior == "fail")
        return graphError(409, "nameAlreadyExists");
    if (existing != nullptr && conflictBehavior != "rename") {
        // Overwriting keeps the item's identifier and its place in the list, and answers 200 where
        // a new item gets 201.
        existing->content = content;
        existing->mimeType = mimeType;
        ++m_replaced;
        return json(200, itemJson(*existing));
    }
    std::string stored = name;
    if (existing != nullptr) {
        // The number goes before the last extension: with "a.txt" and "a 1.txt" taken, "a.txt" is
        // stored as "a 2.txt". A name whose last dot is its first character counts as having no
        // extension, so ".env" becomes ".env 1".
        const std::size_t dot = name.rfind('.');
        const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string extension = base.size() == name.size() ? "" : name.substr(base.size());
        for (int number = 1; childLocked(parent, stored) != nullptr; ++number)
            stored = base + " " + std::to_string(number) + extension;
    }
    // Sessions draw their identifiers from the same counter, so item numbers can have gaps.
    const Item item{"item-" + std::to_string(m_nextId++), stored, parent, Kind::File, mimeType, content};
    m_items.push_back(item);
    return json(201, itemJson(item));
}

HttpTestResponse OneDrivePeer::root(const HttpTestRequest& request)
{
    if (request.method != "GET")
        return graphError(405, "method not allowed");
    nlohmann::json body{{"id", RootId},
                        {"name", "root"},
                        {"folder", nlohmann::json::object()},
                        {"createdBy", {{"user", {{"displayName", DisplayName}}}}}};
    return json(200, body.dump());
}

HttpTestResponse OneDrivePeer::items(const HttpTestRequest& request)
{
    const std::string rest = request.path.substr(std::string(ItemsPrefix).size());
    // item() takes m_treeMutex itself, so this check has to run before the lock is taken below.
    const auto isFolder = [this](const std::string& id) {
        const std::optional<Item> found = item(id);
        return found && found->kind == Kind::Folder;
    };

    // "<parent>:/<name>:/<action>": identifiers and names are encoded, so
    // ":/" only ever separates.
    if (const auto parentAndRest = splitAt(rest, ":/")) {
        // For "f1:/a%20b.txt:/content" the first split leaves "a%20b.txt:/content", and this one
        // parts the still encoded name from the action.
        const auto nameAndAction = splitAt(parentAndRest->second, ":/");
        if (!nameAndAction)
            return graphError(400, "malformed path");
        const std::string parent = decode(parentAndRest->first);
        const std::string name = decode(nameAndAction->first);
        const std::string& action = nameAndAction->second;
        if (!isFolder(parent))
            return graphError(404, "no such folder");
        const std::lock_guard lock(m_treeMutex);
        const std::size_t query = request.target.find('?');
        if (request.method == "PUT" && action == "content") {
            const std::map<std::string, std::string> form =
                parseForm(query == std::string::npos ? "" : request.target.substr(query + 1));
            const auto behaviour = form.find(ConflictBehavior);
            // Recorded before store() decides, so a request answered with 409 is listed too; a
            // missing parameter is listed as an empty string.
            m_conflictBehaviors.push_back(behaviour == form.end() ? "" : behaviour->second);
            return store(parent, name, request.header("Content-Type"), request.body,
                         m_conflictBehaviors.back());
        }
        if (request.method == "POST" && action == "createUploadSession") {
            // Parsing without exceptions turns a malformed body into a discarded value, which
            // fails the object test below. That test must come first, because value() throws on
            // anything but an object.
            const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
            if (!body.is_object()) {
                m_problems.push_back("createUploadSession: the body is no JSON object");
                return graphError(400, "no JSON body");
            }
            const nlohmann::json item = body.value("item", nlohmann::json::object());
            const nlohmann::json behaviour =
                item.is_object() ? item.value(ConflictBehavior, nlohmann::json()) : nlohmann::json();
            m_conflictBehaviors.push_back(behaviour.is_string() ? behaviour.get<std::string>() : "");
            // Refuses a conflict before any byte is sent. store() checks again at the last part,
            // as the name may have been taken in the meantime.
            if (m_conflictBehaviors.back() == "fail" && childLocked(parent, name) != nullptr)
                return graphError(409, "nameAlreadyExists");
            const std::string id = std::to_string(m_nextId++);
            SessionState& state = m_sessions[id];
            state.seen.parent = parent;
            state.seen.name = name;
            state.conflictBehavior = m_conflictBehaviors.back();
            m_sessionOrder.push_back(id);
            std::string url = uploadBase() + SessionPrefix + id;
            if (m_nextUploadUrl) {
                url = *m_nextUploadUrl;
                m_nextUploadUrl.reset();
            }
            return json(200, nlohmann::json{{"uploadUrl", url}}.dump());
        }
        return graphError(405, "method not allowed");
    }

    if (request.method != "GET")
        return graphError(405, "method not allowed");
    const auto idAndAction = splitAt(rest, "/");
    const std::string id = decode(idAndAction ? idAndAction->first : rest);
    const std::string action = idAndAction ? idAndAction->second : "";
    const std::optional<Item> found = item(id);
    if (!found)
        return graphError(404, "no such item");
    if (action.empty()) {
        // `found` is a copy, but itemJson() counts children in m_items and reads the declared
        // sizes, so it needs the lock.
        const std::lock_guard lock(m_treeMutex);
        return json(200, itemJson(*found));
    }
    if (action == "children") {
        if (found->kind != Kind::Folder)
            return graphError(400, "not a folder");
        const std::lock_guard lock(m_treeMutex);
        nlohmann::json children = nlohmann::json::array();
        for (const Item& child : m_items) {
            // Direct children alone are listed, in the order they were added.
            if (child.parent == id)
                children.push_back(nlohmann::json::parse(itemJson(child)));
        }
        return json(200, nlohmann::json{{"value", children}}.dump());
    }
    if (action == "content") {
        if (found->kind != Kind::File)
            return graphError(400, "not a file");
        // The identifier is passed on still encoded; contentRequest() decodes it.
        return HttpTestResponse::redirect(contentBase() + "/content/" + rest.substr(0, rest.find('/')));
    }
    return graphError(404, "no such action");
}

HttpTestResponse OneDrivePeer::contentRequest(const HttpTestRequest& request)
{
    const std::string prefix = "/content/";
    if (request.method != "GET" || request.path.compare(0, prefix.size(), prefix) != 0)
        return HttpTestResponse::text(404, "no such content");
    // Works on a copy of the item, so the answer is built without holding the lock.
    const std::optional<Item> found = item(decode(request.path.substr(prefix.size())));
    if (!found || found->kind != Kind::File)
        return HttpTestResponse::text(404, "no such content");
    HttpTestResponse response = HttpTestResponse::text(200, found->content);
    response.headers = {{"Content-Type", "application/octet-stream"}};
    return response;
}

// Checks run from the session to the scripted failure, then to the range, and the bytes are
// appended once all have passed. A refused part therefore leaves the session as it was, apart from
// the request count, and can be sent again.
HttpTestResponse OneDrivePeer::part(const HttpTestRequest& request)
{
    // At most 18 digits per number, so std::stoll below cannot overflow.
    static const std::regex rangeForm(R"(^bytes ([0-9]{1,18})-([0-9]{1,18})/([0-9]{1,18})$)");
    const std::lock_guard lock(m_treeMutex);
    const std::string prefix = SessionPrefix;
    const auto found = request.path.compare(0, prefix.size(), prefix) == 0
                           ? m_sessions.find(request.path.substr(prefix.size()))
                           : m_sessions.end();
    if (request.method != "PUT" || found == m_sessions.end())
        return graphError(404, "no such session");
    SessionState& state = found->second;
    Session& seen = state.seen;
    ++seen.partRequests;
    // Comes before the range checks, so even a malformed part uses up the failure. The number of
    // accepted ranges is the index of the part now due.
    if (m_failPart && m_failPart->first == seen.ranges.size()) {
        const int status = m_failPart->second;
        m_failPart.reset();
        return fault(status);
    }

    const std::string range = request.header("Content-Range");
    const auto refuse = [&](const std::string& reason) {
        m_problems.push_back("part " + std::to_string(seen.ranges.size()) + " (" + range + "): " + reason);
        return graphError(400, reason);
    };
    if (seen.complete)
        return refuse("the session is complete");
    std::smatch match;
    if (!std::regex_match(range, match, rangeForm))
        return refuse("Content-Range is not \"bytes F-L/T\"");
    const std::int64_t first = std::stoll(match[1]);
    const std::int64_t last = std::stoll(match[2]);
    const std::int64_t total = std::stoll(match[3]);
    const auto received = static_cast<std::int64_t>(state.bytes.size());
    // Parts must arrive in order and without gaps: after "bytes 0-5/10" the next one has to start
    // at 6.
    if (first != received)
        return refuse("the part does not start at byte " + std::to_string(received));
    if (last < first || last >= total)
        return refuse("the range is empty or ends past the total");
    // A negative total means that no part has fixed it yet.
    if (state.total >= 0 && total != state.total)
        return refuse("the total differs from the session's");
    // Both ends of the range are inclusive: "bytes 0-5/10" needs a Content-Length of 6 and a body
    // of 6 bytes.
    if (request.header("Content-Length") != std::to_string(last - first + 1) ||
        static_cast<std::int64_t>(request.body.size()) != last - first + 1)
        return refuse("Content-Length or the body does not match the range");

    state.total = total;
    // Drops the last part unrecorded and asks for it again: "bytes 6-9/10" is answered with 202
    // and "6-". This goes before a scripted answer, which waits until the losses are used up.
    if (last + 1 == total && m_loseLastPart > 0) {
        --m_loseLastPart;
        const std::string again = std::to_string(first) + "-";
        return json(202, nlohmann::json{{"nextExpectedRanges", {again}}}.dump());
    }
    // The scripted answer replaces storing: no item is made and the session stays open, so the
    // same part sent again is stored normally.
    if (last + 1 == total && m_lastPartAnswer) {
        const auto [status, body] = *m_lastPartAnswer;
        m_lastPartAnswer.reset();
        return json(status, body);
    }
    state.bytes += request.body;
    seen.ranges.push_back(range);
    if (last + 1 < total) {
        const std::string next = std::to_string(last + 1) + "-";
        return json(202, nlohmann::json{{"nextExpectedRanges", {next}}}.dump());
    }
    // A session carries no media type, so the item gets an empty one.
    HttpTestResponse stored = store(seen.parent, seen.name, "", state.bytes, state.conflictBehavior);
    state.bytes.clear();
    // Set even when store() answers 409; the session then ends without an item identifier and
    // refuses further parts.
    seen.complete = true;
    if (stored.status < 300)
        seen.itemId = nlohmann::json::parse(stored.body).value("id", "");
    return stored;
}

// The caller must hold m_treeMutex. Folders get a child count, files a media type and a size; any
// other kind gets a size but neither of the two facets.
std::string OneDrivePeer::itemJson(const Item& item) const
{
    nlohmann::json body{{"id", item.id}, {"name", item.name}, {"parentReference", {{"id", item.parent}}}};
    if (item.kind == Kind::Folder)
        body["folder"] = {
            {"childCount", std::count_if(m_items.begin(), m_items.end(),
                                         [&item](const Item& child) { return child.parent == item.id; })}};
    else if (item.kind == Kind::File)
        body["file"] = {{"mimeType", item.mimeType}};
    if (item.kind != Kind::Folder) {
        const auto declared = m_declaredSizes.find(item.id);
        body["size"] = declared != m_declaredSizes.end() ? declared->second
                                                         : static_cast<std::int64_t>(item.content.size());
    }
    return body.dump();
}

} // namespace CQ::Test
