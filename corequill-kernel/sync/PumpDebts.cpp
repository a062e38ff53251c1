/*
 * Pairs an owed flag with a running count of records for each debt, so finished work clears the
 * flag only if nothing was recorded meanwhile.
 */
#include "sync/PumpDebts.h"

namespace CQ {

bool PumpDebts::record(Debt debt) noexcept
{
    Entry& owed = entry(debt);
    ++owed.records;
    const bool fresh = !owed.owed;
    owed.owed = true;
    return fresh;
}

PumpDebts::Mark PumpDebts::mark(Debt debt) const noexcept
{
    return entry(debt).records;
}

bool PumpDebts::settle(Debt debt, Mark mark) noexcept
{
    Entry& owed = entry(debt);
    // A mark of 3 against a count of 4 means another record came after the mark, so the debt stays
    // owed.
    if (owed.records == mark)
        owed.owed = false;
    return !owed.owed;
}

bool PumpDebts::take(Debt debt) noexcept
{
    Entry& owed = entry(debt);
    const bool was = owed.owed;
    owed.owed = false;
    return was;
}

bool PumpDebts::owes(Debt debt) const noexcept
{
    return entry(debt).owed;
}

bool PumpDebts::owesWork() const noexcept
{
    return owes(Debt::Push) || owes(Debt::Pull) || owes(Debt::Read) || owes(Debt::Refused);
}

void PumpDebts::clear() noexcept
{
    // The counts are kept, since counting from zero again could let an old mark match a newer
    // record.
    for (Entry& owed : m_entries)
        owed.owed = false;
}

} // namespace CQ
