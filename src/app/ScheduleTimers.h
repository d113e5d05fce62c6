// Schedules while the program is closed, the Linux way: a systemd user timer
// and its service, or a crontab line where no systemd user instance runs, that
// start `quarvel-cli PROJECT -D` at a schedule entry's times. The texts are made
// here; paths are quoted so that no character of a project's name can change
// what the command does.
#pragma once

#include <optional>
#include <string>

#include "app/Schedule.h"

namespace qv {

struct TimerUnits {
    std::string name;     // without extension: "quarvel-schedule-1a2b3c4d"
    std::string service;  // the .service file's text
    std::string timer;    // the .timer file's text
};

// The name a project's units get (the same for the same project file).
std::string TimerUnitName(const std::string& projectFile);

// The units of an entry, or nothing for an entry no timer can express
// (disabled, following the previous one, an interval of no length, no project).
std::optional<TimerUnits> SystemdUnitsFor(const ScheduleEntry& entry, const std::string& cliPath);

// The crontab line of an entry, or nothing where cron cannot express it: the
// kinds above, and intervals that do not divide an hour or a day in whole
// minutes or hours. Cron has no seconds: a time's seconds are left out.
std::optional<std::string> CrontabLineFor(const ScheduleEntry& entry, const std::string& cliPath);

}  // namespace qv
