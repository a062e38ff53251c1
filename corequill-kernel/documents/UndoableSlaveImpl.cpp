/*
 * Passes undo, redo and grouping calls on to the document's shared history. Each method first
 * turns the weak pointer into a local owner, so the history cannot be destroyed between the test
 * and the end of the forwarded call.
 */
#include "documents/UndoableSlaveImpl.h"

#include <utility>

namespace CQ {

UndoableSlaveImpl::UndoableSlaveImpl(std::weak_ptr<UndoableImpl> master)
    : m_master(std::move(master))
{}

UndoableSlaveImpl::~UndoableSlaveImpl() = default;

bool UndoableSlaveImpl::canUndo() const
{
    const auto history = master();
    return history && history->canUndo();
}

bool UndoableSlaveImpl::canRedo() const
{
    const auto history = master();
    return history && history->canRedo();
}

Result UndoableSlaveImpl::undo()
{
    const auto history = master();
    return history ? history->undo() : Result::NothingToUndo;
}

Result UndoableSlaveImpl::redo()
{
    const auto history = master();
    return history ? history->redo() : Result::NothingToUndo;
}

void UndoableSlaveImpl::beginGroup()
{
    if (const auto history = master())
        history->beginGroup();
}

void UndoableSlaveImpl::endGroup()
{
    // A history that went inside a bracket took its nesting depth along, so nothing is left to
    // close.
    if (const auto history = master())
        history->endGroup();
}

void UndoableSlaveImpl::clear()
{
    if (const auto history = master())
        history->clear();
}

} // namespace CQ
