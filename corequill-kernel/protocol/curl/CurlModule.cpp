// The curl module: the one place of the program that links libcurl. The
// kernel opens it at its first transfer (CurlSupport.cpp) and calls libcurl
// through the table returned here.
#include "protocol/CurlApi.h"

extern "C" __attribute__((visibility("default"))) const CQ::Curl::Api* cq_curl_api()
{
    static const CQ::Curl::Api api{
        CQ::Curl::Module.version, &curl_global_init,  &curl_global_cleanup, &curl_easy_init,
        &curl_easy_cleanup,       &curl_easy_setopt,  &curl_easy_getinfo,   &curl_easy_perform,
        &curl_easy_strerror,      &curl_slist_append, &curl_slist_free_all,
    };
    return &api;
}
