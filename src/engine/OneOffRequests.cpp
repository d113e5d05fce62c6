// Requests outside the download: the type query a page scan makes of a link
// whose name does not tell its type, and plain GETs into a file or a text.
// Each runs on a fresh handle of its own, never the worker's.
#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "engine/ContentType.h"
#include "engine/CurlHandle.h"
#include "engine/ExchangeRecorder.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/ResponseDecision.h"
#include "engine/RobotsGate.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

// Redirects a type query follows on its own server.
constexpr int kMaxTypeQueryRedirects = 5;

// Takes no body byte: the first one ends a request that wants only the headers.
std::size_t RefuseBody(char*, std::size_t, std::size_t, void*) {
    return 0;
}

}  // namespace

Fetcher::TypeQuery Fetcher::QueryContentType(std::string_view address) {
    TypeQuery query;
    const int protocol = SchemePrefix(address).empty() ? 0 : ProtocolOf(address);
    if (!session_.downloadRunning.load() || (protocol != kProtoHttp && protocol != kProtoHttps)) {
        return query;
    }
    // The query is a request too: robots.txt may refuse it, and a Crawl-delay
    // spaces it. A refused one is left unanswered; the fetch says why.
    if (session_.robots &&
        session_.robots->Admit(std::string(address)) != RobotsGate::Answer::kAllowed) {
        query.queried = true;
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
        ResetRequestOptions(*fresh.handle_, session_, false);
        const HeaderLines headers = SetOneOffRequest(curl, url, false);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        // Only the headers are wanted: the first body byte ends the request.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &RefuseBody);
        // The headers came whole when the request ended by itself or at the
        // first body byte; any other end (no response, a reset, a malformed
        // answer, a time-out) leaves the type unknown, which is no answer.
        code = curl_easy_perform(curl);
        const std::string location = TrimmedText(t.Header("Location")).substr(0, kMaxHeaderText);
        if (session_.options.redirect == 0 || !IsRedirectStatus(t.status) || location.empty()) {
            break;
        }
        const std::string next = Resolve(location, BaseDirectory(url), url);
        const int nextProtocol = SchemePrefix(next).empty() ? 0 : ProtocolOf(next);
        if ((nextProtocol != kProtoHttp && nextProtocol != kProtoHttps) ||
            !EqualsNoCase(SchemePrefix(next), SchemePrefix(url)) || HostOf(next) != HostOf(url)) {
            break;
        }
        // Each hop is a request of its own: its robots.txt rule and its turn hold too.
        if (session_.robots && session_.robots->Admit(next) != RobotsGate::Answer::kAllowed) {
            break;
        }
        url = next;
    }
    // An error status tells nothing of the type the address has when it works.
    query.answered = IsSuccessStatus(t.status) && (code == CURLE_OK || code == CURLE_WRITE_ERROR);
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
    std::size_t textLimit = 0;  // a text longer than this fails the request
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
        if (n > sink.textLimit - std::min(sink.textLimit, sink.text->size())) {
            sink.failed = true;
            return 0;
        }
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
                    std::size_t textLimit, std::uint64_t& received) {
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
    ResetRequestOptions(*fresh.handle_, session_, false);
    const std::string url(address);
    const HeaderLines headers = SetOneOffRequest(curl, url, session_.options.redirect != 0);
    // The body is only wanted from a 200 answer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    FileHandle file;
    PlainSink sink{&session_, nullptr, text, textLimit};
    if (localPath) {
        file =
            OpenForWriting(NativePath(*localPath), WriteMode::kReplace, MakeFolders::kFirst).file;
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
    return code == CURLE_OK && status == kHttpOk && !sink.failed;
}

namespace {

// Redirects a robots.txt request follows, as robots.txt readers agree on.
constexpr long kMaxRobotsRedirects = 5;
// The longest a robots.txt may take to come: other requests to its server wait for it.
constexpr long kRobotsTimeLimitSeconds = 60;

struct RobotsSink {
    FetchContext* session;
    std::string* text;
    std::size_t limit;
    ExchangeRecorder* recorder;  // when the session archives its exchanges
};

std::size_t RobotsBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<RobotsSink*>(user);
    const std::size_t n = size * count;
    const std::size_t room = sink.limit - std::min(sink.limit, sink.text->size());
    sink.text->append(data, std::min(n, room));
    if (sink.recorder) {
        sink.recorder->OnBody(std::string_view(data, std::min(n, room)));
    }
    // Past the limit the rest is not wanted: the transfer ends here.
    return n <= room ? n : 0;
}

std::size_t RobotsHeader(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<ExchangeRecorder*>(user)->OnHeaderLine(std::string_view(data, size * count));
    return size * count;
}

int StopCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<FetchContext*>(user)->stop.Stopped() ? 1 : 0;
}

}  // namespace

