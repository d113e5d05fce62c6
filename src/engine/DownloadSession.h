// A project document and its download session: a controller thread that runs
// one pass of up to 100 workers per start address, with the contents tree as
// the work list.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/SessionFolders.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "contents/LinkWatch.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "project/ProjectSettings.h"

namespace qv {

class ProjectFileUi;

enum StartMode : int {
    kNewDownload = 1,
    kContinueDownload = 2,
    kSelectedOnly = 4,
    kFailedOnly = 8,
    kIncompleteOnly = 16,
};

// What the session needs of the parsers (they live above the engine).
class PageParser {
  public:
    virtual ~PageParser() = default;
    // 1 when a parser ran for the saved file. `body`, when given, is the file's
    // text not written yet: scanned instead of the file, it comes back with its
    // links converted.
    virtual int ParseByType(const std::string& address, const std::string& localPath,
                            ContentsNode* node, std::string* body = nullptr) = 0;
    // Expands a range placeholder; all values become links of the root.
    virtual bool ExpandStartAddress(std::string& address) = 0;
    // The Convert Links pass's step for one downloaded node; 1 when rewritten.
    virtual int ConvertFile(ContentsNode* node) = 0;
    // Whether a page parsed without conversion holds links a pass would rewrite
    // (the flag is cleared by reading it).
    virtual bool TakeNeedsConversion() = 0;
};

// The start-mode question: the desktop asks the user, the terminal program decides.
class StartQuestions {
  public:
    virtual ~StartQuestions() = default;
    // `enabled` is a set of StartMode bits; false cancels the start.
    virtual bool ChooseStartMode(int enabled, int preselected, int& chosen) = 0;
    virtual bool InitializeTree() = 0;  // "Do you want to initialize the Contents Tree?"
    // "Converting Links in %d seconds": false when the user cancels.
    virtual bool ConvertLinksSoon() { return true; }
};

class DownloadSession {
  public:
    explicit DownloadSession(EngineObserver& observer);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // The project's settings. A session works on a copy taken when it starts;
    // what it changes (the outcome, the resolved folder, ...) is written back
    // here when it ends. Changes made while it runs reach it only through
    // SetThreads, SetSpeedLevel, Pause and Stop.
    ProjectSettings& Settings() { return projectSettings_; }
    // The copy the running (or last) session reads; the parsers read it too.
    ProjectSettings& SessionSettings() { return settings_; }
    ContentsTree& Tree() { return tree_; }
    std::mutex& TreeLock() { return treeLock_; }
    std::mutex& LinkLock() { return linkLock_; }
    DownloadScope& Scope() { return scope_; }
    LocalFileMap& Mapping() { return map_; }
    SessionFolders& Folders() { return folders_; }
    FetchContext& Transfer() { return transfer_; }
    // Converted links that wait for their targets' outcome.
    LinkWatch& Watch() { return watch_; }
    void SetParser(PageParser* parser) { parser_ = parser; }

    // Where the project is saved (a native path; empty while it is not): the
    // log lies beside it. A log already written moves with the project.
    void SetProjectFile(const std::string& path);
    // The files of the last download's log and report (empty when none).
    std::string LogPath() { return log_.Path(); }
    std::string ReportPath() { return report_.Path(); }
    // The log as the log panel shows it when the project is opened.
    std::string LoadLogForPanel();

    // The start mode by the project's last outcome and its tree; `automatic`
    // decides without asking (a batch, "-D", a scheduled start).
    bool ChooseStartMode(bool automatic, StartQuestions* questions);
    // The start modes offered now (a set of StartMode bits) and the default;
    // `ask` is false when only a new download makes sense.
    struct StartChoices {
        int enabled = kNewDownload;
        int preselected = kNewDownload;
        bool ask = false;
    };
    StartChoices ComputeStartChoices();
    int StartModeValue() const { return startMode_; }
    void SetStartMode(int mode) { startMode_ = mode; }

