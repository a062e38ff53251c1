/*
 * Keeps three small tables in one database file: key material per user, two pairs of image
 * identifiers per user, and the notifications shown. The public operations hand a lambda to run(),
 * directly or through a private helper. run() holds the mutex and turns an exception into the
 * result passed first. Writers put their statements between begin() and commit(), so a throw in
 * between is rolled back by run(). The row tests and ownNotificationID() take no lock themselves;
 * they must be called from inside a run() body, and calling a public operation there would lock
 * the same non-recursive mutex twice.
 */
#include "storage/UsersStorage.h"

#include "storage/sd/query.h"

#include <stdexcept>
#include <utility>

namespace CQ {

namespace {

// The statements of the two identifier pairs of the Legals table.
struct LegalsStatements
{
    // Takes the user number and yields the file column, then the preview column, the order in
    // which getFileIDs() reads them.
    const char* select;
    // Binds file, preview, then user number: the user comes last here, but first in the INSERT of
    // setFileIDs().
    const char* update;
};

const LegalsStatements kInitials{
    "SELECT initialsFileID, initialsPreviewFileID FROM Legals WHERE userID=?",
    "UPDATE Legals SET initialsFileID=?, initialsPreviewFileID=? WHERE userID=?"};
const LegalsStatements kSignature{
    "SELECT signatureFileID, signaturePreviewFileID FROM Legals WHERE userID=?",
    "UPDATE Legals SET signatureFileID=?, signaturePreviewFileID=? WHERE userID=?"};

const LegalsStatements& statements(bool initials)
{
    return initials ? kInitials : kSignature;
}

// An empty stored text means "not set" and leaves the caller's value.
void parseInto(const std::string& text, Object::ID& out)
{
    // A text that is no identifier makes the conversion throw, which getFileIDs() relies on to
    // answer Failed.
    if (!text.empty())
        out = Object::ID::fromString(text);
}

} // namespace

// The base has opened and keyed the file before this body runs. The statements here are outside
// run(), so a failure reaches the creator as an exception, and the finished base part is then
// destroyed, which closes the file.
UsersStorage::UsersStorage(const std::string& path, const std::string& key, const std::string&)
    : StorageBase(path, key)
{
    m_db.exec("CREATE TABLE IF NOT EXISTS Users (userID BIGINT PRIMARY KEY, publicKey TEXT, privateKey TEXT, "
              "privateKeySalt TEXT, authString TEXT)");
    m_db.exec("CREATE TABLE IF NOT EXISTS Legals (userID BIGINT PRIMARY KEY, initialsFileID TEXT, "
              "initialsPreviewFileID TEXT, signatureFileID TEXT, signaturePreviewFileID TEXT)");
    // The row's own number keeps the order in which they were shown.
    m_db.exec("CREATE TABLE IF NOT EXISTS Notifications (eventID BIGINT UNIQUE NOT NULL, type INTEGER, "
              "title TEXT, icon TEXT, documentID TEXT)");
    // Serves the two lookups by document in addNotification(): the deletion of earlier rows and
    // the search for one to reuse.
    m_db.exec("CREATE INDEX IF NOT EXISTS NotificationsByDocument ON Notifications (documentID)");
}

bool UsersStorage::hasUserRow(std::int64_t userID)
{
    // No column is read; whether the first step finds a row is the whole answer.
    sd::query q(m_db);
    q << "SELECT * FROM Users WHERE userID=?" << userID;
    return q.step();
}

bool UsersStorage::hasLegalsRow(std::int64_t userID)
{
    sd::query q(m_db);
    q << "SELECT * FROM Legals WHERE userID=?" << userID;
    return q.step();
}

Result UsersStorage::getUserKeys(const User& user, User& keys, std::string& authString)
{
    // Only the number in user is used. The throw for a missing row never leaves run(), which
    // answers Failed for it just as for an SQL error.
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "SELECT publicKey, privateKey, privateKeySalt, authString FROM Users WHERE userID=?"
          << user.userID;
        if (!q.step())
            throw std::runtime_error("User not found");
        q >> keys.publicKey >> keys.privateKey >> keys.privateKeySalt >> authString;
        keys.userID = user.userID;
        return Result::Ok;
    });
}

