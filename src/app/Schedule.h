// The schedule: up to 100 entries, each a project file and when to download
// it, kept in the settings store's "Schedule" section. A one-second tick says
// which entry comes due; the program opens and downloads its project
// unattended and reports back when the download ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QSettings;

namespace qv {

enum ScheduleInterval : int {
    kScheduleDisabled = 0,
    kScheduleDaily,
    kScheduleWeekly,
    kScheduleMonthly,
    kScheduleYearly,
    kScheduleEvery,
    kScheduleFollowingPrevious,
};

enum ScheduleRunState : int {
    kScheduleIdle = 0,
    kScheduleRunning = 1,
    kScheduleFinished = 2,
};

struct ScheduleEntry {
    std::string projectFile;
    int interval = kScheduleDisabled;
    // The time of day, or for Every the length of the interval.
    int hour = 0;
    int minute = 0;
    int second = 0;
    int day = 0;      // day of the month minus one
    int weekday = 0;  // 0 Sunday to 6 Saturday
    int month = 0;    // 0 January to 11 December
    int autoDisconnect = 0;
    int autoShutdown = 0;
    // Not stored: they start anew with the program.
    int runState = kScheduleIdle;
    int runCount = 0;
    std::int64_t lastStart = 0;  // seconds since 1970
};

class Schedule {
  public:
    static constexpr int kMaxEntries = 100;
    // An entry is due from kDueFrom to kDueTo seconds after its time.
    static constexpr std::int64_t kDueFrom = 0;
    static constexpr std::int64_t kDueTo = 5;

    explicit Schedule(std::int64_t now = 0) : baseTime_(now) {}

    std::vector<ScheduleEntry>& Entries() { return entries_; }
    const std::vector<ScheduleEntry>& Entries() const { return entries_; }

    // The "Schedule" section of the store; at most kMaxEntries entries.
    void Load(QSettings& store);
    void Save(QSettings& store) const;

    // Whether the one-second tick is needed: some entry that is not disabled
    // has not finished, or counts intervals (Every).
    bool TickNeeded() const;
    // The tick starts (or goes on) at `now`: Every entries count from there.
    void StartTicking(std::int64_t now) { baseTime_ = now; }

    // One tick at `now`: the entry that came due and starts (now running), or
    // -1. At most one entry starts a tick; one without a project file does not.
    int Tick(std::int64_t now);

    // The download of the entry started last ended (kScheduleFinished counts a
    // run unless it was not `counted`).
    void FinishCurrent(int state, bool counted = true);
    // The entry started last, or null.
    const ScheduleEntry* Current() const;

    // The entries of `other`, their run states and counts included (the
    // schedule dialog's edited copy taken over).
    void CopyFrom(const Schedule& other);

  private:
    // Seconds from the entry's due time to `now`, or false when it is not due today.
    bool DueOffset(std::size_t index, std::int64_t now, std::int64_t& offset);

    std::vector<ScheduleEntry> entries_;
    int current_ = -1;
    std::int64_t baseTime_ = 0;
};

}  // namespace qv
