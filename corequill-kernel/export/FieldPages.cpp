/*
 * Makes single-page PDFs: each call opens its own FieldPageDocument, adds one page and saves it.
 * When the page cannot be added, the `&&` skips the save, so `pdf` stays empty and `error` holds
 * the page's own reason.
 */
#include "export/FieldPages.h"

#include "export/FieldPageDocument.h"

namespace CQ {

bool makeImageFieldPage(const std::string& imagePath, float width, float height, std::string& pdf,
                        std::string& error)
{
    pdf.clear();
    FieldPageDocument document;
    return document.addImagePage(imagePath, width, height, error) && document.save(pdf, error);
}

bool makeTextFieldPage(const std::string& text, unsigned fontSize, const TextBox& box, Color colour,
                       const std::string& fontFile, bool multiLine, std::string& pdf, std::string& error,
                       const std::string& supplementFile)
{
    pdf.clear();
    FieldPageDocument document;
    return document.addTextPage(text, fontSize, box, colour, fontFile, multiLine, error, supplementFile) &&
           document.save(pdf, error);
}

} // namespace CQ
