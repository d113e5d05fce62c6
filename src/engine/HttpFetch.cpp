// The HTTP fetch: the request (forms, resumes, referrer, credentials), the
// answer's status (redirects, challenges, retries), and its body into the local
// file or, for a page, into memory.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/FormatSize.h"
#include "engine/ContentType.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"
#include "engine/ResponseDecision.h"
#include "engine/UrlCache.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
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
// A body the fetch does not want is read to the end while it is small (the
// connection stays open for the next fetch), else the transfer is cut.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// Pages larger than this are written as they come, not held for conversion.
constexpr std::size_t kHeldPageLimit = 2 << 20;
// The project's folder structure that puts every file in one folder.
constexpr int kDirStructureOneFolder = 2;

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
            if (!kept.validator.empty()) {
                headers = AppendHeader(std::move(headers), "If-Range: " + kept.validator);
            }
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
        t.readSize = session_.throttle.ReadSize();
        if (t.readSize != 0) {
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(t.readSize));
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);

        size_ = 0;
        SendStatus(request, "Opening...", 0);
        handle_->error[0] = '\0';
        const CURLcode code = curl_easy_perform(curl);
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

// ---------------------------------------------------------------- body

std::size_t Fetcher::OnBodyData(Transfer& t, const char* data, std::size_t size) {
    if (session_.stop.Stopped()) {
        t.stopped = true;
        return 0;
    }
    if (session_.TakeAbort(t.request->slot)) {
        t.aborted = true;
        return 0;
    }
    if (t.mode == Transfer::kUndecided) {
        Decide(t);
    }
    switch (t.mode) {
        case Transfer::kDiscard:
            t.discarded += size;
            if (t.discarded > kDrainLimit) {
                t.mode = Transfer::kCut;
                return 0;
            }
            return size;
        case Transfer::kWrite:
            break;
        default:
            return 0;
    }
    if (size == 0) {
        return 0;
    }
    if (t.hold && t.held.size() + size > kHeldPageLimit) {
        // A page this large is written as it comes.
        t.hold = false;
        if (!OpenLocalFile(t, false)) {
            t.mode = Transfer::kCut;
            return 0;
        }
        if (std::fwrite(t.held.data(), 1, t.held.size(), t.file.get()) != t.held.size()) {
            t.writeError = true;
            t.writeErrno = errno;
            return 0;
        }
        t.held = {};
    }
    if (t.hold) {
        t.held.append(data, size);
    } else if (std::fwrite(data, 1, size, t.file.get()) != size) {
        t.writeError = true;
        t.writeErrno = errno;
        return 0;
    }
    t.received += size;
    if (t.sizeLimited && t.received > size_ &&
        session_.scope->SizeRefusal(t.received, t.request->address) == kReasonTooBig) {
        // More came than the length said (or none was said, or the body
        // unpacks larger): the size limit holds for the bytes themselves.
        session_.observer.OnLog(kLogText, " File '" + t.request->address + "' (size " +
                                              FormatSize(t.received) + ") exceeds the limit");
        refusalReason_ = kReasonTooBig;
        t.outcome = kNotFetched;
        t.mode = Transfer::kCut;
        return 0;
    }
    // Speed levels 1 to 9 pause after every read; level 10 reads at full speed.
    if (!session_.throttle.PauseAfterRead()) {
        t.stopped = true;
        return 0;
    }
    DownloadEvent e;
    e.slot = t.request->slot;
    e.fileType = t.fileType;
    e.clock = static_cast<std::int64_t>(size);
    e.mask = kEventClock;
    if (size_ != 0) {
        e.mask |= kEventStatusWord;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d %%",
                      static_cast<int>(std::min<std::uint64_t>(t.received * 100 / size_, 100)));
        e.statusText = percent;
    }
    session_.observer.OnEvent(e);
    return size;
}

