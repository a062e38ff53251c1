#pragma once

#include "export/TextLines.h"

#include <QFont>
#include <QString>

/// The font a text or date field is drawn in on screen, matching the font the export puts on
/// paper. GUI thread (it may add fonts to the font database).
namespace FieldFonts {

/// For the export's family "Font1" (and for an empty family, which composes as "Font1"): the
/// family of the export's own font files (":/CQFonts/Font1-*.ttf"), which the first call adds
/// to the font database; "Font1" itself when they cannot be added. Any other family as given.
[[nodiscard]] QString displayFamily(const QString& family);

/// The font a field's text is measured and shown in at `size` points (the
/// editor's items are in page points): `family` as displayFamily gives it,
/// bold and italic as asked, the field text's character spacing, and no
/// kerning or hinting, so its widths are the font file's own as the export
/// measures them.
[[nodiscard]] QFont textFont(const QString& family, bool bold, bool italic, unsigned size);

/// The line measure of CQ::FieldText over `font` at `width` points: each
/// character's advance (its spacing included) summed, breaking as the
/// export's measure does (after a line feed, at the last space that fits
/// with word wrap, else where the next character no longer fits).
[[nodiscard]] CQ::LineMeasure lineMeasure(const QFont& font, qreal width);

} // namespace FieldFonts
