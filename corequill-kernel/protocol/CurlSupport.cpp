#include "protocol/CurlSupport.h"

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
