#pragma once

#include <memory>

#include <QSizeF>

class QPdfDocument;

/// The shared state of one looked-up page: a weak reference to its document
/// (the holder never keeps the document open) and the page's size in points
/// (after /Rotate and the crop box) as read at lookup. Immutable; any thread.
class QPdfiumPageHolder
{
public:
    QPdfiumPageHolder(std::weak_ptr<QPdfDocument> document, int index, QSizeF size);

    /// The document while it is still open; empty after a reopen or the
    /// wrapper's destruction.
    [[nodiscard]] std::shared_ptr<QPdfDocument> document() const { return m_document.lock(); }
    [[nodiscard]] int index() const noexcept { return m_index; }
    [[nodiscard]] QSizeF size() const noexcept { return m_size; }

private:
    const std::weak_ptr<QPdfDocument> m_document;
    const int m_index;
    const QSizeF m_size;
};
