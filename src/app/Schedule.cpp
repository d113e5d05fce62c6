/*
 * Keeps the schedule's entries, reads and writes them, and decides once a second which one starts.
 * Load and Save pack each entry into three integers (Data, Time, Other) of one byte per field, and
 * Load also resets the run state. Tick goes through the entries in order and asks DueOffset
 * whether each is inside its due window. It starts at most one, which then stays in current_ until
 * FinishCurrent reports its end. Every entries share baseTime_, which StartTicking sets and which
 * is moved to `now` whenever one of them comes due.
 */
#include "app/Schedule.h"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <ctime>

namespace qv {

namespace {

// Two-digit numbered key, e.g. Key("Data", 3) gives "Data03"; numbers run from 01 up to the count.
QString Key(const char* name, int n) {
    return QString::asprintf("%s%02d", name, n);
}

// Local time at the given date and time of day, in seconds; 0 for a year
// before 1900. A day past the month's end runs into the next month.
std::int64_t LocalTarget(int year, int month, int day, const ScheduleEntry& e) {
    if (year < 1900) {
        return 0;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = e.hour;
    t.tm_min = e.minute;
    t.tm_sec = e.second;
    t.tm_isdst = -1;  // the platform's own daylight-saving rule
    // mktime normalizes fields out of range, so April 31 gives the time on May 1.
    return static_cast<std::int64_t>(std::mktime(&t));
}

}  // namespace

void Schedule::Load(QSettings& store) {
    entries_.clear();
    current_ = -1;
    store.beginGroup("Schedule");
    // Any count above kMaxEntries is cut to kMaxEntries, and later keys are not read.
    const int count = std::min(store.value("ProjectQuant", 0).toInt(), kMaxEntries);
    for (int n = 1; n <= count; ++n) {
        ScheduleEntry e;
        e.projectFile = store.value(Key("FieName", n), QString()).toString().toStdString();
        const unsigned data = store.value(Key("Data", n), 0).toUInt();
        const unsigned time = store.value(Key("Time", n), 0).toUInt();
        const unsigned other = store.value(Key("Other", n), 0).toUInt();
        // Data holds interval, day, weekday and month from the low byte up; e.g. 3587 (0x0E03) is
        // monthly (3) on day index 14, the 15th.
        e.interval = static_cast<int>(data & 0xFF);
        e.day = static_cast<int>((data >> 8) & 0xFF);
        e.weekday = static_cast<int>((data >> 16) & 0xFF);
        e.month = static_cast<int>((data >> 24) & 0xFF);
        // Time holds second, minute and hour from the low byte up; 07:30:00 is 7 << 16 | 30 << 8 =
        // 466432.
        e.second = static_cast<int>(time & 0xFF);
        e.minute = static_cast<int>((time >> 8) & 0xFF);
        e.hour = static_cast<int>((time >> 16) & 0xFF);
        e.autoDisconnect = static_cast<int>(other & 0xFF);
        e.autoShutdown = static_cast<int>((other >> 8) & 0xFF);
        entries_.push_back(std::move(e));
    }
    store.endGroup();
}

void Schedule::Save(QSettings& store) const {
    store.beginGroup("Schedule");
    const int count = std::min(static_cast<int>(entries_.size()), kMaxEntries);
    store.setValue("ProjectQuant", count);
    for (int n = 1; n <= count; ++n) {
        const ScheduleEntry& e = entries_[static_cast<std::size_t>(n - 1)];
        // Each field keeps only its low 8 bits, so values above 255 do not survive a save and
        // load.
        const auto byte = [](int v) { return static_cast<unsigned>(v) & 0xFFu; };
        store.setValue(Key("FieName", n), QString::fromStdString(e.projectFile));
        store.setValue(Key("Data", n), byte(e.interval) | byte(e.day) << 8 | byte(e.weekday) << 16 |
                                           byte(e.month) << 24);
        store.setValue(Key("Time", n), byte(e.second) | byte(e.minute) << 8 | byte(e.hour) << 16);
        store.setValue(Key("Other", n), byte(e.autoDisconnect) | byte(e.autoShutdown) << 8);
    }
    store.endGroup();
}

bool Schedule::TickNeeded() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const ScheduleEntry& e) {
        return e.interval != kScheduleDisabled &&
               (e.runState != kScheduleFinished || e.interval == kScheduleEvery);
    });
}