    // The Convert Links pass over the project or one branch, here and now: every
    // downloaded page (or, with `changedOnly`, those marked as changed) gets its
    // links pointed at the saved files. `goOn` is asked after each node with the
    // percentage done. Returns the number of files rewritten.
    int ConvertLinks(ContentsNode* branch, bool changedOnly,
                     const std::function<bool(int percent)>& goOn = {});
    // The same pass on a thread of its own (Stop ends it, Wait waits for it).
    bool StartConvertLinks(ContentsNode* branch, bool changedOnly);
    int ConvertedFiles() const { return convertedFiles_; }
    // Links are converted after every download (the program-wide wish).
    void SetConvertAfterDownload(bool on) { convertAfterDownload_ = on; }

    // Starts the controller with these start addresses (branch: only below that node).
    bool StartSession(const std::vector<std::string>& addresses, ContentsNode* branch = nullptr,
                      bool preview = false, StartQuestions* questions = nullptr);
    // The project's own start addresses.
    bool StartDownload(StartQuestions* questions = nullptr, bool preview = false);
    // "Preview website": the project's start addresses, pages only.
    bool StartPreview(StartQuestions* questions = nullptr) {
        return StartDownload(questions, true);
    }
    // "Download only this Branch": the nodes below `branch`.
    bool StartBranch(ContentsNode* branch, StartQuestions* questions = nullptr) {
        return StartSession({branch->Url()}, branch, false, questions);
    }
    // A batch of project files, downloaded one after another on a thread of its
    // own; each is saved when its download ends. `itemState` hears (index, state):
    // 1 running, then 2 finished, 3 stopped or 5 finished with errors.
    using ItemState = std::function<void(std::size_t, int)>;
    bool StartProjects(std::vector<std::string> files, ProjectFileUi& ui, ItemState itemState);
    void Stop();
    // Closing during a session: stops it and waits for its end. Every transfer,
    // parse and wait honours the stop, so this takes well under 10 seconds.
    void StopForClose() {
        closing_ = true;
        Stop();
        Wait();
    }
    void Pause(bool on);
    // The speed level of the running session (1 slowest to 10, no pauses): the
    // statistics pane's slider. A session starts at 10.
    void SetSpeedLevel(int level) {
        transfer_.throttle.SetLevel(level);
        Wake();  // workers waiting out their start spacing start at level 10
    }
    int SpeedLevel() const { return transfer_.throttle.Level(); }
    // Changes the number of connections, also while a session runs: workers
    // above it end after their file, and worker 0 starts the missing ones.
    void SetThreads(int count);
    bool Paused() const { return paused_; }
    void AbortFile(int slot);
    // Waits for the session to end; then (on the caller's thread, which owns
    // them) the project's settings get what the session changed. A caller that
    // sees Running() turn false calls Wait before it reads Settings().
    void Wait();
    // Waits up to `timeout` for the session to end; true when it has ended.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Running() const { return downloadRunning_; }

    // The outcome of the last session.
    int LimitReason() const { return limitReason_; }
    bool StoppedByUser() const { return stoppedByUser_; }
    const std::string& FinalStatus() const { return finalStatus_; }
    int FilesDownloaded() const { return filesDownloaded_; }
    int FilesFailed() const { return filesFailed_; }
    int FilesFilteredOut() const { return filesFilteredOut_; }
    std::int64_t SessionBytes() const { return sessionBytes_; }

  private:
    struct Slot {
        std::thread thread;
        std::atomic<bool> alive{false};
        std::atomic<bool> idle{false};
    };
    class Policy;

