/*
 * Stamps the user's databases with a layout version and a client version, held as a row of the
 * Schema table. The constructor writes a stamp when it finds none, and Storage then reads both
 * versions before it opens the other files. setClientVersion swaps in a stamp that names the
 * running client.
 */
#include "storage/SchemaStorage.h"

#include "foundation/Version.h"
#include "storage/sd/query.h"

#include <stdexcept>

namespace CQ {

namespace {

const char* const kSelectSchemaVersion = "SELECT SchemaVersion FROM Schema LIMIT 1";
const char* const kInsertStamp = "INSERT INTO Schema (ClientVersion, SchemaVersion) VALUES (?, ?)";

} // namespace

SchemaStorage::SchemaStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{
    m_db.exec("CREATE TABLE IF NOT EXISTS Schema (ClientVersion TEXT PRIMARY KEY, SchemaVersion INTEGER)");

    const bool stamped = run(false, [this] {
        sd::query q(m_db);
        q << kSelectSchemaVersion;
        return q.step();
    });
    if (stamped)
        return;

    // Nobody else holds this storage yet, so the insert needs no lock.
    m_db.begin();
    {
        sd::query q(m_db);
        q << kInsertStamp << Version::clientVersion() << Version::schemaVersion();
        q.step();
    }
    m_db.commit();
}

Result SchemaStorage::getSchemaVersion(int& version)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << kSelectSchemaVersion;
        // The throw becomes Failed in run(), and version keeps the caller's value.
        if (!q.step())
            throw std::runtime_error("Storage version not found");
        q >> version;
        return Result::Ok;
    });
}

Result SchemaStorage::getClientVersion(std::string& version)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "SELECT ClientVersion FROM Schema LIMIT 1";
        if (!q.step())
            throw std::runtime_error("Client version not found");
        q >> version;
        return Result::Ok;
    });
}

Result SchemaStorage::setClientVersion()
{
    return run(Result::Failed, [&] {
        m_db.begin();
        sd::query q(m_db);
        // The old stamp goes first because ClientVersion is the primary key: stamping the same
        // client version twice would otherwise collide. One transaction covers both steps, so a
        // failed insert also brings the old stamp back.
        q << "DELETE FROM Schema WHERE SchemaVersion=?" << Version::schemaVersion();
        q.step();
        q << kInsertStamp << Version::clientVersion() << Version::schemaVersion();
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

} // namespace CQ
