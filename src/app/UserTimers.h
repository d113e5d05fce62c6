// Installing and removing the timers that download scheduled projects while
// the program is closed: systemd user units where the user's systemd runs,
// else lines of the user's crontab. systemctl and crontab are run through a
// CommandRunner; tests give a stand-in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Schedule.h"
#include "platform/CommandRunner.h"

namespace qv {

struct InstalledTimer {
    std::string name;         // the units' (or the crontab line's marker) name
    std::string projectFile;  // as the unit or line names it
    bool cron = false;
};

class UserTimers {
  public:
    // `unitFolder`: the user's systemd unit folder (~/.config/systemd/user).
    UserTimers(CommandRunner& runner, std::filesystem::path unitFolder, std::string cliPath)
        : runner_(runner), unitFolder_(std::move(unitFolder)), cliPath_(std::move(cliPath)) {}

    // Whether a systemd user instance answers (else the crontab is used).
    bool SystemdRuns();
    // Installs the timer of `entry` (replacing the project's earlier one);
    // false, with `why`, when it cannot be expressed or installed.
    bool Install(const ScheduleEntry& entry, std::string& why);
    // Removes the project's timer, wherever it is.
    bool Remove(const std::string& projectFile, std::string& why);
    // The timers installed, units and crontab lines alike.
    // `unread`, when given, gets why the crontab could not be read (its lines
    // are then missing from the list).
    std::vector<InstalledTimer> List(std::string* unread = nullptr);

  private:
    // The user's table: empty when there is none (or no crontab at all, with
    // `absent` set); nothing, with `why`, when it cannot be read, and then it
    // must not be written over.
    std::optional<std::string> Crontab(std::string& why, bool* absent = nullptr);
    bool WriteCrontab(const std::string& text, std::string& why);
    // The crontab without the lines of `name`.
    static std::string WithoutLine(const std::string& crontab, const std::string& name);

    CommandRunner& runner_;
    std::filesystem::path unitFolder_;
    std::string cliPath_;
};

}  // namespace qv
