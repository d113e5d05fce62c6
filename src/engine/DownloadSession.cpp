#include "engine/DownloadSession.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "address/Address.h"
#include "contents/FormatSize.h"
#include "contents/ProjectFile.h"
#include "engine/Fetcher.h"
#include "project/AsciiText.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OnlyMode(int mode) {
    return mode == kSelectedOnly || mode == kFailedOnly || mode == kIncompleteOnly;
}

// Deletes a saved file, and its folder when that is left empty; the download
// folder itself always stays.
void DeleteFileAndEmptyFolder(const std::string& internalPath, const std::string& downloadRoot) {
    std::error_code ec;
    const fs::path file(NativePath(internalPath));
    fs::remove(file, ec);
    const fs::path folder = file.parent_path().lexically_normal();
    const fs::path root = fs::path(NativePath(downloadRoot)).lexically_normal();
    const fs::path below = folder.lexically_relative(root);
    const bool inside = !below.empty() && below != "." && *below.begin() != "..";
    if (inside && fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) {
        fs::remove(folder, ec);
    }
}

// The local names the tree's nodes hold are taken: no other address gets them.
void HoldTreeNames(const ContentsTree& tree, const LocalFileMap& map) {
    map.ClearLocalNames();
    for (const ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n->HasLocalPath()) {
            map.HoldLocalName(n->LocalPath(), n->Url());
        }
    }
}

}  // namespace

// The scope rules and the ready test for the tree's walk.
class DownloadSession::Policy : public WalkPolicy {
  public:
    explicit Policy(DownloadSession& doc) : doc_(doc) {}
    int ScopeRefusal(const ContentsNode& node, bool* included) override {
        // The pass's start address is fetched whatever its type, its retries too
        // (its first fetch never asked the scope).
        if (node.Parent() && node.Parent()->IsRoot() &&
            &node == doc_.tree_.StartNode(doc_.currentStartIndex_)) {
            return 0;
        }
        const std::string url = node.Url();
        ScopeNode subject{url, node.FileType(), node.TypeAllowed() != 0, node.dirDistance,
                          node.level};
        const int reason = doc_.scope_.ScopeAndLevel(subject, included);
        if (reason == kReasonRepeatedSegments && included) {  // the walk refuses it: say why
            doc_.Log(kLogText, " Filtered out - repeated path segments - '" + url + "'");
        }
        return reason;
    }
    bool OffsiteException(const ContentsNode& node) override {
        const std::string url = node.Url();
        ScopeNode subject{url, node.FileType(), node.TypeAllowed() != 0, node.dirDistance,
                          node.level};
        return doc_.scope_.AnywhereRule(subject);
    }
    bool Ready(const ContentsNode& node) override {
        if (!doc_.retryDue_.empty()) {
            // A node that failed less than 500 ms ago waits (the deferred node).
            const auto it = doc_.retryDue_.find(&node);
            if (it != doc_.retryDue_.end()) {
                if (it->second > std::chrono::steady_clock::now()) {
                    return false;
                }
                doc_.retryDue_.erase(it);
            }
        }
        return !doc_.settings_.imagesFirst ||
               (node.Status() == kPending && HasImageExtension(node.UrlRest()));
    }

  private:
    DownloadSession& doc_;
};

DownloadSession::DownloadSession(EngineObserver& observer)
    : observer_(observer),
      log_([this](int kind, const std::string& text) { observer_.OnLog(kind, text); }),
      map_(settings_, folders_),
      scope_(settings_, folders_),
      transfer_(settings_, relay_),
      policy_(std::make_unique<Policy>(*this)) {
    transfer_.scope = &scope_;
    transfer_.mapping = &map_;
    transfer_.tree = &tree_;
    transfer_.treeLock = &treeLock_;
}

DownloadSession::~DownloadSession() {
    Stop();
    Wait();
}

// ---------------------------------------------------------------- log and report

