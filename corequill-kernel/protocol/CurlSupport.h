#pragma once

#include "protocol/CurlApi.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <string>

/// What every libcurl user of the kernel shares: the curl module that carries
/// libcurl, the library's global set-up and owning handles.
namespace CQ::Curl {

/// Opens the curl module and sets libcurl's global state up, once, before the
/// first handle; the state is released at process exit. curl_global_init
/// counts its callers, so other users of libcurl in the process may do the
/// same. False when the module cannot be opened or is of another build (the
/// reason logged once, and put into `*failure` when given); then no libcurl
/// call may be made.
[[nodiscard]] bool ensureInitialised(std::string* failure = nullptr);

/// libcurl's calls; only after ensureInitialised() returned true.
[[nodiscard]] const Api& api() noexcept;

/// What a transfer tells the user when the curl module cannot be opened.
constexpr const char* ModuleMissing = "the program's network part (libcq_curl.so) could not be loaded";

struct Deleter
{
    void operator()(CURL* handle) const { api().easyCleanup(handle); }
    void operator()(curl_slist* list) const { api().slistFreeAll(list); }
};
using Handle = std::unique_ptr<CURL, Deleter>;
using HeaderList = std::unique_ptr<curl_slist, Deleter>;

/// The CA certificates a transfer trusts: `pem`, a CA bundle held in memory
/// (read once, by the caller, from a file it checked), else `path`, a CA
/// bundle file or a folder of hashed CA certificates libcurl reads at each
/// transfer (tests and tools); both empty, or a path that does not exist:
/// the system's store.
struct CaCertificates
{
    std::string pem;
    std::string path;
};

/// The transfer settings every kernel client shares: only https (also when
/// a redirection is followed), no signals, `timeLimit` for the whole
/// transfer, and the server verified, host name included, against `ca`.
void setSecureTransfer(CURL* handle, const CaCertificates& ca, std::chrono::milliseconds timeLimit);

/// Appends one header line; false (the list unchanged) when memory runs out.
[[nodiscard]] bool appendHeader(HeaderList& headers, const std::string& line);

} // namespace CQ::Curl
