#pragma once

#include "foundation/Object.h"

#include <cstdint>

namespace CQ {

/// One document, folder or template of the signed-in user's list.
/// Documents and folders are named by the same identifier type as every
/// other object: CQ::Document::ID is CQ::Object::ID.
class Document : public Object
{
public:
    /// The state word: a base state plus the folder and pending flags.
    using State = std::uint32_t;

    static constexpr State StateDraft = 0;
    static constexpr State StateSigning = 1;
    static constexpr State StateCompleted = 2;
    static constexpr State StateArchived = 3;
    static constexpr State StateDeleted = 4;
    static constexpr State StateTemplate = 5;
    /// The entry is a folder.
    static constexpr State FolderFlag = 64;
    /// A local state change or a restore is waiting for the server.
    static constexpr State PendingFlag = 128;

    /// The base state: the word without the pending and folder flags, taken
    /// off as values (128, then 64) the way stored words have always been read.
    static constexpr State plainState(State state) noexcept
    {
        if (state >= PendingFlag)
            state -= PendingFlag;
        if (state >= FolderFlag)
            state -= FolderFlag;
        return state;
    }

    ~Document() override = default;
};

} // namespace CQ
