// FTP: a directory becomes a page of links to its entries; a file is asked
// for its size and time, decided on as an HTTP answer is, then fetched (or
// resumed) into the local file.
#include <curl/curl.h>
#include <unistd.h>

#include "address/Address.h"
#include "engine/CurlHandle.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/FtpListing.h"
#include "engine/ResponseDecision.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Appends each chunk to the string. It returns the full count, so libcurl never stops the listing
// because of it.
std::size_t CollectText(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

// A directory address becomes a listing page. For a file, a body-less request first gets its size
// and time. Analyze then decides, as for a complete 200 answer, and the body is fetched through
// OnBody into the opened, or appended, local file.
FetchResult Fetcher::FetchFtp(const FetchRequest& request, std::string& localPath) {
    FetchResult result;
    CURL* curl = handle_->curl.get();
    std::string url = request.address;
    // The object: the path after the host.
    const std::string_view rest = StripScheme(url);
    // Given "host/pub/a.zip", slash is 4, so object is "/pub/a.zip" and hostPart is "host". With
    // no slash, object is empty and hostPart is the whole rest.
    const std::size_t slash = rest.find('/');
    std::string object =
        slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    const std::string hostPart(rest.substr(0, slash));
    const bool withCredentials = CredentialsAllowed(url);
    if (withCredentials) {
        // The server shows the user's own folder as the root: ftp://h/home/joe/pub/a.zip
        // asks joe's account for /pub/a.zip.
        const std::size_t at = object.find(session_.settings.userId);
        // With "/home/joe/pub/a.zip" and userId "joe", at is 6, and erasing 9 characters leaves
        // "/pub/a.zip". "/home/joe" becomes empty and then "/".
        if (at != std::string::npos) {
            object.erase(0, at + session_.settings.userId.size());
            if (object.empty() || object.front() != '/') {
                object.insert(0, "/");
            }
        }
    }
    // The handle is reused from request to request, so each request resets its options, sets the
    // address again and adds the credentials only when they are allowed. The error buffer is
    // cleared so a message left by an earlier request is not shown.
    const auto prepare = [&](const std::string& target) {
        ResetRequestOptions(*handle_, session_, true);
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
        // A final '/' makes libcurl list the directory rather than retrieve it as a file.
        prepare(base + (object.ends_with('/') ? object : object + "/"));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
        // An unreadable or empty listing fails without a retry and writes no file.
        if (curl_easy_perform(curl) != CURLE_OK) {
            return result;  // unreadable: no log line
        }
        int entries = 0;
        const std::string page = ListingPage(listing, entries);
        if (entries == 0) {
            return result;
        }
        const WrittenFile written =
            WriteWholeFile(NativePath(localPath), page, MakeFolders::kFirst);
        if (written.folderFailed) {
            Report(request, kErrCantCreateDir, FetchErrorText(kErrCantCreateDir),
                   NativeFolderOf(localPath));
            return result;
        }
        if (!written.Ok()) {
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
    // Asks only for the entry's size and modification time, with no body. If this fails, size_ and
    // lastModified_ keep the zeros that Fetch set.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_off_t length = -1;
        curl_off_t time = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &time);
        // libcurl gives -1 for an unknown length or time, and both become 0.
        size_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        lastModified_ = ValidFileTime(time > 0 ? static_cast<std::time_t>(time) : 0);
    }
    Transfer t;
    t.self = this;
    t.request = &request;
    t.localPath = &localPath;
    t.ftp = true;
    // With these two set, the shared decision code treats the FTP entry as a complete 200 answer,
    // since there are no headers to read.
    t.status = kHttpOk;  // decided on as a complete answer
    t.analyzed = true;
    // Saved here because size_ is set from this copy again just before the body request.
    const std::uint64_t expected = size_;
    t.outcome = Analyze(request, localPath, t);  // keeps the listing's size and time
    outcome_ = t.outcome;
    if (t.outcome == kNotFetched) {
        return result;
    }
    // Any outcome other than kNotFetched or kFetched counts as success, with no body fetched.
    if (t.outcome != kFetched) {
        result.success = true;
        return result;
    }
    std::uint64_t existing = 0;
    std::time_t existingTime = 0;
    // A resume needs the request to ask for one and a regular local file holding at least one
    // byte. Otherwise the file is written from zero.
    const bool resume = request.incomplete && *request.incomplete &&
                        LocalFileInfo(NativePath(localPath), existing, existingTime) &&
                        existing > 0;
    if (!OpenLocalFile(t, resume)) {
        Report(request, t.fileError, FetchErrorText(t.fileError), t.fileErrorSubject);
        return result;
    }
    size_ = expected;  // the whole file, which a resume completes
    // FTP has no headers to decide on, so the body is written from its first byte.
    t.mode = Transfer::kWrite;
    ProgressContext progress{&session_, &t, request.slot};
    prepare(target);
    if (resume) {
        // The server is asked to start sending at byte `existing`.
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(existing));
    }
    // A read size of 0 leaves libcurl's own buffer size.
    if (const std::size_t readSize = session_.throttle.ReadSize(); readSize != 0) {
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(readSize));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Turns on the progress callback, through which the session's stop or the slot's abort can cut
    // the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    const CURLcode code = curl_easy_perform(curl);
    t.code = code;
    if (t.writeError) {
        WriteFailed(t, localPath);
    }
    // The request failed before any new byte came, and not because of a stop or an abort. For
    // example, with existing 1000, received is still 1000. The file is closed, the side file is
    // removed and a retry is wanted.
    if (code != CURLE_OK && t.received == existing && !t.stopped && !t.aborted) {
        t.file.reset();
        if (!t.sidePath.empty()) {
            ::unlink(t.sidePath.c_str());  // the copy before stays
        }
        return TransportFailed(request, code);  // the file could not be opened on the server
    }
    // Completed, partly received, stopped or aborted bodies are all settled by FinishBody.
    FetchResult body = FinishBody(request, localPath, t);
    return body;
}

}  // namespace qv
