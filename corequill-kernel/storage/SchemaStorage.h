#pragma once

#include "foundation/Result.h"
#include "storage/StorageBase.h"

#include <string>

namespace CQ {

/// The version stamp of the user's databases, in the file "s": the layout
/// version the files follow (CQ::Version::schemaVersion()) and the client
/// version text that last stamped them (CQ::Version::clientVersion()).
///
/// The owner refuses to open a folder whose stamp names another layout
/// version; there is no upgrade path between layout versions.
class SchemaStorage : public StorageBase<SchemaStorage>
{
public:
    /// Opens the file, creates the table and stamps an empty table with the
    /// current versions; an existing stamp is never changed here. Throws
    /// sd::db_error when the file cannot be opened (a wrong key included) or
    /// stamped.
    SchemaStorage(const std::string& path, const std::string& key);

    /// The stored layout version. Failed when there is no stamp or the read
    /// fails.
    [[nodiscard]] Result getSchemaVersion(int& version);
    /// The client version text of the stamp. Failed as above.
    [[nodiscard]] Result getClientVersion(std::string& version);
    /// Replaces the stamp of the current layout version by one naming the
    /// current client version; stamps of other layout versions stay. Failed
    /// (and nothing changed) on any error.
    [[nodiscard]] Result setClientVersion();
};

} // namespace CQ
