#include "storage/StorageBase.h"

#include "storage/sd/query.h"

#include <exception>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace CQ {

void createPrivateFile(const std::string& path) noexcept
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void useWriteAheadLog(sd::database& db) noexcept
{
    try {
        std::string mode;
        {
            sd::query q(db);
            q << "PRAGMA journal_mode=WAL";
            if (q.step())
                q >> mode;
        }
        // A rollback journal keeps syncing every commit: without that, a
        // power cut could leave its file damaged.
        if (mode == "wal")
            db.exec("PRAGMA synchronous=NORMAL");
    } catch (const std::exception&) {
        // A wrong key fails here as it would at the first statement: the
        // storage's own statements report it.
    }
}

} // namespace CQ
