// A worker's libcurl easy handle (its connections and the cookie engine live as
// long as it does) and the options every request on it starts from.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace qv {

struct FetchContext;

struct CurlHandle {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), &curl_easy_cleanup};
    char error[CURL_ERROR_SIZE] = {};
    std::string agent;

    // The library's text of the last failure: its own detail when it gave one.
    const char* ErrorText(CURLcode code) const {
        return error[0] ? error : curl_easy_strerror(code);
    }
};

// Request header lines; the list must outlive the request that uses it.
struct HeaderLinesFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderLines = std::unique_ptr<curl_slist, HeaderLinesFree>;

// Adds a line; on a failed allocation the list stays as it was.
HeaderLines AppendHeader(HeaderLines list, const std::string& line);

// Sets every option of one request afresh, so that nothing a previous request
// of the same handle set carries over: agent, proxies, time-outs, certificates,
// the shared cookies, no redirects followed, the body discarded.
void ResetRequestOptions(CurlHandle& handle, const FetchContext& session, bool ftp);

// A request outside the download (a type query, a plain GET): the address,
// redirects as the options say, and the header list that must outlive it.
HeaderLines SetOneOffRequest(CURL* curl, const std::string& url, bool redirect);

// A write callback that keeps nothing.
std::size_t DiscardBody(char* data, std::size_t size, std::size_t count, void* user);

}  // namespace qv
