#pragma once

#include <cstdlib>
#include <string>

namespace CQ::Test {

/// The path of a fixture document of tests/data/documents/ ("three-pages.pdf",
/// "three-pages-locked.pdf", ...): ctest names the data folder
/// (CQ_TEST_DATA_DIR); a binary run by hand finds it beside this file.
inline std::string testDocumentPath(const std::string& name)
{
    if (const char* folder = std::getenv("CQ_TEST_DATA_DIR"); folder && *folder)
        return std::string(folder) + "/documents/" + name;
    std::string here = __FILE__;
    here.erase(here.find_last_of('/') + 1);
    return here + "../data/documents/" + name;
}

} // namespace CQ::Test
