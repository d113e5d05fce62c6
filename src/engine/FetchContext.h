// What the workers of one download session share for their transfers: the
// project's and the program's settings, the stop and abort requests, the speed
// level, the cookies, and the contents tree for redirects.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// The program options the transfer layer reads.
struct TransferOptions {
    int connType = 2;  // 2: the system's proxy settings (environment)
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
};

constexpr int kMaxWorkers = 100;

struct FetchContext {
    FetchContext(const ProjectSettings& projectSettings, EngineObserver& engineObserver);
    ~FetchContext();
    FetchContext(const FetchContext&) = delete;
    FetchContext& operator=(const FetchContext&) = delete;

    const ProjectSettings& settings;
    EngineObserver& observer;
    TransferOptions options;

    // Used by the response analysis and redirects; may be null in tools that fetch one file.
    const DownloadScope* scope = nullptr;
    LocalFileMap* mapping = nullptr;
    const UrlCache* cache = nullptr;
    ContentsTree* tree = nullptr;
    std::mutex* treeLock = nullptr;

    StopSignal stop;
    Throttle throttle{stop};  // the speed level
    std::array<std::atomic<bool>, kMaxWorkers> abortRequest{};
    std::atomic<double> projectBytes{0};
    std::atomic<bool> downloadRunning{false};
    bool selectedOnly = false;  // "Download only selected files"
    // Pages (HTML by their content type) are kept in memory at the end of a
    // fetch instead of being written, so that their links are converted before
    // the one write (Fetcher::HeldPage).
    bool holdPages = false;
    bool preview = false;

    // The project's user name and password go only to these sites (the hosts of
    // the start addresses); none listed, none sent.
    std::vector<std::string> credentialHosts;

    // Reading the abort request of a slot clears it.
    bool TakeAbort(int slot) {
        return slot >= 0 && slot < kMaxWorkers && abortRequest[slot].exchange(false);
    }

    // The cookie jar shared by all workers (an opaque library handle).
    void* SharedCookies() const;

  private:
    struct Share;
    std::unique_ptr<Share> share_;
};

}  // namespace qv
