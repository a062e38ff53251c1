#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace CQ {

class FontMetrics;

/// A text field's lines shaped by HarfBuzz in the font the export embeds:
/// Arabic letters joined, marks placed on their letters, each run of a
/// script shaped in its direction, the characters the font lacks shaped in
/// its supplement. Lines are shaped as the editor's text engine shapes a
/// letter-spaced line: without kerning and without optional ligatures (the
/// joined forms Arabic requires stay). The letter spacing (ClusterSpacing)
/// follows each cluster, the characters drawn as one unit: a letter and its
/// marks, a joined pair.
///
/// Widths and positions are in thousandths of the font size, so one shaping
/// serves every size. The font is borrowed for the call only.

/// The space after each cluster, in thousandths of the size: FieldText's
/// charSpace.
constexpr float ClusterSpacing = 50;

/// Whether every character of `text` but its line ends is plain
/// (FontMetrics::plainAdvance): shaping gives each its own glyph at its
/// advance, so the text can be measured character by character.
[[nodiscard]] bool isPlain(const FontMetrics& font, std::string_view text);

/// One cluster of a shaped text.
struct ShapedCluster
{
    /// Its first byte in the text, and how many bytes it covers.
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    /// Its glyphs' advances, without the spacing.
    float advance = 0;
};

/// The clusters of `text`, in the order it was typed, covering every byte;
/// a line feed or carriage return is a cluster of its own with no advance,
/// and no cluster spans one.
[[nodiscard]] std::vector<ShapedCluster> shapeClusters(const FontMetrics& font, std::string_view text);

/// One glyph of a shaped line.
struct ShapedGlyph
{
    /// The glyph's number in its font: the field's font, or its supplement.
    std::uint32_t glyph = 0;
    bool supplement = false;
    /// Where it is drawn: from the line's left end, and above its baseline.
    float x = 0;
    float y = 0;
    /// The characters the glyph stands for (a view of the line): all its
    /// cluster's for the cluster's first glyph in the order typed (a letter
    /// with its marks, a joined pair), none for its further glyphs.
    std::string_view text;
    /// It is drawn in a right-to-left run: a reader takes the characters of
    /// the run, those of one glyph among them, in the order opposite to the
    /// order shown.
    bool rightToLeft = false;
};

/// A line shaped for drawing.
struct ShapedLine
{
    /// Cluster by cluster from left to right, each cluster's glyphs in the
    /// order typed (a letter before its marks).
    std::vector<ShapedGlyph> glyphs;
    /// From the left edge of its first cluster to the right edge of its
    /// last: the advances, and the spacing between clusters.
    float width = 0;
    /// The line reads right to left (its first strong character does): it
    /// stands at the box's right edge.
    bool rightToLeft = false;
};

/// `line` (one line, no line end) in the order it shows from left to right:
/// the Unicode bidirectional algorithm (GNU FriBidi) applied to it as a
/// paragraph of its own, its direction that of its first strong character,
/// each run shaped in its direction (mirrored characters mirrored).
[[nodiscard]] ShapedLine shapeLine(const FontMetrics& font, std::string_view line);

} // namespace CQ