Fetcher::RobotsFile Fetcher::GetRobotsFile(std::string_view address, std::size_t limit) {
    RobotsFile file;
    const int protocol = SchemePrefix(address).empty() ? 0 : ProtocolOf(address);
    if (protocol != kProtoHttp && protocol != kProtoHttps) {
        file.kind = RobotsFile::kNone;
        return file;
    }
    Fetcher fresh(session_);
    if (!fresh.OpenSession()) {
        file.why = "no transfer handle";
        return file;
    }
    CURL* curl = fresh.handle_->curl.get();
    ResetRequestOptions(*fresh.handle_, session_, false);
    const std::string url(address);
    const HeaderLines headers = SetOneOffRequest(curl, url, true);
    // No user name or password goes with it (none is set), and a redirect
    // leads to the web only.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRobotsRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRobotsTimeLimitSeconds);
    // A web archive of the download keeps it too.
    std::optional<ExchangeRecorder> recorder;
    if (session_.archive) {
        recorder.emplace(*session_.archive, url, false);
        recorder->Attach(curl);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &RobotsHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &*recorder);
    }
    RobotsSink sink{&session_, &file.text, limit, recorder ? &*recorder : nullptr};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &RobotsBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &session_);
    const CURLcode code = curl_easy_perform(curl);
    if (recorder) {
        recorder->Finish(code == CURLE_OK);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool cutAtLimit = code == CURLE_WRITE_ERROR && file.text.size() >= limit;
    // Redirects that lead nowhere are no file; so is a server that cannot be
    // found or reached at all, whose files fail with their own error.
    if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL ||
        code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
        file.kind = RobotsFile::kNone;
    } else if ((code != CURLE_OK && !cutAtLimit) || session_.stop.Stopped()) {
        file.why = fresh.handle_->error[0] ? fresh.handle_->error : curl_easy_strerror(code);
    } else if (status >= 200 && status < 300) {
        file.kind = RobotsFile::kText;
        return file;
    } else if ((status >= 300 && status < 500 && status != 429)) {
        // An error of the request, or a redirect that leads nowhere: no rules.
        file.kind = RobotsFile::kNone;
    } else {
        file.why = "HTTP status " + std::to_string(status);
    }
    file.text.clear();
    return file;
}

bool Fetcher::GetToFile(std::string_view address, const std::string& localPath,
                        std::uint64_t& received) {
    std::error_code ec;
    const std::string native = NativePath(localPath);
    if (std::filesystem::exists(native, ec) && !std::filesystem::remove(native, ec)) {
        return false;
    }
    const bool ok = Plain(address, &localPath, nullptr, 0, received);
    if (!ok) {
        std::filesystem::remove(native, ec);
    }
    return ok;
}

bool Fetcher::GetToText(std::string_view address, std::string& text, std::size_t limit) {
    text.clear();
    std::uint64_t received = 0;
    return Plain(address, nullptr, &text, limit, received);
}

}  // namespace qv
