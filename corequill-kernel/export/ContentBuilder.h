#pragma once

#include "export/FieldGeometry.h"
#include "export/HighlightColor.h"

#include <string>
#include <string_view>
#include <utility>

namespace CQ {

/// A number as a content-stream operand: fixed notation, at most six
/// decimals, no trailing zeros, "0" for -0 and for a value that is not
/// finite. Never depends on the C or C++ locale.
[[nodiscard]] std::string formatPdfNumber(double value);

/// Builds content-stream operators, one per line, with operands written by
/// formatPdfNumber. A value type; each call appends and returns *this.
class ContentBuilder
{
public:
    ContentBuilder& save();                     // q
    ContentBuilder& restore();                  // Q
    ContentBuilder& transform(const Matrix& m); // a b c d e f cm
    /// The page rotation of a field drawing: transform(pageRotationMatrix()).
    ContentBuilder& applyPageRotation(const PageBox& cropBox, int rotation);
    ContentBuilder& translate(double x, double y);                              // 1 0 0 1 x y cm
    ContentBuilder& cmykFill(const Cmyk& colour);                               // c m y k k
    ContentBuilder& rgbFill(double red, double green, double blue);             // r g b rg
    ContentBuilder& lineWidth(double width);                                    // w w
    ContentBuilder& rectangle(double x, double y, double width, double height); // re
    ContentBuilder& moveTo(double x, double y);                                 // m
    ContentBuilder& lineTo(double x, double y);                                 // l
    ContentBuilder& fill();                                                     // f
    /// name Do; `name` includes its slash ("/Fx0").
    ContentBuilder& paintXObject(std::string_view name);

    const std::string& text() const noexcept { return m_text; }
    std::string take() noexcept { return std::move(m_text); }

private:
    std::string m_text;
};

} // namespace CQ
