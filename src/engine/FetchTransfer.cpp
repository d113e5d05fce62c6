// The library callbacks of a fetch's requests and the local file facts they
// need (FetchTransfer.h).
#include "engine/FetchTransfer.h"

#include <sys/stat.h>
#include <sys/time.h>

#include "engine/ExchangeRecorder.h"
#include "engine/FetchContext.h"
#include "project/LocalPath.h"

namespace qv {

// Passes each header line to the recorder first, then parses it into `headers` and `status`.
// Returning the full byte count tells libcurl the line was consumed; any other value would make
// libcurl end the transfer with an error.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Fetcher::Transfer*>(user);
    const std::string_view line(data, size * count);
    if (t.recorder) {
        t.recorder->OnHeaderLine(line);
    }
    ReadHeaderLine(line, t.headers, t.status);
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Fetcher::Transfer*>(user);
    // OnBodyData may take fewer bytes than offered. libcurl treats that short count as a write
    // error and ends the transfer, so the recorder keeps only chunks that were taken whole.
    const std::size_t taken = t.self->OnBodyData(t, data, size * count);
    if (t.recorder && taken == size * count) {
        t.recorder->OnBody(std::string_view(data, taken));
    }
    return taken;
}

// A nonzero return makes libcurl abort the transfer. The session's stop is checked before the
// slot's abort, so when both hold, only `stopped` is set.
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

bool LocalFileInfo(const std::string& nativePath, std::uint64_t& size, std::time_t& mtime) {
    struct stat st {};
    // Returns false both for a missing path and for a directory or other non-regular entry.
    if (stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = st.st_mtime;
    return true;
}

void SetFileTime(const std::string& nativePath, std::time_t time) {
    if (time == 0) {
        return;
    }
    // Sets both the access time and the modification time to `time`.
    struct timeval times[2] = {{time, 0}, {time, 0}};
    utimes(nativePath.c_str(), times);
}

std::string NativeFolderOf(const std::string& internalPath) {
    // Internal paths use backslashes. A path without one has no folder and gives an empty string.
    const std::size_t sep = internalPath.rfind('\\');
    return sep == std::string::npos ? std::string() : NativePath(internalPath.substr(0, sep));
}

}  // namespace qv
