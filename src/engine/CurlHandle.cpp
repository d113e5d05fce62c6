// The options every request of a worker's handle starts from (CurlHandle.h).
#include "engine/CurlHandle.h"

#include <algorithm>

#include "engine/FetchContext.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Redirects a request outside the download follows at most.
constexpr long kMaxOneOffRedirects = 10;
// The bounds of the project's time-out, in seconds.
constexpr int kMinTimeout = 10;
// The project's time-out is clamped to these bounds before use: 5 becomes 10, 900 becomes 600.
constexpr int kMaxTimeout = 600;

}  // namespace

// curl_slist_append returns the list's head, or null on failure with the list unchanged; ownership
// leaves the old holder only on success, so the list is never freed twice or lost.
HeaderLines AppendHeader(HeaderLines list, const std::string& line) {
    curl_slist* raw = curl_slist_append(list.get(), line.c_str());
    if (raw) {
        list.release();
        return HeaderLines(raw);
    }
    return list;
}

HeaderLines SetOneOffRequest(CURL* curl, const std::string& url, bool redirect) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty string asks libcurl to offer every encoding it supports and to decode the reply.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirect ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxOneOffRedirects);
    HeaderLines headers = AppendHeader(nullptr, "Accept: */*");
    // libcurl keeps the pointer without copying the list, hence the list is returned to the caller
    // to hold.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

// Returning the full byte count tells libcurl all was taken; any other value would abort the
// transfer.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// First every per-request option a previous request may have set is reset, then the fixed ones,
// then those that follow the session's options.
void ResetRequestOptions(CurlHandle& handle, const FetchContext& session, bool ftp) {
    CURL* curl = handle.curl.get();
    const TransferOptions& o = session.options;
    // Clearing the form body selects POST: GET is chosen again after it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, -1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 0L);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_REFERER, nullptr);
    curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY, nullptr);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    // Without a write callback libcurl would write the body to standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    // Unlimited, but redirects are switched off further down, so this only matters once a caller
    // enables following.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, -1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);

    // ErrorText reads this buffer, which libcurl fills when a request fails.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.error);
    // No signals are used, so timed-out name lookups cannot raise signals in worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, handle.agent.c_str());
    // Never a local file or another scheme, also not where a redirect leads.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SHARE, session.SharedCookies());
    // The same clamped value bounds both the connection phase and the stall below.
    const long timeout = std::clamp(session.settings.timeout, kMinTimeout, kMaxTimeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // No byte for `timeout` seconds ends the transfer (the receive time-out).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    if (o.ignoreCertErrors) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);  // the name must match
        if (!o.caFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
        }
    }
    // With the system setting the proxy stays null, so libcurl follows the proxy environment
    // variables.
    if (o.connType != kConnectionSystem) {
        if (!o.useProxy) {
            curl_easy_setopt(curl, CURLOPT_PROXY, "");  // direct, whatever the environment says
        } else {
            // An FTP request uses the FTP proxy only when its host is set; otherwise it goes
            // through the general proxy host and port.
            const bool ftpProxy = ftp && !o.ftpProxyHost.empty();
            const std::string proxy = "http://" + (ftpProxy ? o.ftpProxyHost : o.proxyHost) + ":" +
                                      std::to_string(ftpProxy ? o.ftpProxyPort : o.proxyPort);
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            // Credentials are sent only when both name and password are present; CURLAUTH_ANY lets
            // libcurl pick the method the proxy offers.
            if (!o.proxyUser.empty() && !o.proxyPassword.empty()) {
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxyUser.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxyPassword.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
        }
    }
}

}  // namespace qv