void Fetcher::Decide(Transfer& t) {
    t.analyzed = true;
    if (!t.WantsBody()) {
        t.mode = Transfer::kDiscard;
        return;
    }
    if (t.status == kHttpPartial && !RangeContinuesFile(t.headers, t.offset, t.kept)) {
        t.restart = true;
        t.mode = Transfer::kCut;
        return;
    }
    t.outcome = Analyze(*t.request, *t.localPath, t);
    if (t.badLength) {
        t.mode = Transfer::kCut;
        return;
    }
    if (t.outcome != kFetched) {
        t.mode = Transfer::kDiscard;
        return;
    }
    // A 206 continues the file; a 200 to a resume starts it again from the beginning.
    const bool append = t.status == kHttpPartial;
    if (session_.holdPages && !append && t.fileType == kGroupHtml && t.handling == kHandlingGroup) {
        t.hold = true;  // a page: kept in memory until its links are converted
        t.mode = Transfer::kWrite;
        return;
    }
    t.mode = OpenLocalFile(t, append) ? Transfer::kWrite : Transfer::kCut;
}

bool Fetcher::OpenLocalFile(Transfer& t, bool append) {
    const std::string& path = *t.localPath;
    // The folders are made when the file cannot be opened without them.
    OpenedFile opened =
        OpenForWriting(NativePath(path), append ? WriteMode::kAppend : WriteMode::kReplace,
                       MakeFolders::kWhenMissing);
    if (opened.folderFailed) {
        t.fileError = kErrCantCreateDir;
        t.fileErrorSubject = NativeFolderOf(path);
        return false;
    }
    if (!opened.file) {
        t.fileError = FileErrorCode(opened.error);
        t.fileErrorSubject = t.fileError == kErrPathNotFound ? NativeFolderOf(path) : path;
        return false;
    }
    t.file = std::move(opened.file);
    if (append) {
        const off_t existing = ::lseek(fileno(t.file.get()), 0, SEEK_END);
        t.received = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;
        size_ += t.received;
    }
    return true;
}

int Fetcher::Analyze(const FetchRequest& request, std::string& localPath, Transfer& t) {
    const ProjectSettings& settings = session_.settings;
    ResponseFacts facts;
    if (!t.ftp) {
        facts = ReadResponseFacts(t.headers, t.acceptEncoding, session_.scope);
        t.badLength = facts.badLength;
        t.declared = facts.declared;
        t.decoded = facts.decoded;
        size_ = t.declared;
        if (t.badLength) {
            return kFetched;  // the answer is dropped (Decide)
        }
        lastModified_ = facts.lastModified;
        t.handling = facts.handling;
    }
    t.fileType = facts.fileType;
    const int byName = session_.scope ? session_.scope->FileTypeOf(request.address).type : 0;
    if (session_.mapping && TakesTypeExtension(facts, byName, localPath)) {
        session_.mapping->ReplaceExtension(localPath, facts.extension, request.address);
    }

    DecisionInput in;
    in.fileType = facts.fileType;
    in.typeByName = byName;
    in.page = facts.page;
    in.size = size_;
    in.lastModified = lastModified_;
    in.selectedOnly = session_.selectedOnly;
    in.pagesInOneFolder = settings.dirStructure == kDirStructureOneFolder;
    in.preview = session_.preview;
    in.updateMethod = settings.updateMethod;
    if (session_.scope) {
        in.sizeLimits = true;
        in.sizeRefusal = session_.scope->SizeRefusal(size_, request.address);
        in.diskSpaceLeft = session_.scope->DiskSpaceTest(session_.projectBytes.load());
    }
    // The file as it was before the request, unless a redirect moved it. An
    // incomplete file is never unchanged: its size says nothing about the server's.
    const bool resuming = request.incomplete && *request.incomplete;
    if (!resuming) {
        in.localSize = known_.size;
        in.localTime = known_.time;
        in.localExists = localPath == known_.path
                             ? known_.exists
                             : LocalFileInfo(NativePath(localPath), in.localSize, in.localTime);
    }
    in.previousSize = request.previousSize;
    const ResponseDecision d = DecideResponse(in);

    t.sizeLimited = d.sizeLimited;
    if (d.refusal != 0) {
        const std::string sizeText = FormatSize(size_);
        session_.observer.OnLog(
            kLogText,
            d.refusal == kReasonTooBig
                ? " File '" + request.address + "' (size " + sizeText + ") exceeds the limit"
                : " File '" + request.address + "' (size " + sizeText + ") is too small");
        refusalReason_ = d.refusal;
    }
    if (d.tryCache && settings.checkCache && session_.cache) {
        if (const auto entry = session_.cache->Lookup(request.address, lastModified_, size_)) {
            const std::string native = NativePath(localPath);
            if (MakeParentFolders(native)) {
                std::error_code ec;
                std::filesystem::copy_file(entry->file, native,
                                           std::filesystem::copy_options::overwrite_existing, ec);
                if (!ec) {
                    SetFileTime(native, lastModified_);
                    SendStatus(request, "From cache", facts.fileType);
                    return kFromCache;
                }
            }
        }
    }
    if (!d.statusWord.empty()) {
        SendStatus(request, d.statusWord, facts.fileType);
    }
    return d.outcome;
}

