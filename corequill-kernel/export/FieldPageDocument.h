#pragma once

#include "export/FieldPages.h"
#include "records/Color.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

class QPDF;

namespace CQ {

/// Field pages made as the pages of one libharu document, kept in memory.
/// Texts are shaped and drawn glyph by glyph (GlyphFonts) when the document
/// is opened with qpdf. A font file is read and embedded once for all the
/// texts drawn in it,
/// and an image file is read, checked and decoded once for all the fields
/// that show it, so many fields cost little more than one.
///
/// Pages are numbered from 0 in the order they were added, as they appear
/// in the saved PDF. A page whose making failed may still be in the PDF,
/// under its own number, but no number is returned for it. An error that
/// libharu records (a page side it refuses) fails
/// its page and every later call, save included: libharu's document is
/// then in an unknown state. Other failures (an unreadable image, a text
/// box that is not finite) fail only their page.
/// Not thread-safe: a document belongs to one export.
class FieldPageDocument
{
public:
    FieldPageDocument();
    ~FieldPageDocument();
    FieldPageDocument(const FieldPageDocument&) = delete;
    FieldPageDocument& operator=(const FieldPageDocument&) = delete;

    /// Adds a page as makeImageFieldPage makes it; the page's number, or
    /// nullopt with the reason in `error`.
    [[nodiscard]] std::optional<std::size_t> addImagePage(const std::string& imagePath, float width,
                                                          float height, std::string& error);

    /// Adds a page as makeTextFieldPage makes it; the page's number, or
    /// nullopt with the reason in `error`.
    [[nodiscard]] std::optional<std::size_t> addTextPage(const std::string& text, unsigned fontSize,
                                                         const TextBox& box, Color colour,
                                                         const std::string& fontFile, bool multiLine,
                                                         std::string& error,
                                                         const std::string& supplementFile = {});

    std::size_t pageCount() const noexcept;

    /// The PDF of all pages added so far; false, with the reason in `error`,
    /// after a failure.
    [[nodiscard]] bool save(std::string& pdf, std::string& error);

    /// The pages added so far read into `pdf` (empty), their texts and fonts
    /// added: save() without writing the file again. `bytes` holds what
    /// `pdf` reads from and must outlive it. False, with the reason in
    /// `error`, after a failure.
    [[nodiscard]] bool open(QPDF& pdf, std::string& bytes, std::string& error);

private:
    struct Members;
    std::unique_ptr<Members> m_members;
};

} // namespace CQ
