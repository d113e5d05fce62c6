// Carries a download session's events and log lines from the workers to the
// window's thread. A worker only appends to a queue under a short lock and,
// when the queue was empty, posts one wake; the window drains the queue in
// one go. So a busy session never waits for the window, and the window sees
// at most one wake per batch of events.
#pragma once

#include <QObject>
#include <mutex>
#include <string>
#include <vector>

#include "engine/DownloadEvent.h"

namespace qv {

class SessionBridge : public QObject, public EngineObserver {
    Q_OBJECT
  public:
    explicit SessionBridge(QObject* parent = nullptr);

    // Called from any thread.
    void OnEvent(const DownloadEvent& event) override;
    void OnLog(int kind, const std::string& line) override;

    struct Batch {
        std::vector<DownloadEvent> events;
        std::vector<std::string> logLines;
    };
    // What arrived since the last call, in order; on the window's thread.
    Batch Take();

  signals:
    // Queued to the window's thread; one per batch.
    void arrived();

  private:
    // Posts one wake unless one is on its way; `lock` holds mutex_ and is released.
    void WakeLocked(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    Batch pending_;
    bool wakePosted_ = false;
};

}  // namespace qv
