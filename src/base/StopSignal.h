// A stop request that also ends every pause at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class StopSignal {
  public:
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_.store(true);
        }
        wake_.notify_all();
    }
    void Reset() { stopped_.store(false); }
    bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
    // Sleeps up to `duration`; false when the stop came first.
    bool SleepFor(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, duration, [&] { return stopped_.load(); });
    }

  private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace qv
