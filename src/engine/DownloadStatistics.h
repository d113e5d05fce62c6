// What a running download shows: the workers' lines, the counters, the current
// and average speed, the elapsed and remaining time and the speed plot. Driven
// only by DownloadEvent records and a tick once a second; used from one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DownloadEvent.h"

namespace qv {

// "%d:%02d:%02d": hours within the day, minutes and seconds.
std::string ClockText(std::int64_t seconds);

// The address of a worker line as it fits a column: without its scheme, leading
// folders dropped one at a time ("../" in front) until `fits` says yes; an empty
// result gives `defaultFileName`.
std::string ColumnText(std::string_view address, const std::function<bool(std::string_view)>& fits,
                       std::string_view defaultFileName);

class DownloadStatistics {
  public:
    using Clock = std::function<std::int64_t()>;  // seconds
    static constexpr int kLines = 100;
    static constexpr std::size_t kPlotValues = 600;

    // `now` gives the time in seconds; the system clock when empty.
    explicit DownloadStatistics(Clock now = {});

    // The project's file-count limit: the remaining time is estimated against it.
    void SetFileLimit(bool limitFileCount, int maxFileCount) {
        limitFileCount_ = limitFileCount;
        maxFileCount_ = maxFileCount;
    }
    void HandleEvent(const DownloadEvent& event);
    // Once a second while the clock runs.
    void Tick();
    bool ClockRunning() const { return running_; }

    struct WorkerLine {
        std::string address;  // the full address
        std::string size;
        std::string status;
        int fileType = 0;
    };
    // One line per worker slot that has been used, by slot.
    const std::vector<WorkerLine>& Lines() const { return lines_; }

    const std::string& Downloaded() const { return downloaded_; }
    const std::string& ProjectBytes() const { return projectBytes_; }
    const std::string& Total() const { return total_; }
    const std::string& FilteredOut() const { return filteredOut_; }
    const std::string& Failed() const { return failed_; }
    const std::string& SessionBytes() const { return sessionBytes_; }
    const std::string& Status() const { return status_; }

    double CurrentSpeed() const { return currentSpeed_; }  // KB per second
    const std::string& CurrentSpeedText() const { return currentSpeedText_; }
    const std::string& AverageSpeedText() const { return averageSpeedText_; }
    const std::string& ElapsedText() const { return elapsedText_; }
    const std::string& RemainingText() const { return remainingText_; }
    std::int64_t Elapsed() const { return elapsed_; }
    std::int64_t Remaining() const { return remaining_; }
    const std::deque<double>& SpeedPlot() const { return plot_; }

  private:
    void StartClock();
    void ShowTimes();

    Clock now_;
    bool limitFileCount_ = false;
    int maxFileCount_ = 0;
    std::vector<WorkerLine> lines_;
    std::string downloaded_, projectBytes_, total_, filteredOut_, failed_, sessionBytes_, status_;
    int downloadedCount_ = 0, filteredCount_ = 0, failedCount_ = 0, estimateTotal_ = 0;
    std::uint64_t bytesThisTick_ = 0;
    std::uint64_t sessionTotal_ = 0;
    double currentSpeed_ = 0;
    std::int64_t clockStart_ = 0;
    bool running_ = false;
    std::int64_t elapsed_ = 0, remaining_ = 0;
    std::string currentSpeedText_, averageSpeedText_, elapsedText_, remainingText_;
    std::deque<double> plot_;
};

}  // namespace qv
