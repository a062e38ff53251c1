/*
 * Gives the kernel its access to libcurl through a function table loaded at run time.
 * ensureInitialised() fills the table pointer that api() dereferences unchecked, so it must have
 * returned true before the other functions here are used.
 */
#include "protocol/CurlSupport.h"

#include "foundation/FileSystem.h"
#include "foundation/SharedModule.h"

namespace CQ::Curl {

namespace {

const Api* g_api = nullptr;

} // namespace

bool ensureInitialised(std::string* failure)
{
    struct Global
    {
        Global()
        {
            table = SharedModule::table<Api>(Module, &failure);
            if (table)
                table->globalInit(CURL_GLOBAL_ALL);
            g_api = table;
        }
        ~Global()
        {
            if (table)
                table->globalCleanup();
        }
        const Api* table = nullptr;
        std::string failure;
    };
    // The first caller runs the constructor while concurrent callers wait for it. A failed load is
    // kept too: later calls return false with the same text and do not try again.
    static const Global global;
    if (!global.table && failure)
        *failure = global.failure;
    return global.table != nullptr;
}

const Api& api() noexcept
{
    return *g_api;
}

void setSecureTransfer(CURL* handle, const CaCertificates& ca, std::chrono::milliseconds timeLimit)
{
    // The option travels as a variable argument, which is not converted, so it must be exactly a
    // long.
    api().easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    api().easySetopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    api().easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api().easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    api().easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    api().easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // A bundle in memory wins: the path is then not looked at.
    if (!ca.pem.empty()) {
        // libcurl copies the blob: it need not outlive this call.
        curl_blob blob{const_cast<char*>(ca.pem.data()), ca.pem.size(), CURL_BLOB_COPY};
        api().easySetopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        return;
    }
    const std::string& caPath = ca.path;
    if (!caPath.empty() && FileSystem::pathExists(caPath)) {
        if (FileSystem::isFolder(caPath))
            api().easySetopt(handle, CURLOPT_CAPATH, caPath.c_str());
        else
            api().easySetopt(handle, CURLOPT_CAINFO, caPath.c_str());
    }
}

bool appendHeader(HeaderList& headers, const std::string& line)
{
    // On success the old head must be released before the reset, which would otherwise free the
    // very list that `extended` points to.
    curl_slist* extended = api().slistAppend(headers.get(), line.c_str());
    if (!extended)
        return false;
    // The list keeps its head; a first append makes a new one.
    headers.release();
    headers.reset(extended);
    return true;
}

} // namespace CQ::Curl
