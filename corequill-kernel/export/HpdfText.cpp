#include "export/HpdfText.h"

namespace CQ {

LineMeasure hpdfLineMeasure(HPDF_Page page, float width)
{
    return [page, width](std::string_view rest, bool wordWrap) -> std::size_t {
        // libharu reads a C string; the copy ends the text where the view
        // ends, whatever follows it in memory.
        const std::string text(rest);
        return HPDF_Page_MeasureText(page, text.c_str(), width, wordWrap ? HPDF_TRUE : HPDF_FALSE, nullptr);
    };
}

unsigned countTextLines(const std::string& text, HPDF_Page page, float width)
{
    return static_cast<unsigned>(breakTextLines(text, hpdfLineMeasure(page, width)).size());
}

} // namespace CQ
