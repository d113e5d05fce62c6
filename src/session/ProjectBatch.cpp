// A batch of projects downloaded one after another.
#include "session/ProjectBatch.h"

#include <mutex>

#include "contents/ProjectFile.h"
#include "engine/DownloadSession.h"

namespace qv {

ProjectBatch::~ProjectBatch() {
    Stop();
    Wait();
}

bool ProjectBatch::Start(std::vector<std::string> files, ProjectFileUi& ui, ItemState itemState) {
    Wait();
    if (files.empty()) {
        ui.Error("Please select the project you want to download.");
        return false;
    }
    stopped_ = false;
    thread_ = std::thread([this, files = std::move(files), &ui, itemState = std::move(itemState)] {
        Run(files, ui, itemState);
    });
    return true;
}

void ProjectBatch::Stop() {
    stopped_ = true;
    session_.Stop();
}

void ProjectBatch::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ProjectBatch::Run(const std::vector<std::string>& files, ProjectFileUi& ui,
                       const ItemState& itemState) {
    Project& project = session_.GetProject();
    for (std::size_t i = 0; i < files.size() && !stopped_; ++i) {
        {
            std::lock_guard lock(project.TreeLock());
            if (!LoadProjectFile(files[i], project.Settings(), project.Tree(), false, true, ui)) {
                continue;
            }
        }
        session_.ChooseStartMode(nullptr);
        itemState(i, kItemRunning);
        // This thread owns the project while the batch runs: it starts each
        // download and takes its outcome back.
        session_.StartDownload();
        if (stopped_) {
            session_.Stop();  // a stop that came while this download started
        }
        session_.Wait();
        // Each project keeps its outcome before the next one is loaded.
        SaveProjectFile(files[i], project.Settings(), project.Tree(), true, ui);
        itemState(i, session_.StoppedByUser()     ? kItemStopped
                     : session_.FilesFailed() > 0 ? kItemFinishedWithErrors
                                                  : kItemFinished);
        if (session_.StoppedByUser()) {
            break;  // a stop of the session's download ends the batch too
        }
    }
}

}  // namespace qv
