// What the workers of one download session share for their transfers: the
// project's and the program's settings, the stop and abort requests, the speed
// level, the cookies, and the contents tree for redirects.
//
// Who writes what: the session (DownloadSession) sets every plain member while
// no worker runs (when it prepares a download, or before a tool's first fetch);
// the workers' Fetchers only read them. The members that change while workers
// run are atomics or objects with their own locks, each marked below.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/StopSignal.h"
#include "base/Throttle.h"

namespace qv {

struct ProjectSettings;
class ContentsTree;
class DownloadScope;
class LocalFileMap;
class UrlCache;
class EngineObserver;
class RobotsGate;
class ExchangeArchive;

// How the program connects (the program option ConnType).
enum ConnectionType : int {
    kConnectionBroadband = 0,
    kConnectionDialUp = 1,
    kConnectionSystem = 2,  // the system's proxy settings (the environment)
};

// The program options the transfer layer reads.
struct TransferOptions {
    int connType = kConnectionSystem;
    int useProxy = 0;
    std::string proxyHost;
    int proxyPort = 80;
    std::string ftpProxyHost;
    int ftpProxyPort = 21;
    std::string proxyUser;
    std::string proxyPassword;
    int useCache = 0;
    int redirect = 1;
    int ignoreCertErrors = 0;
    std::string caFile;  // extra trusted certificates; empty: the system's
    int obeyRobots = 0;  // the servers' robots.txt rules are kept
};

// The worker slots a session has at most; one abort request each.
constexpr int kMaxWorkers = 100;

struct FetchContext {
    FetchContext(const ProjectSettings& projectSettings, EngineObserver& engineObserver);
    ~FetchContext();
    FetchContext(const FetchContext&) = delete;
    FetchContext& operator=(const FetchContext&) = delete;

    // The project's settings, which the workers read.
    const ProjectSettings& settings;
    // Receives the workers' events and log lines; called from every worker thread.
    EngineObserver& observer;
    // The program options; set by the session (or a tool) before the first fetch.
    TransferOptions options;

    // Set once by the session; may be null in tools that fetch one file.
    // The scope answers types, sizes and limits (read-only while workers run).
    const DownloadScope* scope = nullptr;
    // Local names: a content type's extension, a redirect's target name
    // (its table of names locks itself).
    LocalFileMap* mapping = nullptr;
    // The program's own cache of fetched addresses, read-only.
    const UrlCache* cache = nullptr;
    // The contents tree, changed by a redirect only under `treeLock`.
    ContentsTree* tree = nullptr;
    std::mutex* treeLock = nullptr;

    // The stop request of the whole session: set from any thread (the user, a
    // limit, a write failure), waited on by every pause. Thread-safe.
    StopSignal stop;
    // The speed level; set from any thread, read by every read loop. Thread-safe.
    Throttle throttle{stop};
    // One abort request per worker slot (the user's "skip this file"): set by the
    // session, taken by the worker's fetch (TakeAbort). Atomic.
    std::array<std::atomic<bool>, kMaxWorkers> abortRequest{};
    // The bytes the project holds on disk, for the disk space limit: written by
    // the session's bookkeeping, read by the workers. Atomic.
    std::atomic<double> projectBytes{0};
    // A download runs (type queries are made only then): written by the session,
    // read by the workers. Atomic.
    std::atomic<bool> downloadRunning{false};

    // Set by the session before the workers start; read-only while they run.
    bool selectedOnly = false;  // "Download only selected files"
    // Pages (HTML by their content type) are kept in memory at the end of a
    // fetch instead of being written, so that their links are converted before
    // the one write (Fetcher::HeldPage).
    bool holdPages = false;
    bool preview = false;  // a site preview: only pages are fetched
    // The project's user name and password go only to these sites (the hosts of
    // the start addresses); none listed, none sent.
    std::vector<std::string> credentialHosts;
    // The servers' robots.txt rules, which the download's requests keep (its
    // fetches and its type queries); null when they are not kept. Thread-safe.
    std::unique_ptr<RobotsGate> robots;
    // Receives every HTTP request and response of the download's fetches as
    // sent and received (a web archive); null when none is kept. Set by its
    // owner while no worker runs; thread-safe.
    ExchangeArchive* archive = nullptr;

    // Reading the abort request of a slot clears it.
    bool TakeAbort(int slot) {
        return slot >= 0 && slot < kMaxWorkers && abortRequest[slot].exchange(false);
    }

    // The cookie jar (and DNS cache) shared by all workers' handles, an opaque
    // library handle; the library locks it for each use.
    void* SharedCookies() const;

  private:
    struct Share;
    std::unique_ptr<Share> share_;
};

}  // namespace qv
