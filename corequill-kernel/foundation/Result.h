#pragma once

#include <ostream>

namespace CQ {

/// Status returned by kernel operations. The numbers are part of the
/// interface: the user interface and the tests compare with them. Each code
/// names a kind of outcome; the function that returns it says in which cases.
enum class Result : int
{
    /// The call did what it was asked to do.
    Ok = 0,
    /// Refused for now: the object is occupied with other work or is
    /// stopping. Nothing was done; the same call may succeed later.
    Busy = 2,
    /// The call was carried out and did not succeed: the layer beneath it
    /// reported an error, or what it addresses does not exist.
    Failed = 3,
    /// Something the call needs cannot be used: it could not be opened or
    /// written, or it is not open to change.
    Unavailable = 4,
    /// The object is not in a state that allows the call: not set up yet,
    /// stopped, or in the middle of a transition.
    NotReady = 5,
    /// An argument or a stored value does not hold: out of range, a zero
    /// identifier, incomplete, failing its check, or in conflict with the
    /// current state.
    Invalid = 6,
    /// There is no step to undo or redo.
    NothingToUndo = 7,
    /// The call was valid but would change nothing; the state is as it was.
    NoChange = 8,
    /// The request was turned down: its input is not acceptable, or the
    /// change it asks for could not be made.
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
