#pragma once

#include "Lists/DocumentRowSource.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace CQ::Test {

/// A row source over a table the test fills: find() answers the table's
/// identifiers in table order (whatever the query; the last query is kept),
/// read() the row set for an identifier (an unknown one: `valid` false).
/// hold() makes reads wait until release(), so a test sees a row while its
/// read is out. Thread-safe; the worker calls it, the test changes it.
///
///     auto table = std::make_shared<CQ::Test::TableRowSource>();
///     table->setRows({draft("A"), waiting("B", true)});
///     model.attach(&worker, table);
class TableRowSource final : public DocumentRowSource
{
public:
    void setRows(std::vector<DocumentRow> rows)
    {
        std::lock_guard lock(m_mutex);
        m_order.clear();
        m_rows.clear();
        for (DocumentRow& row : rows) {
            m_order.push_back(row.id);
            m_rows[row.id] = std::move(row);
        }
    }
    /// Changes one row's facts (the next read sees them).
    void setRow(const DocumentRow& row)
    {
        std::lock_guard lock(m_mutex);
        m_rows[row.id] = row;
    }
    void setSignedIn(bool signedIn) { m_signedIn = signedIn; }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    [[nodiscard]] int reads() const { return m_reads; }
    [[nodiscard]] int finds() const { return m_finds; }
    [[nodiscard]] DocumentListQuery lastQuery() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastQuery;
    }

    [[nodiscard]] bool signedIn() const override { return m_signedIn; }
    [[nodiscard]] CQ::Result find(const DocumentListQuery& query, std::vector<CQ::Document::ID>& ids) override
    {
        ++m_finds;
        std::lock_guard lock(m_mutex);
        m_lastQuery = query;
        if (!m_signedIn)
            return CQ::Result::NotReady;
        ids = m_order;
        return CQ::Result::Ok;
    }
    [[nodiscard]] DocumentRow read(const CQ::Document::ID& id) override
    {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return !m_held; });
        ++m_reads;
        const auto found = m_rows.find(id);
        if (found != m_rows.end())
            return found->second;
        DocumentRow missing;
        missing.id = id;
        return missing;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<CQ::Document::ID> m_order;
    std::map<CQ::Document::ID, DocumentRow> m_rows;
    DocumentListQuery m_lastQuery;
    bool m_held = false;
    std::atomic<bool> m_signedIn{true};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_finds{0};
};

} // namespace CQ::Test
