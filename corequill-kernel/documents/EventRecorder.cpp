#include "documents/EventRecorder.h"

#include "documents/InstalledSeam.h"
#include "documents/StoringEventRecorder.h"
#include "foundation/Log.h"

#include <string>
#include <utility>

namespace CQ {

namespace {

// Never destroyed, so recording works (or drops the event) during process
// exit too.
using InstalledRecorder = InstalledSeam<EventRecorder, StoringEventRecorder>;

} // namespace

RowsWrittenAhead::RowsWrittenAhead(std::shared_ptr<EventRecorder> recorder)
    : m_recorder(recorder ? std::move(recorder) : eventRecorder())
{}

RowsWrittenAhead::~RowsWrittenAhead()
{
    takeBack();
}

bool RowsWrittenAhead::keep(const StoredEvent& row)
{
    if (row.rowID <= 0) {
        takeBack();
        return false;
    }
    try {
        m_rows.push_back(row);
    } catch (...) {
        // Out of memory: a row nobody holds must not wait for a change that
        // is not made.
        (void)m_recorder->takeBackStoredEvent(row);
        takeBack();
        return false;
    }
    return true;
}

void RowsWrittenAhead::handOn()
{
    for (const StoredEvent& row : m_rows)
        m_recorder->queueStoredEvent(row);
    m_rows.clear();
}

void RowsWrittenAhead::takeBack() noexcept
{
    for (const StoredEvent& row : m_rows) {
        if (m_recorder->takeBackStoredEvent(row))
            continue;
        try {
            Log::warning("documents", "a queued row (" + std::to_string(row.rowID) +
                                          ") of a change that was not made could not be taken back");
        } catch (...) {
            // Out of memory: the line is lost, the row stays queued.
        }
    }
    m_rows.clear();
}

std::shared_ptr<EventRecorder> eventRecorder()
{
    return InstalledRecorder::current();
}

void setEventRecorder(const std::shared_ptr<EventRecorder>& recorder)
{
    InstalledRecorder::install(recorder);
}

} // namespace CQ
