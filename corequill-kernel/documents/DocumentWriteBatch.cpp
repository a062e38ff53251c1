#include "documents/DocumentWriteBatch.h"

#include "documents/DocumentCache.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"

#include <algorithm>
#include <exception>

namespace CQ {

namespace {

// The batch open on this thread; null when none is.
thread_local DocumentWriteBatch* t_current = nullptr;

} // namespace

DocumentWriteBatch::DocumentWriteBatch()
{
    if (t_current == nullptr) {
        t_current = this;
        m_active = true;
    }
}

DocumentWriteBatch::~DocumentWriteBatch()
{
    (void)flush();
    if (m_active)
        t_current = nullptr;
}

Result DocumentWriteBatch::flush() noexcept
{
    if (!m_active || m_documents.empty())
        return Result::Ok;
    std::vector<std::shared_ptr<DocumentImpl>> documents;
    documents.swap(m_documents);

    try {
        DocumentCache& cache = DocumentManagerImpl::getInstance()->cache();
        const Result together = cache.storeAll(documents);
        if (together == Result::Ok)
            return together;

        // One document can spoil the transaction for all: each is written
        // on its own now. One that still fails is marked changed again,
        // which keeps it here (dropped below) rather than writing it, so a
        // later save writes it.
        Result result = Result::Ok;
        for (const std::shared_ptr<DocumentImpl>& document : documents) {
            if (document->isRemoved())
                continue;
            const Result own = cache.store(document);
            if (own == Result::Ok)
                continue;
            if (result == Result::Ok)
                result = own;
            document->setChanged(true);
        }
        m_documents.clear();
        return result;
    } catch (const std::exception&) {
        // The manager is gone at process exit: nothing can be written now.
        m_documents.clear();
        return Result::Rejected;
    }
}

std::shared_ptr<DocumentImpl> DocumentWriteBatch::find(const Object::ID& id) const
{
    if (!m_active)
        return t_current != nullptr ? t_current->find(id) : nullptr;
    // A document removed since it was kept is no longer the one of that
    // identifier: a copy fetched again after the removal may follow it.
    const auto found = std::find_if(m_documents.begin(), m_documents.end(), [&](const auto& document) {
        return document->getID() == id && !document->isRemoved();
    });
    return found == m_documents.end() ? nullptr : *found;
}

std::size_t DocumentWriteBatch::size() const noexcept
{
    return m_documents.size();
}

DocumentWriteBatch* DocumentWriteBatch::current() noexcept
{
    return t_current;
}

void DocumentWriteBatch::keep(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return;
    if (!m_active) {
        // A pass-through batch hands the document to the open one, or has
        // it written at once.
        if (t_current != nullptr)
            t_current->keep(document);
        else
            (void)DocumentManagerImpl::getInstance()->markDirty(document);
        return;
    }
    if (std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        m_documents.push_back(document);
}

} // namespace CQ
