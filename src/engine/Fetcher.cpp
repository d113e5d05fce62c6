// The worker's facade of the transfer layer: the handle's life, the choice of
// protocol, the log lines and events of a fetch, and the write of a held page.
#include "engine/Fetcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "base/StringTable.h"
#include "contents/FormatSize.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/HttpResponseText.h"
#include "project/AgentText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// The agent sent when the project names none.
constexpr const char* kDefaultAgent = "Mozilla/4.0";

}  // namespace

Fetcher::Fetcher(FetchContext& session) : session_(session) {}
Fetcher::~Fetcher() {
    CloseSession();
}

bool Fetcher::OpenSession() {
    handle_ = std::make_unique<CurlHandle>();
    if (!handle_->curl) {
        handle_.reset();
        return false;
    }
    // The cookie engine, with the session's shared jar (set once: the handle keeps it).
    curl_easy_setopt(handle_->curl.get(), CURLOPT_COOKIEFILE, "");
    handle_->agent = AgentOf(session_.settings);
    return true;
}

std::string Fetcher::AgentOf(const ProjectSettings& settings) {
    std::string agent = AgentText(settings);
    return agent.empty() ? std::string(kDefaultAgent) : agent;
}

void Fetcher::CloseSession() {
    handle_.reset();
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

FetchResult Fetcher::Fetch(const FetchRequest& request, std::string& localPath) {
    finalAddress_ = request.address;
    holding_ = false;
    held_.clear();
    size_ = 0;
    outcome_ = kFetched;
    refusalReason_ = 0;
    lastModified_ = 0;
    digest_.clear();
    known_ = {};  // an HTTP fetch looks at its file; others have not
    httpStatus_ = kHttpOk;
    errorCode_ = 0;
    if (!handle_ && !OpenSession()) {
        FetchResult r;
        r.retryWanted = true;
        return r;
    }
    const int protocol =
        SchemePrefix(request.address).empty() ? kProtoNone : ProtocolOf(request.address);
    if (protocol == kProtoFile) {
        return FetchFile(request, localPath);
    }
    if (protocol == kProtoNone) {
        Report(request, CURLE_UNSUPPORTED_PROTOCOL, "Unsupported protocol", request.address);
        return {};
    }
    if (protocol == kProtoFtp) {
        return FetchFtp(request, localPath);
    }
    return FetchHttp(request, localPath);
}

bool Fetcher::WriteHeldPage(const std::string& localPath) {
    holding_ = false;
    errorCode_ = 0;
    const WrittenFile written = WriteWholeFile(NativePath(localPath), held_);
    held_ = {};
    if (!written.Ok() && !written.opened && written.error != ENOSPC && written.error != EDQUOT) {
        // The page's name cannot be a file here (a folder holds it, a saved file
        // stands where its folder would be): this page fails, the rest goes on.
        const int code = FileErrorCode(written.error);
        Report(FetchRequest{}, code, FetchErrorText(code),
               code == kErrPathNotFound ? NativeFolderOf(localPath) : localPath);
        return false;
    }
    if (!written.Ok()) {
        std::remove(NativePath(localPath).c_str());  // no half-written page stays behind
        WriteFailed(written.error, localPath);
        return false;
    }
    SetFileTime(NativePath(localPath), lastModified_);
    return true;
}

// ---------------------------------------------------------------- events and log

void Fetcher::SendStatus(const FetchRequest& request, std::string_view word, int fileType) {
    session_.observer.OnEvent(
        WorkerLineEvent(request.slot, request.address, FormatSize(size_, true), word, fileType));
}

void Fetcher::Report(const FetchRequest&, int code, std::string_view text,
                     std::string_view subject) {
    errorCode_ = code;
    const std::string number = text.empty() ? std::to_string(code) : std::string();
    const std::string_view why = text.empty() ? std::string_view(number) : text;
    session_.observer.OnLog(kLogText, FormatString(65510, " Error ('%s') - '%s'", {why, subject}));
}

void Fetcher::ReportHttp(const FetchRequest& request) {
    errorCode_ = httpStatus_;
    session_.observer.OnLog(kLogText, FormatString(55504, " Error (HTTP code %d) - '%s'",
                                                   {std::to_string(httpStatus_), request.address}));
}

FetchResult Fetcher::TransportFailed(const FetchRequest& request, int code, std::string_view text) {
    // Wanted again later; reported on the last attempt only.
    FetchResult result;
    result.retryWanted = true;
    errorCode_ = code;
    if (request.lastAttempt) {
        if (text.empty()) {
            text = handle_->ErrorText(static_cast<CURLcode>(code));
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
    session_.observer.OnLog(
        kLogText, error == ENOSPC ? LoadString(65072, "The disk is full !")
                                  : FormatString(65073, " Error writing file '%s'", {localPath}));
    session_.stop.Stop();
}

}  // namespace qv
