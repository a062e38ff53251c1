#include "documents/EventRecorder.h"

#include "documents/StoringEventRecorder.h"

#include <mutex>

namespace CQ {

namespace {

struct InstalledRecorder
{
    std::mutex mutex;
    std::weak_ptr<EventRecorder> recorder;
};

// Made on first use and never destroyed, so recording works (or drops the
// event) during process exit too; reachable through the static pointer, so
// no leak is reported.
InstalledRecorder& installed()
{
    static InstalledRecorder* const instance = new InstalledRecorder;
    return *instance;
}

const std::shared_ptr<EventRecorder>& defaultRecorder()
{
    static const std::shared_ptr<EventRecorder>* const instance =
        new std::shared_ptr<EventRecorder>(std::make_shared<StoringEventRecorder>());
    return *instance;
}

} // namespace

std::shared_ptr<EventRecorder> eventRecorder()
{
    InstalledRecorder& slot = installed();
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (auto recorder = slot.recorder.lock())
            return recorder;
    }
    return defaultRecorder();
}

void setEventRecorder(const std::shared_ptr<EventRecorder>& recorder)
{
    InstalledRecorder& slot = installed();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.recorder = recorder;
}

} // namespace CQ
