#include "engine/Fetcher.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "contents/FormatSize.h"
#include "engine/ContentType.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/HttpResponseText.h"
#include "engine/UrlCache.h"
#include "project/AgentText.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gOffline{false};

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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct FdCloser {
    int fd = -1;
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Slist Append(Slist list, const std::string& line);

// A request outside the download (a type query, a plain GET): the address,
// redirects as the options say, and the header list that must outlive it.
Slist OneOffRequest(CURL* curl, const std::string& url, bool redirect);

Slist Append(Slist list, const std::string& line) {
    curl_slist* raw = curl_slist_append(list.get(), line.c_str());
    if (raw) {
        list.release();
        return Slist(raw);
    }
    return list;
}

Slist OneOffRequest(CURL* curl, const std::string& url, bool redirect) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirect ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    Slist headers = Append(nullptr, "Accept: */*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

std::string Trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// A Last-Modified time counts when it is set and before 2039.
std::time_t ValidTime(std::time_t t) {
    constexpr std::time_t kFirst2039 = 2177452800;  // 2039-01-01T00:00:00Z
    return (t > 0 && t < kFirst2039) ? t : 0;
}

void SetFileTime(const std::string& nativePath, std::time_t time) {
    if (time == 0) {
        return;
    }
    struct timeval times[2] = {{time, 0}, {time, 0}};
    utimes(nativePath.c_str(), times);
}

bool LocalFileInfo(const std::string& nativePath, std::uint64_t& size, std::time_t& mtime) {
    struct stat st {};
    if (stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = st.st_mtime;
    return true;
}

// The own error code of a failed file open.
int FileErrorCode(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kErrPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrAccess;
        case EBUSY:
        case ETXTBSY:
            return kErrBusy;
        default:
            return kErrCantSave;
    }
}

std::string FolderOf(const std::string& internalPath) {
    const std::size_t sep = internalPath.rfind('\\');
    return sep == std::string::npos ? std::string() : internalPath.substr(0, sep);
}

bool CreateFolders(const std::string& internalPath) {
    const std::string folder = NativePath(FolderOf(internalPath));
    if (folder.empty()) {
        return true;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

// An FTP object names a directory when it ends with '/', when its last '/'
// comes after its last '.', or when it has no '.' at all (an empty object is none).
bool IsFtpDirectory(std::string_view object) {
    if (object.empty()) {
        return false;
    }
    if (object.back() == '/') {
        return true;
    }
    const std::size_t dot = object.rfind('.');
    return dot == std::string_view::npos || object.rfind('/') > dot;
}

// The name of a line of a Unix-style directory listing, and whether it is a directory.
bool ParseListLine(std::string_view line, std::string& name, bool& directory) {
    line = std::string_view(line).substr(0, line.find_last_not_of("\r\n") + 1);
    if (line.empty()) {
        return false;
    }
    directory = line.front() == 'd';
    // Permissions, links, owner, group, size, month, day, time or year, then the name.
    std::size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string_view::npos ? at : line.find(' ', at);
        if (at == std::string_view::npos) {
            name = Trimmed(line);  // not in that form: the line is the name
            directory = false;
            return !name.empty();
        }
    }
    name = Trimmed(line.substr(at));
    if (line.front() == 'l') {
        name = name.substr(0, name.find(" -> "));
    }
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::string_view FetchErrorText(int code) {
    switch (code) {
        case kErrFileNotFound:
            return "File not found";
        case kErrNoFileName:
            return "Can't determine file name";
        case kErrNotDownloaded:
            return "Url wasn't downloaded";
        case kErrBusy:
            return "File is being downloaded by another thread";
        case kErrCantSave:
            return "Can't save file";
        case kErrPathNotFound:
            return "Path not found";
        case kErrAccess:
            return "The file could not be accessed";
        case kErrCantCreateDir:
            return "Can't create directory";
        default:
            return {};
    }
}

// ---------------------------------------------------------------- handle

struct Fetcher::Handle {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), &curl_easy_cleanup};
    char error[CURL_ERROR_SIZE] = {};
    std::string agent;
};

// One request and what its response decided.
struct Fetcher::Transfer {
    Fetcher* self = nullptr;
    const FetchRequest* request = nullptr;
    std::string* localPath = nullptr;
    bool ftp = false;
    bool post = false;

    // The response (the last one when the library answers a challenge itself).
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    enum Mode { kUndecided, kDiscard, kWrite, kCut } mode = kUndecided;
    bool analyzed = false;
    int outcome = kFetched;
    int fileType = 0;
    int handling = 0;

    // The resume asked for (a Range from `offset`) and what the first answer left for it.
    std::uint64_t offset = 0;
    ResumeInfo kept;
    bool restart = false;         // a 206 that does not continue the file: start from zero
    bool acceptEncoding = false;  // the request offered the encodings the library decodes
    bool decoded = false;         // the body came encoded and is saved decoded
    bool badLength = false;       // a Content-Length that is no length
    bool sizeLimited = false;     // the size limits apply to the bytes as they come
    std::uint64_t declared = 0;   // this answer's Content-Length, 0 none
    std::uint64_t bodyBytes = 0;  // bytes of this answer's body as sent
    CURLcode code = CURLE_OK;     // the library's result of the request

    File file;
    bool hold = false;  // the body goes to `held`, not to the file
    std::string held;
    std::uint64_t received = 0;
    std::uint64_t discarded = 0;
    std::size_t readSize = 0;
    bool stopped = false;
    bool aborted = false;
    bool writeError = false;
    int writeErrno = 0;
    int fileError = 0;  // own code of a failed open
    std::string fileErrorSubject;

    std::string Header(std::string_view name) const {
        for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
            if (EqualsNoCase(it->first, name)) {
                return it->second;
            }
        }
        return {};
    }
    bool WantsBody() const {
        return status == 200 ||
               (status == 206 && request->incomplete && *request->incomplete && !post);
    }
};

namespace {

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Fetcher::Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.headers.clear();
        const std::size_t space = line.find(' ');
        t.status = space == std::string_view::npos
                       ? 0
                       : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        t.headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

}  // namespace

namespace {

// What a resume of an answer cut short asks with: the validator (a strong ETag, else
// the Last-Modified text) and the length of the whole file.
ResumeInfo ResumeInfoOf(const Fetcher::Transfer& t) {
    ResumeInfo info;
    const std::string etag = Trimmed(t.Header("ETag"));
    info.validator =
        !etag.empty() && !etag.starts_with("W/") ? etag : Trimmed(t.Header("Last-Modified"));
    if (t.status == 206) {
        info.total =
            ParseContentRange(Trimmed(t.Header("Content-Range"))).value_or(ContentRange{}).total;
    } else if (!t.decoded && !t.ftp) {
        info.total = t.declared;
    }
    return info;
}

}  // namespace

// ---------------------------------------------------------------- life

Fetcher::Fetcher(FetchContext& session) : session_(session) {}
Fetcher::~Fetcher() {
    CloseSession();
}

bool Fetcher::OpenSession() {
    handle_ = std::make_unique<Handle>();
    if (!handle_->curl) {
        handle_.reset();
        return false;
    }
    // The cookie engine, with the session's shared jar (set once: the handle keeps it).
    curl_easy_setopt(handle_->curl.get(), CURLOPT_COOKIEFILE, "");
    handle_->agent = AgentText(session_.settings);
    if (handle_->agent.empty()) {
        handle_->agent = "Mozilla/4.0";
    }
    return true;
}

void Fetcher::CloseSession() {
    handle_.reset();
}

bool Fetcher::IsOffline() {
    return gOffline.load();
}
void Fetcher::SetOffline(bool offline) {
    gOffline.store(offline);
}

bool Fetcher::CredentialsAllowed(std::string_view address) const {
    const auto host = HostOf(address);
    if (!host || session_.settings.userId.empty() || session_.settings.password.empty()) {
        return false;
    }
    const std::string_view bare = host->substr(0, host->find(':'));
    return std::any_of(session_.credentialHosts.begin(), session_.credentialHosts.end(),
                       [&](const std::string& allowed) { return SameSite(bare, allowed); });
}

// Options every request of the handle carries: agent, proxies, time-outs,
// certificates, cookies, the stop and abort checks.
namespace {

struct ProgressContext {
    FetchContext* session;
    Fetcher::Transfer* transfer;
    int slot;
};

}  // namespace

namespace {

std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

// Every option of one request, set afresh: what a previous request of the same
// handle set must not carry over (the handle itself, with its connections and
// cookies, is kept).
static void CommonOptions(CURL* curl, char* error, const std::string& agent,
                          const FetchContext& session, bool ftp) {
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, -1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // Never a local file or another scheme, also not where a redirect leads.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SHARE, session.SharedCookies());
    const long timeout = std::clamp(session.settings.timeout, 10, 600);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    // No byte for `timeout` seconds ends the transfer (the receive time-out).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    if (o.ignoreCertErrors) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!o.caFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
        }
    }
    if (o.connType != 2) {
        if (!o.useProxy) {
            curl_easy_setopt(curl, CURLOPT_PROXY, "");  // direct, whatever the environment says
        } else {
            const bool ftpProxy = ftp && !o.ftpProxyHost.empty();
            const std::string proxy = "http://" + (ftpProxy ? o.ftpProxyHost : o.proxyHost) + ":" +
                                      std::to_string(ftpProxy ? o.ftpProxyPort : o.proxyPort);
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            if (!o.proxyUser.empty() && !o.proxyPassword.empty()) {
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxyUser.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxyPassword.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
        }
    }
}

// ---------------------------------------------------------------- events and log

void Fetcher::SendStatus(const FetchRequest& request, std::string_view word, int fileType) {
    DownloadEvent e;
    e.mask = kEventAddress | kEventSizeText | kEventStatusWord;
    e.slot = request.slot;
    e.address = request.address;
    e.sizeText = FormatSize(size_, true);
    e.statusText = word;
    e.fileType = fileType;
    session_.observer.OnEvent(e);
}

void Fetcher::Report(const FetchRequest&, int code, std::string_view text,
                     std::string_view subject) {
    errorCode_ = code;
    std::string line = " Error ('";
    line += text.empty() ? std::string_view(std::to_string(code)) : text;
    line += "') - '";
    line += subject;
    line += "'";
    session_.observer.OnLog(kLogText, line);
}

FetchResult Fetcher::TransportFailed(const FetchRequest& request, int code, std::string_view text) {
    // Wanted again later; reported on the last attempt only.
    FetchResult result;
    result.retryWanted = true;
    errorCode_ = code;
    if (request.lastAttempt) {
        if (text.empty()) {
            text = handle_->error[0] ? handle_->error
                                     : curl_easy_strerror(static_cast<CURLcode>(code));
        }
        Report(request, code, text, request.address);
    }
    return result;
}

void Fetcher::WriteFailed(Transfer& t, const std::string& localPath) {
    WriteFailed(t.writeErrno, localPath);
    t.stopped = true;
}

void Fetcher::WriteFailed(int error, const std::string& localPath) {
    // A file that cannot be written ends the whole session.
    session_.observer.OnLog(kLogText, error == ENOSPC ? std::string("The disk is full !")
                                                      : " Error writing file '" + localPath + "'");
    session_.stop.Stop();
}

bool Fetcher::WriteLocalFile(const std::string& localPath, std::string_view text, bool* opened) {
    const std::string native = NativePath(localPath);
    File file(std::fopen(native.c_str(), "wb"));
    if (!file && errno == ENOENT && CreateFolders(localPath)) {
        file.reset(std::fopen(native.c_str(), "wb"));
    }
    if (opened) {
        *opened = file != nullptr;
    }
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return std::fclose(file.release()) == 0 && written;
}

bool Fetcher::WriteHeldPage(const std::string& localPath) {
    holding_ = false;
    errorCode_ = 0;
    bool opened = false;
    const bool written = WriteLocalFile(localPath, held_, &opened);
    const int error = errno;
    held_ = {};
    if (!written && !opened && error != ENOSPC && error != EDQUOT) {
        // The page's name cannot be a file here (a folder holds it, a saved file
        // stands where its folder would be): this page fails, the rest goes on.
        const int code = FileErrorCode(error);
        Report(FetchRequest{}, code, FetchErrorText(code),
               code == kErrPathNotFound ? NativePath(FolderOf(localPath)) : localPath);
        return false;
    }
    if (!written) {
        std::remove(NativePath(localPath).c_str());  // no half-written page stays behind
        WriteFailed(error, localPath);
        return false;
    }
    SetFileTime(NativePath(localPath), lastModified_);
    return true;
}

void Fetcher::ReportHttp(const FetchRequest& request) {
    errorCode_ = httpStatus_;
    char line[64];
    std::snprintf(line, sizeof line, " Error (HTTP code %d) - '", httpStatus_);
    session_.observer.OnLog(kLogText, line + request.address + "'");
}

// ---------------------------------------------------------------- fetch

FetchResult Fetcher::Fetch(const FetchRequest& request, std::string& localPath) {
    finalAddress_ = request.address;
    holding_ = false;
    held_.clear();
    size_ = 0;
    outcome_ = kFetched;
    refusalReason_ = 0;
    lastModified_ = 0;
    httpStatus_ = 200;
    errorCode_ = 0;
    if (!handle_ && !OpenSession()) {
        FetchResult r;
        r.retryWanted = true;
        return r;
    }
    const int protocol = SchemePrefix(request.address).empty() ? 0 : ProtocolOf(request.address);
    if (protocol == kProtoFile) {
        return FetchFile(request, localPath);
    }
    if (protocol == 0 || gOffline.load()) {
        Report(request, CURLE_UNSUPPORTED_PROTOCOL,
               protocol == 0 ? "Unsupported protocol" : "Working offline", request.address);
        return {};
    }
    if (protocol == kProtoFtp) {
        return FetchFtp(request, localPath);
    }
    return FetchHttp(request, localPath);
}

namespace {

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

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

        CommonOptions(curl, handle_->error, handle_->agent, session_, false);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        Slist headers = Append(nullptr, "Accept: */*");
        // "Use data Cache" asks caches on the way to revalidate; otherwise to bypass themselves.
        if (session_.options.useCache) {
            headers = Append(std::move(headers), "Cache-Control: max-age=0");
        } else {
            headers = Append(std::move(headers), "Cache-Control: no-cache");
            headers = Append(std::move(headers), "Pragma: no-cache");
        }
        if (resume && haveLocal && existing > 0 && !kept.validator.empty()) {
            // The rest of the file as it was, or (If-Range) all of it when it changed.
            // Without a validator nothing tells whether the rest belongs to the
            // saved start: the file is fetched whole.
            headers = Append(std::move(headers), "Range: bytes=" + std::to_string(existing) + "-");
            if (!kept.validator.empty()) {
                headers = Append(std::move(headers), "If-Range: " + kept.validator);
            }
            t.offset = existing;
            t.kept = kept;
        } else {
            // Every encoding the library decodes; a range is asked of the bytes as they are.
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
            t.acceptEncoding = true;
        }
        if (post) {
            headers = Append(std::move(headers), "Content-Type: application/x-www-form-urlencoded");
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
        if (t.restart || (t.status == 416 && t.offset != 0)) {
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
        if (status == 404) {
            ReportHttp(request);
            return result;
        }
        // Permanent moves are always followed, temporary ones as the options say; a
        // 307 or 308 repeats a form's POST at the new address, the others ask with GET.
        const bool permanent = status == 301 || status == 308;
        const bool temporary = status == 302 || status == 303 || status == 307;
        if (request.depth < kMaxRedirects &&
            (permanent || (temporary && session_.options.redirect))) {
            const bool keepPost = post && (status == 307 || status == 308);
            return Redirect(request, localPath, t.Header("Location"), keepPost ? form : "");
        }
        if ((status == 401 || status == 407) && authRetries < kMaxAuthRetries) {
            // The site's password goes only to the site being downloaded, the proxy's
            // only to the proxy: a retry without such credentials ends here.
            const bool proxy = status == 407;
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
        if (permanent || temporary || status == 401 || status == 407) {
            ReportHttp(request);  // not followed: no retry
            return result;
        }
        errorCode_ = status;
        if (status == 503 || status == 429) {
            // The server says when to ask again: waited for up to a bound, beyond it
            // the file fails now.
            if (const auto wait = RetryAfterSeconds(Trimmed(t.Header("Retry-After")))) {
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

namespace {

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Fetcher::Transfer*>(user);
    return t.self->OnBodyData(t, data, size * count);
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& p = *static_cast<ProgressContext*>(user);
    if (p.session->stop.Stopped()) {
        p.transfer->stopped = true;
        return 1;
    }
    if (p.session->TakeAbort(p.slot)) {
        p.transfer->aborted = true;
        return 1;
    }
    return 0;
}

}  // namespace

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
    if (t.status == 206 && !RangeFits(t)) {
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
    const bool append = t.status == 206;
    if (session_.holdPages && !append && t.fileType == kGroupHtml && t.handling == 0) {
        t.hold = true;  // a page: kept in memory until its links are converted
        t.mode = Transfer::kWrite;
        return;
    }
    t.mode = OpenLocalFile(t, append) ? Transfer::kWrite : Transfer::kCut;
}

bool Fetcher::RangeFits(const Transfer& t) const {
    const auto range = ParseContentRange(Trimmed(t.Header("Content-Range")));
    if (!range || t.offset == 0 || range->first != t.offset) {
        return false;
    }
    // The rest of the whole, as long as the first answer said it was.
    if (range->total != 0 &&
        (range->last + 1 != range->total || (t.kept.total != 0 && range->total != t.kept.total))) {
        return false;
    }
    const std::string length = Trimmed(t.Header("Content-Length"));
    if (!length.empty() && ParseLength(length) != range->last - range->first + 1) {
        return false;
    }
    // A server that ignored If-Range may send the rest of another version.
    const std::string etag = Trimmed(t.Header("ETag"));
    const std::string modified = Trimmed(t.Header("Last-Modified"));
    if (t.kept.validator.starts_with('"') ? !etag.empty() && etag != t.kept.validator
                                          : !modified.empty() && modified != t.kept.validator) {
        return false;
    }
    // Bytes of another coding do not continue the saved ones.
    const std::string coding = Trimmed(t.Header("Content-Encoding"));
    return coding.empty() || EqualsNoCase(coding, "identity");
}

bool Fetcher::OpenLocalFile(Transfer& t, bool append) {
    const std::string& path = *t.localPath;
    const std::string native = NativePath(path);
    // The folders are made when the file cannot be opened without them.
    std::FILE* f = std::fopen(native.c_str(), append ? "ab" : "wb");
    if (!f && errno == ENOENT) {
        if (!CreateFolders(path)) {
            t.fileError = kErrCantCreateDir;
            t.fileErrorSubject = NativePath(FolderOf(path));
            return false;
        }
        f = std::fopen(native.c_str(), append ? "ab" : "wb");
    }
    if (!f) {
        t.fileError = FileErrorCode(errno);
        t.fileErrorSubject = t.fileError == kErrPathNotFound ? NativePath(FolderOf(path)) : path;
        return false;
    }
    t.file.reset(f);
    if (append) {
        const off_t existing = ::lseek(fileno(f), 0, SEEK_END);
        t.received = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;
        size_ += t.received;
    }
    return true;
}

int Fetcher::Analyze(const FetchRequest& request, std::string& localPath, Transfer& t) {
    const ProjectSettings& settings = session_.settings;
    int foundType = 0;
    std::string extension;
    bool text = false;
    if (!t.ftp) {
        const std::string length = Trimmed(t.Header("Content-Length"));
        const auto declared = ParseLength(length);
        t.badLength = !length.empty() && !declared;
        t.declared = declared.value_or(0);
        size_ = t.declared;
        const std::string coding = Trimmed(t.Header("Content-Encoding"));
        t.decoded = t.acceptEncoding && !coding.empty() && !EqualsNoCase(coding, "identity");
        if (t.badLength) {
            return kFetched;  // the answer is dropped (Decide)
        }
        const std::string modified = t.Header("Last-Modified");
        lastModified_ = modified.empty() ? 0 : ValidTime(curl_getdate(modified.c_str(), nullptr));
        const std::string type = t.Header("Content-Type").substr(0, 1040);
        if (!type.empty()) {
            const ContentTypeInfo info = ClassifyContentType(type);
            foundType = info.fileType;
            extension = info.extension;
            t.handling = info.handling;
            text = info.text;
        } else if (const std::string disposition = t.Header("Content-Disposition").substr(0, 1040);
                   !disposition.empty()) {
            const std::string name = DispositionFileName(disposition);
            if (!name.empty() && session_.scope) {
                foundType = session_.scope->FileTypeOf("x/" + name).type;
                text = foundType == 1;
                extension = name;
            }
        } else {
            text = true;
        }
    }
    t.fileType = foundType;
    const bool page = text && foundType == 1;
    const int byName = session_.scope ? session_.scope->FileTypeOf(request.address).type : 0;
    // A name without an extension yet ("default." of an address whose type was
    // unknown, a redirect's source) takes the one its content type gives.
    const bool noExtension = !localPath.empty() && localPath.back() == '.';
    if (foundType != 0 && (foundType != byName || noExtension) && !extension.empty() &&
        session_.mapping) {
        session_.mapping->ReplaceExtension(localPath, extension, request.address);
    }
    if (session_.selectedOnly || (page && settings.dirStructure == 2)) {
        SendStatus(request, "Downloading...", foundType);
        return kFetched;
    }
    const int effectiveType = foundType ? foundType : byName;
    if (session_.preview && effectiveType != 1) {
        return kKept;
    }
    if (effectiveType != 1 && session_.scope) {
        t.sizeLimited = true;
        const int refusal = session_.scope->SizeRefusal(size_, request.address);
        if (refusal != 0) {
            const std::string sizeText = FormatSize(size_);
            session_.observer.OnLog(
                kLogText,
                refusal == kReasonTooBig
                    ? " File '" + request.address + "' (size " + sizeText + ") exceeds the limit"
                    : " File '" + request.address + "' (size " + sizeText + ") is too small");
            refusalReason_ = refusal;
            return kNotFetched;
        }
    }
    if (session_.scope && !session_.scope->DiskSpaceTest(session_.projectBytes.load())) {
        return kNotFetched;
    }
    std::uint64_t localSize = known_.size;
    std::time_t localTime = known_.time;
    // The file as it was before the request, unless a redirect moved it. An
    // incomplete file is never unchanged: its size says nothing about the server's.
    const bool resuming = request.incomplete && *request.incomplete;
    const bool exists =
        !resuming &&
        (localPath == known_.path ? known_.exists
                                  : LocalFileInfo(NativePath(localPath), localSize, localTime));
    if (exists && settings.updateMethod == 0) {
        const bool sameTime = lastModified_ == 0 ||
                              std::llabs(static_cast<long long>(localTime - lastModified_)) <= 1;
        const std::uint64_t previous = request.previousSize ? request.previousSize : localSize;
        if (sameTime && size_ == previous) {
            SendStatus(request, "Unchanged", foundType);
            return kKept;
        }
    } else if (exists && settings.updateMethod == 2) {
        SendStatus(request, "Unchanged", foundType);
        return kKept;
    }
    if (settings.checkCache && session_.cache) {
        if (const auto entry = session_.cache->Lookup(request.address, lastModified_, size_)) {
            if (CreateFolders(localPath)) {
                std::error_code ec;
                const std::string native = NativePath(localPath);
                fs::copy_file(entry->file, native, fs::copy_options::overwrite_existing, ec);
                if (!ec) {
                    SetFileTime(native, lastModified_);
                    SendStatus(request, "From cache", foundType);
                    return kFromCache;
                }
            }
        }
    }
    SendStatus(request, "Downloading...", foundType);
    return kFetched;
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
        WriteLocalFile(localPath, t.held);
        t.hold = false;
    }
    const auto markShort = [&](bool log) {
        if (request.incomplete) {
            *request.incomplete = true;
            WriteResumeInfo(localPath, ResumeInfoOf(t));
        }
        size_ = expected != 0 ? std::min<std::uint64_t>(got * 100 / expected, 100) : 0;
        if (log) {
            if (broken) {
                Report(request, t.code,
                       handle_->error[0] ? handle_->error : curl_easy_strerror(t.code),
                       request.address);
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

// ---------------------------------------------------------------- redirects

FetchResult Fetcher::Redirect(const FetchRequest& request, std::string& localPath,
                              const std::string& location, const std::string& form) {
    FetchResult result;
    const std::string where = Trimmed(location);
    if (where.empty()) {
        return result;
    }
    if (where.size() > 1040) {
        // Cut short it would lead to another address.
        Report(request, kErrNotDownloaded, "Redirect address too long", request.address);
        return result;
    }
    // "javascript:...", "data:...", "mailto:...": a scheme of its own, not a path.
    if (const std::string_view scheme = LeadingScheme(where);
        !scheme.empty() && !EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https") &&
        !EqualsNoCase(scheme, "ftp")) {
        Report(request, kErrNotDownloaded, "Redirect to a local file or another scheme refused",
               where);
        return result;
    }
    bool rootRelative = false;
    const std::string target =
        Resolve(where, BaseDirectory(request.address), request.address, &rootRelative) + form;
    // A network address leads only to another network address, never to a local file.
    const int protocol = SchemePrefix(target).empty() ? 0 : ProtocolOf(target);
    if (protocol != kProtoHttp && protocol != kProtoHttps && protocol != kProtoFtp) {
        Report(request, kErrNotDownloaded, "Redirect to a local file or another scheme refused",
               target);
        return result;
    }
    ContentsNode* node = request.node;
    if (session_.tree && session_.treeLock) {
        std::lock_guard lock(*session_.treeLock);
        if (rootRelative && node) {
            session_.tree->SetMark(node, kMarkChanged);
        }
        // When another node has the new address, this node keeps its own and
        // gets a copy of its own: its name is the one links to it lead to.
        ContentsNode* other = session_.tree->FindByAddress(target, false);
        if (node && !other) {
            session_.tree->SetUrl(node, target);
        }
    }
    if (session_.scope) {
        ScopeNode subject;
        subject.url = target;
        const FileTypeInfo type = session_.scope->FileTypeOf(target);
        subject.fileType = type.type;
        subject.typeAllowed = type.enabled;
        if (node) {
            subject.fileType = node->FileType() ? node->FileType() : type.type;
            subject.typeAllowed = node->TypeAllowed();
            subject.level = node->level;
        }
        subject.dirDistance = session_.scope->DirDistance(target);
        if (session_.scope->ScopeAndLevel(subject) != 0) {
            Report(request, kErrNotDownloaded, FetchErrorText(kErrNotDownloaded), target);
            return result;
        }
    }
    std::string next = target;
    if (session_.mapping) {
        bool nameChanged = false;
        std::string targetPath = session_.mapping->MapToLocalPath(next, false, true, &nameChanged);
        if (node && !localPath.empty()) {
            // The node keeps the local name of the address that was linked: pages
            // whose links were converted before the redirect was known lead to
            // it, and links to the new address find it through the tree.
            session_.mapping->NoteNamesRewritten();
        } else {
            localPath = std::move(targetPath);
            session_.mapping->ReserveLocalName(localPath, next);  // never another address's file
        }
        if (nameChanged && node && session_.tree && session_.treeLock) {
            std::lock_guard lock(*session_.treeLock);
            session_.tree->SetMark(node, kMarkChanged);
        }
    }
    FetchRequest again = request;
    again.address = next;
    again.depth = request.depth + 1;
    again.incomplete = nullptr;
    return Fetch(again, localPath);
}

// ---------------------------------------------------------------- ftp

namespace {

std::size_t CollectText(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

FetchResult Fetcher::FetchFtp(const FetchRequest& request, std::string& localPath) {
    FetchResult result;
    CURL* curl = handle_->curl.get();
    std::string url = request.address;
    // The object: the path after the host.
    const std::string_view rest = StripScheme(url);
    const std::size_t slash = rest.find('/');
    std::string object =
        slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    const std::string hostPart(rest.substr(0, slash));
    const bool withCredentials = CredentialsAllowed(url);
    if (withCredentials) {
        // The server shows the user's own folder as the root: ftp://h/home/joe/pub/a.zip
        // asks joe's account for /pub/a.zip.
        const std::size_t at = object.find(session_.settings.userId);
        if (at != std::string::npos) {
            object.erase(0, at + session_.settings.userId.size());
            if (object.empty() || object.front() != '/') {
                object.insert(0, "/");
            }
        }
    }
    const auto prepare = [&](const std::string& target) {
        CommonOptions(curl, handle_->error, handle_->agent, session_, true);
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        if (withCredentials) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, session_.settings.userId.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, session_.settings.password.c_str());
        }
        handle_->error[0] = '\0';
    };
    const std::string base = "ftp://" + hostPart;
    SendStatus(request, "Opening...", 0);

    if (IsFtpDirectory(object)) {
        std::string listing;
        prepare(base + (object.ends_with('/') ? object : object + "/"));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
        if (curl_easy_perform(curl) != CURLE_OK) {
            return result;  // unreadable: no log line
        }
        std::string page = "<html>\r\n";
        int entries = 0;
        std::size_t at = 0;
        while (at < listing.size()) {
            std::size_t end = listing.find('\n', at);
            end = end == std::string::npos ? listing.size() : end;
            std::string name;
            bool directory = false;
            if (ParseListLine(std::string_view(listing).substr(at, end - at), name, directory)) {
                if (directory && !name.ends_with('/')) {
                    name += '/';
                }
                page += "<a href=\"" + name + "\">" + name + "</a><br>\r\n";
                ++entries;
            }
            at = end + 1;
        }
        page += "</html>";
        if (entries == 0) {
            return result;
        }
        if (!CreateFolders(localPath)) {
            Report(request, kErrCantCreateDir, FetchErrorText(kErrCantCreateDir),
                   NativePath(FolderOf(localPath)));
            return result;
        }
        File out(std::fopen(NativePath(localPath).c_str(), "wb"));
        if (!out || std::fwrite(page.data(), 1, page.size(), out.get()) != page.size()) {
            Report(request, kErrCantSave, FetchErrorText(kErrCantSave), localPath);
            return result;
        }
        size_ = page.size();
        result.success = true;
        result.fileType = kGroupHtml;
        return result;
    }

    // The entry's size and time, then the decision.
    const std::string target = base + object;
    prepare(target);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_off_t length = -1;
        curl_off_t time = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &time);
        size_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        lastModified_ = ValidTime(time > 0 ? static_cast<std::time_t>(time) : 0);
    }
    Transfer t;
    t.self = this;
    t.request = &request;
    t.localPath = &localPath;
    t.ftp = true;
    t.status = 200;
    t.analyzed = true;
    const std::uint64_t expected = size_;
    const std::time_t modified = lastModified_;
    t.outcome = Analyze(request, localPath, t);
    size_ = expected;
    lastModified_ = modified;
    outcome_ = t.outcome;
    if (t.outcome == kNotFetched) {
        return result;
    }
    if (t.outcome != kFetched) {
        result.success = true;
        return result;
    }
    std::uint64_t existing = 0;
    std::time_t existingTime = 0;
    const bool resume = request.incomplete && *request.incomplete &&
                        LocalFileInfo(NativePath(localPath), existing, existingTime) &&
                        existing > 0;
    if (!OpenLocalFile(t, resume)) {
        Report(request, t.fileError, FetchErrorText(t.fileError), t.fileErrorSubject);
        return result;
    }
    size_ = expected;  // the whole file, which a resume completes
    t.mode = Transfer::kWrite;
    ProgressContext progress{&session_, &t, request.slot};
    prepare(target);
    if (resume) {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(existing));
    }
    if (const std::size_t readSize = session_.throttle.ReadSize(); readSize != 0) {
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(readSize));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    const CURLcode code = curl_easy_perform(curl);
    t.code = code;
    if (t.writeError) {
        WriteFailed(t, localPath);
    }
    if (code != CURLE_OK && t.received == existing && !t.stopped && !t.aborted) {
        t.file.reset();
        return TransportFailed(request, code);  // the file could not be opened on the server
    }
    FetchResult body = FinishBody(request, localPath, t);
    return body;
}

// ---------------------------------------------------------------- file://

const char* Fetcher::LocalFileRefusal(const FetchRequest& request) const {
    if (request.linkedFrom.empty()) {
        return nullptr;  // a start address: the protocols setting has decided
    }
    if (SchemePrefix(request.linkedFrom).empty() || ProtocolOf(request.linkedFrom) != kProtoFile) {
        return "Local file linked from a network page refused";
    }
    const ProjectSettings& s = session_.settings;
    const int count = s.singleUrl ? 1 : std::clamp(s.urlCount, 1, kMaxStartUrls);
    for (int i = 0; i < count; ++i) {
        const std::string_view start = TrimAddress(s.startUrls[i]);
        if (!start.empty() &&
            ProtocolOf(HasScheme(start) ? std::string(start) : AddScheme(start)) == kProtoFile) {
            return nullptr;
        }
    }
    return "Local file refused: the project does not start from a local file";
}

FetchResult Fetcher::FetchFile(const FetchRequest& request, std::string& localPath) {
    FetchResult result;
    if (const char* refusal = LocalFileRefusal(request)) {
        Report(request, kErrNotDownloaded, refusal, request.address);
        return result;
    }
    const auto source = LocalPathOf(request.address);
    if (!source) {
        Report(request, kErrNoFileName, FetchErrorText(kErrNoFileName), request.address);
        return result;
    }
    const std::string from = NativePath(*source);
    const std::string to = NativePath(localPath);
    if (session_.scope) {
        result.fileType = session_.scope->FileTypeOf(request.address).type;
    }
    // Only regular files: a pipe or a device is neither opened for reading nor waited on.
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        Report(request, kErrAccess, "Not a regular file", request.address);
        return result;
    }
    if (EqualsNoCase(*source, localPath)) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        result.success = true;
        return result;
    }
    FdCloser in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    if (!CreateFolders(localPath)) {
        Report(request, kErrCantCreateDir, FetchErrorText(kErrCantCreateDir),
               NativePath(FolderOf(localPath)));
        return result;
    }
    File out(std::fopen(to.c_str(), "wb"));
    if (!out) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    std::vector<char> block(10240);
    bool interrupted = false;
    std::uint64_t copied = 0;
    for (;;) {
        if (session_.stop.Stopped()) {
            interrupted = true;
            result.aborted = true;
            break;
        }
        if (session_.TakeAbort(request.slot)) {
            interrupted = true;
            break;
        }
        const ssize_t n = ::read(in.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            interrupted = n < 0;
            if (interrupted) {
                Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound),
                       request.address);
            }
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        if (std::fwrite(block.data(), 1, count, out.get()) != count) {
            interrupted = true;
            Report(request, kErrCantSave, FetchErrorText(kErrCantSave), localPath);
            break;
        }
        copied += count;
    }
    if (std::fclose(out.release()) != 0 && !interrupted) {
        interrupted = true;
        Report(request, kErrCantSave, FetchErrorText(kErrCantSave), localPath);
    }
    if (interrupted) {
        std::error_code ec;
        fs::remove(to, ec);  // a partial copy is not kept
        return result;
    }
    SetFileTime(to, st.st_mtime);
    size_ = copied;
    result.success = true;
    return result;
}

// ---------------------------------------------------------------- outside the session

// Redirects a type query follows on its own server.
constexpr int kMaxTypeQueryRedirects = 5;

Fetcher::TypeQuery Fetcher::QueryContentType(std::string_view address) {
    TypeQuery query;
    const int protocol = SchemePrefix(address).empty() ? 0 : ProtocolOf(address);
    if (!session_.downloadRunning.load() || (protocol != kProtoHttp && protocol != kProtoHttps)) {
        return query;
    }
    Fetcher fresh(session_);
    if (!fresh.OpenSession()) {
        return query;
    }
    CURL* curl = fresh.handle_->curl.get();
    Transfer t;
    CURLcode code = CURLE_OK;
    std::string url(address);
    // Redirects are followed on the address's own server only: a target on
    // another is checked against the scope by the fetch, before any request.
    for (int hop = 0; hop <= kMaxTypeQueryRedirects; ++hop) {
        t = Transfer{};
        t.self = &fresh;
        CommonOptions(curl, fresh.handle_->error, fresh.handle_->agent, session_, false);
        const Slist headers = OneOffRequest(curl, url, false);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        // Only the headers are wanted: the first body byte ends the request.
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t, std::size_t, void*) -> std::size_t { return 0; });
        // The headers came whole when the request ended by itself or at the
        // first body byte; any other end (no response, a reset, a malformed
        // answer, a time-out) leaves the type unknown, which is no answer.
        code = curl_easy_perform(curl);
        const std::string location = Trimmed(t.Header("Location")).substr(0, 1040);
        if (session_.options.redirect == 0 || t.status < 300 || t.status >= 400 ||
            location.empty()) {
            break;
        }
        const std::string next = Resolve(location, BaseDirectory(url), url);
        const int nextProtocol = SchemePrefix(next).empty() ? 0 : ProtocolOf(next);
        if ((nextProtocol != kProtoHttp && nextProtocol != kProtoHttps) ||
            !EqualsNoCase(SchemePrefix(next), SchemePrefix(url)) || HostOf(next) != HostOf(url)) {
            break;
        }
        url = next;
    }
    // An error status tells nothing of the type the address has when it works.
    query.answered =
        t.status >= 200 && t.status < 300 && (code == CURLE_OK || code == CURLE_WRITE_ERROR);
    const std::string type = t.Header("Content-Type");
    if (!type.empty()) {
        const ContentTypeInfo info = ClassifyContentType(type);
        query.fileType = info.fileType;
        query.handling = info.handling;
    } else if (const std::string name = DispositionFileName(t.Header("Content-Disposition"));
               !name.empty() && session_.scope) {
        query.fileType = session_.scope->FileTypeOf("x/" + name).type;
    }
    query.queried = true;
    return query;
}

namespace {

struct PlainSink {
    FetchContext* session;
    std::FILE* file = nullptr;
    std::string* text = nullptr;
    std::uint64_t received = 0;
    bool failed = false;
};

std::size_t PlainBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<PlainSink*>(user);
    const std::size_t n = size * count;
    if (sink.session->stop.Stopped()) {
        return 0;
    }
    if (sink.file && std::fwrite(data, 1, n, sink.file) != n) {
        sink.failed = true;
        return 0;
    }
    if (sink.text) {
        sink.text->append(data, n);
    }
    sink.received += n;
    if (!sink.session->throttle.PauseAfterRead()) {
        return 0;
    }
    return n;
}

}  // namespace

