#pragma once

#include "support/TestPdf.h"

#include <array>
#include <cstddef>
#include <vector>

namespace CQ::Test {

/// Side, in points, of the black square each export source page carries at
/// the lower-left corner of its crop box.
inline constexpr int ExportMarkerSide = 20;

/// The page kinds of the export's sources, by kind % 3:
/// - 0: MediaBox [0 0 612 792], no CropBox, /Rotate 0;
/// - 1: MediaBox [0 0 792 612], CropBox [40 30 752 582], /Rotate 90;
/// - 2: MediaBox [0 0 792 612] and /Rotate 270, both inherited from the page
///   tree.
/// Each fills its crop box grey (0.8, 204 in a raster) and puts the marker
/// square at the crop box's lower-left corner, so the marker shows
/// bottom-left, top-left and bottom-right in the displayed page.
[[nodiscard]] TestPdfPage exportSourcePage(int kind);

/// The crop box (media box when it has none) of a page of that kind.
[[nodiscard]] std::array<double, 4> exportSourceCropBox(int kind);

/// `count` pages of kinds 0, 1, 2, 0, ... in turn.
[[nodiscard]] std::vector<TestPdfPage> exportSourcePages(int count);

/// A kind-0 page whose content also carries `noiseBytes` letters of a fixed
/// pseudo-random sequence in a comment, which compression barely shrinks:
/// an export of it is larger than about half of `noiseBytes`.
[[nodiscard]] TestPdfPage noisyExportSourcePage(std::size_t noiseBytes);

} // namespace CQ::Test
