#pragma once

#include "storage/StorageBase.h"

#include <string>

namespace CQ {

/// The file "e": the queue of local events and the synchronisation position.
///
/// For now only the connection: the owner opens (and keys) the file with the
/// others, and the tables and operations are still to come.
class EventsStorage : public StorageBase<EventsStorage>
{
public:
    /// Opens the file; throws sd::db_error on failure.
    EventsStorage(const std::string& path, const std::string& key);
};

} // namespace CQ