bool Fetcher::Plain(std::string_view address, const std::string* localPath, std::string* text,
                    std::uint64_t& received) {
    received = 0;
    const int protocol = SchemePrefix(address).empty() ? 0 : ProtocolOf(address);
    if (protocol != kProtoHttp && protocol != kProtoHttps) {
        return false;
    }
    Fetcher fresh(session_);
    if (!fresh.OpenSession()) {
        return false;
    }
    CURL* curl = fresh.handle_->curl.get();
    CommonOptions(curl, fresh.handle_->error, fresh.handle_->agent, session_, false);
    const std::string url(address);
    const Slist headers = OneOffRequest(curl, url, session_.options.redirect != 0);
    // The body is only wanted from a 200 answer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    File file;
    PlainSink sink{&session_, nullptr, text};
    if (localPath) {
        if (!CreateFolders(*localPath)) {
            return false;
        }
        file.reset(std::fopen(NativePath(*localPath).c_str(), "wb"));
        if (!file) {
            return false;
        }
        sink.file = file.get();
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PlainBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    received = sink.received;
    return code == CURLE_OK && status == 200 && !sink.failed;
}

bool Fetcher::GetToFile(std::string_view address, const std::string& localPath,
                        std::uint64_t& received) {
    std::error_code ec;
    const std::string native = NativePath(localPath);
    if (fs::exists(native, ec) && !fs::remove(native, ec)) {
        return false;
    }
    const bool ok = Plain(address, &localPath, nullptr, received);
    if (!ok) {
        fs::remove(native, ec);
    }
    return ok;
}

bool Fetcher::GetToText(std::string_view address, std::string& text) {
    text.clear();
    std::uint64_t received = 0;
    return Plain(address, nullptr, &text, received);
}

}  // namespace qv
