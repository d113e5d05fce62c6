// A batch of project files downloaded one after another on a thread of its
// own, each saved when its download ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class DownloadSession;
class ProjectFileUi;

// What a batch tells of each project.
enum BatchItemState : int {
    kItemRunning = 1,
    kItemFinished = 2,
    kItemStopped = 3,
    kItemFinishedWithErrors = 5,
};

// While a batch runs, its thread starts and waits for the session's
// downloads; the caller steers it through Stop and Wait here (the session's
// own Stop ends the running download and the batch with it).
class ProjectBatch {
  public:
    // Loads each project into the session's project in turn.
    explicit ProjectBatch(DownloadSession& session) : session_(session) {}
    ~ProjectBatch();
    ProjectBatch(const ProjectBatch&) = delete;
    ProjectBatch& operator=(const ProjectBatch&) = delete;

    // `itemState` hears (index, BatchItemState) on the batch's thread; a
    // project that cannot be loaded is skipped. False (with the user told)
    // when there is nothing to download.
    using ItemState = std::function<void(std::size_t, int)>;
    bool Start(std::vector<std::string> files, ProjectFileUi& ui, ItemState itemState);
    // Stops the running download and the projects after it.
    void Stop();
    // Waits for the batch to end.
    void Wait();

  private:
    void Run(const std::vector<std::string>& files, ProjectFileUi& ui, const ItemState& itemState);

    DownloadSession& session_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
};

}  // namespace qv
