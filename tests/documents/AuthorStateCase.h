#pragma once

#include "foundation/Result.h"
#include "records/Document.h"

#include <cstdint>

namespace CQ::Test {

/// A row of a table of cases that differ by the document's author and
/// state: what an operation on that document is expected to return.
struct AuthorStateCase
{
    const char* name;
    std::int64_t author;
    Document::State state;
    Result expected;
};

} // namespace CQ::Test
