#include "export/FieldCanvas.h"

#include "support/PageRaster.h"
#include "support/TempFolder.h"
#include "support/TestPdf.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using CQ::Test::PageRaster;
using CQ::Test::Rgb;

std::string writeToMemory(QPDF& pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A one-page PDF filled with one colour, as a field page would be.
std::string flatPage(double width, double height, const char* rgb)
{
    CQ::Test::TestPdfPage page;
    page.mediaBox = {0, 0, width, height};
    page.content =
        std::string(rgb) + " rg 0 0 " + std::to_string(width) + " " + std::to_string(height) + " re f";
    return CQ::Test::buildTestPdf({page});
}

class FieldCanvasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.valid());
        m_target.emptyPDF();
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 200, 100)));
        m_page = m_target.makeIndirectObject(page);
        m_target.addPage(m_page, false);
    }

    CQ::Test::TempFolder m_folder;
    QPDF m_target;
    QPDFObjectHandle m_page;
};

// Two field pages placed at their offsets both show on the written page under
// names of their own, although their bytes are gone before the write.
TEST_F(FieldCanvasTest, PlacedPagesShowAtTheirOffsets)
{
    CQ::FieldCanvas canvas(m_target);
    {
        std::string blue = flatPage(20, 20, "0 0 1");
        std::string red = flatPage(30, 10, "1 0 0");
        std::string error;
        ASSERT_TRUE(canvas.placePage(blue, 10, 60, error)) << error;
        ASSERT_TRUE(canvas.placePage(red, 150, 10, error)) << error;
        // Overwrite, then free: a form still reading these bytes shows up
        // under AddressSanitizer or in the raster.
        blue.assign(blue.size(), 'x');
        red.assign(red.size(), 'x');
    }
    EXPECT_NE(canvas.content().find("/Fx0 Do"), std::string::npos);
    EXPECT_NE(canvas.content().find("/Fx1 Do"), std::string::npos);
    // Objects registered later continue the names.
    EXPECT_EQ(canvas.addXObject(m_target.newStream(std::string())), "/Fx2");

    std::string error;
    ASSERT_TRUE(canvas.finish(m_page, error)) << error;
    auto xobjects = m_page.getKey("/Resources").getKey("/XObject");
    EXPECT_TRUE(xobjects.hasKey("/Fx0"));
    EXPECT_TRUE(xobjects.hasKey("/Fx1"));

    const auto raster = CQ::Test::rasterizePdfBytes(writeToMemory(m_target), m_folder.path());
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->width(), 200);
    ASSERT_EQ(raster->height(), 100);
    struct Probe
    {
        int x;
        int y; // from the top
        Rgb colour;
    };
    const Probe probes[] = {
        {12, 22, {0, 0, 255}},      {27, 37, {0, 0, 255}},      // blue: x 10..30, y 20..40 from the top
        {152, 82, {255, 0, 0}},     {177, 87, {255, 0, 0}},     // red: x 150..180, y 80..90 from the top
        {7, 30, {255, 255, 255}},   {20, 43, {255, 255, 255}},  // just outside the blue one
        {183, 85, {255, 255, 255}}, {165, 77, {255, 255, 255}}, // just outside the red one
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(::testing::Message() << "pixel " << p.x << ", " << p.y);
        EXPECT_TRUE(CQ::Test::nearColour(raster->at(p.x, p.y), p.colour, 6));
    }
}

// Bytes that are not a PDF are refused with a reason, and the content stays
// as it was.
TEST_F(FieldCanvasTest, UnreadableBytesAreRefused)
{
    CQ::FieldCanvas canvas(m_target);
    canvas.append("0 g\n");
    for (const std::string& bytes :
         {std::string("not a PDF at all"), std::string(), std::string("%PDF-1.4\n%%EOF")}) {
        SCOPED_TRACE(bytes);
        std::string error;
        EXPECT_FALSE(canvas.placePage(bytes, 0, 0, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(canvas.content(), "0 g\n");
    }
}

} // namespace
