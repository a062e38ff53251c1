#pragma once

#include "foundation/Result.h"

namespace CQ {

/// Undo and redo of a document's field changes. The annotation store and
/// every field offer it, all acting on the one history of their document
/// (UndoableImpl); undo and redo always take back or re-apply a whole group
/// of steps.
///
/// Virtual base of UndoableImpl, UndoableSlaveImpl, AnnotationStore and
/// Annotation, so a store or a field exposes exactly one Undoable.
class Undoable
{
public:
    virtual ~Undoable() = default;

    [[nodiscard]] virtual bool canUndo() const = 0;
    [[nodiscard]] virtual bool canRedo() const = 0;
    /// Takes back the last applied group; NothingToUndo (7) when none.
    [[nodiscard]] virtual Result undo() = 0;
    /// Re-applies the first undone group; NothingToUndo (7) when none.
    [[nodiscard]] virtual Result redo() = 0;
    /// Brackets nest; every step added inside the outermost bracket joins
    /// one group. endGroup() without a beginGroup() does nothing.
    virtual void beginGroup() = 0;
    virtual void endGroup() = 0;
    /// Forgets every step (releasing what the steps hold) and leaves any
    /// bracket.
    virtual void clear() = 0;

protected:
    Undoable() = default;
    Undoable(const Undoable&) = default;
    Undoable& operator=(const Undoable&) = default;
};

} // namespace CQ
