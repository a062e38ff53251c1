#include "storage/DocumentsStorage.h"

namespace CQ {

DocumentsStorage::DocumentsStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{}

} // namespace CQ
