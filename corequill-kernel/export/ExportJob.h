#pragma once

#include "export/ExportField.h"
#include "records/DocumentContentData.h"
#include "records/DocumentParticipantManagerData.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace CQ {

/// The document pages an export covers: from `first` up to but not
/// including `last`.
struct PageRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    std::uint32_t size() const noexcept { return last - first; }
};

/// The pages from `first` up to but not including `end` (0: up to the last
/// page), never past `pageCount` nor MaxPageCount. Empty when that leaves no
/// page (a first page at or past the end, no pages at all).
[[nodiscard]] inline std::optional<PageRange> exportPageRange(std::uint32_t first, std::uint32_t end,
                                                              std::int64_t pageCount) noexcept
{
    const std::int64_t count = boundedPageCount(pageCount);
    const std::int64_t last = end == 0 ? count : std::min<std::int64_t>(end, count);
    if (static_cast<std::int64_t>(first) >= last)
        return std::nullopt;
    return PageRange{first, static_cast<std::uint32_t>(last)};
}

/// Everything one export needs, copied out of the document model before the
/// PDF work starts, so the export holds no model lock and sees one moment
/// of the document. A value: each export owns its job.
struct ExportJob
{
    /// The plain PDF and its password (empty when it has none).
    std::string sourcePath;
    std::string sourcePassword;
    /// The file to write. It is replaced only by a complete export.
    std::string targetPath;
    /// Document pages [firstPage, endPage); endPage 0 means up to the last
    /// page. See exportPageRange().
    std::uint32_t firstPage = 0;
    std::uint32_t endPage = 0;
    /// The content's page count; the export never goes past it, nor past
    /// the PDF's own.
    std::int32_t contentPageCount = 0;
    /// Draw every field's background box in its owner's colour (the
    /// preview), also for empty fields.
    bool highlight = false;
    /// Author and participants, for the highlight colours.
    DocumentParticipantManagerData participants;
    /// The fields of each document page, in drawing order.
    std::map<std::uint32_t, std::vector<ExportField>> fieldsByPage;
    /// Numbers the export's temporary file; the helper raises its counter
    /// for each export. Two running exports must not share a number.
    std::uint64_t number = 0;
    /// Called on the export's thread before each page is built, with its
    /// document page (progress; tests hold an export there). Must not
    /// throw.
    std::function<void(std::uint32_t page)> onPage;
};

} // namespace CQ
