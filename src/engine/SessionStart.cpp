// Starting a download: the start mode, the settings it runs on, and the tree,
// counters and transfer state made ready for it.
#include <algorithm>
#include <filesystem>

#include "address/Address.h"
#include "engine/DownloadSession.h"
#include "engine/Fetcher.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"

namespace qv {

void DownloadSession::FreezeSettings() {
    if (!downloadRunning_) {
        settings_ = projectSettings_;
    }
}

void DownloadSession::WriteBackSettings() {
    projectSettings_.lastDownloadType = settings_.lastDownloadType;
    projectSettings_.resolvedDir = settings_.resolvedDir;
    projectSettings_.sessionFlag = settings_.sessionFlag;
    projectSettings_.namesRewritten =
        std::atomic_ref<int>(settings_.namesRewritten).load(std::memory_order_relaxed);
}

StartChoices DownloadSession::ComputeStartChoices() {
    FreezeSettings();
    const int last = projectSettings_.lastDownloadType;
    ProjectStatistics statistics;
    {
        std::lock_guard lock(treeLock_);
        scope_.Compile();
        statistics = tree_.Statistics(policy_.get());
    }
    return StartChoicesFor(last, statistics);
}

bool DownloadSession::ChooseStartMode(StartQuestions* questions) {
    if (!questions) {
        startMode_ = project_.StartModeByOutcome();
        return true;
    }
    const StartChoices choices = ComputeStartChoices();
    int chosen = choices.preselected;
    if (choices.ask && !questions->ChooseStartMode(choices.enabled, choices.preselected, chosen)) {
        return false;
    }
    startMode_ = static_cast<StartMode>(chosen);
    return true;
}

void DownloadSession::StartSession(const std::vector<std::string>& addresses, ContentsNode* branch,
                                   bool preview, StartQuestions* questions) {
    if (downloadRunning_ || controller_.joinable()) {
        Wait();
    }
    std::vector<std::string> copy;
    for (std::size_t i = 0; i < addresses.size() && i < kMaxStartUrls; ++i) {
        copy.emplace_back(TrimAddress(addresses[i]));
    }
    if (copy.empty()) {
        copy.emplace_back();
    }
    FreezeSettings();
    threads_ = std::clamp(settings_.threads, 1, kMaxWorkers);
    // Reset here, not on the controller: a Stop right after this call holds.
    transfer_.stop.Reset();
    projectSettings_.lastDownloadType = kLastDownloadRunning;  // as a project saved meanwhile reads
    downloadRunning_ = true;
    writeBackPending_ = true;
    controller_ = std::thread(
        [this, copy, branch, preview, questions] { Controller(copy, branch, preview, questions); });
}

bool DownloadSession::Prepare(const std::string& first, ContentsNode* branch,
                              StartQuestions* questions) {
    {
        std::lock_guard lock(treeLock_);
        if (!tree_.Root()) {
            tree_.CreateRoot(settings_.title);
        }
        const ProjectStatistics statistics = tree_.Statistics(policy_.get());
        // After a preview, the user may keep the tree it made.
        const bool makeAnew = startMode_ == kNewDownload && settings_.treeInit &&
                              !(!preview_ && settings_.lastDownloadType == kLastDownloadPreviewed &&
                                questions && !questions->InitializeTree());
        PrepareTree(tree_, startMode_, branch, makeAnew, settings_.title);
        filesTotal_ = FilesTotalFor(startMode_, statistics, tree_.NodeCount());
        filesDownloaded_ = startMode_ == kContinueDownload ? statistics.downloaded : 0;
        projectBytes_ = statistics.downloadedBytes;
        // The workers' disk-space test reads its own copy: it starts from the tree too.
        transfer_.projectBytes = preview_ ? 0.0 : static_cast<double>(projectBytes_);
        WalkConfig config;
        config.type = startMode_;
        config.method = settings_.downloadMethod;
        config.belowStartDirOnly = settings_.belowStartDirOnly != 0;
        config.branch = branch;
        tree_.BeginWalk(config);
        HoldTreeNames();
        watch_.Clear();
        // Pages an earlier download left marked for the pass are visited by
        // this one's.
        pagesMarked_ = false;
        for (ContentsNode* n = tree_.Root(); n && !pagesMarked_;
             n = ContentsTree::NextPreOrder(n, tree_.Root())) {
            pagesMarked_ = n->Mark() == kMarkChanged;
        }
        refusedAtStart_ = tree_.RefusedCount();
    }
    filesFilteredOut_ = 0;
    filesStarted_ = 0;
    filesFailed_ = 0;
    sessionBytes_ = 0;
    settings_.resolvedDir = ExpandFolderMacros(settings_.projectDir);
    if (settings_.resolvedDir.empty()) {
        return false;
    }
    folders_.SetLocalRoot(InternalPath(settings_.resolvedDir));
    transfer_.robots.reset();
    if (transfer_.options.obeyRobots) {
        // Each server's file is kept in the download folder, for the next download.
        transfer_.robots = std::make_unique<RobotsGate>(
            RobotsGate::TransferReader(transfer_), Fetcher::AgentOf(settings_),
            (std::filesystem::path(NativePath(settings_.resolvedDir)) / "_QVrobots").string(),
            [this](const std::string& line) { Log(kLogText, line); },
            [this](std::chrono::milliseconds pause) { return SleepWithinTimeLimit(pause); });
    }
    folders_.SetCurrentBaseFolder(BaseDirectory(HasScheme(first) ? first : AddScheme(first)));
    scope_.Compile();
    scope_.SetSession(MarkedOnly(startMode_), preview_);
    transfer_.selectedOnly = startMode_ == kSelectedOnly;
    // With the links converted while pages are scanned (and no parse queue),
    // pages wait in memory for their scan and are written once.
    transfer_.holdPages = parser_ && !settings_.useDomParser && settings_.linkConversion != 0 &&
                          settings_.convertDuringDownload;
    transfer_.preview = preview_;
    transfer_.downloadRunning = true;
    transfer_.credentialHosts.clear();
    for (int i = 0; i < kMaxStartUrls; ++i) {
        if (const auto host = HostOf(settings_.startUrls[i])) {
            transfer_.credentialHosts.emplace_back(host->substr(0, host->find(':')));
        }
    }
    workersWanted_ = true;
    limitReason_ = kNoLimit;
    stoppedByUser_ = false;
    closing_ = false;
    startTime_ = std::chrono::steady_clock::now();
    transfer_.throttle.SetLevel(Throttle::kFullSpeed);
    settings_.lastDownloadType = kLastDownloadRunning;
    settings_.sessionFlag = 1;
    return true;
}

void DownloadSession::HoldTreeNames() {
    map_.ClearLocalNames();
    for (const ContentsNode* n = tree_.Root(); n; n = ContentsTree::NextPreOrder(n, tree_.Root())) {
        if (n->HasLocalPath()) {
            map_.HoldLocalName(n->LocalPath(), n->Url());
        }
    }
}

}  // namespace qv
