#include "storage/ContactsStorage.h"

namespace CQ {

ContactsStorage::ContactsStorage(const std::string& path, const std::string& key, const std::string&)
    : StorageBase(path, key)
{}

} // namespace CQ
