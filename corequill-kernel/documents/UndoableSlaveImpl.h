#pragma once

#include "documents/Undoable.h"
#include "documents/UndoableImpl.h"

#include <memory>

namespace CQ {

/// An Undoable that forwards every operation to its document's history, so
/// that undo asked of one field acts on the whole document (clear() of a
/// field clears the document's history).
///
/// The master is held weakly: the history (the annotation store) owns the
/// fields, and an owning back reference would keep both alive for ever.
/// Once the master has gone, canUndo() and canRedo() are false, undo() and
/// redo() answer NothingToUndo (7) and the rest do nothing. Thread-safety
/// and locking are the master's.
class UndoableSlaveImpl : public virtual Undoable
{
public:
    explicit UndoableSlaveImpl(std::weak_ptr<UndoableImpl> master);
    ~UndoableSlaveImpl() override;

    [[nodiscard]] bool canUndo() const override;
    [[nodiscard]] bool canRedo() const override;
    [[nodiscard]] Result undo() override;
    [[nodiscard]] Result redo() override;
    void beginGroup() override;
    void endGroup() override;
    void clear() override;

    /// The history steps are added to; empty once it has gone.
    [[nodiscard]] std::shared_ptr<UndoableImpl> master() const { return m_master.lock(); }

private:
    const std::weak_ptr<UndoableImpl> m_master;
};

} // namespace CQ
