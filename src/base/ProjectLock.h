// Keeps one download of a project at a time, across processes: the desktop
// program and quarvel-cli (a scheduled run, a second terminal) take the lock
// before a download writes the project, its copy and its lists, and hold it
// until the project is saved.
#pragma once

#include <string>

namespace qv {

class ProjectLock {
  public:
    ProjectLock() = default;
    ProjectLock(ProjectLock&& other) noexcept;
    ProjectLock& operator=(ProjectLock&& other) noexcept;
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;
    ~ProjectLock();

    enum class Result { kTaken, kHeldElsewhere, kFailed };

    // Takes the lock of the project file `projectFile`: an advisory lock on
    // the file NAME.lock beside it, made when missing and removed again when
    // the lock is let go. Otherwise `error` says why: another process holds
    // it (a process that ends lets go of its lock), or the file cannot be made.
    Result Take(const std::string& projectFile, std::string& error);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The lock file of `projectFile`: its extension replaced by ".lock", in
    // the folder where the file lies (links followed).
    static std::string LockPath(const std::string& projectFile);

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace qv
