// How quarvel-cli shows a running download. On a terminal: one status block
// (counters, speeds, times and the busy workers' files) redrawn a few times a
// second, with log lines printed above it. Otherwise: one plain line per
// finished file, status change and log line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/DownloadEvent.h"
#include "engine/DownloadStatistics.h"

namespace qv {

struct CliTerminal {
    bool live = false;  // standard output is a terminal
    int columns = 80;
    // Asks for a password on the terminal without showing it; nullopt when
    // there is no terminal. Empty: never asked.
    std::function<std::optional<std::string>(const std::string& prompt)> askPassword;
};

class Progress : public EngineObserver {
  public:
    static constexpr auto kRedraw = std::chrono::milliseconds(250);
    static constexpr int kShownWorkers = 8;

    Progress(std::ostream& out, bool quiet, CliTerminal terminal,
             DownloadStatistics::Clock clock = {});
    ~Progress() override { Finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The project's file-count limit (the remaining time is estimated against
    // it) and the name shown for an address without a file name.
    void SetProject(bool limitFileCount, int maxFileCount, std::string defaultFileName);
    void OnEvent(const DownloadEvent& event) override;
    void OnLog(int kind, const std::string& text) override;
    // Starts and ends the redraws of the status block (on a terminal only).
    void Start();
    void Finish();

  private:
    // The lines of the status block as they are drawn now.
    std::vector<std::string> BlockLocked();
    void Run();
    void EraseLocked();
    void DrawLocked();

    std::ostream& out_;
    const bool quiet_;
    const CliTerminal terminal_;
    std::mutex mutex_;
    DownloadStatistics stats_;
    std::string lastStatus_;
    // Each connection's last word and address printed: a file's word sent
    // again at its end ("Unchanged" when the server said so, then when it is
    // booked) is printed once.
    std::unordered_map<int, std::string> lastFileLine_;
    std::string defaultFileName_ = "index.html";
    int drawnLines_ = 0;
    bool dirty_ = false;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace qv
