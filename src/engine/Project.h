// A project: its settings, its contents tree, the file it is saved in, and the
// log and report its downloads write. A DownloadSession works on one.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "engine/StartModes.h"
#include "project/ProjectSettings.h"

namespace qv {

class Project {
  public:
    Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // The project's settings, owned by the caller's thread. A session works on
    // a copy taken when it starts and writes what it changed (the outcome, the
    // resolved folder, ...) back when the caller waits for its end.
    ProjectSettings& Settings() { return settings_; }
    const ProjectSettings& Settings() const { return settings_; }
    // The tree; while a session runs, only under TreeLock().
    ContentsTree& Tree() { return tree_; }
    std::mutex& TreeLock() { return treeLock_; }

    // Where the project is saved (a native path; empty while it is not): the
    // log lies beside it. A log already written moves with the project.
    void SetFile(const std::string& path);
    // The project is closed: its file, log and report stay where they are, and
    // the next project opened starts records of its own.
    void ForgetFiles();
    const std::string& File() const { return file_; }
    // The files of the last download's log and report (empty when none).
    std::string LogPath() { return log_.Path(); }
    std::string ReportPath() { return report_.Path(); }
    // The records a download writes.
    DownloadLog& Log() { return log_; }
    DownloadReport& Report() { return report_; }
    // Who hears each log entry as it is written (the session's observer); set
    // while no download runs.
    void SetLogListener(DownloadLog::Panel listener) { logListener_ = std::move(listener); }

    // The start addresses a download of the whole project takes.
    std::vector<std::string> StartAddresses() const { return settings_.StartAddresses(); }
    // The start mode by the last download's outcome, without asking.
    StartMode StartModeByOutcome() const {
        return qv::StartModeByOutcome(settings_.lastDownloadType);
    }

  private:
    ProjectSettings settings_;
    ContentsTree tree_;
    std::mutex treeLock_;
    std::string file_;
    DownloadLog::Panel logListener_;
    DownloadLog log_;
    DownloadReport report_;
};

}  // namespace qv
