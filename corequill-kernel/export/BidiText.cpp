/*
 * Turns one logical UTF-8 line into display order by decoding it to code points, reordering those
 * with FriBidi and encoding the result again.
 */
#include "export/BidiText.h"

#include <algorithm>
#include <fribidi.h>
#include <vector>

namespace CQ {

VisualLine visualLine(std::string_view logical)
{
    VisualLine line{std::string(logical), false};
    if (logical.empty())
        return line;
    // UTF-8 never decodes to more characters than it has bytes, so the byte count is enough room.
    std::vector<FriBidiChar> characters(logical.size() + 1);
    const FriBidiStrIndex count =
        fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, logical.data(),
                                   static_cast<FriBidiStrIndex>(logical.size()), characters.data());
    if (count <= 0)
        return line;
    std::vector<FriBidiChar> visual(static_cast<std::size_t>(count) + 1);
    // In: neutral, so the text decides. Out: the direction FriBidi resolved, read below for
    // rightToLeft.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_log2vis(characters.data(), count, &direction, visual.data(), nullptr, nullptr, nullptr) == 0)
        return line;
    // A ligature (lam with alef) leaves a fill character where its second
    // letter was; nothing is drawn there.
    visual.resize(static_cast<std::size_t>(count));
    visual.erase(std::remove(visual.begin(), visual.end(), FriBidiChar{FRIBIDI_CHAR_FILL}), visual.end());
    // A code point takes at most four bytes in UTF-8, plus one for the closing NUL: 3 characters
    // get 13 bytes.
    std::vector<char> bytes(visual.size() * 4 + 1);
    const FriBidiStrIndex written = fribidi_unicode_to_charset(
        FRIBIDI_CHAR_SET_UTF8, visual.data(), static_cast<FriBidiStrIndex>(visual.size()), bytes.data());
    line.text.assign(bytes.data(), static_cast<std::size_t>(written));
    line.rightToLeft = FRIBIDI_IS_RTL(direction);
    return line;
}

} // namespace CQ
