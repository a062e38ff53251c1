#include "sync/PumpDebts.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::PumpDebts;
using Debt = PumpDebts::Debt;

// One step of a path: records, starts the work (takes a mark into slot
// `slot`), did the work in full (settles with the mark of `slot`), announces
// (takes) or the pump stops (clears).
struct Step
{
    enum Kind
    {
        Record,
        Start,
        Settle,
        Take,
        Clear
    } kind;
    Debt debt = Debt::Pull;
    int slot = 0;
    // What settle() or take() answers; unchecked for the others.
    bool answer = true;
};

struct Case
{
    std::string name;
    std::vector<Step> steps;
    // Owed at the end: push, pull, read, first read of refused changes,
    // announce.
    std::vector<bool> owed;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

class PumpDebtsTest : public ::testing::TestWithParam<Case>
{};

TEST_P(PumpDebtsTest, OwesWhatNoPathDidInFullSinceItWasLeft)
{
    PumpDebts debts;
    std::vector<PumpDebts::Mark> marks(4, 0);
    const Case& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        switch (step.kind) {
        case Step::Record:
            debts.record(step.debt);
            break;
        case Step::Start:
            marks.at(static_cast<std::size_t>(step.slot)) = debts.mark(step.debt);
            break;
        case Step::Settle:
            EXPECT_EQ(debts.settle(step.debt, marks.at(static_cast<std::size_t>(step.slot))), step.answer)
                << "step " << i;
            break;
        case Step::Take:
            EXPECT_EQ(debts.take(step.debt), step.answer) << "step " << i;
            break;
        case Step::Clear:
            debts.clear();
            break;
        }
    }
    const std::vector<bool> owed{debts.owes(Debt::Push), debts.owes(Debt::Pull), debts.owes(Debt::Read),
                                 debts.owes(Debt::Refused), debts.owes(Debt::Announce)};
    EXPECT_EQ(owed, c.owed);
    EXPECT_EQ(debts.owesWork(), c.owed[0] || c.owed[1] || c.owed[2] || c.owed[3]);
}

using S = Step;

INSTANTIATE_TEST_SUITE_P(
    Paths, PumpDebtsTest,
    ::testing::Values(
        Case{"NothingLeftNothingOwed", {}, {false, false, false, false, false}},
        Case{"LeftAndNotDone", {{S::Record, Debt::Push}}, {true, false, false, false, false}},
        Case{"DoneInFullAfterItWasLeft",
             {{S::Record, Debt::Pull}, {S::Start, Debt::Pull}, {S::Settle, Debt::Pull, 0, true}},
             {false, false, false, false, false}},
        // A pushed event parked while the pull ran: the pull's end does not
        // cover it.
        Case{"LeftWhileTheWorkRan",
             {{S::Start, Debt::Pull}, {S::Record, Debt::Pull}, {S::Settle, Debt::Pull, 0, false}},
             {false, true, false, false, false}},
        // The follow-up asked for a pull while another ran; the running one
        // started before the debt and does not clear it, the next one does.
        Case{"OnlyAPathStartedAfterItClearsIt",
             {{S::Start, Debt::Pull, 0},
              {S::Record, Debt::Pull},
              {S::Settle, Debt::Pull, 0, false},
              {S::Start, Debt::Pull, 1},
              {S::Settle, Debt::Pull, 1, true}},
             {false, false, false, false, false}},
        // A refused or failed path settles nothing: the debt waits.
        Case{"APathThatFailedLeavesIt",
             {{S::Record, Debt::Push}, {S::Start, Debt::Push}, {S::Record, Debt::Push}},
             {true, false, false, false, false}},
        Case{"DebtsAreApart",
             {{S::Record, Debt::Push},
              {S::Record, Debt::Read},
              {S::Start, Debt::Pull},
              {S::Settle, Debt::Pull, 0, true}},
             {true, false, true, false, false}},
        // A delivery left refused changes to read while the follow-up
        // thread read those left before: that read does not cover them.
        Case{"RefusedChangesLeftWhileARunReadsOthers",
             {{S::Record, Debt::Refused},
              {S::Start, Debt::Refused},
              {S::Record, Debt::Refused},
              {S::Settle, Debt::Refused, 0, false}},
             {false, false, false, true, false}},
        Case{"RefusedChangesReadAreNotOwed",
             {{S::Record, Debt::Refused},
              {S::Record, Debt::Read},
              {S::Start, Debt::Refused},
              {S::Settle, Debt::Refused, 0, true},
              {S::Take, Debt::Refused, 0, false}},
             {false, false, true, false, false}},
        Case{"AnEndToAnnounceIsTakenOnce",
             {{S::Record, Debt::Announce},
              {S::Take, Debt::Announce, 0, true},
              {S::Take, Debt::Announce, 0, false}},
             {false, false, false, false, false}},
        Case{"AnEndToAnnounceIsNoWork", {{S::Record, Debt::Announce}}, {false, false, false, false, true}},
        // A stop forgets the debts; a path started before it does not clear
        // one recorded after it.
        Case{"AStopForgetsButMarksStayApart",
             {{S::Record, Debt::Pull},
              {S::Start, Debt::Pull},
              {S::Clear},
              {S::Record, Debt::Pull},
              {S::Settle, Debt::Pull, 0, false}},
             {false, true, false, false, false}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
