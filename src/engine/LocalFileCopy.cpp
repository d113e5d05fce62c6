// Copies of file: addresses: allowed only from a start address or a local
// page of a project that starts from a local file, and only of regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// The bytes read from the source at a time.
constexpr std::size_t kCopyBlockSize = 10240;

// Closes a file descriptor when it goes out of scope.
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

}  // namespace

// Returns null when the copy may go ahead, otherwise the refusal text. A request with no
// linkedFrom is a start address and passes here. A link passes only when its page is itself a
// file: address and at least one start address of the project is a file: address.
const char* Fetcher::LocalFileRefusal(const FetchRequest& request) const {
    if (request.linkedFrom.empty()) {
        return nullptr;  // a start address: the protocols setting has decided
    }
    if (SchemePrefix(request.linkedFrom).empty() || ProtocolOf(request.linkedFrom) != kProtoFile) {
        return "Local file linked from a network page refused";
    }
    const ProjectSettings& s = session_.settings;
    // At least one start entry is checked, even when StartUrlCount() reports none.
    const int count = std::max(1, s.StartUrlCount());
    for (int i = 0; i < count; ++i) {
        const std::string_view start = TrimAddress(s.startUrls[i]);
        if (!start.empty() &&
            ProtocolOf(HasScheme(start) ? std::string(start) : AddScheme(start)) == kProtoFile) {
            return nullptr;
        }
    }
    return "Local file refused: the project does not start from a local file";
}

// Copies the file behind request.address to localPath. On success size_ holds the bytes copied.
// Each refusal or failure is reported and returns with success false; fileType is still set when
// the scope exists, since it is filled before the checks.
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
    // stat follows symbolic links, so a link to a regular file passes this check.
    if (::stat(from.c_str(), &st) != 0) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        Report(request, kErrAccess, "Not a regular file", request.address);
        return result;
    }
    // When source and destination name the same file (compared without case), nothing is copied:
    // the size comes from stat and the fetch succeeds.
    if (EqualsNoCase(*source, localPath)) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        result.success = true;
        return result;
    }
    // O_NONBLOCK keeps open from waiting if a pipe has taken the file's place since the stat. The
    // fstat on the opened descriptor checks again that it is a regular file, and its st later
    // supplies the modification time.
    FdCloser in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    OpenedFile opened = OpenForWriting(to, WriteMode::kReplace, MakeFolders::kFirst);
    if (opened.folderFailed) {
        Report(request, kErrCantCreateDir, FetchErrorText(kErrCantCreateDir),
               NativeFolderOf(localPath));
        return result;
    }
    FileHandle out = std::move(opened.file);
    if (!out) {
        Report(request, kErrFileNotFound, FetchErrorText(kErrFileNotFound), request.address);
        return result;
    }
    std::vector<char> block(kCopyBlockSize);
    bool interrupted = false;
    std::uint64_t copied = 0;
    // Each block first checks for a stop. A session-wide stop also sets result.aborted; an abort
    // of this slot only interrupts. EINTR retries the read. A read of 0 is the normal end of the
    // file, and a negative one is a read error.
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
    // fclose flushes buffered bytes, so a failed close can mean a short copy. It is reported only
    // when no earlier error was.
    if (std::fclose(out.release()) != 0 && !interrupted) {
        interrupted = true;
        Report(request, kErrCantSave, FetchErrorText(kErrCantSave), localPath);
    }
    if (interrupted) {
        std::error_code ec;
        std::filesystem::remove(to, ec);  // a partial copy is not kept
        return result;
    }
    // The copy takes the source's modification time. size_ is the count actually written, which
    // can differ from st_size if the source changed during the copy.
    SetFileTime(to, st.st_mtime);
    size_ = copied;
    result.success = true;
    return result;
}

}  // namespace qv