namespace {

std::string NativeFolder(const std::string& internal) {
    std::string folder = NativePath(internal);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

void DownloadSession::SetProjectFile(const std::string& path) {
    projectFile_ = path;
    if (!log_.Path().empty()) {
        log_.Move(DownloadLog::PathFor(projectFile_, {}, projectSettings_.title));
    }
}

std::string DownloadSession::LoadLogForPanel() {
    const std::string folder = NativeFolder(ExpandFolderMacros(projectSettings_.projectDir));
    return DownloadLog::LoadForPanel(
        DownloadLog::PathFor(projectFile_, folder, projectSettings_.title));
}

void DownloadSession::Log(int kind, const std::string& text) {
    log_.Write(kind, kind == kLogText ? MaskSecrets(text) : text);
}

void DownloadSession::PrepareRecords() {
    const std::string folder = NativeFolder(settings_.resolvedDir);
    std::string error;
    if (!log_.Prepare(DownloadLog::PathFor(projectFile_, folder, settings_.title),
                      settings_.keepLogFile != 0, error)) {
        observer_.OnLog(kLogText, error);
    }
    reportOn_ = false;
    report_.Close();
    if (settings_.report) {
        const std::string path = DownloadReport::PathFor(folder, settings_.title);
        if (report_.Prepare(path, error)) {
            reportOn_ = true;
        } else {
            observer_.OnLog(kLogText, error);
        }
    }
}

LogEntryFacts DownloadSession::Facts() const {
    LogEntryFacts facts;
    facts.preview = preview_;
    facts.limitReason = limitReason_;
    facts.files = filesDownloaded_;
    facts.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(sessionBytes_, 0));
    facts.now = std::time(nullptr);
    return facts;
}

void DownloadSession::ReportRow(ContentsNode* node, const std::string& address, bool error,
                                int code, int outcome, std::time_t modified, std::uint64_t size) {
    if (!reportOn_) {
        return;
    }
    DownloadReport::Row row;
    row.error = error;
    row.code = code;
    row.result = outcome;
    row.address = address;
    row.size = size;
    row.modified = modified;
    if (node) {
        std::lock_guard lock(treeLock_);
        row.hasNode = true;
        row.address = node->Url();
        row.group = std::string(GroupName(node->FileType()));
        row.level = node->level;
    }
    report_.WriteRow(row);
}

// ---------------------------------------------------------------- starting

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

DownloadSession::StartChoices DownloadSession::ComputeStartChoices() {
    FreezeSettings();
    const int last = projectSettings_.lastDownloadType;
    ProjectStatistics statistics;
    {
        std::lock_guard lock(treeLock_);
        scope_.Compile();
        statistics = tree_.Statistics(policy_.get());
    }
    const bool waiting = statistics.waiting;
    StartChoices choices;
    if (last == 1 || last == 4 || statistics.selected > 0 || statistics.errors > 0 ||
        statistics.incomplete > 0 || waiting) {
        choices.ask = true;
        if (last == 1 || last == 4 || waiting) {
            choices.enabled |= kContinueDownload;
        }
        choices.enabled |= statistics.selected > 0 ? kSelectedOnly : 0;
        choices.enabled |= statistics.errors > 0 ? kFailedOnly : 0;
        choices.enabled |= statistics.incomplete > 0 ? kIncompleteOnly : 0;
        choices.preselected = (choices.enabled & kSelectedOnly)       ? kSelectedOnly
                              : (choices.enabled & kContinueDownload) ? kContinueDownload
                                                                      : kNewDownload;
    }
    return choices;
}

bool DownloadSession::ChooseStartMode(bool automatic, StartQuestions* questions) {
    const int last = projectSettings_.lastDownloadType;
    if (automatic || !questions) {
        startMode_ = (last == 1 || last == 4) ? kContinueDownload : kNewDownload;
        return true;
    }
    const StartChoices choices = ComputeStartChoices();
    int chosen = choices.preselected;
    if (choices.ask && !questions->ChooseStartMode(choices.enabled, choices.preselected, chosen)) {
        return false;
    }
    startMode_ = chosen;
    return true;
}

std::vector<std::string> DownloadSession::ProjectStartAddresses() const {
    const int count =
        projectSettings_.singleUrl ? 1 : std::clamp(projectSettings_.urlCount, 1, kMaxStartUrls);
    return {projectSettings_.startUrls.begin(), projectSettings_.startUrls.begin() + count};
}

bool DownloadSession::StartDownload(StartQuestions* questions, bool preview) {
    return StartSession(ProjectStartAddresses(), nullptr, preview, questions);
}

bool DownloadSession::StartProjects(std::vector<std::string> files, ProjectFileUi& ui,
                                    ItemState itemState) {
    if (downloadRunning_ || controller_.joinable()) {
        Wait();
    }
    if (files.empty()) {
        ui.Error("Please select the project you want to download.");
        return false;
    }
    // Reset here, not on the batch thread: a Stop right after this call holds.
    transfer_.stop.Reset();
    downloadRunning_ = true;
    controller_ =
        std::thread([this, files = std::move(files), &ui, itemState = std::move(itemState)] {
            RunProjects(files, ui, itemState);
            EndSession();
        });
    return true;
}

void DownloadSession::RunProjects(const std::vector<std::string>& files, ProjectFileUi& ui,
                                  const ItemState& itemState) {
    for (std::size_t i = 0; i < files.size() && !transfer_.stop.Stopped(); ++i) {
        {
            std::lock_guard lock(treeLock_);
            if (!LoadProjectFile(files[i], projectSettings_, tree_, false, true, ui)) {
                continue;
            }
        }
        if (!ChooseStartMode(files.size() > 1, nullptr)) {
            continue;
        }
        itemState(i, 1);
        settings_ = projectSettings_;  // this thread runs the sessions of the batch
        threads_ = std::clamp(settings_.threads, 1, kMaxWorkers);
        projectSettings_.lastDownloadType = 4;
        downloadRunning_ = true;
        std::vector<std::string> addresses;
        for (const std::string& a : ProjectStartAddresses()) {
            addresses.emplace_back(TrimAddress(a));
        }
        Controller(addresses, nullptr, false, nullptr);
        WriteBackSettings();
        // Each project keeps its outcome before the next one is loaded.
        SaveProjectFile(files[i], projectSettings_, tree_, true, ui);
        itemState(i, stoppedByUser_ ? 3 : (filesFailed_ > 0 ? 5 : 2));
    }
}

bool DownloadSession::StartSession(const std::vector<std::string>& addresses, ContentsNode* branch,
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
    projectSettings_.lastDownloadType = 4;  // a project saved meanwhile reads "running"
    downloadRunning_ = true;
    writeBackPending_ = true;
    controller_ = std::thread(
        [this, copy, branch, preview, questions] { Controller(copy, branch, preview, questions); });
    return true;
}

int DownloadSession::ConvertLinks(ContentsNode* branch, bool changedOnly,
                                  const std::function<bool(int percent)>& goOn) {
    if (downloadRunning_) {
        return 0;  // a session or a pass runs already
    }
    FreezeSettings();
    const int converted = RunConvertLinks(branch, changedOnly, goOn);
    WriteBackSettings();
    return converted;
}

int DownloadSession::RunConvertLinks(ContentsNode* branch, bool changedOnly,
                                     const std::function<bool(int percent)>& goOn) {
    settings_.resolvedDir = ExpandFolderMacros(settings_.projectDir);
    if (!parser_ || !tree_.Root() || settings_.resolvedDir.empty()) {
        return 0;
    }
    folders_.SetLocalRoot(InternalPath(settings_.resolvedDir));
    scope_.Compile();
    settings_.sessionFlag = changedOnly ? 1 : 0;
    // Asked for explicitly, the links are converted even when the project says not to.
    const int savedConversion = settings_.linkConversion;
    const int savedDuring = settings_.convertDuringDownload;
    if (settings_.linkConversion == 0) {
        settings_.linkConversion = 1;
        settings_.convertDuringDownload = 0;  // the pages hold the links as served
    }
    const std::vector<std::string> starts = ProjectStartAddresses();
    const auto selectStart = [&](int index) {
        const std::string& address = starts[std::clamp<std::size_t>(index, 0, starts.size() - 1)];
        folders_.SetCurrentBaseFolder(
            BaseDirectory(HasScheme(address) ? address : AddScheme(address)));
    };
    ContentsNode* within = nullptr;
    std::int64_t total = 0;
    int topIndex = -1;
    {
        std::lock_guard lock(treeLock_);
        within = branch ? branch : tree_.Root();
        HoldTreeNames(tree_, map_);
        for (ContentsNode* n = within; n; n = ContentsTree::NextPreOrder(n, within)) {
            ++total;
        }
        if (branch) {
            topIndex = tree_.TopBranchNumber(branch, static_cast<int>(starts.size()));
        }
    }
    selectStart(std::max(topIndex, 0));
    // A link naming a reserved local name that got no file (a download that
    // was stopped, a project opened anew) finds its address through the tree,
    // the first time the pass meets one.
    watch_.SetFallback([this](LinkWatch& watch) {
        std::lock_guard lock(treeLock_);
        ContentsNode* root = tree_.Root();
        for (ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root)) {
            if (n == root || !n->HasUrl()) {
                continue;
            }
            const std::string url = n->Url();
            const std::string saved =
                n->Status() == kDownloaded && n->HasLocalPath() ? n->LocalPath() : std::string();
            for (const bool page : {true, false}) {
                std::string address = url;
                const std::string name =
                    map_.LocalNameOf(map_.MapToLocalPath(address, false, page), url);
                if (name != saved) {
                    watch.NoteMissing(name, n);
                }
            }
        }
    });
    int converted = 0;
    std::int64_t visits = 0;
    ContentsNode* node = within;
    while (node && !transfer_.stop.Stopped()) {
        bool wanted = false;
        {
            std::lock_guard lock(treeLock_);
            if (!branch && node->Parent() == tree_.Root()) {
                ++topIndex;  // the next start address's part of the tree
                selectStart(topIndex < static_cast<int>(starts.size()) ? topIndex : 0);
            }
            wanted = node->Status() == kDownloaded &&
                     (!settings_.sessionFlag || node->Mark() == kMarkChanged);
        }
        if (wanted) {
            converted += parser_->ConvertFile(node);
        }
        ++visits;
        const int percent =
            static_cast<int>(std::min<std::int64_t>(100, (visits + 1) * 100 / total));
        {
            std::lock_guard lock(treeLock_);
            if (node != tree_.Root()) {
                // A page that names a target still to come waits for the pass
                // of the download that goes on.
                tree_.SetMark(node,
                              wanted && watch_.TakeStillOpen(node) ? kMarkChanged : kMarkConverted);
            }
            node = ContentsTree::NextPreOrder(node, within);
        }
        if (goOn && !goOn(percent)) {
            break;
        }
    }
    watch_.SetFallback({});
    watch_.Clear();
    settings_.linkConversion = savedConversion;
    settings_.convertDuringDownload = savedDuring;
    convertedFiles_ = converted;
    return converted;
}

