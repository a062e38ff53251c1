#include "documents/EventRecorder.h"

#include "documents/InstalledSeam.h"
#include "documents/StoringEventRecorder.h"

namespace CQ {

namespace {

// Never destroyed, so recording works (or drops the event) during process
// exit too.
using InstalledRecorder = InstalledSeam<EventRecorder, StoringEventRecorder>;

} // namespace

std::shared_ptr<EventRecorder> eventRecorder()
{
    return InstalledRecorder::current();
}

void setEventRecorder(const std::shared_ptr<EventRecorder>& recorder)
{
    InstalledRecorder::install(recorder);
}

} // namespace CQ
