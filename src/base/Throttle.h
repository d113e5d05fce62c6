// The pace the user chose for a download: speed level 10 runs at full speed,
// levels 1 to 9 pause, longer at lower levels. Every pause ends at once when the
// stop signal fires. The level may change at any time from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "base/StopSignal.h"

namespace qv {

class Throttle {
  public:
    static constexpr int kFullSpeed = 10;

    explicit Throttle(StopSignal& stop) : stop_(stop) {}
    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    void SetLevel(int level) { level_ = std::clamp(level, 1, kFullSpeed); }
    int Level() const { return level_.load(std::memory_order_relaxed); }
    bool FullSpeed() const { return Level() >= kFullSpeed; }

    // After each block read from the network; false when the stop came first.
    bool PauseAfterRead() const {
        return Pause(std::chrono::milliseconds((kFullSpeed - Level()) * 1000 / 50 + 10));
    }
    // Between steps of other work (a look for the next file, fifty tags of a
    // page); false when the stop came first.
    bool PauseBetweenSteps() const {
        return Pause(std::chrono::milliseconds((kFullSpeed - Level()) * 1000 / 9 + 25));
    }
    // The size of one network read at slow levels; 0 at full speed (the
    // transfer library's own size).
    std::size_t ReadSize() const {
        return FullSpeed() ? 0 : static_cast<std::size_t>(Level()) * 1024;
    }

  private:
    bool Pause(std::chrono::milliseconds duration) const {
        return FullSpeed() || stop_.SleepFor(duration);
    }

    StopSignal& stop_;
    std::atomic<int> level_{kFullSpeed};
};

}  // namespace qv
