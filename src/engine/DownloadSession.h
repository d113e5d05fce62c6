// The download session of a project: a controller thread that runs one pass
// of up to 100 workers per start address, with the contents tree as the work
// list.
//
// Threads
// - The caller's thread (the desktop's, the terminal program's) makes the
//   session, starts it (StartSession and the Start* shorthands,
//   StartConvertLinks), steers it (Stop, Pause, SetThreads, SetSpeedLevel,
//   AbortFile) and waits for it (Wait, WaitFor, StopForClose). It owns the
//   Project's settings: Wait copies what the session changed into them, on
//   this thread. ConvertLinks runs the Convert Links pass on this thread.
// - The controller (controller_), one per start: Prepare, the log and report
//   headers, one pass per start address (RunPass), the Convert Links pass at
//   the end, the closing records, EndSession. StartConvertLinks runs the pass
//   alone on it. The controller makes the workers of a pass and joins them.
// - Workers 0 to threads-1 of a pass, each with a Fetcher of its own: take the
//   next node (NextNode), fetch it and book its outcome (FetchOne), parse the
//   page. Worker 0 leads: it fetches the start address first, starts workers
//   when the number of connections grows (RespawnWorkers), parses the pages
//   the others queued when one parser must do them all (the DOM parser), and
//   ends the pass when nothing is ready and every other worker is idle; the
//   others then leave. A worker above the number of connections ends after
//   its file.
// - RecordPage (PageRecorder.h) runs on a thread of the caller's while no
//   download runs, and the session counts as Running() meanwhile: it takes
//   the settings' copy, fetches, parses and converts there, and changes the
//   tree under the tree lock as the workers do. Stop ends it; the caller's
//   Wait afterwards writes its changes back.
// - The parsers run on the worker that parses (the Convert Links pass on the
//   thread that runs it); the observer hears events and log entries on any
//   of these threads.
//
// Shared data without a lock: the session's copy of the settings (settings_)
// is written by the controller before the workers start and after they end,
// and only read in between (namesRewritten excepted, changed atomically);
// the counters, flags and the number of connections are atomics.
//
// Locks, in the order they are taken (never the other way round):
// 1. The LinkWatch's fallback lock (the Convert Links pass fills in the names
//    of a project opened anew; the fallback takes the tree lock).
// 2. The project's TreeLock(): the tree and its nodes, retryDue_, trimmed_,
//    refusedAtStart_, the slots' idle flags (changed only under it, so that
//    "every worker idle and nothing ready" is one observation), and the
//    LinkWatch decisions. The walk's policy and a deleted outdated file log
//    under it.
// 3. The LinkWatch's own lock; the log's and the report's locks. The log
//    calls the observer's OnLog under its lock (and maybe the tree lock): an
//    observer never calls back into the session or its project.
// Leaves, under which nothing else is taken: the change ledger's lock (taken
// under the tree lock), the robots.txt gate's lock,
// the local names' lock (in the mapping; taken under the tree lock too),
// slotsMutex_ (the slots' threads while a pass or worker 0 makes them),
// workMutex_ (the wake counters), parseQueueMutex_ (the queued pages),
// endMutex_ (the end of a session for WaitFor).
//
// Waits and how they end: idle workers wait on workCondition_ and worker 0 on
// leadCondition_, at most 500 ms at a time; Wake (a stop, a pause, a change
// of connections, the end of a pass) ends every wait, WakeForWork as many as
// there are new nodes, WakeLead worker 0's. A worker's start delay ends the
// same way or at full speed. Pauses between fetches and retries, and the
// spacing a robots.txt asks for, sleep on the stop signal; transfers and
// parses poll it. A worker that needs a server's robots.txt while another
// reads it waits for that read, which the stop or its time-out ends. Stop
// sets the signal and wakes everyone, so a session ends well under 10
// seconds after it.
#pragma once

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
#include "contents/CopyChanges.h"
#include "contents/DownloadLog.h"
#include "contents/LinkWatch.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/NodeOutcome.h"
#include "engine/Project.h"
#include "engine/RobotsGate.h"
#include "engine/StartModes.h"
#include "project/ProjectSettings.h"

