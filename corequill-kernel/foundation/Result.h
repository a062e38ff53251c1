#pragma once

#include <ostream>

namespace CQ {

/// Status returned by kernel operations. The numbers are part of the
/// interface: the user interface and the tests compare with them.
enum class Result : int
{
    /// Success.
    Ok = 0,
    /// Refused for now: a synchronisation pass already runs while signed in,
    /// the session is shutting down, the image store is stopped, or a
    /// listener registry failed inside.
    Busy = 2,
    /// A storage operation failed (closed storage, SQL error, missing row,
    /// empty listing), an object was not found, or a listener to remove has
    /// no kind the registry knows.
    Failed = 3,
    /// The user's databases could not be opened at log-in, the file store
    /// could not store an image, or an annotation store or participant list
    /// may not be edited.
    Unavailable = 4,
    /// Not ready: stopped broadcaster, unusable database folder, no signed-in
    /// session or a state that does not allow the call, a log-in during
    /// log-out, a file store without its folder.
    NotReady = 5,
    /// Index out of range or a zero identifier, an incomplete stored file, a
    /// failed key check at log-in, or another user already signed in.
    Invalid = 6,
    /// Nothing to undo or redo.
    NothingToUndo = 7,
    /// No change: a participant's status would not rise, or a log-in for the
    /// user who is already signed in.
    NoChange = 8,
    /// A listener without event kinds, a document that could not be saved or
    /// loaded, a folder link that could not be changed, a failed write of the
    /// users, legals, files or contacts tables, or a signature or initials
    /// change that found nothing to change.
    Rejected = 9,
};

constexpr int toInt(Result result) noexcept
{
    return static_cast<int>(result);
}

inline std::ostream& operator<<(std::ostream& out, Result result)
{
    return out << "Result(" << toInt(result) << ')';
}

} // namespace CQ
