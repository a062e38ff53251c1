#include "storage/StorageBase.h"

#include <fcntl.h>
#include <unistd.h>

namespace CQ {

void createPrivateFile(const std::string& path) noexcept
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace CQ
