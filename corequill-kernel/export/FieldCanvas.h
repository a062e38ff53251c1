#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class QPDF;
class QPDFObjectHandle;

namespace CQ {

class FieldPageBatch;
class FieldPageDocument;

/// The content of one page being built in a qpdf document: the operators the
/// fields draw and the forms they place, set on the page by finish().
///
/// The target QPDF is borrowed and must outlive the canvas and the write.
/// placePage() copies everything it places at once, so neither the placed
/// bytes nor the QPDF that read them are needed after it returns. Field
/// pages made in fieldPages() are placed by placeFieldPage() and copied
/// when their batch is placed: by finish() for a canvas with a batch of
/// its own, by the batch's owner for a shared one. Resource names are
/// "/Fx0", "/Fx1", ... in the order of addXObject, placePage and
/// placeFieldPage. Not thread-safe: a canvas belongs to one export, as does
/// its QPDF.
class FieldCanvas
{
public:
    /// A canvas with a batch of its own, placed by finish().
    explicit FieldCanvas(QPDF& target);
    /// A canvas whose field pages go to `pages` (borrowed; it must outlive
    /// the canvas), drawn into pages.target(). The owner of the batch
    /// places it before the target is written.
    explicit FieldCanvas(FieldPageBatch& pages);
    ~FieldCanvas();
    FieldCanvas(const FieldCanvas&) = delete;
    FieldCanvas& operator=(const FieldCanvas&) = delete;

    /// Appends operators as they are (see ContentBuilder).
    void append(std::string_view operators);

    /// Registers an object of the target (a form or image XObject) under the
    /// next resource name and returns that name, slash included.
    [[nodiscard]] std::string addXObject(const QPDFObjectHandle& xobject);

    /// Places page 0 of the PDF in `pdf` as a form with its lower-left corner
    /// at (left, bottom) of the current coordinates: "q 1 0 0 1 left bottom cm
    /// /FxN Do Q". False, with the reason in `error` and nothing appended,
    /// when the bytes are not a readable PDF with a page.
    [[nodiscard]] bool placePage(std::string_view pdf, double left, double bottom, std::string& error);

    /// Where field pages are made for placeFieldPage().
    FieldPageDocument& fieldPages() noexcept;

    /// Places page `page` of fieldPages() as placePage() does; its form is
    /// copied into the target when the batch is placed.
    void placeFieldPage(std::size_t page, double left, double bottom);

    /// Sets the page's /Resources (only the canvas's XObjects; earlier
    /// resources are replaced) and its /Contents (one stream of the content).
    /// A canvas with a batch of its own places it first; false, with the
    /// reason in `error`, when that fails.
    [[nodiscard]] bool finish(QPDFObjectHandle& page, std::string& error);

    const std::string& content() const noexcept;

private:
    struct Members;
    std::unique_ptr<Members> m_members;
};

} // namespace CQ
