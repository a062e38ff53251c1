#pragma once

#include <list>
#include <vector>

#include <QHash>
#include <QImage>
#include <QtGlobal>

/// The last image of each page of the open document, least recently used
/// out above a byte budget. Each image is converted once, on insertion, to
/// Format_ARGB32_Premultiplied (the painter's format), and that one pixel
/// buffer is shared by the cache, the page item and the image drawer (the
/// drawer's own conversion is then a no-op and its equality check a pointer
/// test).
///
/// Budget: bytes() counts QImage::sizeInBytes() of the cached images; after
/// insert() and setBudget() it is at most budget(), except that the image
/// just inserted always stays, even alone above the budget. Evicted pages
/// are reported so that the owner forgets their render requests.
///
/// GUI thread only (no lock).
class PageImageCache
{
public:
    /// 256 MiB, the setting's default.
    static constexpr qint64 DefaultBudget = qint64(256) * 1024 * 1024;

    struct Entry
    {
        QImage image; ///< Format_ARGB32_Premultiplied
        double zoom = 0;
    };

    explicit PageImageCache(qint64 budgetBytes = DefaultBudget);

    /// Replaces `page`'s image (it becomes the most recent), then evicts the
    /// least recently used other pages until within budget, appending them
    /// to `evicted` when given. Returns the stored, converted image; a null
    /// image stores nothing and returns null.
    QImage insert(int page, double zoom, const QImage& image, std::vector<int>* evicted = nullptr);
    /// The page's entry, made the most recent; null when none.
    [[nodiscard]] const Entry* find(int page);
    /// The page's entry, its recency untouched; null when none.
    [[nodiscard]] const Entry* peek(int page) const;
    void remove(int page);
    void clear();
    /// Evicts as insert() does (nothing is exempt).
    void setBudget(qint64 budgetBytes, std::vector<int>* evicted = nullptr);

    [[nodiscard]] qint64 budget() const { return m_budget; }
    [[nodiscard]] qint64 bytes() const { return m_bytes; }
    [[nodiscard]] int count() const { return m_entries.size(); }

private:
    struct Slot
    {
        Entry entry;
        std::list<int>::iterator use; // position in m_uses
    };
    void evict(int keep, std::vector<int>* evicted);

    qint64 m_budget;
    qint64 m_bytes = 0;
    std::list<int> m_uses; // least recent first
    QHash<int, Slot> m_entries;
};