Result UsersStorage::setUserKeys(const User& user, const std::string& authString)
{
    return run(Result::Rejected, [&] {
        // Begun before the row test, so the test and the write it decides on belong to one
        // transaction.
        m_db.begin();
        sd::query q(m_db);
        if (hasUserRow(user.userID)) {
            q << "UPDATE Users SET publicKey=?, privateKey=?, privateKeySalt=?, authString=? WHERE userID=?"
              << user.publicKey << user.privateKey << user.privateKeySalt << authString << user.userID;
        } else {
            q << "INSERT INTO Users (userID, publicKey, privateKey, privateKeySalt, authString) "
                 "VALUES (?, ?, ?, ?, ?)"
              << user.userID << user.publicKey << user.privateKey << user.privateKeySalt << authString;
        }
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result UsersStorage::removeRows(const char* statement, std::int64_t key)
{
    // A deletion that matches nothing still completes normally, so the result is Ok with or
    // without a row.
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        q << statement << key;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result UsersStorage::removeUser(std::int64_t userID)
{
    return removeRows("DELETE FROM Users WHERE userID=?", userID);
}

bool UsersStorage::userExists(const User& user)
{
    // False also stands for a closed storage or a failed lookup, so it does not prove that the row
    // is absent.
    return run(false, [&] { return hasUserRow(user.userID); });
}

Result UsersStorage::setInitialsFileIDs(std::int64_t userID, const Object::ID& fileID,
                                        const Object::ID& previewFileID)
{
    return setFileIDs(true, userID, fileID, previewFileID);
}

Result UsersStorage::setSignatureFileIDs(std::int64_t userID, const Object::ID& fileID,
                                         const Object::ID& previewFileID)
{
    return setFileIDs(false, userID, fileID, previewFileID);
}

Result UsersStorage::getInitialsFileIDs(std::int64_t userID, Object::ID& fileID, Object::ID& previewFileID)
{
    return getFileIDs(true, userID, fileID, previewFileID);
}

Result UsersStorage::getSignatureFileIDs(std::int64_t userID, Object::ID& fileID, Object::ID& previewFileID)
{
    return getFileIDs(false, userID, fileID, previewFileID);
}

Result UsersStorage::removeInitialsFileIDs(std::int64_t userID)
{
    return removeFileIDs(true, userID);
}

Result UsersStorage::removeSignatureFileIDs(std::int64_t userID)
{
    return removeFileIDs(false, userID);
}

Result UsersStorage::addNotification(const Notification& notification, bool dropDocuments,
                                     std::int64_t* storedAs)
{
    return run(Result::Rejected, [&] {
        m_db.begin();
        // The deletion comes before the identifier is chosen, so a dropped row is not found for
        // reuse. With -2 for this document and -3 for another, an event of 0 gets -4; had -2 been
        // the only negative row, the search would start afresh and give -2 again.
        if (dropDocuments) {
            sd::query drop(m_db);
            drop << "DELETE FROM Notifications WHERE documentID=?" << notification.documentID;
            drop.step();
        }
        std::int64_t id = notification.eventID;
        if (id == 0)
            id = ownNotificationID(notification);
        // A replaced row goes and the new one comes last.
        sd::query q(m_db);
        // The UNIQUE eventID is what triggers the replacement. The new row gets a fresh rowid:
        // with events 10, 11, 12 in rows 1, 2, 3, storing 10 again removes row 1 and adds row 4,
        // so the list reads 11, 12, 10.
        q << "INSERT OR REPLACE INTO Notifications (eventID, type, title, icon, documentID) VALUES (?, ?, ?, "
             "?, ?)"
          << id << notification.type << notification.title << notification.icon << notification.documentID;
        q.step();
        m_db.commit();
        // Written only after the commit, so a rejected call leaves the caller's variable alone.
        if (storedAs)
            *storedAs = id;
        return Result::Ok;
    });
}

std::int64_t UsersStorage::ownNotificationID(const Notification& notification)
{
    {
        // The same document announced again without an event: the same notification.
        sd::query same(m_db);
        // The test for a negative eventID keeps a row stored under a real event's positive number
        // from being taken over.
        same << "SELECT eventID FROM Notifications WHERE eventID<0 AND documentID=? AND type=?"
             << notification.documentID << notification.type;
        if (same.step()) {
            std::int64_t id = 0;
            same >> id;
            return id;
        }
    }
    // Below -1 (whose low word the interface reads as "none"). A row an
    // earlier version stored under 0 stays as it is, a notification of its own.
    sd::query lowest(m_db);
    // MIN over no rows is NULL, which COALESCE turns into -1. An empty table thus gives -2 as the
    // first identifier, and stored rows -2 and -5 give -6.
    lowest << "SELECT COALESCE(MIN(eventID), -1) FROM Notifications WHERE eventID<0";
    std::int64_t below = -1;
    if (lowest.step())
        lowest >> below;
    return below - 1;
}

Result UsersStorage::removeNotification(std::int64_t eventID)
{
    return removeRows("DELETE FROM Notifications WHERE eventID=?", eventID);
}

Result UsersStorage::removeNotifications()
{
    return run(Result::Failed, [&] {
        // Uses exec() directly because removeRows() needs a statement with one parameter.
        m_db.begin();
        m_db.exec("DELETE FROM Notifications");
        m_db.commit();
        return Result::Ok;
    });
}

Result UsersStorage::getNotifications(std::vector<Notification>& notifications)
{
    return run(Result::Failed, [&] {
        // Rows gather in a local list, so a failure halfway through leaves the caller's list as it
        // was.
        std::vector<Notification> read;
        sd::query q(m_db);
        // Ordering by rowid, not eventID, gives the order of storing; identifiers made here run
        // downwards and would sort backwards.
        q << "SELECT eventID, type, title, icon, documentID FROM Notifications ORDER BY rowid";
        while (q.step()) {
            // A new object for each row: a NULL column leaves its output unchanged and would
            // otherwise show the previous row's text.
            Notification notification;
            q >> notification.eventID >> notification.type >> notification.title >> notification.icon >>
                notification.documentID;
            read.push_back(std::move(notification));
        }
        notifications = std::move(read);
        return Result::Ok;
    });
}

Result UsersStorage::setFileIDs(bool initials, std::int64_t userID, const Object::ID& fileID,
                                const Object::ID& previewFileID)
{
    return run(Result::Rejected, [&] {
        const bool hasRow = hasLegalsRow(userID);
        m_db.begin();
        sd::query q(m_db);
        if (hasRow) {
            // Names only the chosen pair's columns, so the other pair keeps its values.
            q << statements(initials).update << fileID.toString() << previewFileID.toString() << userID;
        } else {
            const std::string none;
            q << "INSERT INTO Legals (userID, initialsFileID, initialsPreviewFileID, signatureFileID, "
                 "signaturePreviewFileID) VALUES (?, ?, ?, ?, ?)"
              << userID;
            // The user number is already bound, and the four texts follow in column order,
            // initials before signature. The pair not being set gets empty texts, which
            // parseInto() reads as not set.
            if (initials)
                q << fileID.toString() << previewFileID.toString() << none << none;
            else
                q << none << none << fileID.toString() << previewFileID.toString();
        }
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result UsersStorage::getFileIDs(bool initials, std::int64_t userID, Object::ID& fileID,
                                Object::ID& previewFileID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << statements(initials).select << userID;
        if (!q.step())
            throw std::runtime_error("User not found");
        std::string fileText;
        std::string previewText;
        q >> fileText >> previewText;
        // Both texts are parsed into copies first. If the file text is valid but the preview text
        // is malformed, the throw comes before either output is assigned, so the caller never gets
        // half a pair.
        Object::ID file = fileID;
        Object::ID preview = previewFileID;
        parseInto(fileText, file);
        parseInto(previewText, preview);
        fileID = file;
        previewFileID = preview;
        return Result::Ok;
    });
}

Result UsersStorage::removeFileIDs(bool initials, std::int64_t userID)
{
    return run(Result::Failed, [&] {
        // Leaves before begin(), so no transaction is opened when there is nothing to empty.
        if (!hasLegalsRow(userID))
            return Result::Ok;
        m_db.begin();
        sd::query q(m_db);
        const std::string none;
        // Blanks the two columns instead of deleting the row, which also holds the other pair.
        q << statements(initials).update << none << none << userID;
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

} // namespace CQ
