#include "documents/ContactDirectory.h"

#include "documents/InstalledSeam.h"
#include "documents/StoredContactDirectory.h"

namespace CQ {

namespace {

// Never destroyed, so a lookup during process exit still finds a directory.
using InstalledDirectory = InstalledSeam<ContactDirectory, StoredContactDirectory>;

} // namespace

std::shared_ptr<ContactDirectory> contactDirectory()
{
    return InstalledDirectory::current();
}

void setContactDirectory(const std::shared_ptr<ContactDirectory>& directory)
{
    InstalledDirectory::install(directory);
}

} // namespace CQ
