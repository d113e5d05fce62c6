/*
 * Keeps the figures a running download shows, fed only through HandleEvent and Tick. HandleEvent
 * copies each field whose mask bit is set, keeping each counter's text beside its parsed number,
 * and sends clock values to StartClock, to stopping, or to the byte totals. Tick, once a second
 * while the clock runs, turns the bytes since the last tick into the current speed and the plot.
 * ShowTimes then derives the elapsed time, the average speed and the remaining time from the clock
 * and the parsed counts.
 */
#include "engine/DownloadStatistics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qv {
namespace {

constexpr const char* kUnitText = "KB/sec";

// Leading space and one decimal: 12.345 gives " 12.3 KB/sec".
std::string SpeedText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, " %.1f %s", value, kUnitText);
    return text;
}

// Reads the leading decimal digits: "12 files" gives 12, and text with no number gives 0.
int Number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

std::string ClockText(std::int64_t seconds) {
    // Hours wrap at a day: 90061 seconds gives 1:01:01.
    seconds = std::max<std::int64_t>(seconds, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string ColumnText(std::string_view address, const std::function<bool(std::string_view)>& fits,
                       std::string_view defaultFileName) {
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    if (!address.empty() && address.back() == '/') {
        address.remove_suffix(1);
    }
    std::string text(address);
    bool shortened = false;
    while (!text.empty() && !fits(shortened ? "../" + text : text)) {
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos) {
            break;
        }
        text.erase(0, slash + 1);
        shortened = true;
    }
    if (text.empty()) {
        return std::string(defaultFileName);
    }
    return shortened ? "../" + text : text;
}

DownloadStatistics::DownloadStatistics(Clock now) : now_(std::move(now)) {
    if (!now_) {
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void DownloadStatistics::HandleEvent(const DownloadEvent& e) {
    if (e.mask & kEventStatusText) {
        status_ = e.statusText;
    }
    if (e.mask & kEventDownloadedCount) {
        downloaded_ = e.downloadedCount;
        // Each counter keeps its text for display and its number for ShowTimes' estimate.
        downloadedCount_ = Number(e.downloadedCount);
    }
    if (e.mask & kEventSessionBytes) {
        sessionBytes_ = e.sessionBytes;
    }
    if (e.mask & kEventProjectBytes) {
        projectBytes_ = e.projectBytes;
    }
    if (e.mask & kEventClock) {
        if (e.clock == kClockStart) {
            StartClock();
        } else if (e.clock == kClockStop) {
            running_ = false;
        } else if (e.clock > 0) {
            bytesThisTick_ += static_cast<std::uint64_t>(e.clock);
            sessionTotal_ += static_cast<std::uint64_t>(e.clock);
        }
    }
    if (e.mask & kEventTotalCount) {
        total_ = e.totalCount;
        estimateTotal_ = Number(e.totalCount);
    }
    if (e.mask & kEventFilteredCount) {
        filteredOut_ = e.filteredCount;
        filteredCount_ = Number(e.filteredCount);
    }
    if (e.mask & kEventFailedCount) {
        failed_ = e.failedCount;
        failedCount_ = Number(e.failedCount);
    }
    // The counters above are applied first; the return skips this event's slot fields.
    if (e.sessionStart) {
        lines_.clear();
        remaining_ = 0;
        remainingText_ = ClockText(0);
        return;
    }
    if (e.slot < 0 || e.slot >= kLines) {
        return;
    }
    // A slot beyond those seen so far grows the list, leaving empty lines for the skipped slots.
    if (static_cast<std::size_t>(e.slot) >= lines_.size()) {
        lines_.resize(static_cast<std::size_t>(e.slot) + 1);
    }
    WorkerLine& line = lines_[static_cast<std::size_t>(e.slot)];
    if (e.mask & kEventAddress) {
        line.address = e.address;
    }
    if (e.mask & kEventSizeText) {
        line.size = e.sizeText;
    }
    if (e.mask & kEventStatusWord) {
        line.status = e.statusText;
    }
    // Unlike the fields above, the file type is taken from every event that reaches a slot,
    // whatever its mask.
    line.fileType = e.fileType;
}

void DownloadStatistics::StartClock() {
    clockStart_ = now_();
    running_ = true;
    bytesThisTick_ = 0;
    sessionTotal_ = 0;
    currentSpeed_ = 0;
    plot_.clear();
    currentSpeedText_ = SpeedText(0);
    ShowTimes();
}

void DownloadStatistics::Tick() {
    if (!running_) {
        return;
    }
    // With no bytes since the last tick, the previous speed is halved, so a stalled download
    // decays: 100, 50, 25.
    currentSpeed_ = bytesThisTick_ != 0 ? bytesThisTick_ / 1024.0 : currentSpeed_ / 2;
    bytesThisTick_ = 0;
    currentSpeedText_ = SpeedText(currentSpeed_);
    plot_.push_back(currentSpeed_);
    if (plot_.size() > kPlotValues) {
        plot_.pop_front();
    }
    ShowTimes();
}

void DownloadStatistics::ShowTimes() {
    // Clamped so that a clock set back shows no negative time.
    elapsed_ = std::max<std::int64_t>(now_() - clockStart_, 0);
    averageSpeedText_ =
        SpeedText(elapsed_ > 0 ? static_cast<double>(sessionTotal_) / elapsed_ / 1024.0 : 0.0);
    elapsedText_ = ClockText(elapsed_);
    const int total = limitFileCount_ ? maxFileCount_ : estimateTotal_;
    if (total != 0) {
        const double done =
            static_cast<double>(downloadedCount_ + filteredCount_ + failedCount_) / total;
        // With 30 of 120 files downloaded, filtered or failed and 60 seconds elapsed, done is 0.25
        // and remaining is 45. It never goes below 1, even when the count passes the total.
        remaining_ = std::max<std::int64_t>(static_cast<std::int64_t>((1.0 - done) * elapsed_), 1);
    } else {
        remaining_ = 1;
    }
    remainingText_ = ClockText(remaining_);
}

}  // namespace qv
