#pragma once

#include "foundation/Object.h"

#include <cstddef>

namespace CQ {

/// Hash of an identifier for the document model's hash tables (the
/// manager's cache, the annotation store's pages): the XOR of its four
/// 32-bit words.
struct ObjectIDHash
{
    std::size_t operator()(const Object::ID& id) const noexcept
    {
        return static_cast<std::size_t>(id.word(0) ^ id.word(1) ^ id.word(2) ^ id.word(3));
    }
};

} // namespace CQ
