/*
 * Drives an undo history through scripted and threaded calls and checks which closures ran, in
 * what order and with which flag, and which groups remain. Scripted steps go straight to the
 * history, while bracket, undo, redo and clear calls may pass through a slave that reaches the
 * same history by a weak link. The remaining tests check when captured objects are released, that
 * two threads can add steps at once, and that a document's fields act on their annotation store's
 * history without owning it.
 */
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/UndoableImpl.h"
#include "documents/UndoableSlaveImpl.h"
#include "support/DocumentFixture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace CQ;

namespace {

/// One call of a script: a step (forward "+n", backward "-n" in the log, an
/// "r" appended when the closure ran with the replay flag), or one of the
/// history's operations, asked of the history itself or of a slave.
struct Op
{
    enum Kind
    {
        Step,
        Begin,
        End,
        Undo,
        Redo,
        Clear,
    };
    Kind kind;
    // The number that appears in the log, so step(2) logs "+2" and later "-2r"; the other kinds
    // leave it at 0.
    int step = 0;
    // Handed to addStep as the caller's flag. It affects just the first forward run, since undo
    // and redo pass true themselves.
    bool replay = false;
    /// Undo and redo only.
    Result expected = Result::Ok;
    // Has no effect on a Step, which is added to the history directly.
    bool viaSlave = false;
};

Op step(int n, bool replay = false)
{
    return {Op::Step, n, replay};
}
Op begin()
{
    return {Op::Begin};
}
Op end()
{
    return {Op::End};
}
// The braces fill Op by position, so the unused step and replay need placeholders before the
// expected result.
Op undo(Result expected = Result::Ok)
{
    return {Op::Undo, 0, false, expected};
}
Op redo(Result expected = Result::Ok)
{
    return {Op::Redo, 0, false, expected};
}
Op clear()
{
    return {Op::Clear};
}
// Works on a copy and keeps the expected result, so slave(redo(kNothing)) still expects
// NothingToUndo.
Op slave(Op op)
{
    op.viaSlave = true;
    return op;
}

struct Script
{
    const char* name;
    std::vector<Op> ops;
    // The whole expected log, compared entry by entry; an extra, missing or reordered closure run
    // fails the script.
    std::vector<std::string> log;
    bool canUndo;
    bool canRedo;
    // Counts undone groups too, as long as they can be redone; three steps and three undos still
    // leave 3.
    std::size_t groupCount;
    // The number of groups currently applied. Undo is possible while it is above 0, redo while it
    // is below groupCount.
    std::uint32_t position;
};

// Failure messages name the script.
void PrintTo(const Script& script, std::ostream* out)
{
    *out << script.name;
}

// Serves redo as well: both directions give this one result when there is no group to move over.
constexpr Result kNothing = Result::NothingToUndo;

// Each row gives the operations, the log, then canUndo, canRedo, groupCount and position after the
// last operation. For the row that cuts undone groups: three steps give position 3, two undos give
// 1, step 4 drops groups 2 and 3 and makes 2 groups at position 2, and two more undos end at
// position 0 with both groups redoable.
const Script kScripts[] = {
    {"a new history has nothing to undo or redo", {undo(kNothing), redo(kNothing)}, {}, false, false, 0, 0},
    {"three steps at depth 0 are undone last first, then redone in order",
     {step(1), step(2), step(3), undo(), undo(), undo(), undo(kNothing), redo(), redo(), redo(),
      redo(kNothing)},
     {"+1", "+2", "+3", "-3r", "-2r", "-1r", "+1r", "+2r", "+3r"},
     true,
     false,
     3,
     3},
    {"two steps in a bracket are one group, taken back second first",
     {begin(), step(1), step(2), end(), undo(), undo(kNothing)},
     {"+1", "+2", "-2r", "-1r"},
     false,
     true,
     1,
     0},
    {"nested brackets make one group",
     {begin(), begin(), step(1), end(), step(2), end(), undo()},
     {"+1", "+2", "-2r", "-1r"},
     false,
     true,
     1,
     0},
    {"two successive brackets make two groups",
     {begin(), step(1), end(), begin(), step(2), end(), undo()},
     {"+1", "+2", "-2r"},
     true,
     true,
     2,
     1},
    {"a step after two undos cuts the undone groups",
     {step(1), step(2), step(3), undo(), undo(), step(4), redo(kNothing), undo(), undo()},
     {"+1", "+2", "+3", "-3r", "-2r", "+4", "-4r", "-1r"},
     false,
     true,
     2,
     0},
    {"the forward closure first runs with the caller's flag, then with true",
     {step(1, true), step(2), undo(), redo()},
     {"+1r", "+2", "-2r", "+2r"},
     true,
     false,
     2,
     2},
    {"at the limit the first group goes; three undos take back 4 down to 2",
     {step(1), step(2), step(3), step(4), undo(), undo(), undo(), undo(kNothing)},
     {"+1", "+2", "+3", "+4", "-4r", "-3r", "-2r"},
     false,
     true,
     3,
     0},
    {"at the limit a step joining its bracket's group discards nothing",
     {step(1), step(2), step(3), begin(), step(4), step(5), end(), undo(), undo(), undo(), undo(kNothing)},
     {"+1", "+2", "+3", "+4", "+5", "-5r", "-4r", "-3r", "-2r"},
     false,
     true,
     3,
     0},
    {"clear inside a bracket leaves it: later steps make groups of their own",
     {begin(), step(1), clear(), step(2), step(3), end(), undo(), undo(), undo(kNothing)},
     {"+1", "+2", "+3", "-3r", "-2r"},
     false,
     true,
     2,
     0},
    {"endGroup without beginGroup does nothing",
     {end(), begin(), step(1), step(2), end(), undo()},
     {"+1", "+2", "-2r", "-1r"},
     false,
     true,
     1,
     0},
    {"a bracket without steps leaves no group", {begin(), end(), undo(kNothing)}, {}, false, false, 0, 0},
    {"a step after an undo inside a bracket starts a group of its own",
     {begin(), step(1), end(), begin(), step(2), undo(), step(3), end(), undo(), undo()},
     {"+1", "+2", "-2r", "+3", "-3r", "-1r"},
     false,
     true,
     2,
     0},
    {"a slave's operations act on its master",
     {slave(begin()), step(1), step(2), slave(end()), slave(undo()), slave(redo()), slave(redo(kNothing)),
      step(3), slave(clear()), slave(undo(kNothing))},
     {"+1", "+2", "-2r", "-1r", "+1r", "+2r", "+3"},
     false,
     false,
     0,
     0},
};

class UndoableScriptTest : public ::testing::TestWithParam<Script>
{};

TEST_P(UndoableScriptTest, RunsClosuresAndKeepsGroups)
{
    // A history of limit 3 (and a slave of it) runs the script; the closures
    // log what ran with which flag, and the history ends in the expected state.
    const Script& script = GetParam();
    // The limit of 3 is what the rows about the limit count on: a fourth group pushes out the
    // first. Another value would change their expected logs and counts.
    const auto history = std::make_shared<UndoableImpl>(3);
    UndoableSlaveImpl slaveOf(history);
    std::vector<std::string> log;

    for (std::size_t i = 0; i < script.ops.size(); ++i) {
        const Op& op = script.ops[i];
        SCOPED_TRACE("operation " + std::to_string(i));
        // The cast gives both branches the common base type, so the conditional yields a reference
        // to the real object and the calls below dispatch to the slave or the history.
        Undoable& target = op.viaSlave ? static_cast<Undoable&>(slaveOf) : *history;
        switch (op.kind) {
        case Op::Step: {
            const std::string name = std::to_string(op.step);
            // The closures outlive this block, as a later undo or redo runs them again, so name is
            // captured by value; log lives until the test ends and can be captured by reference.
            history->addStep([&log, name](bool r) { log.push_back("+" + name + (r ? "r" : "")); },
                             [&log, name](bool r) { log.push_back("-" + name + (r ? "r" : "")); }, op.replay);
            break;
        }
        case Op::Begin:
            target.beginGroup();
            break;
        case Op::End:
            target.endGroup();
            break;
        case Op::Undo:
            EXPECT_EQ(target.undo(), op.expected);
            break;
        case Op::Redo:
            EXPECT_EQ(target.redo(), op.expected);
            break;
        case Op::Clear:
            target.clear();
            break;
        }
    }

    EXPECT_EQ(log, script.log);
    EXPECT_EQ(history->canUndo(), script.canUndo);
    EXPECT_EQ(history->canRedo(), script.canRedo);
    // Asked in every script, even those that never call the slave, so its answers must always
    // match the history's.
    EXPECT_EQ(slaveOf.canUndo(), script.canUndo);
    EXPECT_EQ(slaveOf.canRedo(), script.canRedo);
    EXPECT_EQ(history->groupCount(), script.groupCount);
    EXPECT_EQ(history->position(), script.position);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, UndoableScriptTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index stands in for the script's descriptive name. Inserting a row
                             // renumbers those after it.
                             return "Script" + std::to_string(info.index);
                         });

