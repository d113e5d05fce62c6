// The HTTP fetch: the request (forms, resumes, referrer, credentials) and the
// answer's status (redirects, challenges, retries); the body is FetchBody's.
#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "address/Address.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadEvent.h"
#include "engine/ExchangeRecorder.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

constexpr int kMaxRedirects = 10;
constexpr int kMaxAuthRetries = 2;
// The longest Retry-After a 503 or 429 is waited for; a longer one fails the file.
constexpr long long kMaxRetryAfter = 60;
// What the library answers a header line past its limit with (before 8.6: out of memory).
#if LIBCURL_VERSION_NUM >= 0x080600
constexpr CURLcode kHeaderTooLarge = CURLE_TOO_LARGE;
#else
constexpr CURLcode kHeaderTooLarge = CURLE_OUT_OF_MEMORY;
#endif

}  // namespace

FetchResult Fetcher::FetchHttp(const FetchRequest& request, std::string& localPath) {
    FetchResult result;
    // Forms become POST requests: the marker splits the address from the body.
    std::string url = request.address;
    std::string body;
    std::string form;  // the marker and the body, kept by a 307 or 308
    bool post = false;
    for (const char* marker : kFormMarkers) {
        const std::size_t at = url.find(marker);
        if (at != std::string::npos) {
            form = url.substr(at);
            body = url.substr(at + std::strlen(marker));
            url.erase(at);
            post = true;
            break;
        }
    }
    if (post && request.incomplete) {
        *request.incomplete = false;
    }
    // A blank in a link ("sp ace.png") is sent escaped, as a browser sends it.
    for (std::size_t blank = url.find(' '); blank != std::string::npos;
         blank = url.find(' ', blank)) {
        url.replace(blank, 1, "%20");
    }
    bool resume = request.incomplete && *request.incomplete;
    std::uint64_t existing = 0;
    std::time_t existingTime = 0;
    bool haveLocal = LocalFileInfo(NativePath(localPath), existing, existingTime);
    known_ = {localPath, haveLocal, existing, existingTime};
    const ResumeInfo kept = resume ? ReadResumeInfo(localPath) : ResumeInfo{};

    // The referrer goes without a password or form values, and not at all to
    // another host when it carried them.
    bool secretReferrer = false;
    const std::string referrer = CleanReferrer(request.referrer, secretReferrer);
    const bool sendReferrer =
        !referrer.empty() && (!secretReferrer || HostKey(referrer) == HostKey(url));

    CURL* curl = handle_->curl.get();
    int authRetries = 0;
    bool proxyAuth = false;
    for (;;) {
        Transfer t;
        t.self = this;
        t.request = &request;
        t.localPath = &localPath;
        t.post = post;
        ProgressContext progress{&session_, &t, request.slot};

        ResetRequestOptions(*handle_, session_, false);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        HeaderLines headers = AppendHeader(nullptr, "Accept: */*");
        // "Use data Cache" asks caches on the way to revalidate; otherwise to bypass themselves.
        if (session_.options.useCache) {
            headers = AppendHeader(std::move(headers), "Cache-Control: max-age=0");
        } else {
            headers = AppendHeader(std::move(headers), "Cache-Control: no-cache");
            headers = AppendHeader(std::move(headers), "Pragma: no-cache");
        }
        if (resume && haveLocal && existing > 0 && !kept.validator.empty()) {
            // The rest of the file as it was, or (If-Range) all of it when it changed.
            // Without a validator nothing tells whether the rest belongs to the
            // saved start: the file is fetched whole.
            headers =
                AppendHeader(std::move(headers), "Range: bytes=" + std::to_string(existing) + "-");
            headers = AppendHeader(std::move(headers), "If-Range: " + kept.validator);
            t.offset = existing;
            t.kept = kept;
        } else {
            // Every encoding the library decodes; a range is asked of the bytes as they are.
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
            t.acceptEncoding = true;
        }
        if (post) {
            headers =
                AppendHeader(std::move(headers), "Content-Type: application/x-www-form-urlencoded");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        if (sendReferrer) {
            curl_easy_setopt(curl, CURLOPT_REFERER, referrer.c_str());
        }
        if (authRetries > 0 && !proxyAuth && CredentialsAllowed(url)) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, session_.settings.userId.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, session_.settings.password.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        }
        if (const std::size_t readSize = session_.throttle.ReadSize(); readSize != 0) {
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(readSize));
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
        std::optional<ExchangeRecorder> recorder;
        if (session_.archive) {
            recorder.emplace(*session_.archive, url, t.acceptEncoding);
            recorder->Attach(curl);
            t.recorder = &*recorder;
        }

        size_ = 0;
        SendStatus(request, "Opening...", 0);
        handle_->error[0] = '\0';
        const CURLcode code = curl_easy_perform(curl);
        if (recorder) {
            recorder->Finish(code == CURLE_OK);
            t.recorder = nullptr;
        }
        httpStatus_ = t.status;
        t.code = code;
        curl_off_t bodyBytes = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes);
        t.bodyBytes = bodyBytes > 0 ? static_cast<std::uint64_t>(bodyBytes) : 0;

        if (t.writeError) {
            WriteFailed(t, localPath);
        }
        if (t.fileError) {
            t.file.reset();
            Report(request, t.fileError, FetchErrorText(t.fileError), t.fileErrorSubject);
            return result;
        }
        // A body the decision did not want may break off while it drains.
        const bool refused = t.analyzed && t.WantsBody() && t.outcome != kFetched;
        const bool ours = t.stopped || t.aborted || t.mode == Transfer::kCut || refused;
        if (code != CURLE_OK && !ours && t.mode != Transfer::kWrite) {
            // The library refuses a header line past its limit as if memory ran out.
            const bool header = t.status != 0 && !t.analyzed &&
                                (code == CURLE_OUT_OF_MEMORY || code == kHeaderTooLarge);
            return TransportFailed(request, code, header ? "Response header too large" : "");
        }
        if (t.WantsBody() && !t.analyzed && !t.stopped && !t.aborted) {
            OnBody(nullptr, 0, 0, &t);  // no body came: the decision is made now
        }
        if (t.restart || (t.status == kHttpRangeNotSatisfiable && t.offset != 0)) {
            // The range does not continue our file (or lies past the server's end):
            // the file starts again from zero.
            t.file.reset();
            ::unlink(NativePath(localPath).c_str());
            RemoveResumeInfo(localPath);
            resume = false;
            haveLocal = false;
            existing = 0;
            known_ = {localPath, false, 0, 0};
            if (request.incomplete) {
                *request.incomplete = false;
            }
            continue;
        }
        if (t.badLength) {
            // A length that is no number: nothing of the answer is kept.
            t.file.reset();
            result.retryWanted = true;
            errorCode_ = CURLE_WEIRD_SERVER_REPLY;
            if (request.lastAttempt) {
                Report(request, errorCode_, "Invalid Content-Length", request.address);
            }
            return result;
        }
        if (t.WantsBody()) {
            if (t.fileError) {
                t.file.reset();
                Report(request, t.fileError, FetchErrorText(t.fileError), t.fileErrorSubject);
                return result;
            }
            result.fileType = t.fileType;
            result.handling = t.handling;
            outcome_ = t.outcome;
            if (t.outcome == kNotFetched) {
                if (t.file) {
                    // Refused while it came: nothing of it stays.
                    t.file.reset();
                    ::unlink(NativePath(localPath).c_str());
                    if (!t.sidePath.empty()) {
                        ::unlink(t.sidePath.c_str());
                    }
                    RemoveResumeInfo(localPath);
                }
                return result;
            }
            if (t.outcome == kKept || t.outcome == kFromCache) {
                result.success = true;
                return result;
            }
            FetchResult finished = FinishBody(request, localPath, t);
            finished.fileType = t.fileType;
            finished.handling = t.handling;
            return finished;
        }
        if (t.stopped || t.aborted) {
            result.aborted = t.stopped;
            return result;
        }

        // Every other status.
        const int status = t.status;
        if (status == kHttpNotFound) {
            ReportHttp(request);
            return result;
        }
        // Permanent moves are always followed, temporary ones as the options say; a
        // 307 or 308 repeats a form's POST at the new address, the others ask with GET.
        const bool permanent = status == kHttpMovedPermanently || status == kHttpPermanentRedirect;
        const bool temporary =
            status == kHttpFound || status == kHttpSeeOther || status == kHttpTemporaryRedirect;
        if (request.depth < kMaxRedirects &&
            (permanent || (temporary && session_.options.redirect))) {
            const bool keepPost =
                post && (status == kHttpTemporaryRedirect || status == kHttpPermanentRedirect);
            return Redirect(request, localPath, t.Header("Location"), keepPost ? form : "");
        }
        if ((status == kHttpUnauthorized || status == kHttpProxyAuthRequired) &&
            authRetries < kMaxAuthRetries) {
            // The site's password goes only to the site being downloaded, the proxy's
            // only to the proxy: a retry without such credentials ends here.
            const bool proxy = status == kHttpProxyAuthRequired;
            const bool haveCredentials =
                proxy ? (!session_.options.proxyUser.empty() &&
                         !session_.options.proxyPassword.empty() && authRetries == 0)
                      : (CredentialsAllowed(url) && authRetries == 0);
            ++authRetries;
            proxyAuth = proxy;
            if (haveCredentials) {
                continue;
            }
        }
        if (permanent || temporary || status == kHttpUnauthorized ||
            status == kHttpProxyAuthRequired) {
            ReportHttp(request);  // not followed: no retry
            return result;
        }
        errorCode_ = status;
        if (status == kHttpUnavailable || status == kHttpTooManyRequests) {
            // The server says when to ask again: waited for up to a bound, beyond it
            // the file fails now.
            if (const auto wait = RetryAfterSeconds(TrimmedText(t.Header("Retry-After")))) {
                if (*wait > kMaxRetryAfter) {
                    ReportHttp(request);
                    session_.observer.OnLog(
                        kLogText, " The server asks to retry '" + request.address + "' in " +
                                      std::to_string(*wait) + " seconds, more than " +
                                      std::to_string(kMaxRetryAfter) + ": not retried");
                    return result;
                }
                if (!request.lastAttempt && *wait > 0 &&
                    !session_.stop.SleepFor(std::chrono::seconds(*wait))) {
                    result.aborted = true;
                    return result;
                }
            }
        }
        result.retryWanted = true;
        if (request.lastAttempt) {
            ReportHttp(request);
        }
        return result;
    }
}

}  // namespace qv