    void RunProjects(const std::vector<std::string>& files, ProjectFileUi& ui,
                     const ItemState& itemState);
    std::vector<std::string> ProjectStartAddresses() const;
    void Controller(std::vector<std::string> addresses, ContentsNode* branch, bool preview,
                    StartQuestions* questions);
    bool Prepare(const std::string& first, ContentsNode* branch, StartQuestions* questions);
    void RunPass(int index, const std::string& address);
    void Worker(int slot, std::string startAddress, bool first);
    void RespawnWorkers();
    bool CheckLimits();
    // Counts a fetch about to begin (filesStarted); false when the file count
    // limit leaves no room for it.
    bool ReserveFetch();
    // Takes the next node for slot k and marks the slot busy (a node) or idle
    // (none) under the tree lock, so that "every worker idle and nothing
    // ready" is one observation. `othersBusy`, when given and no node is
    // found, tells whether another live worker still holds work.
    // `retryDue`, when given, receives the time before which a node that failed
    // a moment ago is not to be fetched again.
    ContentsNode* NextNode(int k, bool* othersBusy = nullptr,
                           std::chrono::steady_clock::time_point* retryDue = nullptr);
    // Copies the project's settings for a session (not while one runs), and
    // writes the session's changes back at its end.
    void FreezeSettings();
    void WriteBackSettings();
    // Runs the Convert Links pass over the frozen settings.
    int RunConvertLinks(ContentsNode* branch, bool changedOnly,
                        const std::function<bool(int percent)>& goOn);
    ContentsNode* CreateStartNode(const std::string& address, const std::string& localPath);
    void FetchOne(class Fetcher& inet, int slot, std::string& address, ContentsNode*& node,
                  bool& firstFetch, bool& endLoop, std::chrono::steady_clock::time_point& last,
                  bool& firstRequest);
    // A node's outcome reaches the pages whose converted links wait for it.
    void SettleLinks(ContentsNode* node);
    // Marks pages for the pass at the end of the download (the tree lock held).
    void MarkForPass(const std::vector<ContentsNode*>& pages);
    // Parses a fetched page: on this worker, or queued for worker 0 when one
    // worker parses them all.
    void Parse(int slot, const std::string& address, const std::string& localPath,
               ContentsNode* node);
    // Worker 0 parses the queued pages in order; true when it parsed any.
    bool DrainParseQueue();
    bool ParseQueueEmpty() {
        std::lock_guard lock(parseQueueMutex_);
        return parseQueue_.empty();
    }
    void SendStatus(const std::string& text);
    void SendCounters(int mask);
    void SendWorkerLine(int slot, const std::string& address, const std::string& size,
                        const std::string& word, int fileType);
    // Writes a log entry (secrets in addresses masked) and shows it.
    void Log(int kind, const std::string& text);
    // The report row of a finished transfer.
    void ReportRow(ContentsNode* node, const std::string& address, bool error, int code,
                   int outcome, std::time_t modified, std::uint64_t size);
    // The log's and the report's folder and names for this download.
    void PrepareRecords();
    LogEntryFacts Facts() const;
    // A stop, a pause, a change of connections or the end of a pass: every
    // waiting worker looks again.
    void Wake() {
        {
            std::lock_guard lock(workMutex_);
            ++workGeneration_;
        }
        workCondition_.notify_all();
        leadCondition_.notify_all();
    }
    // Nodes that joined the work list since `entriesBefore` wake as many idle
    // workers, not all of them; worker 0 always looks (it ends the pass).
    void WakeForWork(std::uint64_t entriesBefore);
    std::uint64_t WorkEntries() { return tree_.WorkEntries(); }
    // A worker went idle or ended: worker 0 may find the pass over.
    void WakeLead() {
        {
            std::lock_guard lock(workMutex_);
            ++leadSignals_;
        }
        leadCondition_.notify_one();
    }
    // What a worker has seen of the wakes before it looks for work, so a wake
    // between its look and its wait is not lost.
    struct WakeTicket {
        std::uint64_t generation = 0;
        std::uint64_t leadSignals = 0;
    };
    WakeTicket Ticket() {
        std::lock_guard lock(workMutex_);
        return {workGeneration_, leadSignals_};
    }
    // Waits up to 500 ms for new work or a stop.
    void IdleWait(bool lead, WakeTicket seen);
    // Waits out a worker's start delay (none at speed level 10); false when the
    // pass ended or a stop came first.
    bool WaitToStart(std::chrono::steady_clock::time_point at);
    void EndSession();