TEST(UndoableTest, SlaveOfAGoneHistoryHasNothingToUndo)
{
    // The slave holds its history weakly: once the history is destroyed, the
    // slave answers 7 and does nothing else, and it kept nothing alive.
    auto history = std::make_shared<UndoableImpl>(3);
    const std::weak_ptr<UndoableImpl> watch = history;
    UndoableSlaveImpl slaveOf(history);
    // One applied step makes canUndo true beforehand, so the false answers further down can come
    // only from the history's end.
    history->addStep([](bool) {}, [](bool) {}, false);
    ASSERT_TRUE(slaveOf.canUndo());

    // Drops the only owning pointer. Had the slave held an owning one, watch would not expire.
    history.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(slaveOf.master(), nullptr);
    EXPECT_FALSE(slaveOf.canUndo());
    EXPECT_FALSE(slaveOf.canRedo());
    EXPECT_EQ(slaveOf.undo(), Result::NothingToUndo);
    EXPECT_EQ(slaveOf.redo(), Result::NothingToUndo);
    // These return nothing to compare; the test passes if they come back without touching the
    // destroyed history.
    slaveOf.beginGroup();
    slaveOf.endGroup();
    slaveOf.clear();
}

TEST(UndoableTest, StepsReleaseWhatTheyHoldWhenTheyGo)
{
    // What a closure captured is released when its group is discarded at the
    // limit, when the history is cleared and when the history is destroyed;
    // cut steps keep theirs until clear().
    struct Case
    {
        const char* name;
        // Must be at least 1, because the checks read the first and last entries of the list of
        // tokens.
        int steps;
        // When above 0, one more step without a token follows the undos and cuts the undone
        // groups.
        int undos;
        bool clear;
        bool destroy;
        /// Whether the first step's capture, the last one's, is still held.
        bool firstHeld;
        bool lastHeld;
    };
    // With the limit of 3, four steps push out the first token and keep the fourth. In the cut row
    // both steps are undone and then cut by the extra step, yet both tokens stay held; the cleared
    // row shows that clear releases a cut step's token too.
    const Case cases[] = {
        {"kept while in the history", 2, 0, false, false, true, true},
        {"the first group discarded at the limit", 4, 0, false, false, false, true},
        {"undone and cut, kept until clear", 2, 2, false, false, true, true},
        {"cleared", 3, 1, true, false, false, false},
        {"the history destroyed", 3, 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto history = std::make_shared<UndoableImpl>(3);
        std::vector<std::weak_ptr<int>> held;
        for (int i = 0; i < c.steps; ++i) {
            // The local pointer ends with each pass, so afterwards only the copies inside the two
            // closures keep the token alive, and the weak pointer tells whether the history still
            // holds them.
            const auto token = std::make_shared<int>(i);
            held.push_back(token);
            history->addStep([token](bool) {}, [token](bool) {}, false);
        }
        for (int i = 0; i < c.undos; ++i)
            ASSERT_EQ(history->undo(), Result::Ok);
        if (c.undos > 0)
            history->addStep([](bool) {}, [](bool) {}, false);
        if (c.clear)
            history->clear();
        if (c.destroy)
            history.reset();
        EXPECT_EQ(!held.front().expired(), c.firstHeld);
        EXPECT_EQ(!held.back().expired(), c.lastHeld);
    }
}

TEST(UndoableTest, TwoThreadsAddingStepsMakeOneGroupEach)
{
    // Two threads each add 10,000 steps at depth 0 to one history: every step
    // is its own group, all applied, every forward closure ran exactly once.
    constexpr int PerThread = 10'000;
    // The expected 20,000 groups hold only if a default-constructed history discards none of them
    // at a limit.
    UndoableImpl history;
    // Atomic because the forward closures run from both threads. No undo or redo happens here, so
    // each closure's single run comes from addStep.
    std::atomic<int> forwardRuns{0};
    auto add = [&] {
        for (int i = 0; i < PerThread; ++i)
            history.addStep([&forwardRuns](bool) { forwardRuns.fetch_add(1); }, [](bool) {}, false);
    };
    std::thread first(add);
    std::thread second(add);
    // Both threads must finish before the counts are read, and before the history they refer to
    // goes out of scope.
    first.join();
    second.join();

    EXPECT_EQ(history.groupCount(), 2u * PerThread);
    EXPECT_EQ(history.position(), 2u * PerThread);
    EXPECT_EQ(forwardRuns.load(), 2 * PerThread);
    EXPECT_TRUE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
}

/// A document's fields and its annotation store's history.
class FieldHistoryTest : public CQ::Test::DocumentFixture
{};

TEST_F(FieldHistoryTest, FieldsShareTheirDocumentsHistoryAndHoldItWeakly)
{
    // Fields rebuilt from stored records carry their records, act on their
    // store's history, are saved back without their empty page, refuse an
    // unknown kind with the store unchanged, and keep neither the document
    // nor its history alive once the document is let go.
    auto document = newDocument();
    ASSERT_TRUE(document);
    auto store = document->getContentImpl()->getAnnotationStoreImpl();
    ASSERT_TRUE(store);

    const Object::ID textID(1, 0, 0, 0);
    const Object::ID boxID(2, 0, 0, 0);
    AnnotationData text(AnnotationData::TypeText);
    text.id = textID;
    text.rect = Rect{0.1, 0.2, 0.3, 0.04};
    text.owner = DocumentParticipant::ID::fromEmail("signer@x.example");
    text.text = "Kind regards";
    AnnotationData box(AnnotationData::TypeCheckbox);
    box.id = boxID;
    box.state = AnnotationData::CheckboxChecked;
    // Keyed by page index, then by field ID: the text field on page 0, the checkbox on page 1.
    const DocumentsStorage::AnnotationPages pages{{0, {{textID, text}}}, {1, {{boxID, box}}}};
    store->installPageRecords(pages);
    EXPECT_EQ(store->pageRecords(), pages);
    // Installing records is not itself an undoable step.
    EXPECT_FALSE(store->canUndo());

    const std::shared_ptr<AnnotationImpl> field = store->data().at(0).at(textID);
    EXPECT_EQ(field->getID(), textID);
    EXPECT_EQ(field->getType(), AnnotationData::TypeText);
    EXPECT_EQ(field->getRect(), text.rect);
    EXPECT_EQ(field->getOwner(), text.owner);
    EXPECT_EQ(field->document(), document);
    // The store is itself the history, so the field's master is the very same object.
    EXPECT_EQ(field->master(), std::shared_ptr<UndoableImpl>(store));

    std::vector<std::string> log;
    store->addStep([&log](bool r) { log.push_back(r ? "+r" : "+"); },
                   [&log](bool r) { log.push_back(r ? "-r" : "-"); }, false);
    // The step was added to the store but is undone through the field, which shows that both share
    // one history.
    EXPECT_TRUE(field->canUndo());
    EXPECT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(log, (std::vector<std::string>{"+", "-r"}));
    EXPECT_TRUE(store->canRedo());

    // A page left without fields is not saved.
    AnnotationStoreData map = store->data();
    // The map is a copy, so the store changes only at setData. Clearing leaves page 1 present but
    // empty, and pageRecords must leave that page out.
    map[1].clear();
    store->setData(map);
    EXPECT_EQ(store->pageRecords(), (DocumentsStorage::AnnotationPages{{0, {{textID, text}}}}));

    const Object::ID unknownID(3, 0, 0, 0);
    // Starts from the original pages, checkbox included. An install that stopped halfway would
    // bring page 1 back, and the comparison after the throw would catch it.
    auto withUnknown = pages;
    withUnknown[2][unknownID].type = 7;
    EXPECT_THROW(store->installPageRecords(withUnknown), std::runtime_error);
    EXPECT_EQ(store->pageRecords(), (DocumentsStorage::AnnotationPages{{0, {{textID, text}}}}));
    // The factory refuses kind 0 in the same way when called directly.
    EXPECT_THROW((void)AnnotationImpl::createByType(unknownID, 0, document), std::runtime_error);

    const std::weak_ptr<DocumentImpl> watch = document;
    // The store pointer owns the history, so it must go as well, or the field's master would still
    // be found.
    store.reset();
    document.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(field->document(), nullptr);
    EXPECT_EQ(field->master(), nullptr);
    EXPECT_FALSE(field->canUndo());
    EXPECT_EQ(field->undo(), Result::NothingToUndo);
    // The owner comes from the field's own record, so it can still be read after the document is
    // gone.
    EXPECT_EQ(field->getOwner(), text.owner);
}

} // namespace