FetchResult Fetcher::FinishBody(const FetchRequest& request, const std::string& localPath,
                                Transfer& t) {
    FetchResult result;
    // The last buffered bytes are written when the file closes: a full disk
    // shows there.
    if (t.file && std::fclose(t.file.release()) != 0 && !t.stopped) {
        t.writeErrno = errno;
        WriteFailed(t, localPath);
    }
    if (request.incomplete) {
        *request.incomplete = false;
    }
    // Every byte came when the library saw the answer end as it should and the
    // declared length was met: by the bytes as sent when they were decoded on the
    // way, else by the file (which a resume continued).
    const bool broken = t.code != CURLE_OK && !t.stopped && !t.aborted;
    const std::uint64_t expected = t.decoded ? t.declared : size_;
    const std::uint64_t got = t.decoded ? t.bodyBytes : t.received;
    const bool shortBody = broken || (expected != 0 && got != expected);
    if (t.hold && (t.stopped || t.aborted || shortBody)) {
        // A held page that ended early is written as it came, so that a later
        // fetch can continue it.
        WriteWholeFile(NativePath(localPath), t.held);
        t.hold = false;
    }
    const auto markShort = [&](bool log) {
        if (request.incomplete) {
            *request.incomplete = true;
            WriteResumeInfo(localPath,
                            ResumeInfoOf(t.headers, t.status, t.decoded || t.ftp ? 0 : t.declared));
        }
        size_ = expected != 0 ? std::min<std::uint64_t>(got * 100 / expected, 100) : 0;
        if (log) {
            if (broken) {
                Report(request, t.code, handle_->ErrorText(t.code), request.address);
            }
            session_.observer.OnLog(kLogText, " Warning: the file '" + request.address +
                                                  "' may be downloaded incompletely.");
        }
        if (broken) {
            errorCode_ = t.code;
        }
    };
    if (t.stopped) {
        result.aborted = true;
        if (shortBody) {
            markShort(true);
        }
        return result;
    }
    if (t.aborted) {
        if (shortBody) {
            markShort(true);
        }
        return result;
    }
    if (shortBody) {
        result.retryWanted = true;
        markShort(request.lastAttempt);
        return result;
    }
    RemoveResumeInfo(localPath);
    if (t.hold) {
        holding_ = true;  // written by WriteHeldPage, with its file time
        held_ = std::move(t.held);
    } else {
        SetFileTime(NativePath(localPath), lastModified_);
    }
    size_ = t.received;
    result.success = true;
    return result;
}

}  // namespace qv
