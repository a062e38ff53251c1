#include "protocol/CurlSupport.h"

#include "foundation/FileSystem.h"

namespace CQ::Curl {

void ensureInitialised()
{
    struct Global
    {
        Global() { curl_global_init(CURL_GLOBAL_ALL); }
        ~Global() { curl_global_cleanup(); }
    };
    static const Global global;
}

void setSecureTransfer(CURL* handle, const CaCertificates& ca, std::chrono::milliseconds timeLimit)
{
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.pem.empty()) {
        // libcurl copies the blob: it need not outlive this call.
        curl_blob blob{const_cast<char*>(ca.pem.data()), ca.pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        return;
    }
    const std::string& caPath = ca.path;
    if (!caPath.empty() && FileSystem::pathExists(caPath)) {
        if (FileSystem::isFolder(caPath))
            curl_easy_setopt(handle, CURLOPT_CAPATH, caPath.c_str());
        else
            curl_easy_setopt(handle, CURLOPT_CAINFO, caPath.c_str());
    }
}

bool appendHeader(HeaderList& headers, const std::string& line)
{
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended)
        return false;
    // The list keeps its head; a first append makes a new one.
    headers.release();
    headers.reset(extended);
    return true;
}

} // namespace CQ::Curl
