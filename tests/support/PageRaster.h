#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CQ::Test {

struct Rgb
{
    int red = 0;
    int green = 0;
    int blue = 0;
};

/// Every channel of `a` within `tolerance` of `b`'s.
[[nodiscard]] bool nearColour(Rgb a, Rgb b, int tolerance);

/// One rendered page, one pixel per point, origin at the displayed top-left
/// corner of its crop box.
class PageRaster
{
public:
    int width() const noexcept { return m_width; }
    int height() const noexcept { return m_height; }
    /// The pixel at column x, row y; black outside the raster.
    Rgb at(int x, int y) const noexcept;
    /// Every channel below 100.
    bool isDark(int x, int y) const noexcept;
    /// Every channel above 250.
    bool isWhite(int x, int y) const noexcept;

    /// Reads a binary PPM (P6, maxval 255); empty when it is not one.
    static std::optional<PageRaster> readPpm(const std::string& path);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_rgb;
};

/// Renders page `page` (from 1) of the PDF at `pdfPath` with pdftoppm at
/// 72 dpi (one pixel per point; `dotsPerInch` when given) on its crop box
/// (the page as displayed, /Rotate applied), opened with `password` when
/// given. Runs pdftoppm as a child process and waits for it; its PPM goes
/// beside the PDF and is removed after reading. Empty when pdftoppm fails;
/// only then are its messages (standard error) printed.
[[nodiscard]] std::optional<PageRaster> rasterizePdf(const std::string& pdfPath, int page = 1,
                                                     const std::string& password = {}, int dotsPerInch = 72);

/// The same for PDF bytes, written first to a file of their own in `folder`
/// (removed afterwards).
[[nodiscard]] std::optional<PageRaster> rasterizePdfBytes(std::string_view pdf, const std::string& folder,
                                                          int page = 1);

} // namespace CQ::Test
