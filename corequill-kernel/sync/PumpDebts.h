#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace CQ {

/// What the event pump owes: work a path left undone, kept in one place
/// until a path has done it in full.
///
/// A path that leaves work records its debt (record()): a push that kept
/// rows for a later try, a pull that ended short of the server's end or
/// left pushed events for the next pull, a read of a document the server
/// did not answer, the first read of changes the server refused (left by
/// the delivery that removed their rows), a start of synchronising told to
/// the session whose end is still to be told. A path that does the work takes a mark as it
/// starts (mark()) and settles with it once the work was done in full
/// (settle()): the debt is cleared unless it was recorded again after the
/// mark, so what was left while the work ran (a pushed event parked during
/// the pull, a row that failed beside the push) stays owed. A path that was
/// refused, stopped or failed settles nothing. An end to announce is paid
/// by announcing it: take() clears it and tells whether it was owed, so
/// that one path announces it.
///
///     const PumpDebts::Mark mark = debts.mark(PumpDebts::Debt::Pull); // the pull starts
///     debts.record(PumpDebts::Debt::Pull);       // a pushed event left meanwhile
///     debts.settle(PumpDebts::Debt::Pull, mark); // false: still owed
///
/// A plain value, not safe across threads by itself: the pump guards it
/// with its follow-up mutex, under which the follow-up thread, its one
/// consumer, waits for it.
class PumpDebts
{
public:
    enum class Debt
    {
        /// The queue, pushed again.
        Push,
        /// A pull to the server's end.
        Pull,
        /// Documents read again whose description the server did not give.
        Read,
        /// Changes the server refused, their documents read for the first
        /// time: at once, not after the pause of Read.
        Refused,
        /// The end of a synchronisation, told to the session.
        Announce,
    };
    /// How often a debt had been recorded when a path started its work.
    using Mark = std::uint64_t;

    /// Records `debt`. True when it was not owed before.
    bool record(Debt debt) noexcept;
    /// Taken by a path as it starts the work of `debt`.
    [[nodiscard]] Mark mark(Debt debt) const noexcept;
    /// The path that took `mark` did the work of `debt` in full: the debt
    /// is cleared unless it was recorded after the mark. True when it is not
    /// owed now.
    bool settle(Debt debt, Mark mark) noexcept;
    /// Clears `debt` whoever recorded it. True when it was owed.
    bool take(Debt debt) noexcept;
    [[nodiscard]] bool owes(Debt debt) const noexcept;
    /// Whether work is owed that the follow-up thread does (a push, a pull,
    /// a read).
    [[nodiscard]] bool owesWork() const noexcept;
    /// Forgets every debt (the pump stopped; its next start begins afresh).
    /// Marks taken before settle nothing recorded after.
    void clear() noexcept;

private:
    struct Entry
    {
        bool owed = false;
        Mark records = 0;
    };
    [[nodiscard]] Entry& entry(Debt debt) noexcept { return m_entries[static_cast<std::size_t>(debt)]; }
    [[nodiscard]] const Entry& entry(Debt debt) const noexcept
    {
        return m_entries[static_cast<std::size_t>(debt)];
    }

    std::array<Entry, 5> m_entries{};
};

} // namespace CQ
