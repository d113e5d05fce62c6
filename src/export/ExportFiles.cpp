#include "export/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "contents/ContentsNode.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The process's file mode mask, read without changing it (umask() would, for
// every thread at once); 022 when it cannot be read.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

// A file descriptor closed when it goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (data not written).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string SystemReason(int code) {
    return std::strerror(code);
}

bool WriteStagedFile(const std::string& destination,
                     const std::function<bool(std::ostream&, std::string&)>& write,
                     std::string& error) {
    std::error_code ec;
    if (fs::is_directory(destination, ec)) {
        error = "\"" + destination + "\" is a folder";
        return false;
    }
    // A new file of its own beside the destination: never one that was there
    // (a link planted under the name would be written through).
    std::string part = destination + ".XXXXXX" + kStagedSuffix;
    const int fd = ::mkstemps(part.data(), static_cast<int>(std::strlen(kStagedSuffix)));
    if (fd < 0) {
        error = "\"" + destination + "\" cannot be written: " + SystemReason(errno);
        return false;
    }
    ::fchmod(fd, 0644 & ~CurrentUmask());
    bool written = false;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary);
        std::ostream out(&buffer);
        written = write(out, error);
        out.flush();
        errno = 0;
        if (written && (!out || buffer.close() == nullptr)) {
            error = "\"" + destination + "\" could not be written whole" +
                    (errno != 0 ? ": " + SystemReason(errno) : std::string());
            written = false;
        }
    }
    if (written) {
        fs::rename(part, destination, ec);
        if (ec) {
            error = "\"" + destination + "\": " + ec.message();
            written = false;
        }
    }
    if (!written) {
        fs::remove(part, ec);
    }
    return written;
}

CopyFault CopyWholeFile(const std::string& source, const std::string& target,
                        std::vector<char>& buffer, std::string& error) {
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!in.Valid() || ::fstat(in.Get(), &info) != 0) {
        error = "\"" + source + "\": " + SystemReason(errno);
        return CopyFault::kSource;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "\"" + source + "\" is not a file";
        return CopyFault::kSource;
    }
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.Valid()) {
        error = "\"" + target + "\": " + SystemReason(errno);
        return CopyFault::kTarget;
    }
    // The kernel copies without the data passing through here where it can
    // (copy_file_range); where it cannot, or a read fails, the copy goes on
    // through the buffer from where it stands, which tells a read fault from
    // a write fault.
    for (;;) {
        const ssize_t n = ::copy_file_range(in.Get(), nullptr, out.Get(), nullptr, 1 << 30, 0);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS) {
            error = "\"" + target + "\": " + SystemReason(errno);
            return CopyFault::kTarget;
        }
        break;  // not offered here (another file system, an old kernel): the buffer
    }
    if (buffer.empty()) {
        buffer.resize(256 * 1024);
    }
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "\"" + source + "\": " + SystemReason(errno);
            return CopyFault::kSource;
        }
        if (n == 0) {
            break;
        }
        if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n))) {
            error = "\"" + target + "\": " + SystemReason(errno);
            return CopyFault::kTarget;
        }
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out.Get(), times);
    ::fchmod(out.Get(), info.st_mode & 0777);
    if (!out.Close()) {
        error = "\"" + target + "\": " + SystemReason(errno);
        return CopyFault::kTarget;
    }
    return CopyFault::kNone;
}

std::string ExistingSavedFile(const ContentsNode& node, struct stat& info, std::string_view root) {
    if (!node.HasLocalPath()) {
        return {};
    }
    std::string path = fs::path(NativePath(node.LocalPath())).lexically_normal().string();
    if (!root.empty() && (path.size() <= root.size() || path.compare(0, root.size(), root) != 0)) {
        return {};
    }
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return path;
}

bool IsStyleSheetFile(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext == ".css";
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

bool MakeFolders(const std::string& folder, std::vector<std::string>& made, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        return true;
    }
    // The missing folders, innermost first, made outermost first.
    std::vector<fs::path> missing;
    for (fs::path p = fs::path(folder).lexically_normal(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
        if (ec) {
            error = "the folder \"" + p.string() + "\" cannot be made: " + ec.message();
            return false;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it, ec)) {
            error = "the folder \"" + it->string() + "\" cannot be made: " +
                    (ec ? ec.message() : std::string("a file is in its place"));
            return false;
        }
        made.push_back(it->string());
    }
    if (!fs::is_directory(folder, ec)) {
        error = "the folder \"" + folder + "\" cannot be made: a file is in its way";
        return false;
    }
    return true;
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // only when empty
    }
}

}  // namespace qv
