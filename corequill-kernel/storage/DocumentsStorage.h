#pragma once

#include "storage/StorageBase.h"

#include <string>

namespace CQ {

/// The file "d": the documents, folders, participants and fields.
///
/// For now only the connection: the owner opens (and keys) the file with the
/// others, and the tables and operations are still to come.
class DocumentsStorage : public StorageBase<DocumentsStorage>
{
public:
    /// Opens the file; throws sd::db_error on failure.
    DocumentsStorage(const std::string& path, const std::string& key);
};

} // namespace CQ
