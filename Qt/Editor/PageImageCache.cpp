/*
 * Keeps one converted image per page in a hash, beside a list of page numbers in order of use.
 * Each hash slot holds an iterator to its page's list node, so a lookup moves that node to the end
 * without a search. Code that adds or drops a page has to change the hash, the list and the byte
 * total together.
 */
#include "Editor/PageImageCache.h"

PageImageCache::PageImageCache(qint64 budgetBytes)
    : m_budget(budgetBytes)
{}

QImage PageImageCache::insert(int page, double zoom, const QImage& image, std::vector<int>* evicted)
{
    if (image.isNull())
        return {};
    // A shallow copy when the image is already in the painter's format, so the
    // caller's buffer is the one kept.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    auto it = m_entries.find(page);
    if (it == m_entries.end()) {
        m_uses.push_back(page);
        it = m_entries.insert(page, Slot{Entry{}, std::prev(m_uses.end())});
    } else {
        // The old image's size leaves the total before the new one is added: replacing 8 MiB with
        // 2 MiB in a total of 20 MiB gives 14.
        m_bytes -= it->entry.image.sizeInBytes();
        m_uses.splice(m_uses.end(), m_uses, it->use);
    }
    it->entry.image = converted;
    it->entry.zoom = zoom;
    m_bytes += converted.sizeInBytes();

    evict(page, evicted);
    return converted;
}

const PageImageCache::Entry* PageImageCache::find(int page)
{
    const auto it = m_entries.find(page);
    if (it == m_entries.end())
        return nullptr;
    // splice() relinks the node without copying it, so the iterator kept in the slot stays valid.
    m_uses.splice(m_uses.end(), m_uses, it->use);
    return &it->entry;
}

const PageImageCache::Entry* PageImageCache::peek(int page) const
{
    const auto it = m_entries.constFind(page);
    return it == m_entries.constEnd() ? nullptr : &it->entry;
}

void PageImageCache::remove(int page)
{
    const auto it = m_entries.find(page);
    if (it == m_entries.end())
        return;
    m_bytes -= it->entry.image.sizeInBytes();
    m_uses.erase(it->use);
    m_entries.erase(it);
}

void PageImageCache::clear()
{
    m_entries.clear();
    m_uses.clear();
    m_bytes = 0;
}

void PageImageCache::setBudget(qint64 budgetBytes, std::vector<int>* evicted)
{
    m_budget = budgetBytes;
    evict(-1, evicted);
}

void PageImageCache::evict(int keep, std::vector<int>* evicted)
{
    // Page indices are never negative, so keep = -1 exempts nothing.
    auto use = m_uses.begin();
    // With a budget of 10 and sizes 4, 4 and a new 6, dropping the oldest page brings 14 down to
    // 10, which is within budget.
    while (m_bytes > m_budget && use != m_uses.end()) {
        const int page = *use;
        if (page == keep) {
            ++use;
            continue;
        }
        use = m_uses.erase(use);
        const auto it = m_entries.find(page);
        m_bytes -= it->entry.image.sizeInBytes();
        m_entries.erase(it);
        if (evicted)
            evicted->push_back(page);
    }
}
