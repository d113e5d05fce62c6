#include "export/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "contents/ContentsNode.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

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
    const std::string part = destination + kStagedSuffix;
    bool written = false;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "\"" + destination + "\" cannot be written: " + SystemReason(errno);
            return false;
        }
        written = write(out, error);
        out.close();
        if (written && !out) {
            error = "\"" + destination + "\" could not be written whole";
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
    if (!out.Close()) {
        error = "\"" + target + "\": " + SystemReason(errno);
        return CopyFault::kTarget;
    }
    return CopyFault::kNone;
}

std::string ExistingSavedFile(const ContentsNode& node, struct stat& info) {
    if (!node.HasLocalPath()) {
        return {};
    }
    std::string path = NativePath(node.LocalPath());
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return path;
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
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it)) {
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