    EngineObserver& observer_;
    // The transfer layer's events go to the observer and its log lines to the log.
    class Relay : public EngineObserver {
      public:
        explicit Relay(DownloadSession& doc) : doc_(doc) {}
        void OnEvent(const DownloadEvent& event) override { doc_.observer_.OnEvent(event); }
        void OnLog(int kind, const std::string& text) override { doc_.Log(kind, text); }

      private:
        DownloadSession& doc_;
    } relay_{*this};
    DownloadLog log_;
    DownloadReport report_;
    std::atomic<bool> reportOn_{false};
    std::string projectFile_;
    ProjectSettings projectSettings_;
    ProjectSettings settings_;  // the session's frozen copy
    ContentsTree tree_;
    std::mutex treeLock_;
    std::mutex linkLock_;
    SessionFolders folders_;
    LocalFileMap map_;
    DownloadScope scope_;
    FetchContext transfer_;
    LinkWatch watch_;
    PageParser* parser_ = nullptr;
    std::unique_ptr<Policy> policy_;

    std::thread controller_;
    std::atomic<bool> downloadRunning_{false};
    std::atomic<bool> paused_{false};
    // The session's number of workers: taken from the settings when it starts
    // (the workers never read the settings' copy, which the user may change).
    std::atomic<int> threads_{1};
    std::mutex slotsMutex_;  // creating worker threads in the slots
    std::atomic<bool> workersWanted_{false};
    std::atomic<bool> stoppedByUser_{false};
    std::atomic<bool> closing_{false};
    std::atomic<int> limitReason_{0};
    int startMode_ = kNewDownload;
    bool preview_ = false;
    bool convertAfterDownload_ = false;
    std::atomic<bool> pagesMarked_{false};  // a page waits for the end pass
    bool writeBackPending_ = false;         // the caller's thread only
    std::atomic<int> convertedFiles_{0};
    ContentsNode* branch_ = nullptr;
    int currentStartIndex_ = 0;
    std::chrono::steady_clock::time_point startTime_;
    std::array<Slot, kMaxWorkers> slots_;

    std::mutex workMutex_;
    std::condition_variable workCondition_;
    std::condition_variable leadCondition_;  // worker 0 waits on this one
    // Guarded by workMutex_:
    std::uint64_t workGeneration_ = 0;
    std::uint64_t leadSignals_ = 0;
    int wakeTokens_ = 0;  // wakes handed to idle workers for new nodes
    struct QueuedPage {
        std::string address;
        std::string localPath;
        ContentsNode* node;
    };
    std::mutex parseQueueMutex_;
    std::deque<QueuedPage> parseQueue_;
    std::mutex endMutex_;
    std::condition_variable endCondition_;

    std::atomic<int> filesDownloaded_{0};
    std::atomic<int> filesFilteredOut_{0};
    std::atomic<int> filesStarted_{0};
    // filesStarted_ -= 1, never below 0.
    void UncountStart() {
        int value = filesStarted_.load();
        while (value > 0 && !filesStarted_.compare_exchange_weak(value, value - 1)) {
        }
    }
    std::atomic<std::int64_t> projectBytes_{0};
    std::atomic<int> filesTotal_{0};
    std::atomic<int> filesFailed_{0};
    std::atomic<std::int64_t> sessionBytes_{0};
    std::uint64_t refusedAtStart_ = 0;
    // Nodes put back for a retry and the time their retry is due (tree lock).
    std::unordered_map<const ContentsNode*, std::chrono::steady_clock::time_point> retryDue_;
    std::string finalStatus_;
};

}  // namespace qv
