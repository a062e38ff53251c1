#pragma once

#include <string>

namespace CQ {

/// A PDF file to import into a new document or template: where it lies and
/// its open password (empty when it has none). The caller gives the page
/// count beside it. The file is copied into the file store, encrypted with
/// the new document's content key; the caller's file is left alone.
struct PDF
{
    std::string path;
    std::string password;
};

} // namespace CQ
