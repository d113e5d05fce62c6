// The state of one request of a fetch and the library callbacks that fill it;
// shared by the HTTP and the FTP fetch. Internal to the transfer layer.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/LocalFileWriter.h"
#include "base/Sha1.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"

namespace qv {

class ExchangeRecorder;

// One request and what its response decided.
struct Fetcher::Transfer {
    Fetcher* self = nullptr;
    const FetchRequest* request = nullptr;
    std::string* localPath = nullptr;
    bool ftp = false;
    bool post = false;
    // Keeps the request's exchanges when the session archives them; may be null.
    ExchangeRecorder* recorder = nullptr;

    // The response (the last one when the library answers a challenge itself).
    int status = 0;
    HeaderList headers;

    // What becomes of the body: not decided yet, read and dropped, written, or
    // the transfer is cut.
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

    FileHandle file;
    // A complete earlier copy is replaced only by a whole body: the body goes
    // to this file beside it first (empty: straight into the file).
    std::string sidePath;
    bool hold = false;  // the body goes to `held`, not to the file
    std::string held;
    std::uint64_t received = 0;
    Sha1 digest;  // of the whole body as the server sent it (a resumed file's first part too)
    std::uint64_t discarded = 0;
    bool stopped = false;
    bool aborted = false;
    bool writeError = false;
    int writeErrno = 0;
    int fileError = 0;  // own code of a failed open
    std::string fileErrorSubject;

    std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
    bool WantsBody() const {
        return status == kHttpOk ||
               (status == kHttpPartial && request->incomplete && *request->incomplete && !post);
    }
};

// What the progress callback checks: the session's stop and the slot's abort.
struct ProgressContext {
    FetchContext* session;
    Fetcher::Transfer* transfer;
    int slot;
};

// Library callbacks; `user` is the Transfer (the ProgressContext for OnProgress).
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// The size and time of a regular local file; false when there is none.
bool LocalFileInfo(const std::string& nativePath, std::uint64_t& size, std::time_t& mtime);
// Sets a file's time; 0 leaves it as it is.
void SetFileTime(const std::string& nativePath, std::time_t time);
// The native folder of a local path (the program's form), for messages.
std::string NativeFolderOf(const std::string& internalPath);

}  // namespace qv
