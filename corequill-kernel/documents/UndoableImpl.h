#pragma once

#include "documents/Undoable.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace CQ {

/// The undo history of one document: a list of steps (each a forward and a
/// backward closure) collected into groups, and the position between the
/// applied groups and the undone ones. The annotation store is one (limit
/// 65,536 groups); every field reaches it through an UndoableSlaveImpl.
///
/// A step is made by running its forward closure: addStep() runs it at once
/// with the caller's replay flag, redo() runs it again with true, undo()
/// runs the backward closure with true. Closures own what they captured and
/// release it when the step is destroyed (the oldest group discarded at the
/// limit, clear(), or the history destroyed). A closure must not capture an
/// owning pointer to the history's own owner (the store), which would keep
/// it alive for ever.
///
/// Adding a step after an undo cuts the undone groups (redo is then
/// impossible); their steps are never run again. A bracket's group that was
/// undone and cut is not joined again: the next step inside the bracket
/// starts a new group, which later steps of the bracket join. When a new
/// group would exceed the limit, the oldest group and its steps go first.
///
/// Locking: the history has one recursive mutex, the first lock of the
/// document model's lock order (see DocumentManagerImpl.h). Every operation,
/// queries included, holds it for its whole run, closures included, so
/// steps, undo, redo, clear and brackets from several threads serialise and
/// a group is applied or taken back as a whole. A closure runs with the
/// history lock held and may take any later lock (document write lock,
/// record mutexes, storage) and broadcast; it may add steps itself (the lock
/// is recursive). Nobody takes the history lock while holding a document
/// write lock or a record mutex.
class UndoableImpl : public virtual Undoable
{
public:
    /// A closure of a step, given the replay flag.
    using StepFunction = std::function<void(bool replay)>;

    /// The annotation store's limit.
    static constexpr std::uint32_t DefaultLimit = 65'536;

    /// An empty history that keeps at most `limit` groups (at least 1).
    explicit UndoableImpl(std::uint32_t limit = DefaultLimit);
    ~UndoableImpl() override;

    UndoableImpl(const UndoableImpl&) = delete;
    UndoableImpl& operator=(const UndoableImpl&) = delete;

    [[nodiscard]] bool canUndo() const override;
    [[nodiscard]] bool canRedo() const override;
    [[nodiscard]] Result undo() override;
    [[nodiscard]] Result redo() override;
    void beginGroup() override;
    void endGroup() override;
    void clear() override;

    /// Records a step and makes the change by running `forward` with
    /// `replay`. The step joins the group opened in the current outermost
    /// bracket, else starts a group of its own. Both closures must be set.
    void addStep(StepFunction forward, StepFunction backward, bool replay);

    /// Runs `steps` in one bracket while holding the history lock, so that
    /// every step it adds lands in that group and no other thread's step
    /// joins it. The bracket is closed however `steps` ends.
    void runGroup(const std::function<void()>& steps);

    /// Number of groups kept (applied and undone) and of applied groups.
    [[nodiscard]] std::size_t groupCount() const;
    [[nodiscard]] std::uint32_t position() const;
    [[nodiscard]] std::uint32_t limit() const noexcept { return m_limit; }

private:
    struct Step
    {
        StepFunction forward;
        StepFunction backward;
    };
    /// Shared so that undo and redo can hold the steps they run while a
    /// closure adds steps or clears the history.
    using StepPointer = std::shared_ptr<const Step>;
    /// A group's steps lie next to each other in m_steps.
    struct Group
    {
        std::size_t firstStep = 0;
        std::size_t stepCount = 0;
    };

    /// The steps of the group at `index`, in the order they were added.
    std::vector<StepPointer> groupSteps(std::size_t index) const;

    const std::uint32_t m_limit;
    mutable std::recursive_mutex m_mutex;
    std::uint32_t m_position = 0;
    /// Every step added since the last clear(), cut ones included.
    std::deque<StepPointer> m_steps;
    std::deque<Group> m_groups;
    /// Nesting depth of beginGroup() brackets.
    std::int32_t m_depth = 0;
    /// Whether the last group was opened inside the current outermost
    /// bracket (and not cut since), so further steps join it.
    bool m_groupOpen = false;
};

} // namespace CQ
