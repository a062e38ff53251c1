#include "documents/UndoableImpl.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace CQ {

UndoableImpl::UndoableImpl(std::uint32_t limit)
    : m_limit(std::max<std::uint32_t>(limit, 1))
{}

UndoableImpl::~UndoableImpl()
{
    // Let an operation still running on another thread finish before the
    // steps, and what their closures hold, go.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_groups.clear();
    m_steps.clear();
}

bool UndoableImpl::canUndo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_position != 0;
}

bool UndoableImpl::canRedo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_position < m_groups.size();
}

Result UndoableImpl::undo()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_position == 0)
        return Result::NothingToUndo;
    --m_position;
    const std::vector<StepPointer> steps = groupSteps(m_position);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        (*step)->backward(true);
    return Result::Ok;
}

Result UndoableImpl::redo()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_position >= m_groups.size())
        return Result::NothingToUndo;
    const std::vector<StepPointer> steps = groupSteps(m_position);
    ++m_position;
    for (const StepPointer& step : steps)
        step->forward(true);
    return Result::Ok;
}

void UndoableImpl::runGroup(const std::function<void()>& steps)
{
    const std::lock_guard lock(m_mutex);
    beginGroup();
    try {
        steps();
    } catch (...) {
        endGroup();
        throw;
    }
    endGroup();
}

void UndoableImpl::beginGroup()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ++m_depth;
}

void UndoableImpl::endGroup()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_depth <= 0)
        return;
    if (--m_depth == 0)
        m_groupOpen = false;
}

void UndoableImpl::clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Taken out first, so a closure's destructor that reaches this history
    // (the lock is recursive) finds it already empty.
    std::deque<StepPointer> steps;
    steps.swap(m_steps);
    m_groups.clear();
    m_position = 0;
    m_depth = 0;
    m_groupOpen = false;
    steps.clear();
}

void UndoableImpl::addStep(StepFunction forward, StepFunction backward, bool replay)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);

    // Adding after an undo cuts the undone groups: redo is over. Their steps
    // stay in m_steps until clear() but are never run again. The open group
    // is always the last one, so a cut takes it too.
    if (m_groups.size() > m_position) {
        m_groups.resize(m_position);
        m_groupOpen = false;
    }
    const bool joins = m_depth > 0 && m_groupOpen && !m_groups.empty();

    // At the limit the oldest group goes before a new one comes; the position
    // stays, since one group leaves and one comes. Its steps are destroyed
    // when this function returns, still under the lock.
    std::deque<StepPointer> discarded;
    bool full = false;
    if (!joins && m_groups.size() >= m_limit) {
        full = true;
        const Group oldest = m_groups.front();
        m_groups.pop_front();
        const auto first = m_steps.begin() + static_cast<std::ptrdiff_t>(oldest.firstStep);
        const auto last = first + static_cast<std::ptrdiff_t>(oldest.stepCount);
        std::move(first, last, std::back_inserter(discarded));
        m_steps.erase(first, last);
        for (Group& group : m_groups) {
            if (group.firstStep > oldest.firstStep)
                group.firstStep -= oldest.stepCount;
        }
    }

    if (joins) {
        ++m_groups.back().stepCount;
    } else {
        m_groups.push_back(Group{m_steps.size(), 1});
        m_groupOpen = m_depth > 0;
        if (!full)
            ++m_position;
    }
    const auto step = std::make_shared<const Step>(Step{std::move(forward), std::move(backward)});
    m_steps.push_back(step);
    step->forward(replay);
}

std::size_t UndoableImpl::groupCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_groups.size();
}

std::uint32_t UndoableImpl::position() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_position;
}

std::vector<UndoableImpl::StepPointer> UndoableImpl::groupSteps(std::size_t index) const
{
    const Group& group = m_groups[index];
    const auto first = m_steps.begin() + static_cast<std::ptrdiff_t>(group.firstStep);
    return std::vector<StepPointer>(first, first + static_cast<std::ptrdiff_t>(group.stepCount));
}

} // namespace CQ
