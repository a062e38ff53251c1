#pragma once

#include "records/Color.h"

#include <string>

namespace CQ {

/// A text rectangle in points: left, bottom, right, top.
struct TextBox
{
    float left = 0;
    float bottom = 0;
    float right = 0;
    float top = 0;
};

/// libharu's smallest page side, in points; fields below it are drawn at it.
inline constexpr float MinimumPageSide = 3.0f;

/// Makes a one-page PDF of `width` × `height` points showing the PNG at
/// `imagePath` scaled to fit and centred. 16-bit and interlaced PNGs are
/// rewritten as 8-bit, non-interlaced first (alpha kept). False, with the
/// reason in `error`, when the file is missing or not a PNG, or libharu
/// recorded an error.
[[nodiscard]] bool makeImageFieldPage(const std::string& imagePath, float width, float height,
                                      std::string& pdf, std::string& error);

/// Makes a one-page PDF of `text` (UTF-8; cut at its first NUL) in the
/// TrueType font at `fontFile` (embedded), in `colour` (alpha unused), laid
/// into `box` as FieldText::wholeFit lays a field's value (TextLines.h): at
/// `fontSize` points or smaller, multi-line text wrapped at the box's width,
/// single-line text one line; each line shaped and drawn glyph by glyph
/// (TextShaping.h), reading back as typed. The page is the box's size
/// whatever the text, so nothing is drawn outside it. False, with the reason
/// in `error`, for a font file that cannot be read, a size of 0 or above
/// 600, or a side outside 3 to 14,400 points (recorded by libharu).
///
/// The characters `fontFile` has no glyph for and the TrueType font at
/// `supplementFile` has (Chinese, Japanese, ...) are measured and drawn in
/// that font, also embedded. Without it, or when it cannot be read, they
/// are drawn as the main font's missing glyph.
[[nodiscard]] bool makeTextFieldPage(const std::string& text, unsigned fontSize, const TextBox& box,
                                     Color colour, const std::string& fontFile, bool multiLine,
                                     std::string& pdf, std::string& error,
                                     const std::string& supplementFile = {});

} // namespace CQ
