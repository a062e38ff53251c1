#include "export/HpdfDocument.h"

#include <charconv>

namespace CQ {

HpdfDocument::HpdfDocument()
    : m_doc(HPDF_New(&HpdfDocument::onError, this))
{}

HpdfDocument::~HpdfDocument()
{
    if (m_doc != nullptr)
        HPDF_Free(m_doc);
}

std::string HpdfDocument::errorText() const
{
    if (m_doc == nullptr)
        return "cannot create a libharu document";
    char code[16];
    char detail[16];
    const auto codeEnd = std::to_chars(code, code + sizeof code, m_error, 16).ptr;
    const auto detailEnd = std::to_chars(detail, detail + sizeof detail, m_detail).ptr;
    std::string text = "libharu error 0x";
    for (auto digits = codeEnd - code; digits < 4; ++digits)
        text += '0';
    for (auto it = code; it != codeEnd; ++it)
        text += static_cast<char>(*it >= 'a' && *it <= 'f' ? *it - 'a' + 'A' : *it);
    text += " (detail ";
    text.append(detail, detailEnd);
    text += ')';
    return text;
}

std::optional<std::string> HpdfDocument::save()
{
    if (failed())
        return std::nullopt;
    if (HPDF_SaveToStream(m_doc) != HPDF_OK || failed())
        return std::nullopt;
    const HPDF_UINT32 size = HPDF_GetStreamSize(m_doc);
    std::string bytes(size, '\0');
    // The stream holds exactly `size` bytes: one read of that many returns
    // them all with HPDF_OK (a read past the end would report the end of the
    // stream instead, without calling the error handler).
    HPDF_UINT32 read = size;
    if (size > 0 &&
        (HPDF_ReadFromStream(m_doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read) != HPDF_OK ||
         read != size))
        return std::nullopt;
    if (failed())
        return std::nullopt;
    return bytes;
}

void HpdfDocument::onError(HPDF_STATUS error, HPDF_STATUS detail, void* self) noexcept
{
    // Called by libharu in the middle of its own calls: only record. The
    // failing call returns an error code or a null handle, which the maker
    // checks; a jump or an exception would leave libharu's state half made.
    auto* document = static_cast<HpdfDocument*>(self);
    if (document == nullptr || document->m_error != HPDF_OK)
        return;
    // A handler call is an error even if its code were 0.
    document->m_error = error == HPDF_OK ? HPDF_STATUS{0xFFFF} : error;
    document->m_detail = detail;
}

} // namespace CQ