namespace qv {

class Fetcher;
struct FetchResult;
struct RecordOutcome;

// What the session needs of the parsers (they live above the engine).
class PageParser {
  public:
    virtual ~PageParser() = default;
    // 1 when a parser ran for the saved file. `body`, when given, is the file's
    // text not written yet: scanned instead of the file, it comes back with its
    // links converted.
    virtual int ParseByType(const std::string& address, const std::string& localPath,
                            ContentsNode* node, std::string* body = nullptr) = 0;
    // The same for the copy an earlier download saved (the server said it is
    // unchanged): its relative links may name the copy's files, converted.
    virtual int ParseSavedCopy(const std::string& address, const std::string& localPath,
                               ContentsNode* node) = 0;
    // Expands a range placeholder; all values become links of the root.
    virtual bool ExpandStartAddress(std::string& address) = 0;
    // The Convert Links pass's step for one downloaded node; 1 when rewritten.
    virtual int ConvertFile(ContentsNode* node) = 0;
    // Whether a page parsed without conversion holds links a pass would rewrite
    // (the flag is cleared by reading it).
    virtual bool TakeNeedsConversion() = 0;
    // A saved page as it is printed: its links to saved files become file
    // addresses. 0 when it is not printed.
    virtual int PrintingCopy(ContentsNode* node, std::string& output) = 0;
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

// What ended a download by itself (LimitReason(); the log's "Stopped" text
// says which).
enum SessionLimit : int {
    kNoLimit = 0,
    kLimitFileCount = 1,
    kLimitTime = 2,
    kLimitDiskSpace = 3,
};

class DownloadSession {
  public:
    DownloadSession(Project& project, EngineObserver& observer);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    Project& GetProject() { return project_; }
    // The copy of the project's settings the running (or last) session reads;
    // the parsers read it too.
    ProjectSettings& SessionSettings() { return settings_; }
    DownloadScope& Scope() { return scope_; }
    LocalFileMap& Mapping() { return map_; }
    FetchContext& Transfer() { return transfer_; }
    // Converted links that wait for their targets' outcome.
    LinkWatch& Watch() { return watch_; }
    void SetParser(PageParser* parser) { parser_ = parser; }

    // The start mode: asked with `questions` by the project's last outcome and
    // its tree (false when the user cancels), or without them taken from the
    // last outcome alone.
    bool ChooseStartMode(StartQuestions* questions);
    // The start modes offered now.
    StartChoices ComputeStartChoices();
    StartMode ChosenStartMode() const { return startMode_; }
    void SetStartMode(StartMode mode) { startMode_ = mode; }

    // The Convert Links pass over the project or one branch, here and now: every
    // downloaded page (or, with `changedOnly`, those marked as changed) gets its
    // links pointed at the saved files. `goOn` is asked after each node with the
    // percentage done. Returns the number of files rewritten.
    int ConvertLinks(ContentsNode* branch, bool changedOnly,
                     const std::function<bool(int percent)>& goOn = {});
    // The same pass on a thread of its own (Stop ends it, Wait waits for it).
    void StartConvertLinks(ContentsNode* branch, bool changedOnly);
    // Printing the saved pages: the settings, folders and scope made ready
    // (false while a download runs or without a download folder), then each
    // page's printing copy (0 when it is not printed).
    bool PreparePrinting();
    int PrintingCopy(ContentsNode* node, std::string& output);
    int ConvertedFiles() const { return convertedFiles_; }
    // Links are converted after every download (the program-wide wish).
    void SetConvertAfterDownload(bool on) { convertAfterDownload_ = on; }
    // Dials a dial-up connection before the passes start, on the session's
    // thread; false with the dialler's reason, which is logged as "Dialer
    // Error: %s" while the download runs all the same. None: no dialling.
    void SetConnectBeforeDownload(std::function<bool(std::string& error)> connect) {
        connectBeforeDownload_ = std::move(connect);
    }

