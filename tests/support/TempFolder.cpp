/*
 * Makes a uniquely named folder with mkdtemp and deletes the whole tree on destruction; if
 * creation fails the path stays empty, and the destructor then has nothing to remove.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace CQ::Test {

TempFolder::TempFolder(const std::string& base)
{
    std::string pattern = base + "/cq-test-XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempFolder::~TempFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::defaultBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

} // namespace CQ::Test
