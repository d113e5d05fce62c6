// One address fetched into one local file over HTTP, HTTPS or FTP (libcurl), or
// copied from a file:// address. Each worker owns one Fetcher for its pass; its
// connection is kept alive from fetch to fetch. The class is the worker's
// facade; its parts live in files of their own: the handle's set-up
// (CurlHandle), the HTTP fetch (HttpFetch), an answer's body (FetchBody), the
// response decision (ResponseDecision), redirects (FetchRedirect), FTP
// (FtpFetch), file: copies (LocalFileCopy) and the requests outside the
// download (OneOffRequests).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "engine/FetchCodes.h"

namespace qv {

class ContentsNode;
struct CurlHandle;
struct ProjectSettings;
struct FetchContext;

struct FetchRequest {
    std::string address;
    int slot = 0;
    bool lastAttempt = true;
    std::uint64_t previousSize = 0;
    std::string referrer;
    // The address of the page whose link this is; empty for a start address.
    // A file: address is copied only from a start address or a local page.
    std::string linkedFrom;
    int depth = 0;                 // redirects followed so far
    ContentsNode* node = nullptr;  // may be null
    bool* incomplete = nullptr;    // in/out: resume an incomplete file; may be null
};

struct FetchResult {
    bool success = false;
    bool retryWanted = false;
    bool aborted = false;  // stopped with the session: not a failure of the node
    int fileType = 0;      // found from the response, 0 none
    int handling = 0;
    // A redirect to a page another node has saved: the file is a page that
    // leads to that copy, not one to read for links.
    bool leadsOn = false;
};

class Fetcher {
  public:
    explicit Fetcher(FetchContext& session);
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Prepares the transfer handle (agent, proxies, time-outs, cookies).
    bool OpenSession();
    // The User-Agent text requests of a project send.
    static std::string AgentOf(const ProjectSettings& settings);
    void CloseSession();

    // Fetches `request.address` into `localPath` (which may change: content
    // type, redirects).
    FetchResult Fetch(const FetchRequest& request, std::string& localPath);

    struct TypeQuery {
        int fileType = 0;
        int handling = 0;
        bool queried = false;
        bool answered = false;  // the server's headers came (not: no response, reset, malformed)
    };
    // The server's content type of an address, while a download runs.
    TypeQuery QueryContentType(std::string_view address);

    // A plain GET outside the download: into a file, or into a text.
    bool GetToFile(std::string_view address, const std::string& localPath, std::uint64_t& received);
    // A text longer than `limit` fails (a server that never ends its answer).
    bool GetToText(std::string_view address, std::string& text,
                   std::size_t limit = std::size_t(64) << 20);

    // A site's robots.txt: its text (at most `limit` bytes of it), that it has
    // none (a 3xx or 4xx answer, redirects that lead nowhere, a server that
    // cannot be found or reached), or that the server could not be asked (a
    // 5xx or 429 answer, a time-out, a cut answer, a stop).
    struct RobotsFile {
        enum Kind { kText, kNone, kUnreachable } kind = kUnreachable;
        std::string text;
        std::string why;  // for kUnreachable: the status or the library's error
    };
    RobotsFile GetRobotsFile(std::string_view address, std::size_t limit);

    // A page the last fetch kept in memory (FetchContext::holdPages): its
    // text, to be converted and then written with WriteHeldPage.
    bool HoldsPage() const { return holding_; }
    // The address the last fetch was answered from: the request's, or where its
    // redirects led. A page's links are read against it.
    const std::string& FinalAddress() const { return finalAddress_; }
    std::string& HeldPage() { return held_; }
    // Writes the held page to `localPath` with the server's file time; a page
    // that cannot be written ends the session as any write failure does.
    bool WriteHeldPage(const std::string& localPath);

    std::uint64_t Size() const { return size_; }
    int Outcome() const { return outcome_; }
    int RefusalReason() const { return refusalReason_; }
    std::time_t LastModified() const { return lastModified_; }  // 0 when none was valid
    // The SHA-1 (hexadecimal) of the body the last fetch saved, as the server
    // sent it; empty when it saved none or took the file from elsewhere.
    const std::string& ContentDigest() const { return digest_; }
    int ErrorCode() const { return errorCode_; }
    int HttpStatus() const { return httpStatus_; }

    // For the transfer library's callbacks.
    struct Transfer;
    std::size_t OnBodyData(Transfer& t, const char* data, std::size_t size);

  private:
    // The HTTP fetch (HttpFetch.cpp).
    FetchResult FetchHttp(const FetchRequest& request, std::string& localPath);
    // The body of an answer, HTTP or FTP (FetchBody.cpp).
    // Decides at the first body byte (or the end of a body-less response) what to do with the body.
    void Decide(Transfer& t);
    // The response decision applied: the extension, the status word, the
    // refusal's log line and the cache copy.
    int Analyze(const FetchRequest& request, std::string& localPath, Transfer& t);
    bool OpenLocalFile(Transfer& t, bool append);
    FetchResult FinishBody(const FetchRequest& request, const std::string& localPath, Transfer& t);
    // Follows a redirect (FetchRedirect.cpp); `form` is the marker and values of
    // a POST that the new address is to get again (307, 308), empty for a GET.
    FetchResult Redirect(const FetchRequest& request, std::string& localPath,
                         const std::string& location, const std::string& form);
    // Saves the page that leads on to `otherPage`, the copy of `target`.
    FetchResult LeadOn(const std::string& localPath, const std::string& otherPage,
                       const std::string& target);
    // FTP files and directory listings (FtpFetch.cpp).
    FetchResult FetchFtp(const FetchRequest& request, std::string& localPath);
    // Copies of file: addresses (LocalFileCopy.cpp).
    FetchResult FetchFile(const FetchRequest& request, std::string& localPath);
    // Why a file: address may not be copied for this request; null when it may.
    const char* LocalFileRefusal(const FetchRequest& request) const;
    // A plain GET outside the download (OneOffRequests.cpp).
    bool Plain(std::string_view address, const std::string* localPath, std::string* text,
               std::size_t textLimit, std::uint64_t& received);

    // Log lines and events (Fetcher.cpp).
    void Report(const FetchRequest& request, int code, std::string_view text,
                std::string_view subject);
    void ReportHttp(const FetchRequest& request);
    // A failure of the connection or the request, wanted again; `text` replaces
    // the library's own.
    FetchResult TransportFailed(const FetchRequest& request, int code, std::string_view text = {});
    void WriteFailed(Transfer& t, const std::string& localPath);
    void WriteFailed(int error, const std::string& localPath);
    void SendStatus(const FetchRequest& request, std::string_view word, int fileType);
    bool CredentialsAllowed(std::string_view address) const;

    FetchContext& session_;
    std::unique_ptr<CurlHandle> handle_;

    // The local file as the fetch found it before its request.
    struct KnownFile {
        std::string path;
        bool exists = false;
        std::uint64_t size = 0;
        std::time_t time = 0;
    } known_;
    bool holding_ = false;
    std::string held_;
    std::string finalAddress_;
    std::uint64_t size_ = 0;
    std::time_t lastModified_ = 0;
    std::string digest_;
    int errorCode_ = 0;
    int outcome_ = 0;
    int httpStatus_ = 200;
    int refusalReason_ = 0;
};

}  // namespace qv
