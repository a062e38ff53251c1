// The QtPdf module: the one part of the program that links QtPdf. The page
// wrapper opens it with its first document (QPdfium.cpp) and calls QtPdf
// through the table returned here.
#include "QPdfiumApi.h"

namespace {

QPdfDocument* create(const QString& password)
{
    auto* document = new QPdfDocument;
    document->setPassword(password);
    return document;
}

void destroy(QPdfDocument* document)
{
    delete document;
}

QPdfDocument::DocumentError load(QPdfDocument* document, const QString& fileName)
{
    const QPdfDocument::DocumentError error = document->load(fileName);
    if (error == QPdfDocument::NoError && document->status() != QPdfDocument::Ready)
        return QPdfDocument::UnknownError;
    return error;
}

int pageCount(const QPdfDocument* document)
{
    return document->pageCount();
}

QSizeF pageSize(const QPdfDocument* document, int page)
{
    return document->pageSize(page);
}

QImage render(QPdfDocument* document, int page, QSize imageSize, QPdfDocumentRenderOptions options)
{
    return document->render(page, imageSize, options);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QPdfiumModule::Api* cq_qtpdf_api()
{
    static const QPdfiumModule::Api api{
        QPdfiumModule::Module.version, &create, &destroy, &load, &pageCount, &pageSize, &render,
    };
    return &api;
}
