#pragma once

#include "storage/StorageBase.h"

#include <string>

namespace CQ {

/// The file "c": the address book.
///
/// For now only the connection: the owner opens (and keys) the file with the
/// others, and the tables and operations are still to come.
class ContactsStorage : public StorageBase<ContactsStorage>
{
public:
    /// Opens the file; throws sd::db_error on failure. The stored client
    /// version decides about rebuilding the table once it exists.
    ContactsStorage(const std::string& path, const std::string& key, const std::string& storedClientVersion);
};

} // namespace CQ