    // Starts the controller with these start addresses (branch: only below
    // that node). A session still running is waited for first.
    void StartSession(const std::vector<std::string>& addresses, ContentsNode* branch = nullptr,
                      bool preview = false, StartQuestions* questions = nullptr);
    // The project's own start addresses.
    void StartDownload(StartQuestions* questions = nullptr, bool preview = false) {
        StartSession(project_.StartAddresses(), nullptr, preview, questions);
    }
    // "Preview website": the project's start addresses, pages only.
    void StartPreview(StartQuestions* questions = nullptr) { StartDownload(questions, true); }
    // "Download only this Branch": the nodes below `branch`.
    void StartBranch(ContentsNode* branch, StartQuestions* questions = nullptr) {
        StartSession({branch->Url()}, branch, false, questions);
    }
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
    // sees Running() turn false calls Wait before it reads the settings.
    void Wait();
    // Waits up to `timeout` for the session to end; true when it has ended.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Running() const { return downloadRunning_; }

    // The outcome of the last session.
    SessionLimit LimitReason() const { return limitReason_; }
    bool StoppedByUser() const { return stoppedByUser_; }
    const std::string& FinalStatus() const { return finalStatus_; }
    int FilesDownloaded() const { return filesDownloaded_; }
    int FilesFailed() const { return filesFailed_; }
    int FilesFilteredOut() const { return filesFilteredOut_; }
    std::int64_t SessionBytes() const { return sessionBytes_; }

  private:
    // Recording a page the user browses (PageRecorder.cpp), on the caller's
    // thread while no download runs.
    class Recording;
    friend RecordOutcome RecordPage(DownloadSession& session, const std::string& address,
                                    const std::function<bool()>& goOn);

    struct Slot {
        std::thread thread;
        std::atomic<bool> alive{false};
        std::atomic<bool> idle{false};
    };
    class Policy;

    // ---- the controller, its passes and workers (DownloadSession.cpp)
    void Controller(std::vector<std::string> addresses, ContentsNode* branch, bool preview,
                    StartQuestions* questions);
    void RunPass(int index, const std::string& address);
    void Worker(int slot, std::string startAddress, bool first);
    // Worker 0's first node and address: the start address's, or (another
    // worker holds it, or a mode other than a new download) the walk's next.
    ContentsNode* FirstNode(int k, const std::string& start, std::string& a);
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
    // Parses a fetched page: on this worker, or queued for worker 0 when one
    // worker parses them all.
    void Parse(int slot, const std::string& address, const std::string& localPath,
               ContentsNode* node, bool savedCopy);
    struct QueuedPage;
    void ParsePage(const QueuedPage& page);
    // Worker 0 parses the queued pages in order; true when it parsed any.
    bool DrainParseQueue();
    bool ParseQueueEmpty() {
        std::lock_guard lock(parseQueueMutex_);
        return parseQueue_.empty();
    }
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
    void RestoreTrimmedAddresses();
    void EndSession();

    // ---- starting (SessionStart.cpp)
    // Makes the tree ready for the start mode and resets the counters; false
    // when the download folder is not known.
    bool Prepare(const std::string& first, ContentsNode* branch, StartQuestions* questions);
    // Copies the project's settings for a session (not while one runs), and
    // writes the session's changes back at its end.
    void FreezeSettings();
    void WriteBackSettings();
    // The local names the tree's nodes hold are taken: no other address gets
    // them (the tree lock held).
    void HoldTreeNames();

