#pragma once

#include "documents/Undoable.h"

namespace CQ {

/// The annotation fields of one document, page by page, with the document's
/// undo history (the Undoable operations act on it).
///
/// The user's operations on fields (the queries by participant, placing,
/// removing and reassigning fields) join this interface with the fields'
/// behaviour; AnnotationStoreImpl holds the record side they build on.
class AnnotationStore : public virtual Undoable
{
public:
    ~AnnotationStore() override = default;
};

} // namespace CQ
