/*
 * Turns a schedule entry into an outside timer that runs the command-line program with the project
 * file and "-D -q". The timer is either a pair of systemd units or one crontab line. Both are
 * named by TimerUnitName, which hashes the project path, and the crontab line ends with that name
 * as a comment. Daily to Yearly entries map to calendar times, and Every maps to a repeating span
 * when the target can express it. Other intervals, entries out of range and entries with no
 * project file give nothing.
 */
#include "app/ScheduleTimers.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace qv {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// E.g. 7 gives "07".
std::string TwoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string ClockOf(const ScheduleEntry& e) {
    return TwoDigits(e.hour) + ":" + TwoDigits(e.minute) + ":" + TwoDigits(e.second);
}

std::int64_t SpanOf(const ScheduleEntry& e) {
    return e.hour * 3600LL + e.minute * 60LL + e.second;
}

// Guards the indexing of kWeekdays and keeps the calendar and cron fields within their ranges.
bool InRange(const ScheduleEntry& e) {
    return e.hour >= 0 && e.hour < 24 && e.minute >= 0 && e.minute < 60 && e.second >= 0 &&
           e.second < 60 && e.day >= 0 && e.day < 31 && e.weekday >= 0 && e.weekday < 7 &&
           e.month >= 0 && e.month < 12;
}

// One argument of a unit's ExecStart: in double quotes, with the characters
// systemd reads inside them escaped ("\\", "\"") and its specifiers ("%") and
// variables ("$") doubled.
std::string SystemdArgument(const std::string& text) {
    // E.g. a%b$c gives "a%%b$$c" in quotes; line ends become the escapes \n and \r.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One word of a crontab command: in single quotes for the shell ("'" as
// '\''), with "%" escaped, which cron would otherwise turn into a line end.
std::string CronArgument(const std::string& text) {
    // E.g. it's gives 'it'\''s', and 50% gives '50\%'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else if (c == '%') {
            out += "\\%";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The calendar of an entry (a systemd OnCalendar value), or nothing.
std::optional<std::string> CalendarOf(const ScheduleEntry& e) {
    switch (e.interval) {
        case kScheduleDaily:
            return "*-*-* " + ClockOf(e);
        case kScheduleWeekly:
            // E.g. weekday 1 at 07:30:00 gives "Mon *-*-* 07:30:00"; Yearly with month 11 and day
            // 24 gives "*-12-25 …".
            return std::string(kWeekdays[e.weekday]) + " *-*-* " + ClockOf(e);
        case kScheduleMonthly:
            return "*-*-" + TwoDigits(e.day + 1) + " " + ClockOf(e);
        case kScheduleYearly:
            return "*-" + TwoDigits(e.month + 1) + "-" + TwoDigits(e.day + 1) + " " + ClockOf(e);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string TimerUnitName(const std::string& projectFile) {
    // FNV-1a of the path: the same project keeps its units.
    std::uint32_t hash = 2166136261u;
    for (const char c : projectFile) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char name[40];
    // 17 characters of prefix plus 8 hexadecimal digits fit easily in the buffer.
    std::snprintf(name, sizeof name, "quarvel-schedule-%08" PRIx32, hash);
    return name;
}

std::optional<TimerUnits> SystemdUnitsFor(const ScheduleEntry& entry, const std::string& cliPath) {
    if (entry.projectFile.empty() || !InRange(entry)) {
        return std::nullopt;
    }
    std::string when;
    if (const auto calendar = CalendarOf(entry)) {
        when = "OnCalendar=" + *calendar + "\n";
    } else if (entry.interval == kScheduleEvery && SpanOf(entry) > 0) {
        const std::string span = std::to_string(SpanOf(entry)) + "s";
        when = "OnActiveSec=" + span + "\nOnUnitActiveSec=" + span + "\n";
    } else {
        return std::nullopt;
    }
    TimerUnits units;
    units.name = TimerUnitName(entry.projectFile);
    units.service = "[Unit]\nDescription=Quarvel: download " + entry.projectFile +
                    "\n\n[Service]\nType=oneshot\nExecStart=" + SystemdArgument(cliPath) + " " +
                    SystemdArgument(entry.projectFile) + " -D -q\n";
    units.timer = "[Unit]\nDescription=Quarvel: schedule of " + entry.projectFile +
                  "\n\n[Timer]\n" + when + "Unit=" + units.name +
                  ".service\n\n[Install]\nWantedBy=timers.target\n";
    // A line end in a project's path would start a new line of the unit.
    for (std::string* text : {&units.service, &units.timer}) {
        // Blanks line ends from each "Description=" up to the next blank line, where the project
        // path sits. The ExecStart line already has them escaped.
        for (std::size_t at = text->find("Description="); at != std::string::npos;
             at = text->find("Description=", at + 1)) {
            const std::size_t end = text->find("\n\n", at);
            for (std::size_t i = at; i < end; ++i) {
                if ((*text)[i] == '\n' || (*text)[i] == '\r') {
                    (*text)[i] = ' ';
                }
            }
        }
    }
    return units;
}

std::optional<std::string> CrontabLineFor(const ScheduleEntry& entry, const std::string& cliPath) {
    // A line end would split the crontab entry, so either path holding one gives nothing.
    if (entry.projectFile.empty() || !InRange(entry) ||
        entry.projectFile.find_first_of("\n\r") != std::string::npos ||
        cliPath.find_first_of("\n\r") != std::string::npos) {
        return std::nullopt;
    }
    // cron works in whole minutes, so the entry's seconds are dropped.
    const std::string m = std::to_string(entry.minute);
    const std::string h = std::to_string(entry.hour);
    std::string fields;
    switch (entry.interval) {
        case kScheduleDaily:
            fields = m + " " + h + " * * *";
            break;
        case kScheduleWeekly:
            fields = m + " " + h + " * * " + std::to_string(entry.weekday);
            break;
        case kScheduleMonthly:
            fields = m + " " + h + " " + std::to_string(entry.day + 1) + " * *";
            break;
        case kScheduleYearly:
            fields = m + " " + h + " " + std::to_string(entry.day + 1) + " " +
                     std::to_string(entry.month + 1) + " *";
            break;
        case kScheduleEvery: {
            const std::int64_t span = SpanOf(entry);
            if (span > 0 && span % 60 == 0 && span < 3600 && 3600 % span == 0) {
                fields = "*/" + std::to_string(span / 60) + " * * * *";
            } else if (span > 0 && span % 3600 == 0 && span <= 86400 && 86400 % span == 0) {
                fields =
                    span == 86400 ? "0 0 * * *" : "0 */" + std::to_string(span / 3600) + " * * *";
            } else {
                return std::nullopt;
            }
            break;
        }
        default:
            return std::nullopt;
    }
    // The trailing unit name lets the line be found again for the same project.
    return fields + " " + CronArgument(cliPath) + " " + CronArgument(entry.projectFile) +
           " -D -q  # " + TimerUnitName(entry.projectFile);
}

}  // namespace qv
