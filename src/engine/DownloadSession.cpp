// The session's controller, its passes and their workers, and the controls
// the caller's thread has over them.
#include "engine/DownloadSession.h"

#include <algorithm>
#include <cctype>

#include "address/Address.h"
#include "engine/Fetcher.h"
#include "project/FileExt.h"

namespace qv {

using namespace std::chrono_literals;

// The scope rules and the ready test for the tree's walk.
class DownloadSession::Policy : public WalkPolicy {
  public:
    explicit Policy(DownloadSession& session) : session_(session) {}
    int ScopeRefusal(const ContentsNode& node, bool* included) override {
        // The pass's start address is fetched whatever its type, its retries too
        // (its first fetch never asked the scope).
        if (node.Parent() && node.Parent()->IsRoot() &&
            &node == session_.tree_.StartNode(session_.currentStartIndex_)) {
            return 0;
        }
        const std::string url = node.Url();
        ScopeNode subject{url, node.FileType(), node.TypeAllowed() != 0, node.dirDistance,
                          node.level};
        const int reason = session_.scope_.ScopeAndLevel(subject, included);
        if (reason == kReasonRepeatedSegments && included) {  // the walk refuses it: say why
            session_.Log(kLogText, " Filtered out - repeated path segments - '" + url + "'");
        }
        return reason;
    }
    bool OffsiteException(const ContentsNode& node) override {
        const std::string url = node.Url();
        ScopeNode subject{url, node.FileType(), node.TypeAllowed() != 0, node.dirDistance,
                          node.level};
        return session_.scope_.AnywhereRule(subject);
    }
    bool Ready(const ContentsNode& node) override {
        if (!session_.retryDue_.empty()) {
            // A node that failed less than 500 ms ago waits (the deferred node).
            const auto it = session_.retryDue_.find(&node);
            if (it != session_.retryDue_.end()) {
                if (it->second > std::chrono::steady_clock::now()) {
                    return false;
                }
                session_.retryDue_.erase(it);
            }
        }
        return !session_.settings_.imagesFirst ||
               (node.Status() == kPending && HasImageExtension(node.UrlRest()));
    }

