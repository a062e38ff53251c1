#pragma once

#include "foundation/SharedModule.h"

#include <cstdint>
#include <curl/curl.h>

/// The libcurl calls of the kernel, as the curl module (libcq_curl.so, built
/// from protocol/curl/) hands them over: the kernel includes libcurl's header
/// for its types and constants but does not link the library, so a program
/// loads libcurl at its first transfer, not at its start. Reach the table
/// through Curl::api() (CurlSupport.h).
namespace CQ::Curl {

/// The module; its version changes whenever Api does.
constexpr SharedModule::Module Module{"libcq_curl.so", "cq_curl_api", 1};

/// libcurl's own functions, one pointer each.
struct Api
{
    std::uint32_t version;
    CURLcode (*globalInit)(long flags);
    void (*globalCleanup)();
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* handle);
    /// curl_easy_setopt and curl_easy_getinfo themselves: the argument after
    /// the option has the type libcurl documents for that option.
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
    CURLcode (*easyPerform)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* line);
    void (*slistFreeAll)(curl_slist* list);
};

} // namespace CQ::Curl
