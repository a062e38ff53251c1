#pragma once

#include "foundation/Object.h"
#include "foundation/Result.h"
#include "storage/StorageBase.h"
#include "storage/User.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CQ {

/// The file "u": small tables of the user's own.
///  - Users: the signed-in user's key material and the authentication text
///    that log-in keeps beside it;
///  - Legals: the file identifiers of the user's signature and initials
///    images and of their previews (empty text when none is set);
///  - Notifications: the in-app notifications the interface has shown and
///    the user has not deleted, oldest first, one per event; those of events
///    without an identifier (the lists' first load) one per document and
///    type, each with an identifier of its own below zero.
/// Users and Legals hold at most one row per user.
///
/// Every operation runs under the storage mutex in one transaction that is
/// rolled back on failure. Results: Ok; Failed for a missing row or a failed
/// read; Rejected for a failed write of keys or file identifiers.
class UsersStorage : public StorageBase<UsersStorage>
{
public:
    /// One notification as the interface shows it.
    struct Notification
    {
        /// The notification's identifier: its event's (one notification per
        /// event), or, for an event without one, its own below zero.
        std::int64_t eventID = 0;
        int type = 0;
        std::string title;
        std::string icon;
        /// The document's identifier as text.
        std::string documentID;

        bool operator==(const Notification& other) const
        {
            return eventID == other.eventID && type == other.type && title == other.title &&
                   icon == other.icon && documentID == other.documentID;
        }
    };

    /// Opens the file and creates both tables; throws sd::db_error on
    /// failure. The stored client version is accepted for symmetry with the
    /// other storages and not used.
    UsersStorage(const std::string& path, const std::string& key, const std::string& storedClientVersion);

    /// Reads the keys of user.userID into keys (userID set to the one asked
    /// for) and authString. Failed without a row, outputs untouched. A NULL
    /// column leaves its output text as it was.
    [[nodiscard]] Result getUserKeys(const User& user, User& keys, std::string& authString);
    /// Inserts or replaces the user's row.
    [[nodiscard]] Result setUserKeys(const User& user, const std::string& authString);
    /// Deletes the user's row; Ok whether or not there was one.
    [[nodiscard]] Result removeUser(std::int64_t userID);
    /// True when the user has a row.
    [[nodiscard]] bool userExists(const User& user);

    /// Store the image and preview identifiers of one pair, creating the
    /// user's Legals row (with the other pair empty) when it has none.
    [[nodiscard]] Result setInitialsFileIDs(std::int64_t userID, const Object::ID& fileID,
                                            const Object::ID& previewFileID);
    [[nodiscard]] Result setSignatureFileIDs(std::int64_t userID, const Object::ID& fileID,
                                             const Object::ID& previewFileID);
    /// Read one pair. Failed without a row or with a stored text that is no
    /// identifier (outputs untouched); an empty stored text leaves its
    /// output as the caller passed it.
    [[nodiscard]] Result getInitialsFileIDs(std::int64_t userID, Object::ID& fileID,
                                            Object::ID& previewFileID);
    [[nodiscard]] Result getSignatureFileIDs(std::int64_t userID, Object::ID& fileID,
                                             Object::ID& previewFileID);
    /// Empty one pair; the row and the other pair stay. Ok also without a row
    /// (nothing is created).
    [[nodiscard]] Result removeInitialsFileIDs(std::int64_t userID);
    [[nodiscard]] Result removeSignatureFileIDs(std::int64_t userID);

    /// Stores `notification` after every other (one of the same event is
    /// replaced); with `dropDocuments`, the document's earlier notifications
    /// go in the same transaction (a deletion notice replaces them).
    /// An eventID of 0 (an event without an identifier) replaces the one of
    /// the same document and type made so, keeping its identifier, else takes
    /// one below every stored identifier and below -1 (whose low word is
    /// the interface's "none"). `storedAs`, when given, receives the
    /// identifier stored.
    [[nodiscard]] Result addNotification(const Notification& notification, bool dropDocuments = false,
                                         std::int64_t* storedAs = nullptr);
    /// Deletes the notification of that identifier; Ok whether or not there was one.
    [[nodiscard]] Result removeNotification(std::int64_t eventID);
    /// Deletes every notification.
    [[nodiscard]] Result removeNotifications();
    /// Every notification, oldest first, into `notifications` (replaced).
    [[nodiscard]] Result getNotifications(std::vector<Notification>& notifications);

private:
    // Inner tests; the caller holds the storage mutex.
    bool hasUserRow(std::int64_t userID);
    bool hasLegalsRow(std::int64_t userID);

    /// Runs `statement`, a deletion with one parameter, for `key` in a transaction of its own.
    Result removeRows(const char* statement, std::int64_t key);
    Result setFileIDs(bool initials, std::int64_t userID, const Object::ID& fileID,
                      const Object::ID& previewFileID);
    Result getFileIDs(bool initials, std::int64_t userID, Object::ID& fileID, Object::ID& previewFileID);
    Result removeFileIDs(bool initials, std::int64_t userID);
    /// The identifier of a notification of an event without one (see addNotification).
    std::int64_t ownNotificationID(const Notification& notification);
};

} // namespace CQ