bool DownloadSession::StartConvertLinks(ContentsNode* branch, bool changedOnly) {
    if (downloadRunning_ || controller_.joinable()) {
        Wait();
    }
    FreezeSettings();
    transfer_.stop.Reset();
    downloadRunning_ = true;
    writeBackPending_ = true;
    controller_ = std::thread([this, branch, changedOnly] {
        SendStatus("Converting Links...");
        RunConvertLinks(branch, changedOnly, {});
        stoppedByUser_ = transfer_.stop.Stopped();
        finalStatus_ = stoppedByUser_ ? "Stopped" : "Completed...";
        EndSession();
    });
    return true;
}

void DownloadSession::Stop() {
    transfer_.stop.Stop();
    paused_ = false;
    if (downloadRunning_) {
        SendStatus("Stopping...");
    }
    Wake();
}

void DownloadSession::SetThreads(int count) {
    projectSettings_.threads = std::clamp(count, 1, kMaxWorkers);
    threads_ = projectSettings_.threads;
    Wake();
}

void DownloadSession::Pause(bool on) {
    paused_ = on;
    SendStatus(on ? "Paused..." : "Downloading...");
    Wake();
}

void DownloadSession::AbortFile(int slot) {
    if (slot >= 0 && slot < kMaxWorkers) {
        transfer_.abortRequest[slot] = true;
    }
}

void DownloadSession::Wait() {
    if (controller_.joinable()) {
        controller_.join();
    }
    // On the thread that owns the project's settings, after the session.
    if (writeBackPending_) {
        writeBackPending_ = false;
        WriteBackSettings();
    }
}

// ---------------------------------------------------------------- events

void DownloadSession::SendStatus(const std::string& text) {
    DownloadEvent e;
    e.mask = kEventStatusText;
    e.statusText = text;
    observer_.OnEvent(e);
}

void DownloadSession::SendCounters(int mask) {
    DownloadEvent e;
    e.mask = mask;
    e.downloadedCount = std::to_string(filesDownloaded_.load());
    e.projectBytes =
        FormatSize(static_cast<std::uint64_t>(std::max<std::int64_t>(0, projectBytes_)));
    // A new or continued download's total is the tree's size, which grows as
    // pages bring links; the "only" modes keep the count they started with.
    int total = filesTotal_;
    if (!OnlyMode(startMode_)) {
        std::lock_guard lock(treeLock_);
        total = std::max(total, tree_.NodeCount());
    }
    e.totalCount = std::to_string(total);
    e.filteredCount = std::to_string(filesFilteredOut_.load());
    e.failedCount = std::to_string(filesFailed_.load());
    e.sessionBytes = FormatSize(static_cast<std::uint64_t>(sessionBytes_.load()));
    e.statusText = finalStatus_;
    e.clock = (mask & kEventClock) ? (mask == 2008 || mask == 96 ? -1 : -2) : 0;
    observer_.OnEvent(e);
}

void DownloadSession::SendWorkerLine(int slot, const std::string& address, const std::string& size,
                                     const std::string& word, int fileType) {
    DownloadEvent e;
    e.mask = kEventAddress | kEventSizeText | kEventStatusWord;
    e.slot = slot;
    e.address = address;
    e.sizeText = size;
    e.statusText = word;
    e.fileType = fileType;
    e.takesEventLock = true;
    observer_.OnEvent(e);
}

void DownloadSession::IdleWait(bool lead, WakeTicket seen) {
    std::unique_lock lock(workMutex_);
    if (lead) {
        leadCondition_.wait_for(lock, 500ms, [&] {
            return transfer_.stop.Stopped() || workGeneration_ != seen.generation ||
                   leadSignals_ != seen.leadSignals;
        });
        return;
    }
    if (workCondition_.wait_for(lock, 500ms,
                                [&] {
                                    return transfer_.stop.Stopped() ||
                                           workGeneration_ != seen.generation || wakeTokens_ > 0;
                                }) &&
        wakeTokens_ > 0) {
        --wakeTokens_;
    }
}

