#pragma once

#include "support/CloudPeer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CQ::Test {

/// Plays OneDrive (Microsoft Graph) on a CloudPeer, with a fourth origin
/// for upload sessions (never a bearer origin of the client):
///   GET  /v1.0/me/drive/root                     the root item, with
///                                                createdBy.user.displayName
///   GET  /v1.0/me/drive/items/<id>               the item: id, name and a
///                                                "folder" or "file"
///                                                {mimeType} member, or neither
///   GET  /v1.0/me/drive/items/<id>/children      value[], in the order added
///   GET  /v1.0/me/drive/items/<id>/content       302 to the content host's
///                                                /content/<id>, which serves
///                                                the bytes
///   PUT  /v1.0/me/drive/items/<p>:/<name>:/content
///                                                stores the body as <name> in
///                                                <p>; 201 with the new item
///   POST /v1.0/me/drive/items/<p>:/<name>:/createUploadSession
///                                                200 {"uploadUrl":
///                                                <upload origin>/session/<n>}
/// A name already in the folder is met as Graph meets it: the query's (PUT)
/// or the body's item (session) "@microsoft.graph.conflictBehavior" "fail"
/// answers 409 "nameAlreadyExists" (a session at its creation and at its
/// last part), "rename" stores "<base> 1<.ext>" (the first free number),
/// and anything else, or none, replaces the old item's content in place
/// (its identifier stays): what replaced() counts.
///   PUT  <upload origin>/session/<n>             one part: "Content-Range"
///                                                "bytes F-L/T" with F the
///                                                bytes received so far, T the
///                                                same in every part, and
///                                                "Content-Length" = L-F+1 =
///                                                the body's size; 202 until
///                                                byte T-1, then 201 with the
///                                                new item (the assembled file
///                                                stored as <name> in <p>)
/// A part that breaks a rule gets 400 and its reason in problems(). Unknown
/// identifiers get 404. Identifiers and names in paths are percent-decoded;
/// the API host's requests pass CloudPeer's bearer check, the upload
/// origin's need none (and are recorded with whatever they carried).
/// Thread-safe.
///
///     OneDrivePeer peer;
///     ASSERT_TRUE(peer.start());
///     peer.addFile(OneDrivePeer::RootId, "f1", "Lease.pdf", "application/pdf", bytes);
class OneDrivePeer final : public CloudPeer
{
public:
    static constexpr const char* ClientId = "quill-onedrive-client";
    static constexpr const char* ClientSecret = "quill-onedrive-secret";
    static constexpr const char* Scope = "files.readwrite.all offline_access";
    static constexpr const char* RootId = "root";
    static constexpr const char* DisplayName = "Quill Tester";

    enum class Kind
    {
        Folder,
        File,
        /// Neither a "folder" nor a "file" member (a package, say).
        Neither,
    };

    struct Item
    {
        std::string id;
        std::string name;
        std::string parent;
        Kind kind = Kind::File;
        std::string mimeType;
        std::string content;
    };

    /// One upload session as the peer saw it.
    struct Session
    {
        std::string parent;
        std::string name;
        /// "Content-Range" of every part accepted, in order.
        std::vector<std::string> ranges;
        /// Part PUTs received, accepted or not.
        std::size_t partRequests = 0;
        bool complete = false;
        /// The stored item's identifier once complete.
        std::string itemId;
    };

    explicit OneDrivePeer(const std::string& clientId = ClientId);
    ~OneDrivePeer() override;

    [[nodiscard]] bool start() override;
    void stop() override;

    /// "https://127.0.0.1:<port>" of the upload-session origin.
    [[nodiscard]] std::string uploadBase() const;
    [[nodiscard]] HttpsPeer& uploads() { return m_uploads; }

    void addItem(const Item& item);
    void addFolder(const std::string& parent, const std::string& id, const std::string& name);
    void addFile(const std::string& parent, const std::string& id, const std::string& name,
                 const std::string& mimeType, std::string content);
    [[nodiscard]] std::optional<Item> item(const std::string& id) const;
    /// Items give `size` for the file `id` instead of its content's.
    void declareSize(const std::string& id, std::int64_t size);
    /// The entry named `name` in `parent` (the last one stored).
    [[nodiscard]] std::optional<Item> childNamed(const std::string& parent, const std::string& name) const;

    [[nodiscard]] std::vector<Session> sessions() const;
    /// Every rule a request broke, in order; empty when all were right.
    [[nodiscard]] std::vector<std::string> problems() const;

    /// The part at `index` (0-based) of the session in progress, or of the
    /// next one, is answered `status` once (CloudPeer::fault).
    void failPart(std::size_t index, int status);
    /// The next session names `url` as its "uploadUrl" instead of its own.
    void setNextUploadUrl(std::string url);
    /// The last part of the sessions to come is answered `times` times as
    /// though it had been lost: 202 with "nextExpectedRanges" naming its
    /// first byte again, nothing kept (a session left uncommitted).
    void loseLastPart(std::size_t times);
    /// The last part of the next session is answered `status` with `body`
    /// (JSON) once, nothing stored: a server that says it took the file
    /// without naming an item.
    void answerLastPart(int status, std::string body);
    /// Items whose content an upload replaced.
    [[nodiscard]] std::size_t replaced() const;
    /// Every "@microsoft.graph.conflictBehavior" received, in order ("" for
    /// an upload without one).
    [[nodiscard]] std::vector<std::string> conflictBehaviors() const;

    /// The content host's own answer, for a test's content handler to wrap.
    HttpTestResponse contentRequest(const HttpTestRequest& request);

private:
    struct SessionState
    {
        Session seen;
        std::int64_t total = -1;
        std::string bytes;
        std::string conflictBehavior;
    };

    HttpTestResponse root(const HttpTestRequest& request);
    HttpTestResponse items(const HttpTestRequest& request);
    HttpTestResponse part(const HttpTestRequest& request);
    /// The item as Graph's JSON text; the tree mutex is held.
    std::string itemJson(const Item& item) const;
    /// Stores `content` as `name` in `parent` as `conflictBehavior` asks
    /// (see the class comment): 201 with the item, or 409. The tree mutex
    /// is held.
    HttpTestResponse store(const std::string& parent, const std::string& name, const std::string& mimeType,
                           const std::string& content, const std::string& conflictBehavior);
    /// The entry named `name` in `parent`; the tree mutex is held.
    Item* childLocked(const std::string& parent, const std::string& name);

    mutable std::mutex m_treeMutex;
    std::vector<Item> m_items;
    std::map<std::string, std::int64_t> m_declaredSizes;
    std::map<std::string, SessionState> m_sessions;
    std::vector<std::string> m_sessionOrder;
    std::vector<std::string> m_problems;
    std::optional<std::pair<std::size_t, int>> m_failPart;
    std::optional<std::string> m_nextUploadUrl;
    std::size_t m_loseLastPart = 0;
    std::optional<std::pair<int, std::string>> m_lastPartAnswer;
    std::size_t m_replaced = 0;
    std::vector<std::string> m_conflictBehaviors;
    std::size_t m_nextId = 1;
    // Last: stopped before the members above go away.
    HttpsPeer m_uploads;
};

} // namespace CQ::Test
