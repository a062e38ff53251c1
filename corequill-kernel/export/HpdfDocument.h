#pragma once

// Internal to the export floor: includes libharu.

#include <hpdf.h>
#include <optional>
#include <string>

namespace CQ {

/// One libharu document. Its error handler records the first error and
/// nothing else (it never throws or jumps); libharu's calls then return
/// error codes or null handles, which the caller checks. Neither copied nor
/// moved: libharu holds its address.
class HpdfDocument
{
public:
    HpdfDocument();
    ~HpdfDocument();
    HpdfDocument(const HpdfDocument&) = delete;
    HpdfDocument& operator=(const HpdfDocument&) = delete;

    HPDF_Doc get() const noexcept { return m_doc; }
    /// No document was made, or an error was recorded.
    bool failed() const noexcept { return m_doc == nullptr || m_error != HPDF_OK; }
    /// "libharu error 0x1054 (detail 0)", or why no document was made.
    std::string errorText() const;

    /// The saved PDF; empty when an error was recorded before or during the
    /// save.
    [[nodiscard]] std::optional<std::string> save();

private:
    static void onError(HPDF_STATUS error, HPDF_STATUS detail, void* self) noexcept;

    HPDF_Doc m_doc = nullptr;
    HPDF_STATUS m_error = HPDF_OK;
    HPDF_STATUS m_detail = HPDF_OK;
};

} // namespace CQ
