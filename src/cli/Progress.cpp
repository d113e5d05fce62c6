#include "cli/Progress.h"

#include <algorithm>

#include "contents/DownloadLog.h"

namespace qv {

Progress::Progress(std::ostream& out, bool quiet, CliTerminal terminal,
                   DownloadStatistics::Clock clock)
    : out_(out), quiet_(quiet), terminal_(terminal), stats_(std::move(clock)) {}

void Progress::SetProject(bool limitFileCount, int maxFileCount, std::string defaultFileName) {
    std::lock_guard lock(mutex_);
    stats_.SetFileLimit(limitFileCount, maxFileCount);
    defaultFileName_ = std::move(defaultFileName);
}

void Progress::OnEvent(const DownloadEvent& e) {
    if (quiet_) {
        return;
    }
    std::lock_guard lock(mutex_);
    stats_.HandleEvent(e);
    if (terminal_.live) {
        dirty_ = true;
        return;
    }
    if ((e.mask & kEventStatusWord) && !e.address.empty() && !e.statusText.empty() &&
        !e.statusText.ends_with("...") && !e.statusText.ends_with('%')) {
        const std::string address = PrintableText(MaskSecrets(e.address));
        std::string said = e.statusText + ' ' + address;
        if (std::string& last = lastFileLine_[e.slot]; last != said) {
            last = std::move(said);
            out_ << e.statusText << "  " << e.sizeText << "  " << address << '\n';
        }
    } else if ((e.mask & kEventStatusText) && e.slot < 0 && !e.statusText.empty() &&
               e.statusText != lastStatus_) {
        lastStatus_ = e.statusText;
        out_ << "== " << PrintableText(MaskSecrets(e.statusText)) << '\n';
    }
    out_.flush();
}

void Progress::OnLog(int kind, const std::string& text) {
    // The start, end and summary entries are the log's; the terminal gets its
    // own summary at the end.
    if (quiet_ || kind != kLogText) {
        return;
    }
    std::lock_guard lock(mutex_);
    EraseLocked();
    out_ << "!! " << PrintableText(text) << '\n';
    if (terminal_.live && thread_.joinable()) {
        DrawLocked();
    }
    out_.flush();
}

void Progress::Start() {
    std::lock_guard lock(mutex_);
    if (quiet_ || !terminal_.live || thread_.joinable()) {
        return;
    }
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

void Progress::Finish() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    EraseLocked();
    out_.flush();
}

void Progress::Run() {
    std::unique_lock lock(mutex_);
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!wake_.wait_for(lock, kRedraw, [&] { return stopping_; })) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            stats_.Tick();
            nextTick += std::chrono::seconds(1);
            dirty_ = true;
        }
        if (dirty_) {
            EraseLocked();
            DrawLocked();
            out_.flush();
            dirty_ = false;
        }
    }
}

std::vector<std::string> Progress::BlockLocked() {
    const auto shown = [](const std::string& text) { return text.empty() ? "0" : text; };
    std::vector<std::string> lines;
    lines.push_back((stats_.Status().empty() ? "Starting..." : stats_.Status()) + "  files " +
                    shown(stats_.Downloaded()) + "/" + shown(stats_.Total()) + ", filtered out " +
                    shown(stats_.FilteredOut()) + ", failed " + shown(stats_.Failed()));
    lines.push_back(
        "received " + (stats_.SessionBytes().empty() ? "0 bytes" : stats_.SessionBytes()) +
        ", speed" + stats_.CurrentSpeedText() + ", average" + stats_.AverageSpeedText());
    lines.push_back("elapsed " + stats_.ElapsedText() + ", remaining " + stats_.RemainingText());
    const auto& workers = stats_.Lines();
    int busy = 0;
    const std::size_t width = static_cast<std::size_t>(std::max(terminal_.columns, 40));
    for (std::size_t slot = 0; slot < workers.size(); ++slot) {
        const auto& w = workers[slot];
        if (w.address.empty()) {
            continue;
        }
        if (++busy > kShownWorkers) {
            continue;
        }
        std::string head = " [" + std::to_string(slot + 1) + "] " + w.status;
        head.resize(std::max<std::size_t>(head.size(), 22), ' ');
        const std::size_t room = width > head.size() + 1 ? width - head.size() - 1 : 10;
        lines.push_back(head + ColumnText(
                                   PrintableText(MaskSecrets(w.address)),
                                   [&](std::string_view t) { return t.size() <= room; },
                                   defaultFileName_));
    }
    if (busy > kShownWorkers) {
        lines.push_back(" ... and " + std::to_string(busy - kShownWorkers) + " more");
    }
    for (std::string& line : lines) {
        if (line.size() >= width) {
            line.resize(width - 1);  // a wrapped line would break the redraw
        }
    }
    return lines;
}

void Progress::EraseLocked() {
    if (drawnLines_ > 0) {
        out_ << "\x1b[" << drawnLines_ << "A\r\x1b[J";
        drawnLines_ = 0;
    }
}

void Progress::DrawLocked() {
    const std::vector<std::string> lines = BlockLocked();
    for (const std::string& line : lines) {
        out_ << line << '\n';
    }
    drawnLines_ = static_cast<int>(lines.size());
}

}  // namespace qv
