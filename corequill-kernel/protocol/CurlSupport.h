#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

/// What every libcurl user of the kernel shares: the library's global set-up
/// and owning handles.
namespace CQ::Curl {

/// Sets libcurl's global state up once, before the first handle, and
/// releases it at process exit. curl_global_init counts its callers, so other
/// users of libcurl in the process may do the same.
void ensureInitialised();

struct Deleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, Deleter>;
using HeaderList = std::unique_ptr<curl_slist, Deleter>;

/// Appends one header line; false (the list unchanged) when memory runs out.
[[nodiscard]] bool appendHeader(HeaderList& headers, const std::string& line);

} // namespace CQ::Curl
