#pragma once

#include "foundation/Result.h"
#include "records/Document.h"
#include "storage/SQLRequestFilters.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CQ {

/// Requests over the Documents table (columns documentID, name, note, state,
/// creationDate, updateDate), with subqueries over Structure and
/// Participants. The document lists combine them with && and the documents
/// storage runs them after "SELECT documentID FROM Documents".
///
/// Some filters depend on the session: the signed-in user's number and
/// whether the folder feature is active. They ask the installed Context at
/// the moment they build their request; without one nobody is signed in and
/// folders are inactive. Texts reach the SQL only as quoted literals with
/// their single quotes doubled, search texts also escaped as patterns.
template <>
struct SQLRequestFilters<SelectDocuments>
{
    using Request = SQLRequest<SelectDocuments>;

    /// What the filters ask of the session. Implementations are called on
    /// the thread that builds a request (the user interface's), with no lock
    /// of the filters held, and must be thread-safe.
    class Context
    {
    public:
        virtual ~Context() = default;
        /// The signed-in user's number: Ok, or another result (userID left
        /// alone) when nobody is signed in.
        [[nodiscard]] virtual Result getUserID(std::int64_t& userID) const = 0;
        /// True when folders are active: the client version stored with the
        /// user's databases is not below the kernel's version text.
        [[nodiscard]] virtual bool compareClientVersion() const = 0;
    };

    /// Installs the context the filters ask from now on; an empty pointer
    /// returns to "nobody signed in, folders inactive". Thread-safe; a filter
    /// that is building a request keeps the context it took.
    static void setContext(std::shared_ptr<const Context> context);
    /// The installed context; empty when none is.
    [[nodiscard]] static std::shared_ptr<const Context> context();

    // State bits of byStates() and byFolderStates(): bit 1 << N selects
    // state N (0 draft to 5 template), and byStates() also reads these two.
    /// byStates() only: also the folders of each selected state.
    static constexpr unsigned WithFolders = 0x40;
    /// byStates() only: documents with a state change waiting for the server.
    static constexpr unsigned WithPending = 0x80;

    /// "(state&128)=128" for WithPending, then for each selected state N
    /// "state=N OR state=N+offset", offset 64 with WithFolders while folders
    /// are active, else 0 (so the term repeats). All terms joined by " OR ".
    /// No bits: the empty request.
    static Request byStates(unsigned stateBits);
    /// "state=64+N" for each selected state N, joined by " OR ", while
    /// folders are active; otherwise the empty request.
    static Request byFolderStates(unsigned stateBits);
    /// Documents being signed that wait for the signed-in user's signature
    /// (a signer whose status is unread or signing), with every draft folder
    /// while folders are active. Nobody signed in: "documentID=''".
    static Request byParticipantRole();
    /// Documents being signed that wait for others: the user observes, or
    /// is the author or a signer whose own part is waiting or sent. Same
    /// folder term and fallback as byParticipantRole().
    static Request byParticipantRoles();
    /// Names containing the text. Neither flag (what the lists use): LIKE
    /// with the pattern characters escaped, ASCII letters without regard to
    /// case. caseSensitive alone: GLOB, its wildcards taken literally.
    /// exact: equality, case-insensitive unless caseSensitive.
    static Request byName(const std::string& text, bool caseSensitive, bool exact);
    /// The same over the note.
    static Request byNote(const std::string& text, bool caseSensitive, bool exact);
    /// While folders are active, the documents directly in the folder (a
    /// zero parent: those in no folder); otherwise the empty request.
    static Request inFolder(const Document::ID& parent);
    /// Order only, by creation time; folders first while they are active.
    /// The bare 64-bit column is used: the engine's datetime() does not
    /// read such values.
    static Request orderByCreationDate(bool descending);
    /// Order only, by update time; as orderByCreationDate().
    static Request orderByDate(bool descending);
};

} // namespace CQ
