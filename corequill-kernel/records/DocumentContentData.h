#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>

namespace CQ {

/// The most pages a document may have. Page counts come from the server and
/// from stored records, and drive loops over pages (exports, copies, the
/// editor's page list), so they are bounded to this first.
inline constexpr std::int32_t MaxPageCount = 100000;

/// `count` within 0 to MaxPageCount: a negative count is none, a larger one
/// the most.
[[nodiscard]] constexpr std::int32_t boundedPageCount(std::int64_t count) noexcept
{
    return count < 0 ? 0 : count > MaxPageCount ? MaxPageCount : static_cast<std::int32_t>(count);
}

/// The stored fields of a document's content: its PDF file, the PDF's open
/// password and its page count, each with the identifier of its server field.
struct DocumentContentData
{
    Object::ID pdfFieldID;
    /// The PDF in the file store; zero while the document has no PDF.
    Object::ID pdfFileID;
    Object::ID passwordFieldID;
    /// Empty when the PDF has no password.
    std::string password;
    Object::ID pagesFieldID;
    std::int32_t pageCount = 0;

    friend bool operator==(const DocumentContentData& a, const DocumentContentData& b)
    {
        return a.pdfFieldID == b.pdfFieldID && a.pdfFileID == b.pdfFileID &&
               a.passwordFieldID == b.passwordFieldID && a.password == b.password &&
               a.pagesFieldID == b.pagesFieldID && a.pageCount == b.pageCount;
    }
    friend bool operator!=(const DocumentContentData& a, const DocumentContentData& b) { return !(a == b); }
};

} // namespace CQ