    // ---- one fetched node (SessionFetch.cpp)
    // Fetches node n (address a) on slot k and books its outcome. The first
    // fetch of a pass makes the start address's node when it has none.
    void FetchOne(Fetcher& fetcher, int k, std::string& a, ContentsNode*& n, bool& firstFetch,
                  bool& endLoop, std::chrono::steady_clock::time_point& last, bool& firstRequest);
    // A fetch that saved its file: the node takes it, the page is parsed, and
    // the outcome is booked.
    void BookSaved(Fetcher& fetcher, const FetchResult& r, int k, const std::string& a,
                   ContentsNode* n, const std::string& f, std::uint64_t previousSize);
    // A fetch that did not: the node fails, is refused, waits for a retry, or
    // (a stop) waits for the next download.
    void BookFailed(Fetcher& fetcher, const FetchResult& r, std::string& a, ContentsNode* n,
                    bool incomplete);
    OutcomeRules Rules() const;
    ContentsNode* CreateStartNode(const std::string& address, const std::string& localPath);
    // Whether the servers' robots.txt lets node n (address a) be fetched;
    // a refused node is booked as filtered out. Start addresses always may.
    RobotsGate::Answer AdmitByRobots(const std::string& a, ContentsNode* n);
    // Sleeps for the spacing a robots.txt asks; false when a stop came first,
    // or the time limit (limitReason_ then says so) falls within it.
    bool SleepWithinTimeLimit(std::chrono::milliseconds pause);
    // A node's outcome reaches the pages whose converted links wait for it.
    void SettleLinks(ContentsNode* node);
    // Marks pages for the pass at the end of the download (the tree lock held).
    void MarkForPass(const std::vector<ContentsNode*>& pages);

    // ---- the Convert Links pass (ConvertLinksPass.cpp)
    // Runs the pass over the frozen settings.
    int RunConvertLinks(ContentsNode* branch, bool changedOnly,
                        const std::function<bool(int percent)>& goOn);

    // ---- events, log and report (SessionRecords.cpp)
    void SendStatus(const std::string& text);
    // The counters with `mask`'s other members; `clock` is kClockStart,
    // kClockStop or 0.
    void SendCounters(int mask, std::int64_t clock = 0);
    void SendWorkerLine(int slot, const std::string& address, const std::string& size,
                        const std::string& word, int fileType);
    // Writes a log entry (secrets in addresses masked) and shows it.
    void Log(int kind, const std::string& text);
    // The report row of a finished transfer, or (`filtered`, its reason) of
    // an address refused before its request.
    void ReportRow(ContentsNode* node, const std::string& address, bool error, int code,
                   int outcome, std::time_t modified, std::uint64_t size,
                   std::string_view filtered = {});
    // The log's and the report's folder and names for this download.
    void PrepareRecords();
    void WriteReportHeader();
    // The comparison with the download before begins (not for previews).
    void BeginChanges();
    // What changed since the download before, settled, kept and logged; the
    // report's section on it (empty when there is none).
    std::string SettleChanges(bool complete);
    LogEntryFacts Facts() const;

    Project& project_;
    ProjectSettings& projectSettings_;  // the caller's thread only
    ContentsTree& tree_;
    std::mutex& treeLock_;
    EngineObserver& observer_;
    // The transfer layer's events go to the observer and its log lines to the log.
    class Relay : public EngineObserver {
      public:
        explicit Relay(DownloadSession& session) : session_(session) {}
        void OnEvent(const DownloadEvent& event) override { session_.observer_.OnEvent(event); }
        void OnLog(int kind, const std::string& text) override { session_.Log(kind, text); }

      private:
        DownloadSession& session_;
    } relay_{*this};
    std::atomic<bool> reportOn_{false};
    ProjectSettings settings_;  // the session's frozen copy
    SessionFolders folders_;
    LocalFileMap map_;
    DownloadScope scope_;
    FetchContext transfer_;
    LinkWatch watch_;
    // The fingerprints of the files this download saves, compared at its end
    // with the download before (not for previews).
    ChangeLedger changes_;
    PageParser* parser_ = nullptr;
    std::function<bool(std::string& error)> connectBeforeDownload_;
    std::unique_ptr<WalkPolicy> policy_;  // a Policy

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
    std::atomic<bool> recording_{false};  // a page is being recorded
    std::atomic<SessionLimit> limitReason_{kNoLimit};
    StartMode startMode_ = kNewDownload;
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
        bool savedCopy = false;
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
    // Nodes whose retry dropped their address's final separator (tree lock):
    // the address they had and how its last fetch failed. Unless the address
    // without the separator answers, the node gets its own back, and that
    // failure (not what the other address said) stands.
    struct TrimmedAddress {
        std::string address;
        int outcome = 0;
        int error = 0;
    };
    std::unordered_map<ContentsNode*, TrimmedAddress> trimmed_;
    std::string finalStatus_;
};

}  // namespace qv
