#include "storage/StorageBase.h"

#include "storage/sd/query.h"

#include <exception>
#include <fcntl.h>
#include <string>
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
        if (mode != "wal")
            return;
        // Each commit is synced before it returns: what it says done (a
        // save, a delivered row's removal, a pulled page) survives a power
        // cut, and a commit made after another one, in this file or another,
        // never survives without it (a pull position without its page).
        db.exec("PRAGMA synchronous=FULL");
        // The log is copied back into the file every 10 MB (pages of 1 KB)
        // rather than every 1 MB: the checkpoint's sync of the whole file
        // comes a few times in a long queue, not hundreds.
        db.exec("PRAGMA wal_autocheckpoint=10000");
    } catch (const std::exception&) {
        // A wrong key fails here as it would at the first statement: the
        // storage's own statements report it.
    }
}

} // namespace CQ
