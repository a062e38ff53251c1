#pragma once

#include "foundation/SharedModule.h"

#include <cstdint>

#include <QImage>
#include <QPdfDocument>
#include <QSize>
#include <QSizeF>
#include <QString>

/// QtPdf's calls of the page wrapper, as the QtPdf module (libcq_qtpdf.so,
/// built from QtPdfium/module/) hands them over: the wrapper includes
/// QtPdf's headers for its types and constants but does not link the
/// library, so a program loads QtPdf when it first opens a PDF, not at its
/// start. The module is of the same build as the program (the loader
/// refuses another), so Qt's types cross it as they are.
namespace QPdfiumModule {

/// The module; its version changes whenever Api does.
constexpr CQ::SharedModule::Module Module{"libcq_qtpdf.so", "cq_qtpdf_api", 1};

struct Api
{
    std::uint32_t version;
    /// A new document that will open with `password`; freed with destroy().
    QPdfDocument* (*create)(const QString& password);
    void (*destroy)(QPdfDocument* document);
    /// QPdfDocument::load: its error, and NoError only when the document is
    /// ready.
    QPdfDocument::DocumentError (*load)(QPdfDocument* document, const QString& fileName);
    int (*pageCount)(const QPdfDocument* document);
    QSizeF (*pageSize)(const QPdfDocument* document, int page);
    QImage (*render)(QPdfDocument* document, int page, QSize imageSize, QPdfDocumentRenderOptions options);
};

} // namespace QPdfiumModule
