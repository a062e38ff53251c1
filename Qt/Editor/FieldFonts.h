#pragma once

#include <QString>

/// The font a text or date field is drawn in on screen, matching the font the export puts on
/// paper. GUI thread (it may add fonts to the font database).
namespace FieldFonts {

/// For the export's family "Font1" (and for an empty family, which composes as "Font1"): the
/// family of the export's own font files (":/CQFonts/Font1-*.ttf"), which the first call adds
/// to the font database; "Font1" itself when they cannot be added. Any other family as given.
[[nodiscard]] QString displayFamily(const QString& family);

} // namespace FieldFonts
