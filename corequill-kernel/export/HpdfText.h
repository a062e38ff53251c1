#pragma once

// Internal to the export floor: includes libharu.

#include "export/TextLines.h"

#include <hpdf.h>
#include <string>

namespace CQ {

/// A LineMeasure over HPDF_Page_MeasureText on `page` (font, size and
/// character spacing set) at `width` points. The page is borrowed.
[[nodiscard]] LineMeasure hpdfLineMeasure(HPDF_Page page, float width);

/// The number of lines breakTextLines makes of `text` on `page` at `width`;
/// at least 1.
[[nodiscard]] unsigned countTextLines(const std::string& text, HPDF_Page page, float width);

} // namespace CQ
