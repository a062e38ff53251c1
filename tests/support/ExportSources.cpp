/*
 * Builds small PDF pages with known boxes, rotations and drawings as input for export tests. The
 * drawing is derived from the crop box, so exportSourceCropBox and exportSourcePage must agree on
 * each kind.
 */
#include "support/ExportSources.h"

#include <random>
#include <string>

namespace CQ::Test {

namespace {

// Drops any fraction, which loses nothing for the whole-number boxes used here.
std::string number(double value)
{
    return std::to_string(static_cast<long long>(value));
}

// Grey crop area, black marker at its lower-left corner.
std::string markedContent(const std::array<double, 4>& crop)
{
    // The re operator takes x, y, width and height, so the box 40 30 752 582 is written as "40 30
    // 712 552 re". The marker comes second so that it paints over the grey.
    return "0.8 g " + number(crop[0]) + " " + number(crop[1]) + " " + number(crop[2] - crop[0]) + " " +
           number(crop[3] - crop[1]) + " re f\n0 g " + number(crop[0]) + " " + number(crop[1]) + " " +
           std::to_string(ExportMarkerSide) + " " + std::to_string(ExportMarkerSide) + " re f\n";
}

} // namespace

std::array<double, 4> exportSourceCropBox(int kind)
{
    switch (kind % 3) {
    case 0:
        return {0, 0, 612, 792};
    case 1:
        return {40, 30, 752, 582};
    default:
        return {0, 0, 792, 612};
    }
}

TestPdfPage exportSourcePage(int kind)
{
    TestPdfPage page;
    switch (kind % 3) {
    case 0:
        page.mediaBox = {0, 0, 612, 792};
        break;
    case 1:
        page.mediaBox = {0, 0, 792, 612};
        page.cropBox = exportSourceCropBox(1);
        page.rotate = 90;
        break;
    default:
        page.mediaBox = {0, 0, 792, 612};
        page.rotate = 270;
        page.inheritFromTree = true;
        break;
    }
    page.content = markedContent(exportSourceCropBox(kind));
    return page;
}

std::vector<TestPdfPage> exportSourcePages(int count)
{
    std::vector<TestPdfPage> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(exportSourcePage(i));
    return pages;
}

TestPdfPage noisyExportSourcePage(std::size_t noiseBytes)
{
    TestPdfPage page = exportSourcePage(0);
    // The fixed seed gives the same bytes in every run.
    std::minstd_rand random(29);
    std::string noise = "% ";
    // The 3 extra bytes are the "% " in front and the newline behind.
    noise.reserve(noiseBytes + 3);
    for (std::size_t i = 0; i < noiseBytes; ++i)
        noise += static_cast<char>('A' + random() % 26);
    // The newline ends the PDF comment; without it the drawing's first line would be part of the
    // comment.
    page.content = noise + "\n" + page.content;
    return page;
}

} // namespace CQ::Test
