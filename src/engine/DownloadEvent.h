// What the download engine tells the user interface: events for the statistics
// pane and lines for the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "contents/DownloadLog.h"  // the log entry kinds

namespace qv {

// Members a DownloadEvent carries, by mask bit.
enum EventMask : int {
    kEventAddress = 1,
    kEventSizeText = 2,
    kEventStatusWord = 4,
    kEventDownloadedCount = 8,
    kEventProjectBytes = 16,
    kEventStatusText = 32,
    kEventClock = 64,
    kEventTotalCount = 128,
    kEventFilteredCount = 256,
    kEventFailedCount = 512,
    kEventSessionBytes = 1024,

    // A worker's line: its address, the size and the status word.
    kEventWorkerLine = kEventAddress | kEventSizeText | kEventStatusWord,
    // The counters of the statistics pane.
    kEventCounters = kEventDownloadedCount | kEventProjectBytes | kEventTotalCount |
                     kEventFilteredCount | kEventFailedCount | kEventSessionBytes,
    // A session starts: the status text, and the clock starts.
    kEventSessionStart = kEventStatusText | kEventClock,
    // The counters as a download begins, and the clock starts.
    kEventCountersClockStart = kEventCounters | kEventClock,
    // A session ends: the counters, the final status, and the clock stops.
    kEventSessionEnd = kEventCounters | kEventStatusText | kEventClock,
};

// DownloadEvent::clock besides a count of bytes.
constexpr std::int64_t kClockStart = -1;
constexpr std::int64_t kClockStop = -2;

struct DownloadEvent {
    int mask = 0;
    std::string address;
    std::string sizeText;
    std::string statusText;  // the status word for a worker line
    std::string downloadedCount;
    std::string projectBytes;
    int slot = -1;
    int fileType = 0;
    bool sessionStart = false;  // a new session: the worker lines are cleared
    std::string totalCount;
    std::int64_t clock = 0;  // kClockStart, kClockStop, else bytes just received
    std::string filteredCount;
    std::string failedCount;
    std::string sessionBytes;
};

// The line of one worker: the address it is on, the size, the status word.
inline DownloadEvent WorkerLineEvent(int slot, std::string_view address, std::string size,
                                     std::string_view word, int fileType) {
    DownloadEvent e;
    e.mask = kEventWorkerLine;
    e.slot = slot;
    e.address = address;
    e.sizeText = std::move(size);
    e.statusText = word;
    e.fileType = fileType;
    return e;
}

// Receives the engine's events and log entries (as written to the log, without
// the final line break); called from worker threads.
class EngineObserver {
  public:
    virtual ~EngineObserver() = default;
    virtual void OnEvent(const DownloadEvent& event) = 0;
    virtual void OnLog(int kind, const std::string& line) = 0;
};

}  // namespace qv