void DownloadSession::WakeForWork(std::uint64_t entriesBefore) {
    int count =
        static_cast<int>(std::min<std::uint64_t>(WorkEntries() - entriesBefore, kMaxWorkers));
    if (count <= 0) {
        return;
    }
    {
        std::lock_guard lock(workMutex_);
        // More tokens than workers would only wake workers that find nothing.
        const int before = wakeTokens_;
        wakeTokens_ = std::min(wakeTokens_ + count, threads_.load());
        count = wakeTokens_ - before;
        ++leadSignals_;
    }
    leadCondition_.notify_one();
    for (int i = 0; i < count; ++i) {
        workCondition_.notify_one();
    }
}

// ---------------------------------------------------------------- the controller

bool DownloadSession::Prepare(const std::string& first, ContentsNode* branch,
                              StartQuestions* questions) {
    {
        std::lock_guard lock(treeLock_);
        if (!tree_.Root()) {
            tree_.CreateRoot(settings_.title);
        }
        const ProjectStatistics statistics = tree_.Statistics(policy_.get());
        switch (startMode_) {
            case kNewDownload:
                if (settings_.treeInit && !(preview_ == false && settings_.lastDownloadType == 3 &&
                                            questions && !questions->InitializeTree())) {
                    tree_.CreateRoot(settings_.title);
                } else {
                    tree_.ResetAll(0, branch);
                }
                break;
            case kContinueDownload:
                tree_.ResetStatus(kDownloading, kPending, branch);
                tree_.ResetIncomplete(kPending, kMarkNone, branch);
                break;
            case kFailedOnly:
                tree_.MarkStatus(kError, kMarkSelected, branch);
                tree_.ResetIncomplete(kError, kMarkNone, branch);
                break;
            case kIncompleteOnly:
                tree_.ResetIncomplete(kError, kMarkSelected, branch);
                break;
            default:
                break;
        }
        filesTotal_ = startMode_ == kSelectedOnly     ? statistics.selected
                      : startMode_ == kFailedOnly     ? statistics.errors
                      : startMode_ == kIncompleteOnly ? statistics.incomplete
                                                      : tree_.NodeCount() + 1;
        filesDownloaded_ = startMode_ == kContinueDownload ? statistics.downloaded : 0;
        projectBytes_ = statistics.downloadedBytes;
        WalkConfig config;
        config.type = startMode_ == kSelectedOnly     ? DownloadType::kSelectedOnly
                      : startMode_ == kFailedOnly     ? DownloadType::kFailedOnly
                      : startMode_ == kIncompleteOnly ? DownloadType::kIncompleteOnly
                                                      : DownloadType::kNormal;
        config.method = settings_.downloadMethod;
        config.belowStartDirOnly = settings_.belowStartDirOnly != 0;
        config.branch = branch;
        tree_.BeginWalk(config);
        HoldTreeNames(tree_, map_);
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
    folders_.SetCurrentBaseFolder(BaseDirectory(HasScheme(first) ? first : AddScheme(first)));
    scope_.Compile();
    scope_.SetSession(OnlyMode(startMode_), preview_);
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
    limitReason_ = 0;
    stoppedByUser_ = false;
    closing_ = false;
    startTime_ = std::chrono::steady_clock::now();
    transfer_.throttle.SetLevel(Throttle::kFullSpeed);
    settings_.lastDownloadType = 4;
    settings_.sessionFlag = 1;
    Fetcher::SetOffline(false);
    return true;
}

void DownloadSession::Controller(std::vector<std::string> addresses, ContentsNode* branch,
                                 bool preview, StartQuestions* questions) {
    preview_ = preview;
    branch_ = branch;
    finalStatus_.clear();
    {
        DownloadEvent e;
        e.mask = 96;
        e.statusText = "Starting...";
        e.reserved = 1;
        e.clock = -1;
        observer_.OnEvent(e);
    }
    const std::string first = branch ? settings_.startUrls[0] : addresses[0];
    if (!Prepare(first, branch, questions)) {
        finalStatus_ = "Stopped";
        SendCounters(2040);
        transfer_.downloadRunning = false;
        EndSession();
        return;
    }
    PrepareRecords();
    Log(kLogStarted, LogEntryText(kLogStarted, Facts()));
    if (reportOn_) {
        DownloadReport::Header header;
        header.projectFile = projectFile_;
        header.title = settings_.title;
        const int count =
            settings_.singleUrl ? 1 : std::clamp(settings_.urlCount, 0, kMaxStartUrls);
        for (int i = 0; i < count; ++i) {
            header.startUrls.push_back(settings_.startUrls[static_cast<std::size_t>(i)]);
        }
        header.folder = NativePath(settings_.projectDir);
        header.started = std::time(nullptr);
        report_.WriteHeader(header);
    }
    SendCounters(2008);
    for (std::size_t j = 0; j < addresses.size(); ++j) {
        const std::string address =
            branch ? settings_.startUrls[std::min<std::size_t>(j, kMaxStartUrls - 1)]
                   : addresses[j];
        RunPass(static_cast<int>(j), address);
    }
    {
        DownloadEvent e;
        e.mask = kEventClock;
        e.clock = -2;
        observer_.OnEvent(e);
    }
    {
        // Targets still open (a limit, a stop) have their outcome now: the
        // pages that named their reserved local names are marked.
        std::vector<ContentsNode*> marked;
        std::lock_guard lock(treeLock_);
        watch_.Finish(
            [](const ContentsNode* target) {
                return target->Status() == kDownloaded && target->HasLocalPath()
                           ? target->LocalPath()
                           : std::string();
            },
            marked);
        MarkForPass(marked);
    }
    const bool needsConversion = parser_ && parser_->TakeNeedsConversion();
    const bool marked = pagesMarked_.exchange(false);
    // Converting during the download, the pass visits only the pages marked
    // for it; converting after it, every page the download marked.
    const bool convertNow = settings_.convertDuringDownload
                                ? settings_.linkConversion == 1 && (needsConversion || marked)
                                : convertAfterDownload_ || ((needsConversion || marked) &&
                                                            settings_.linkConversion != 0);
    if (!transfer_.stop.Stopped() && convertNow &&
        (settings_.convertDuringDownload || !questions || questions->ConvertLinksSoon())) {
        SendStatus("Converting Links...");
        int shown = -1;
        RunConvertLinks(nullptr, settings_.sessionFlag != 0, [this, &shown](int percent) {
            if (percent != shown) {
                shown = percent;
                SendStatus("Converting Links... (" + std::to_string(percent) + "%)");
            }
            return true;
        });
    }
    watch_.Clear();  // the names of this download's nodes go with it
    const bool stopped = transfer_.stop.Stopped();
    settings_.lastDownloadType = (stopped || limitReason_ != 0) ? 1 : (preview_ ? 3 : 2);
    if (!stopped && limitReason_ == 0) {
        finalStatus_ = "Completed...";
    } else {
        finalStatus_ = std::string("Stopped") + LimitText(limitReason_);
    }
    SendCounters(2040);
    if (!closing_) {
        const int kind = stopped || limitReason_ != 0 ? kLogStopped : kLogCompleted;
        Log(kind, LogEntryText(kind, Facts()));
    }
    Log(kLogSummary, LogEntryText(kLogSummary, Facts()));
    if (reportOn_) {
        report_.WriteFooter();
    }
    {
        std::lock_guard lock(treeLock_);
        tree_.EndWalk();
        retryDue_.clear();
    }
    {
        std::lock_guard lock(parseQueueMutex_);
        parseQueue_ = {};  // pages left by a stop are parsed when the project continues
    }
    stoppedByUser_ = stopped;
    workersWanted_ = false;
    transfer_.downloadRunning = false;
    transfer_.throttle.SetLevel(Throttle::kFullSpeed);
    EndSession();
}

void DownloadSession::EndSession() {
    {
        std::lock_guard lock(endMutex_);
        downloadRunning_ = false;
    }
    endCondition_.notify_all();
}

bool DownloadSession::WaitFor(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(endMutex_);
        if (!endCondition_.wait_for(lock, timeout, [this] { return !downloadRunning_; })) {
            return false;
        }
    }
    Wait();
    return true;
}

