#pragma once

#include "export/ExportField.h"
#include "export/FieldGeometry.h"
#include "export/HighlightColor.h"

#include <cstdio>
#include <map>
#include <string>

namespace CQ {

class FieldCanvas;

/// Font name ("Font1-Regular", "Font1-Bold", ...) to the path of its TrueType
/// file; FieldPainter::SupplementFont names the font of the characters those
/// lack.
using FontFiles = std::map<std::string, std::string>;

/// What drawing one field did. `message` holds the reason of a failure, or
/// why a field was passed over; empty otherwise.
struct DrawResult
{
    enum class Outcome
    {
        Drawn,
        NothingToDraw,
        Failed,
    };

    Outcome outcome = Outcome::NothingToDraw;
    std::string message;

    bool ok() const noexcept { return outcome != Outcome::Failed; }
};

/// Draws fields and their highlight boxes onto a canvas, in the coordinates
/// of the field placement, so fields follow the page's rotation. Images and
/// texts become pages of the canvas's field page document, made in memory
/// as makeImageFieldPage and makeTextFieldPage make them, placed as forms;
/// a check box is a filled tick.
///
/// Texts and dates are laid into the field's box by FieldText::fit, the
/// rule the editor shows them by: made smaller where they need it, never
/// drawn outside the box.
///
/// The painter does not judge emptiness: callers skip fields whose
/// ExportField::isEmpty() holds. A value is never dropped: a field under 3
/// points wide or high is drawn at that least size around its centre, and
/// one whose rectangle is not finite, or whose date is no calendar date,
/// fails. Kinds it does not know are reported as NothingToDraw, with a line
/// on the message stream, as is a highlight whose rectangle is not finite. Dates are written as the editor
/// shows them (formatLocalDate). Immutable after construction: one painter may
/// serve concurrent exports, each with its own canvas.
class FieldPainter
{
public:
    /// The font of names without a file of their own.
    static constexpr const char* FallbackFont = "Font1-Regular";
    /// The font that draws the characters a field's font has no glyph for
    /// (Chinese, Japanese, ...), whatever the field's font; optional.
    static constexpr const char* SupplementFont = "Supplement";

    /// `messages` receives the lines about passed-over fields and unknown
    /// kinds (borrowed; stdout by default; nullptr for none).
    explicit FieldPainter(FontFiles fonts, std::FILE* messages = stdout);

    const FontFiles& fontFiles() const noexcept { return m_fonts; }

    /// The file of `fontName`; the fallback font's file when the name has
    /// none; empty when that is missing too.
    [[nodiscard]] std::string fontFileFor(const std::string& fontName) const;
    /// The file of SupplementFont; empty without one.
    [[nodiscard]] std::string supplementFile() const;

    /// The field's background box in `colour` (no minimum size).
    [[nodiscard]] DrawResult drawFieldHighlight(FieldCanvas& canvas, const ExportField& field,
                                                const PageBox& cropBox, int rotation,
                                                const Cmyk& colour) const;

    /// The field's value. Failed when it has no place on the page or its
    /// page cannot be made (an unreadable image, a missing font file, a bad
    /// font size).
    [[nodiscard]] DrawResult drawField(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                                       int rotation) const;

private:
    // Writes the message to the message stream and returns it as NothingToDraw.
    [[nodiscard]] DrawResult passOver(std::string message) const;

    FontFiles m_fonts;
    std::FILE* m_messages;
};

} // namespace CQ
