#include "storage/EventsStorage.h"

namespace CQ {

EventsStorage::EventsStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{}

} // namespace CQ