void DownloadSession::RunPass(int index, const std::string& address) {
    currentStartIndex_ = index;
    folders_.SetCurrentBaseFolder(BaseDirectory(HasScheme(address) ? address : AddScheme(address)));
    workersWanted_ = true;
    const int count = threads_;
    const auto passStart = std::chrono::steady_clock::now();
    // Worker 0 may respawn workers while the others are still being created.
    std::unique_lock slotsLock(slotsMutex_);
    for (int k = 0; k < count; ++k) {
        slots_[k].alive = true;
        slots_[k].idle = k > 0;  // a worker waiting to start holds no work
        slots_[k].thread = std::thread([this, k, address, passStart] {
            // Below speed level 10 workers start half a second apart, worker 0
            // first; at level 10 all start at once. A pass that has already
            // ended starts nobody.
            if (k > 0 && !WaitToStart(passStart + std::chrono::milliseconds(500 * k))) {
                slots_[k].alive = false;
                WakeLead();
                return;
            }
            Worker(k, k == 0 ? address : std::string(), k == 0);
        });
    }
    slotsLock.unlock();
    // Worker 0 ends the pass (and alone may start workers); then the rest.
    if (slots_[0].thread.joinable()) {
        slots_[0].thread.join();
    }
    for (auto& slot : slots_) {
        if (slot.thread.joinable()) {
            slot.thread.join();
        }
        slot.alive = false;
        slot.idle = false;
    }
    currentStartIndex_ = 0;
}

bool DownloadSession::WaitToStart(std::chrono::steady_clock::time_point at) {
    std::unique_lock lock(workMutex_);
    workCondition_.wait_until(lock, at, [&] {
        return transfer_.stop.Stopped() || !workersWanted_ || transfer_.throttle.FullSpeed();
    });
    return !transfer_.stop.Stopped() && workersWanted_;
}

void DownloadSession::RespawnWorkers() {
    const int count = threads_;
    std::lock_guard lock(slotsMutex_);
    for (int k = 1; k < count; ++k) {
        Slot& slot = slots_[k];
        if (slot.alive) {
            continue;
        }
        if (slot.thread.joinable()) {
            slot.thread.join();
        }
        slot.alive = true;
        slot.idle = false;
        slot.thread = std::thread([this, k] { Worker(k, std::string(), false); });
    }
}

bool DownloadSession::ReserveFetch() {
    if (OnlyMode(startMode_) || !settings_.limitFileCount) {
        ++filesStarted_;
        return true;
    }
    // Counted and tested in one step: workers starting together never pass
    // the file count limit between them.
    const int limit = settings_.maxFileCount;
    int value = filesStarted_.load();
    do {
        if (value >= limit || filesDownloaded_ >= limit) {
            return false;
        }
    } while (!filesStarted_.compare_exchange_weak(value, value + 1));
    return true;
}

bool DownloadSession::CheckLimits() {
    if (transfer_.stop.Stopped()) {
        limitReason_ = 0;
        return false;
    }
    if (OnlyMode(startMode_)) {
        return true;
    }
    if (settings_.limitFileCount &&
        (filesDownloaded_ >= settings_.maxFileCount || filesStarted_ >= settings_.maxFileCount)) {
        limitReason_ = 1;
        return false;
    }
    if (settings_.limitTime && std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - startTime_)
                                       .count() > static_cast<long long>(settings_.maxTime) * 60) {
        limitReason_ = 2;
        return false;
    }
    if (settings_.limitDiskSpace && static_cast<double>(projectBytes_) > settings_.maxDiskSpace) {
        limitReason_ = 3;
        return false;
    }
    return true;
}

ContentsNode* DownloadSession::NextNode(int k, bool* othersBusy,
                                        std::chrono::steady_clock::time_point* retryDue) {
    ContentsNode* node = nullptr;
    {
        std::lock_guard lock(treeLock_);
        const ContentsNode* cursor = tree_.Cursor();
        node = tree_.NextToDownload(*policy_);
        if (!node && cursor && cursor != tree_.Root()) {
            // Nodes wanted again behind the cursor (a retry) are met from the root.
            node = tree_.NextToDownload(*policy_);
        }
        if (node && !retryDue_.empty()) {
            if (const auto it = retryDue_.find(node); it != retryDue_.end()) {
                if (retryDue) {
                    *retryDue = it->second;
                }
                retryDue_.erase(it);
            }
        }
        const std::uint64_t refused = tree_.RefusedCount();
        filesFilteredOut_ += static_cast<int>(refused - refusedAtStart_);
        refusedAtStart_ = refused;
        // A worker's idle flag changes only here (and when it starts or ends),
        // so workers seen idle under this lock hold no node.
        slots_[k].idle = node == nullptr;
        if (othersBusy && !node) {
            *othersBusy = false;
            for (int i = 0; i < kMaxWorkers && !*othersBusy; ++i) {
                *othersBusy = i != k && slots_[i].alive && !slots_[i].idle;
            }
        }
    }
    // Slower speed levels slow the tree search down; level 10 does not wait.
    transfer_.throttle.PauseBetweenSteps();
    return node;
}