bool Schedule::DueOffset(std::size_t index, std::int64_t now, std::int64_t& offset) {
    ScheduleEntry& e = entries_[index];
    const std::time_t clock = static_cast<std::time_t>(now);
    std::tm today{};
    localtime_r(&clock, &today);
    const int year = today.tm_year + 1900;
    const int month = today.tm_mon + 1;
    switch (e.interval) {
        case kScheduleWeekly:
            // Weekly falls through to Daily, but only on the matching weekday.
            if (today.tm_wday != e.weekday) {
                return false;
            }
            [[fallthrough]];
        case kScheduleDaily:
            offset = now - LocalTarget(year, month, today.tm_mday, e);
            return true;
        case kScheduleMonthly:
            // day is stored minus one, hence the +1; a day past the month's end moves into the
            // next month through mktime.
            offset = now - LocalTarget(year, month, e.day + 1, e);
            return true;
        case kScheduleYearly:
            offset = now - LocalTarget(year, e.month + 1, e.day + 1, e);
            return true;
        case kScheduleEvery: {
            // An interval of no length would come due every second.
            const std::int64_t span = e.hour * 3600LL + e.minute * 60LL + e.second;
            // Counts from the last time any Every entry came due, or from StartTicking. With a
            // span of 90, an elapsed 183 matches k = 2 (180 to 185). After 100 spans without a
            // match it stays not due until baseTime_ moves.
            const std::int64_t elapsed = now - baseTime_;
            for (std::int64_t k = 1; span > 0 && k <= 100; ++k) {
                if (k * span + kDueFrom <= elapsed && elapsed <= k * span + kDueTo) {
                    // Resetting the base shares one clock among all Every entries, and the entry
                    // becomes idle again so Tick can start it.
                    baseTime_ = now;
                    e.runState = kScheduleIdle;
                    offset = kDueFrom;
                    return true;
                }
            }
            return false;
        }
        case kScheduleFollowingPrevious: {
            if (index == 0) {
                return false;
            }
            const ScheduleEntry& previous = entries_[index - 1];
            // Runs once more each time the entry before it finishes a counted run, so this entry's
            // runCount catches up by one each time.
            if (previous.runState != kScheduleRunning && previous.runCount > e.runCount) {
                offset = kDueFrom;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

int Schedule::Tick(std::int64_t now) {
    const std::size_t count = std::min(entries_.size(), static_cast<std::size_t>(kMaxEntries));
    for (std::size_t i = 0; i < count; ++i) {
        ScheduleEntry& e = entries_[i];
        // A finished calendar entry becomes idle again once more than kDueTo seconds have passed
        // since its start. Its window has then passed, so it can only come due at its next date.
        if (e.runState == kScheduleFinished && e.interval >= kScheduleDaily &&
            e.interval <= kScheduleYearly && now - e.lastStart > kDueTo) {
            e.runState = kScheduleIdle;
        }
        const bool repeating =
            e.interval == kScheduleEvery || e.interval == kScheduleFollowingPrevious;
        // Only idle entries are looked at, plus finished Every and FollowingPrevious entries,
        // which repeat without being reset here.
        if (e.runState != kScheduleIdle && !(repeating && e.runState == kScheduleFinished)) {
            continue;
        }
        std::int64_t offset = 0;
        if (!DueOffset(i, now, offset) || offset < kDueFrom || offset > kDueTo) {
            continue;
        }
        e.lastStart = now;
        // An entry without a project file keeps its state, and this tick ends here, so later
        // entries are not looked at.
        if (e.projectFile.empty()) {
            return -1;
        }
        // Only one download runs at a time: an earlier entry still marked running is set to
        // finished, without a run being counted.
        if (current_ >= 0 && static_cast<std::size_t>(current_) != i &&
            static_cast<std::size_t>(current_) < entries_.size() &&
            entries_[static_cast<std::size_t>(current_)].runState == kScheduleRunning) {
            entries_[static_cast<std::size_t>(current_)].runState = kScheduleFinished;
        }
        current_ = static_cast<int>(i);
        e.runState = kScheduleRunning;
        return current_;
    }
    return -1;
}

void Schedule::FinishCurrent(int state, bool counted) {
    if (current_ < 0 || static_cast<std::size_t>(current_) >= entries_.size()) {
        return;
    }
    ScheduleEntry& e = entries_[static_cast<std::size_t>(current_)];
    e.runState = state;
    // A run not `counted` leaves runCount as it is, so a FollowingPrevious entry after it does not
    // start.
    if (state == kScheduleFinished && counted) {
        ++e.runCount;
    }
}

const ScheduleEntry* Schedule::Current() const {
    return current_ >= 0 && static_cast<std::size_t>(current_) < entries_.size()
               ? &entries_[static_cast<std::size_t>(current_)]
               : nullptr;
}

void Schedule::CopyFrom(const Schedule& other) {
    std::vector<ScheduleEntry> copied = other.entries_;
    // The last start belongs to the entries that were here at the same place.
    for (std::size_t i = 0; i < copied.size(); ++i) {
        copied[i].lastStart = i < entries_.size() ? entries_[i].lastStart : 0;
    }
    entries_ = std::move(copied);
    // current_ keeps its index only while that index still exists in the new entries.
    if (current_ >= static_cast<int>(entries_.size())) {
        current_ = -1;
    }
}

}  // namespace qv
