#pragma once

#include "foundation/Result.h"
#include "foundation/Shareton.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace CQ {

class SchemaStorage;
class DocumentsStorage;
class UsersStorage;
class EventsStorage;
class FilesStorage;
class ContactsStorage;

/// Process-wide owner of the signed-in user's six storages.
///
/// The user's data folder holds the folder "db" (mode 0700) with one
/// database file per storage: "s" schema, "d" documents, "u" users,
/// "e" events, "f" files, "c" contacts. The owner learns the data folder
/// from the session configuration, opens the six files together at log-in
/// with the storage key, hands out shared pointers to the open storages and
/// lets them go at log-out.
///
/// Lifecycle: unconfigured -> configured (setDataFolder) -> open (open) ->
/// closed (close) -> open again. A storage pointer handed out stays usable
/// for as long as its holder keeps it, also after close().
///
/// Thread-safety: every member runs under the owner mutex. The owner mutex
/// is taken before a storage's own mutex, never after it.
class Storage : public Shareton<Storage>
{
public:
    ~Storage() override;

    /// Points the owner at a data folder (UTF-8 path) and creates its "db"
    /// folder (mode 0700) when missing. When the folder is empty, not a
    /// writable folder, or "db" cannot be made a writable folder, the owner
    /// forgets every earlier folder and lets its storages go, so a later
    /// open() answers NotReady instead of reaching another user's files.
    void setDataFolder(const std::string& dataFolder);

    /// Opens the six files with the storage key. With a non-empty key every
    /// file is opened as a SQLCipher database under that key; an empty key
    /// leaves plain SQLite files. The storages of an earlier open() are
    /// replaced. Results:
    ///  - NotReady: no usable data folder, or the schema file cannot be
    ///    opened (a wrong key included); nothing is open;
    ///  - Failed: the schema file carries no readable stamp; nothing is open;
    ///  - Ok: decide by isOpen(). It is false when the stamp names another
    ///    layout version (no file but "s" is touched) or another file failed
    ///    to open; then nothing is open.
    [[nodiscard]] Result open(const std::string& key);

    /// open() unless the storages are open already (Ok then): a caller that
    /// finds them closed never replaces what another thread opened meanwhile.
    [[nodiscard]] Result openIfClosed(const std::string& key);

    /// True when the schema file holds data that does not read as a database
    /// under `key`: written under another key (or no database at all). Tells
    /// such a file apart from open()'s other failures (no usable folder, a
    /// missing, unreadable or locked file), for which it is false, as it is
    /// for a file that opens. Opens nothing of the owner's and creates no file.
    [[nodiscard]] bool keyRefused(const std::string& key) const;

    /// True while all six storages are held.
    [[nodiscard]] bool isOpen() const;

    /// The open storages; empty pointers while closed. The caller keeps the
    /// storage, and its file open, for as long as it holds the pointer.
    [[nodiscard]] std::shared_ptr<SchemaStorage> schemaStorage() const;
    [[nodiscard]] std::shared_ptr<DocumentsStorage> documentsStorage() const;
    [[nodiscard]] std::shared_ptr<UsersStorage> usersStorage() const;
    [[nodiscard]] std::shared_ptr<EventsStorage> eventsStorage() const;
    [[nodiscard]] std::shared_ptr<FilesStorage> filesStorage() const;
    [[nodiscard]] std::shared_ptr<ContactsStorage> contactsStorage() const;

    /// Lets the six storages go, in the order schema, documents, users,
    /// events, files, contacts. A storage nobody else holds is closed at once.
    void close();

    /// close(), then forget the data folder: the owner is as unconfigured as
    /// a new one. Lets tests start every case from the same state.
    void reset();

    /// The database folder's name inside the data folder, and the file names.
    static constexpr const char* DatabaseFolderName = "db";
    static constexpr std::array<const char*, 6> FileNames{"s", "d", "u", "e", "f", "c"};

private:
    friend class Shareton<Storage>;
    Storage();

    // The caller holds m_mutex.
    Result openLocked(const std::string& key);
    bool isOpenLocked() const;

    enum Slot
    {
        SchemaSlot,
        DocumentsSlot,
        UsersSlot,
        EventsSlot,
        FilesSlot,
        ContactsSlot,
        SlotCount
    };

    // The caller holds m_mutex.
    void releaseLocked();
    void forgetFolderLocked();

    mutable std::mutex m_mutex;
    bool m_folderUsable = false;
    std::array<std::string, SlotCount> m_paths;
    std::shared_ptr<SchemaStorage> m_schema;
    std::shared_ptr<DocumentsStorage> m_documents;
    std::shared_ptr<UsersStorage> m_users;
    std::shared_ptr<EventsStorage> m_events;
    std::shared_ptr<FilesStorage> m_files;
    std::shared_ptr<ContactsStorage> m_contacts;
};

} // namespace CQ