ContentsNode* DownloadSession::CreateStartNode(const std::string& address,
                                               const std::string& localPath) {
    const std::size_t colon = address.find(':');
    if (colon != std::string::npos && SchemePrefix(address).empty() &&
        !(colon == 1 && std::isalpha(static_cast<unsigned char>(address[0])))) {
        return nullptr;  // a scheme that is not fetched
    }
    std::lock_guard lock(treeLock_);
    ContentsNode* start = tree_.StartNode(currentStartIndex_);
    if (start && AddressMatch(start->Url(), address, false)) {
        return start;
    }
    const std::string name = localPath.substr(localPath.rfind('\\') + 1);
    const int type = scope_.FileTypeOf("x/" + name).type;
    ContentsNode* node =
        type == 1 ? tree_.AddPageNode(tree_.Root(), 1) : tree_.AddFileNode(tree_.Root(), 1);
    if (node) {
        tree_.SetTexts(node, address, {}, name);
        node->SetFileType(type);
        node->level = 0;
        node->dirDistance = scope_.DirDistance(address);
        // Its fetch is this worker's: no other worker may take it meanwhile.
        tree_.SetStatus(node, kDownloading);
    }
    return node;
}

// ---------------------------------------------------------------- the workers

void DownloadSession::Worker(int k, std::string start, bool first) {
    Slot& slot = slots_[k];
    Fetcher inet(transfer_);
    if (!inet.OpenSession()) {
        slot.idle = false;
        slot.alive = false;
        Wake();
        return;
    }
    std::string a;
    ContentsNode* n = nullptr;
    bool firstFetch = first;
    bool firstRequest = true;
    std::chrono::steady_clock::time_point retryDue{};
    auto lastFetch = std::chrono::steady_clock::now();
    if (first) {
        if (startMode_ != kNewDownload) {
            n = NextNode(k);
            if (n) {
                std::lock_guard lock(treeLock_);
                a = n->Url();
            }
            if (OnlyMode(startMode_)) {
                SendStatus(preview_ ? "Scanning..." : "Downloading...");
            }
        } else {
            a = HasScheme(start) ? start : AddScheme(start);
            bool searchOn = false;
            {
                std::lock_guard lock(treeLock_);
                n = branch_ ? branch_ : tree_.StartNode(currentStartIndex_);
                if (n && n->Status() != kPending && n->Status() != kOutdated) {
                    searchOn = true;
                } else if (n) {
                    tree_.SetStatus(n, kDownloading);
                }
            }
            if (searchOn) {
                // Another worker holds the start node, or it is done: the start
                // address is not fetched a second time.
                n = NextNode(k);
                a.clear();
                if (n) {
                    std::lock_guard lock(treeLock_);
                    a = n->Url();
                }
            }
            if (parser_ && !a.empty()) {
                parser_->ExpandStartAddress(a);
            }
            if (!n && !a.empty()) {
                // The node just made for the start address is this worker's fetch;
                // one another worker took meanwhile is not fetched again.
                std::lock_guard lock(treeLock_);
                if (ContentsNode* made = tree_.StartNode(currentStartIndex_);
                    made && AddressMatch(made->Url(), a, false)) {
                    if (made->Status() == kPending) {
                        tree_.SetStatus(made, kDownloading);
                        n = made;
                    } else {
                        a.clear();
                    }
                }
            }
        }
    }
    while (!transfer_.stop.Stopped()) {
        WakeTicket ticket = Ticket();
        if (paused_) {
            IdleWait(k == 0, ticket);  // resuming wakes it at once
            if (!CheckLimits()) {
                break;
            }
            continue;
        }
        if (!a.empty()) {
            // A node failed a moment ago is taken only when nothing else is
            // ready; its retry still keeps its distance from the failure.
            const auto now = std::chrono::steady_clock::now();
            if (retryDue > now) {
                transfer_.stop.SleepFor(
                    std::chrono::ceil<std::chrono::milliseconds>(retryDue - now));
                if (transfer_.stop.Stopped()) {
                    break;
                }
            }
            retryDue = {};
            if (!ReserveFetch()) {
                limitReason_ = transfer_.stop.Stopped() ? 0 : 1;
                break;  // the node stays Downloading, as after any limit
            }
            bool endLoop = false;
            const std::uint64_t before = WorkEntries();
            watch_.BeginFetch(n);
            ContentsNode* const fetched = n;
            FetchOne(inet, k, a, n, firstFetch, endLoop, lastFetch, firstRequest);
            watch_.EndFetch(fetched);
            SettleLinks(n);
            WakeForWork(before);
            if (endLoop) {
                break;
            }
        }
        // The next work.
        const int count = threads_;
        if (k != 0 && k >= count) {
            SendWorkerLine(k, {}, {}, {}, 0);
            break;
        }
        ticket = Ticket();
        if (paused_) {
            SendWorkerLine(k, {}, {}, {}, 0);
            IdleWait(k == 0, ticket);
            ticket = Ticket();
        }
        bool othersBusy = false;
        n = NextNode(k, &othersBusy, &retryDue);
        if (n) {
            std::lock_guard lock(treeLock_);
            a = n->Url();
        } else {
            a.clear();
            SendWorkerLine(k, {}, {}, {}, 0);
            if (k == 0) {
                if (DrainParseQueue()) {
                    continue;  // the pages parsed may have brought work
                }
                // Every other worker was idle when the walk had nothing ready
                // (one observation under the tree lock); a page a worker queued
                // for parsing was queued before it went idle.
                if (!othersBusy && ParseQueueEmpty()) {
                    workersWanted_ = false;
                    Wake();
                    break;
                }
                IdleWait(true, ticket);
            } else {
                if (!workersWanted_) {
                    break;
                }
                // Worker 0 ends the pass when every other worker is idle: the
                // last one to go idle tells it.
                if (!othersBusy) {
                    WakeLead();
                }
                IdleWait(false, ticket);
            }
        }
        if (k == 0) {
            RespawnWorkers();
        }
        if (!CheckLimits()) {
            break;
        }
    }
    SendWorkerLine(k, {}, {}, {}, 0);
    slot.idle = false;
    slot.alive = false;
    if (k == 0) {
        Wake();  // the pass is over: the others leave
    } else {
        WakeLead();
    }
}

