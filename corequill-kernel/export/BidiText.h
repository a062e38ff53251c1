#pragma once

#include <string>
#include <string_view>

namespace CQ {

/// A drawn line in the order its characters show from left to right: the
/// Unicode bidirectional algorithm (GNU FriBidi) applied to the line as its
/// own paragraph, its direction that of its first strong character (left to
/// right when it has none), Arabic letters in their joined forms and
/// mirrored characters mirrored, as the editor's text shows the line.
struct VisualLine
{
    std::string text;
    /// The line reads right to left: it stands at the box's right edge.
    bool rightToLeft = false;
};

/// `logical` (UTF-8, one line) in visual order; as it is when it holds no
/// right-to-left character.
[[nodiscard]] VisualLine visualLine(std::string_view logical);

} // namespace CQ
