#pragma once

#include <memory>

#include <QSizeF>

class QPdfDocument;
namespace QPdfiumModule {
struct Api;
}

/// The shared state of one looked-up page: a weak reference to its document
/// (the holder never keeps the document open), the page's size in points
/// (after /Rotate and the crop box) as read at lookup, and the QtPdf calls
/// that opened it. Immutable; any thread.
class QPdfiumPageHolder
{
public:
    QPdfiumPageHolder(std::weak_ptr<QPdfDocument> document, int index, QSizeF size,
                      const QPdfiumModule::Api& api);

    /// The document while it is still open; empty after a reopen or the
    /// wrapper's destruction.
    [[nodiscard]] std::shared_ptr<QPdfDocument> document() const { return m_document.lock(); }
    [[nodiscard]] int index() const noexcept { return m_index; }
    [[nodiscard]] QSizeF size() const noexcept { return m_size; }
    [[nodiscard]] const QPdfiumModule::Api& api() const noexcept { return m_api; }

private:
    const std::weak_ptr<QPdfDocument> m_document;
    const int m_index;
    const QSizeF m_size;
    const QPdfiumModule::Api& m_api;
};