void DownloadSession::Parse(int k, const std::string& address, const std::string& localPath,
                            ContentsNode* node) {
    if (k != 0 && settings_.useDomParser) {
        {
            std::lock_guard lock(parseQueueMutex_);
            parseQueue_.push_back({address, localPath, node});
        }
        WakeLead();
        return;
    }
    parser_->ParseByType(address, localPath, node);
    if (k == 0) {
        DrainParseQueue();
    }
}

bool DownloadSession::DrainParseQueue() {
    bool parsed = false;
    while (parser_ && !transfer_.stop.Stopped()) {
        QueuedPage page;
        {
            std::lock_guard lock(parseQueueMutex_);
            if (parseQueue_.empty()) {
                break;
            }
            page = std::move(parseQueue_.front());
            parseQueue_.pop_front();
        }
        const std::uint64_t before = WorkEntries();
        parser_->ParseByType(page.address, page.localPath, page.node);
        WakeForWork(before);
        parsed = true;
    }
    return parsed;
}

void DownloadSession::SettleLinks(ContentsNode* node) {
    if (!node) {
        return;
    }
    std::vector<ContentsNode*> marked;
    std::lock_guard lock(treeLock_);
    const int status = node->Status();
    if (status != kDownloaded && status != kError && status != kFilteredOut) {
        return;  // still open: a retry, a stop, a preview's file
    }
    const bool saved = status == kDownloaded && node->HasLocalPath();
    watch_.Decide(node, saved ? node->LocalPath() : std::string(), marked);
    MarkForPass(marked);
}

void DownloadSession::MarkForPass(const std::vector<ContentsNode*>& pages) {
    for (ContentsNode* page : pages) {
        tree_.SetMark(page, kMarkChanged);
    }
    if (!pages.empty()) {
        pagesMarked_ = true;
    }
}

