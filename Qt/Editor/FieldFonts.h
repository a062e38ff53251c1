#pragma once

#include "export/FontMetrics.h"
#include "export/TextLines.h"

#include <memory>

#include <QString>

/// The font a text or date field is drawn in on screen, matching the font the export puts on
/// paper. GUI thread (it may add fonts to the font database).
namespace FieldFonts {

/// For the export's family "Font1" (and for an empty family, which composes as "Font1"): the
/// family of the export's own font files (":/CQFonts/Font1-*.ttf"), which the first call adds
/// to the font database, with the supplement font as its substitute for the characters it
/// lacks; "Font1" itself when they cannot be added. Any other family as given.
[[nodiscard]] QString displayFamily(const QString& family);

/// The export's font name a field of `fontName` is drawn in: the name itself when it is one of
/// the export's four ("Font1-Regular", "-Bold", "-Italic", "-BoldItalic"), else "Font1-Regular",
/// as the export falls back.
[[nodiscard]] QString exportFontName(const QString& fontName);

/// The metrics of the export's font file for `fontName` (exportFontName), read once from the
/// same bytes the export is given (":/CQFonts/<name>.ttf"), with the supplement font's
/// (CQ::FontMetrics::withSupplement) when its file can be read; null when they cannot be read.
[[nodiscard]] std::shared_ptr<const CQ::FontMetrics> exportMetrics(const QString& fontName);

/// The measure CQ::FieldText lays a field of `fontName` out with at `width` points: the
/// export's own (CQ::FieldText::fontMeasure over exportMetrics), so the editor shows the
/// lines, the size and the fit the export draws.
[[nodiscard]] CQ::FieldText::SizedMeasure measure(const QString& fontName, qreal width);

/// The first character of `text` that no font of the outputs can draw (neither the export's
/// font for `fontName` nor its supplement has it; line ends and tabs pass); empty when
/// every character can be drawn.
[[nodiscard]] QString firstUndrawable(const QString& text, const QString& fontName);

} // namespace FieldFonts