  private:
    DownloadSession& session_;
};

DownloadSession::DownloadSession(Project& project, EngineObserver& observer)
    : project_(project),
      projectSettings_(project.Settings()),
      tree_(project.Tree()),
      treeLock_(project.TreeLock()),
      observer_(observer),
      map_(settings_, folders_),
      scope_(settings_, folders_),
      transfer_(settings_, relay_),
      policy_(std::make_unique<Policy>(*this)) {
    project_.SetLogListener(
        [this](int kind, const std::string& text) { observer_.OnLog(kind, text); });
    transfer_.scope = &scope_;
    transfer_.mapping = &map_;
    transfer_.tree = &tree_;
    transfer_.treeLock = &treeLock_;
}

DownloadSession::~DownloadSession() {
    Stop();
    Wait();
    project_.SetLogListener({});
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

void DownloadSession::Controller(std::vector<std::string> addresses, ContentsNode* branch,
                                 bool preview, StartQuestions* questions) {
    preview_ = preview;
    branch_ = branch;
    finalStatus_.clear();
    {
        DownloadEvent e;
        e.mask = kEventSessionStart;
        e.statusText = "Starting...";
        e.sessionStart = true;
        e.clock = kClockStart;
        observer_.OnEvent(e);
    }
    const std::string first = branch ? settings_.startUrls[0] : addresses[0];
    if (!Prepare(first, branch, questions)) {
        finalStatus_ = "Stopped";
        SendCounters(kEventSessionEnd, kClockStop);
        transfer_.downloadRunning = false;
        EndSession();
        return;
    }
    PrepareRecords();
    Log(kLogStarted, LogEntryText(kLogStarted, Facts()));
    if (std::string error; connectBeforeDownload_ && !connectBeforeDownload_(error)) {
        Log(kLogText, "Dialer Error: " + error);  // the log's listener shows it too
    }
    if (reportOn_) {
        WriteReportHeader();
    }
    BeginChanges();
    SendCounters(kEventCountersClockStart, kClockStart);
    for (std::size_t j = 0; j < addresses.size(); ++j) {
        const std::string address =
            branch ? settings_.startUrls[std::min<std::size_t>(j, kMaxStartUrls - 1)]
                   : addresses[j];
        RunPass(static_cast<int>(j), address);
    }
    {
        DownloadEvent e;
        e.mask = kEventClock;
        e.clock = kClockStop;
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
    settings_.lastDownloadType = (stopped || limitReason_ != kNoLimit) ? kLastDownloadStopped
                                 : preview_                            ? kLastDownloadPreviewed
                                                                       : kLastDownloadCompleted;
    if (!stopped && limitReason_ == kNoLimit) {
        finalStatus_ = "Completed...";
    } else {
        finalStatus_ = std::string("Stopped") + LimitText(limitReason_);
    }
    SendCounters(kEventSessionEnd, kClockStop);
    if (!closing_) {
        const int kind = stopped || limitReason_ != kNoLimit ? kLogStopped : kLogCompleted;
        Log(kind, LogEntryText(kind, Facts()));
    }
    RestoreTrimmedAddresses();
    // Complete: every file of the project had its turn (not one branch, not
    // the marked nodes alone).
    const std::string changes =
        SettleChanges(!stopped && limitReason_ == kNoLimit && !branch_ && !MarkedOnly(startMode_));
    Log(kLogSummary, LogEntryText(kLogSummary, Facts()));
    if (reportOn_) {
        project_.Report().WriteFooter(changes);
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

void DownloadSession::RestoreTrimmedAddresses() {
    // A retry without the final separator that a stop or a limit kept from
    // its turn gives the node back the address it had: a passing server
    // error never renames a file of the project.
    std::lock_guard lock(treeLock_);
    for (const auto& [node, trimmed] : trimmed_) {
        tree_.SetUrl(node, trimmed.address);
    }
    trimmed_.clear();
}

void DownloadSession::EndSession() {
    {
        std::lock_guard lock(endMutex_);
        downloadRunning_ = false;
    }
    endCondition_.notify_all();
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
    if (MarkedOnly(startMode_) || !settings_.limitFileCount) {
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
        limitReason_ = kNoLimit;
        return false;
    }
    if (MarkedOnly(startMode_)) {
        return true;
    }
    if (settings_.limitFileCount &&
        (filesDownloaded_ >= settings_.maxFileCount || filesStarted_ >= settings_.maxFileCount)) {
        limitReason_ = kLimitFileCount;
        return false;
    }
    if (settings_.limitTime && std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - startTime_)
                                       .count() > static_cast<long long>(settings_.maxTime) * 60) {
        limitReason_ = kLimitTime;
        return false;
    }
    if (settings_.limitDiskSpace && static_cast<double>(projectBytes_) > settings_.maxDiskSpace) {
        limitReason_ = kLimitDiskSpace;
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

ContentsNode* DownloadSession::FirstNode(int k, const std::string& start, std::string& a) {
    ContentsNode* n = nullptr;
    if (startMode_ != kNewDownload) {
        n = NextNode(k);
        if (n) {
            std::lock_guard lock(treeLock_);
            a = n->Url();
        }
        if (MarkedOnly(startMode_)) {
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
    return n;
}

void DownloadSession::Worker(int k, std::string start, bool first) {
    Slot& slot = slots_[k];
    Fetcher fetcher(transfer_);
    if (!fetcher.OpenSession()) {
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
        n = FirstNode(k, start, a);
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
            const RobotsGate::Answer robots = AdmitByRobots(a, n);
            if (robots == RobotsGate::Answer::kStopped) {
                break;  // the node stays Downloading, as after any stop
            }
            if (robots == RobotsGate::Answer::kRefused) {
                SettleLinks(n);
            } else {
                if (!ReserveFetch()) {
                    limitReason_ = transfer_.stop.Stopped() ? kNoLimit : kLimitFileCount;
                    break;  // the node stays Downloading, as after any limit
                }
                bool endLoop = false;
                const std::uint64_t before = WorkEntries();
                watch_.BeginFetch(n);
                ContentsNode* const fetched = n;
                FetchOne(fetcher, k, a, n, firstFetch, endLoop, lastFetch, firstRequest);
                watch_.EndFetch(fetched);
                SettleLinks(n);
                WakeForWork(before);
                if (endLoop) {
                    break;
                }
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
                            ContentsNode* node, bool savedCopy) {
    QueuedPage page{address, localPath, node, savedCopy};
    if (k != 0 && settings_.useDomParser) {
        {
            std::lock_guard lock(parseQueueMutex_);
            parseQueue_.push_back(std::move(page));
        }
        WakeLead();
        return;
    }
    ParsePage(page);
    if (k == 0) {
        DrainParseQueue();
    }
}

void DownloadSession::ParsePage(const QueuedPage& page) {
    if (page.savedCopy) {
        parser_->ParseSavedCopy(page.address, page.localPath, page.node);
    } else {
        parser_->ParseByType(page.address, page.localPath, page.node);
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
        ParsePage(page);
        WakeForWork(before);
        parsed = true;
    }
    return parsed;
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

}  // namespace qv