void DownloadSession::FetchOne(Fetcher& inet, int k, std::string& a, ContentsNode*& n,
                               bool& firstFetch, bool& endLoop,
                               std::chrono::steady_clock::time_point& lastFetch,
                               bool& firstRequest) {
    int attempts = 0;
    int fileType = 1;
    std::uint64_t previousSize = 0;
    bool incomplete = false;
    std::string referrer = settings_.refererUrl;
    std::string linkedFrom;
    bool lastAttempt = true;
    if (n) {
        std::lock_guard lock(treeLock_);
        attempts = n->Attempts();
        fileType = n->FileType();
        previousSize = static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
        incomplete = n->StatusDetail() == kIncompleteDownload;
        lastAttempt = settings_.retries <= attempts;
        if (n->Parent() && n->Parent()->HasUrl()) {
            referrer = n->Parent()->Url();
            linkedFrom = referrer;
        }
    }
    const bool half = n ? attempts < settings_.retries / 2 : true;
    std::string f = map_.MapToLocalPath(a, half, n ? fileType == 1 : true);
    map_.ReserveLocalName(f, a);  // never another address's file
    if (firstFetch) {
        SendStatus(preview_ ? "Scanning..." : "Downloading...");
        lastAttempt = false;
        referrer = settings_.refererUrl;
    }
    if (firstRequest) {
        lastFetch = std::chrono::steady_clock::now();
        firstRequest = false;
    } else if (settings_.pauseSeconds > 0) {
        const auto since = std::chrono::steady_clock::now() - lastFetch;
        const auto wanted = std::chrono::seconds(settings_.pauseSeconds);
        if (since < wanted) {
            transfer_.stop.SleepFor(
                std::chrono::duration_cast<std::chrono::milliseconds>(wanted - since));
        }
    }
    FetchRequest request;
    request.address = a;
    request.slot = k;
    request.lastAttempt = lastAttempt;
    request.previousSize = previousSize;
    request.referrer = referrer;
    request.linkedFrom = linkedFrom;
    request.node = n;
    request.incomplete = &incomplete;
    const FetchResult r = inet.Fetch(request, f);
    // The first fetch of a pass makes the start address's node when it has none.
    auto takeStartNode = [&] {
        if (firstFetch) {
            if (!n && !(n = CreateStartNode(a, f))) {
                endLoop = true;
                return false;
            }
            firstFetch = false;
        }
        return true;
    };
    const std::uint64_t size = inet.Size();
    const int outcome = inet.Outcome();

    if (r.success) {
        lastFetch = std::chrono::steady_clock::now();
        if (!takeStartNode()) {
            if (inet.HoldsPage()) {
                inet.WriteHeldPage(f);
            }
            return;
        }
        bool retained = false;
        int nodeType = 0;
        {
            std::lock_guard lock(treeLock_);
            tree_.SetLocalPath(n, f);
            if (r.fileType) {
                n->SetFileType(r.fileType);
            } else if (n->FileType() == 0) {
                n->SetFileType(scope_.FileTypeOf("x/" + f.substr(f.rfind('\\') + 1)).type);
            }
            n->SetTypeHandling(r.handling);
            nodeType = n->FileType();
            tree_.SetStatus(n, preview_ && nodeType != 1 ? kDownloading : kDownloaded);
            n->size = static_cast<std::int64_t>(size);
            if (n->StatusDetail() == kIncompleteDownload) {
                tree_.SetStatusDetail(n, 0);
            }
        }
        bool hasChildren = false;
        {
            std::lock_guard lock(treeLock_);
            hasChildren = n->FirstChild() != nullptr;
        }
        const bool parse =
            parser_ && !((outcome != kFetched && outcome != kFromCache) && hasChildren);
        // A page is read where it came from: after a redirect, its links (and
        // "#", the page itself) resolve against the address that answered.
        const std::string answered = inet.FinalAddress().empty() ? a : inet.FinalAddress();
        if (inet.HoldsPage()) {
            // A page is written once, with its links already converted.
            if (parse) {
                parser_->ParseByType(answered, f, n, &inet.HeldPage());
            }
            if (!inet.WriteHeldPage(f)) {
                // A stop (the disk failed) leaves it for the next download; a
                // page whose own file cannot be made fails alone.
                const bool failed = !transfer_.stop.Stopped() && inet.ErrorCode() != 0;
                if (failed) {
                    ReportRow(n, a, true, inet.ErrorCode(), outcome, inet.LastModified(), 0);
                    ++filesFailed_;
                }
                std::lock_guard lock(treeLock_);
                tree_.SetLocalPath(n, {});
                if (failed) {
                    tree_.SetStatusDetail(n, inet.ErrorCode());
                    tree_.SetStatus(n, kError);
                } else {
                    tree_.SetStatus(n, kPending);
                }
                return;
            }
        } else if (parse) {
            Parse(k, answered, f, n);
        }
        SendWorkerLine(
            k, a, FormatSize(size),
            outcome == kKept ? "Unchanged" : (outcome == kFromCache ? "From cache" : "Done"),
            nodeType);
        ReportRow(n, a, false, 0, outcome, inet.LastModified(), size);
        const auto sizeChange =
            static_cast<std::int64_t>(size) - static_cast<std::int64_t>(previousSize);
        if (!preview_) {
            retained = nodeType != 1 || ((settings_.fileTypes & kGroupHtml) && n->TypeAllowed() &&
                                         scope_.SizeRefusal(size, a) == 0);
            if (!retained) {
                // Fetched for its links only: it is not kept, and says why.
                UncountStart();
                DeleteFileAndEmptyFolder(f, settings_.resolvedDir);
                const int refusal = scope_.SizeRefusal(size, a);
                ++filesFilteredOut_;
                std::lock_guard lock(treeLock_);
                tree_.SetLocalPath(n, {});
                tree_.SetStatusDetail(n, refusal != 0 ? refusal : kReasonFileFilter);
                tree_.SetStatus(n, kFilteredOut);
            } else {
                ++filesDownloaded_;
                if (outcome == kFetched) {
                    projectBytes_ += sizeChange;
                    sessionBytes_ += static_cast<std::int64_t>(size);
                    transfer_.projectBytes = static_cast<double>(projectBytes_);
                }
                SendCounters(1944);
            }
        } else {
            ++filesDownloaded_;
            projectBytes_ += sizeChange;
            sessionBytes_ += static_cast<std::int64_t>(size);
            SendCounters(1944);
            if (nodeType == 1 && !settings_.keepPreviewHtml) {
                DeleteFileAndEmptyFolder(f, settings_.resolvedDir);
                std::lock_guard lock(treeLock_);
                tree_.SetLocalPath(n, {});
                tree_.SetStatus(n, kDownloading);
            }
        }
        return;
    }

    UncountStart();
    const int error = inet.ErrorCode();
    if (!r.retryWanted) {
        // A start address that fails gets its node as well: it carries the
        // error and counts as failed.
        if (firstFetch) {
            if (!n) {
                n = CreateStartNode(a, f);
            }
            firstFetch = false;
        }
        if (!n) {
            return;
        }
        if (!r.aborted) {
            ReportRow(n, a, true, error, outcome, inet.LastModified(), size);
        }
        std::lock_guard lock(treeLock_);
        if (!r.aborted) {
            if (outcome == kNotFetched) {
                if (n->Status() != kFilteredOut) {
                    ++filesFilteredOut_;
                }
                tree_.SetStatusDetail(n, inet.RefusalReason());
                tree_.SetStatus(n, kFilteredOut);
            } else {
                tree_.SetStatusDetail(n, error);
                tree_.SetStatus(n, kError);
                ++filesFailed_;
            }
            if (incomplete) {
                n->size = static_cast<std::int64_t>(size);
            }
        } else if (incomplete) {
            tree_.SetStatusDetail(n, kIncompleteDownload);
            tree_.SetStatus(n, kError);
            n->size = static_cast<std::int64_t>(size);
        } else {
            tree_.SetStatus(n, kPending);
        }
        if (inet.HttpStatus() == 404 && settings_.deleteOutdated && n->HasLocalPath()) {
            const std::string old = n->LocalPath();
            std::error_code ec;
            if (fs::exists(NativePath(old), ec)) {
                DeleteFileAndEmptyFolder(old, settings_.resolvedDir);
                Log(kLogText, " Local file '" + NativePath(old) +
                                  "' doesn't exist on the web site anymore and is deleted.");
                tree_.SetLocalPath(n, {});
            }
        }
        return;
    }
    // A retry is wanted.
    if (!takeStartNode()) {
        return;
    }
    if (!n) {
        return;
    }
    bool usedUp = false;
    {
        std::lock_guard lock(treeLock_);
        usedUp = n->Attempts() >= settings_.retries;
        if (!usedUp) {
            if (n->Attempts() >= settings_.retries / 2) {
                std::string url = n->Url();
                if (!url.empty() && IsSeparator(url.back())) {
                    url.pop_back();
                    tree_.SetUrl(n, url);
                    a = url;
                }
            }
            n->SetAttempts(n->Attempts() + 1);
            if (OnlyMode(startMode_)) {
                tree_.SetMark(n, kMarkSelected);
            }
            if (incomplete) {
                tree_.SetStatusDetail(n, kIncompleteDownload);
            }
            if (OnlyMode(startMode_) && startMode_ != kSelectedOnly) {
                tree_.SetStatus(n, kError);  // still wanted by its download kind
            } else {
                tree_.SetStatus(n, kPending);
            }
            // Spread out: the node is fetched again no sooner than 500 ms from
            // now, and until then only when the walk finds nothing else.
            retryDue_[n] = std::chrono::steady_clock::now() + 500ms;
        } else {
            tree_.SetStatusDetail(n, incomplete ? kIncompleteDownload : error);
            if (incomplete) {
                n->size = static_cast<std::int64_t>(size);  // what the partial file holds
            }
            if (outcome == kNotFetched) {
                tree_.SetStatusDetail(n, inet.RefusalReason());
                tree_.SetStatus(n, kFilteredOut);
                ++filesFilteredOut_;
            } else {
                tree_.SetStatus(n, kError);
                ++filesFailed_;
            }
        }
    }
    if (usedUp) {
        ReportRow(n, a, true, error, outcome, inet.LastModified(), size);
    }
}

}  // namespace qv
