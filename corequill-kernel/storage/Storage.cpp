/*
 * Opens, hands out and lets go the six storages of one user as a set. setDataFolder works out the
 * file paths, openLocked checks the stamp in the schema file and then opens the rest, and the
 * getters share out the results. The members hold either a full set or nothing once a call
 * returns. Methods ending in Locked expect m_mutex to be held, because the mutex is not recursive
 * and the public methods have already taken it.
 */
#include "storage/Storage.h"

#include "foundation/FileSystem.h"
#include "foundation/Version.h"
#include "storage/ContactsStorage.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/FilesStorage.h"
#include "storage/SchemaStorage.h"
#include "storage/UsersStorage.h"
#include "storage/sd/database.h"

#include <sqlcipher/sqlite3.h>

namespace CQ {

Storage::Storage() = default;

Storage::~Storage()
{
    close();
}

void Storage::setDataFolder(const std::string& dataFolder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string databaseFolder;
    // Success changes only the paths: storages that are already open stay open on their old files
    // until the next open() or close().
    if (!dataFolder.empty() && FileSystem::isFolderWritable(dataFolder)) {
        databaseFolder = FileSystem::appendFolder(dataFolder, DatabaseFolderName);
        if (!FileSystem::folderExists(databaseFolder))
            FileSystem::createFolder(databaseFolder);
        // This also catches a failed createFolder, whose outcome is not looked at above.
        if (!FileSystem::isFolderWritable(databaseFolder))
            databaseFolder.clear();
    }
    if (databaseFolder.empty()) {
        // Keeping the previous folder would let the next open() reach the
        // previous user's databases.
        releaseLocked();
        forgetFolderLocked();
        return;
    }
    // FileNames must keep the order of the Slot enum, as the index ties them together: slot 4 is
    // FilesSlot and gets the file "f".
    for (std::size_t slot = 0; slot < SlotCount; ++slot)
        m_paths[slot] = FileSystem::joinPath(databaseFolder, FileNames[slot]);
    m_folderUsable = true;
}

Result Storage::open(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return openLocked(key);
}

Result Storage::openIfClosed(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Test and open happen under one lock, so two threads that both find the storages closed
    // cannot both open them.
    if (isOpenLocked())
        return Result::Ok;
    return openLocked(key);
}

Result Storage::openLocked(const std::string& key)
{
    if (!m_folderUsable) {
        releaseLocked();
        return Result::NotReady;
    }

    std::shared_ptr<SchemaStorage> schema;
    // The schema file comes first and alone, so that a wrong key or a foreign layout version is
    // noticed before the other five files are touched.
    try {
        schema = std::make_shared<SchemaStorage>(m_paths[SchemaSlot], key);
    } catch (...) {
        releaseLocked();
        return Result::NotReady;
    }

    // Whatever goes wrong from here on, no storage of an earlier open() may
    // stay beside a half-opened set.
    int version = 0;
    if (schema->getSchemaVersion(version) != Result::Ok) {
        releaseLocked();
        return Result::Failed;
    }
    // The answer is Ok although nothing is open, so callers have to ask isOpen(). The local schema
    // pointer closes its file on return.
    if (version != Version::schemaVersion()) {
        releaseLocked();
        return Result::Ok;
    }

    try {
        std::string clientVersion;
        if (schema->getClientVersion(clientVersion) != Result::Ok) {
            releaseLocked();
            return Result::Ok;
        }
        // The new storages stay in locals until all have been built. If EventsStorage throws, the
        // documents and users just opened are closed by unwinding, and the members never hold a
        // mixture of old and new.
        auto documents = std::make_shared<DocumentsStorage>(m_paths[DocumentsSlot], key);
        auto users = std::make_shared<UsersStorage>(m_paths[UsersSlot], key, clientVersion);
        auto events = std::make_shared<EventsStorage>(m_paths[EventsSlot], key);
        auto files = std::make_shared<FilesStorage>(m_paths[FilesSlot], key);
        auto contacts = std::make_shared<ContactsStorage>(m_paths[ContactsSlot], key, clientVersion);

        m_schema = std::move(schema);
        m_documents = std::move(documents);
        m_users = std::move(users);
        m_events = std::move(events);
        m_files = std::move(files);
        m_contacts = std::move(contacts);
    } catch (...) {
        // The members may still hold the set of an earlier open(), which must not pass for the
        // result of this one.
        releaseLocked();
    }
    return Result::Ok;
}

bool Storage::keyRefused(const std::string& key) const
{
    std::string path;
    {
        // The lock covers only the copying of the path, so the probe's file access does not hold
        // up other callers.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_folderUsable)
            return false;
        path = m_paths[SchemaSlot];
    }
    // An empty file reads as an empty database under any key.
    if (!FileSystem::fileExists(path) || FileSystem::fileSize(path) == 0)
        return false;
    try {
        sd::database probe;
        probe.open(path, key);
        // SQLite reads a file lazily, so it takes a query to bring in the first page under the
        // key. SQLITE_NOTADB means that page did not read as a database; another error, such as a
        // locked file, gives false.
        return sqlite3_exec(probe.handle(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                            nullptr) == SQLITE_NOTADB;
    } catch (...) {
        return false;
    }
}

bool Storage::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return isOpenLocked();
}

bool Storage::isOpenLocked() const
{
    return m_schema && m_documents && m_users && m_events && m_files && m_contacts;
}

std::shared_ptr<SchemaStorage> Storage::schemaStorage() const
{
    // The pointer is copied under the lock, as in the getters below, so a close() on another
    // thread cannot reset the member during the copy.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_schema;
}

std::shared_ptr<DocumentsStorage> Storage::documentsStorage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_documents;
}

std::shared_ptr<UsersStorage> Storage::usersStorage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_users;
}

std::shared_ptr<EventsStorage> Storage::eventsStorage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::shared_ptr<FilesStorage> Storage::filesStorage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}

std::shared_ptr<ContactsStorage> Storage::contactsStorage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contacts;
}

void Storage::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked();
}

void Storage::reset()
{
    // One lock spans both steps, so no open() can slip in between and reopen the old folder.
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked();
    forgetFolderLocked();
}

// Drops only the owner's references; the paths stay, so open() works again after close().
void Storage::releaseLocked()
{
    m_schema.reset();
    m_documents.reset();
    m_users.reset();
    m_events.reset();
    m_files.reset();
    m_contacts.reset();
}

void Storage::forgetFolderLocked()
{
    // openLocked tests this flag and not the paths, so clearing it is what makes the next open()
    // answer NotReady.
    m_folderUsable = false;
    for (auto& path : m_paths)
        path.clear();
}

} // namespace CQ
