#include "base/ProjectLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace qv {

ProjectLock::ProjectLock(ProjectLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

ProjectLock::~ProjectLock() {
    Release();
}

std::string ProjectLock::LockPath(const std::string& projectFile) {
    // A project named through a link is locked where it lies.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(projectFile, ec);
    if (ec) {
        path = projectFile;
    }
    return path.replace_extension(".lock").string();
}

ProjectLock::Result ProjectLock::Take(const std::string& projectFile, std::string& error) {
    Release();
    const std::string path = LockPath(projectFile);
    // The holder removes the file as it lets go: a lock taken on a file that
    // was removed meanwhile is taken again on the one that now has the name.
    for (int round = 0; round < 10; ++round) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "cannot make the lock file '" + path + "': " + std::strerror(errno);
            return Result::kFailed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int cause = errno;
            ::close(fd);
            if (cause == EWOULDBLOCK) {
                error = "the project is being downloaded by another program";
                return Result::kHeldElsewhere;
            }
            error = "cannot lock '" + path + "': " + std::strerror(cause);
            return Result::kFailed;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return Result::kTaken;
        }
        ::close(fd);
    }
    error = "cannot lock '" + path + "': it keeps being replaced";
    return Result::kFailed;
}

void ProjectLock::Release() {
    if (fd_ < 0) {
        return;
    }
    ::unlink(path_.c_str());  // while still held: nobody takes the name's lock in between
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace qv
