/*
 * Installs, removes and lists a project's download schedule, either as a pair of systemd user
 * units in unitFolder_ or as a crontab line ending in "# " and the unit name. SystemdRuns picks
 * the form at install time, while Remove and List look at both, so an entry installed either way
 * is found. Every outside command goes through runner_. The crontab is always replaced whole: it
 * is read with Crontab, edited with WithoutLine and written back with WriteCrontab.
 */
#include "app/UserTimers.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/ScheduleTimers.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "quarvel-schedule-";
constexpr const char* kDescription = "Description=Quarvel: download ";

// Truncates, writes and flushes; true only when the stream is still good after the flush.
bool WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The words of a crontab command, its single quotes and cron's "\%" taken back.
std::vector<std::string> CronWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    // Outside quotes, a backslash keeps the next character, blanks split words, and '#' ends the
    // command, which drops the trailing "# name" marker. Inside single quotes, every character is
    // literal except the closing quote and "\%". For example, 'a b' '50\%' -D gives "a b", "50%"
    // and "-D".
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else if (c == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
                word += '%';
                ++i;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            // `any` marks a word as started, so '' on its own still yields an empty word.
            quoted = any = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) {
                words.push_back(std::move(word));
                word.clear();
                any = false;
            }
        } else if (c == '#') {
            break;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

bool UserTimers::SystemdRuns() {
    const CommandRunner::Result r = runner_.Run("systemctl", {"--user", "is-system-running"});
    if (!r.started) {
        return false;
    }
    // Only the printed state is checked, not the exit code, so a user instance that is degraded,
    // starting or initializing counts as running.
    for (const char* state : {"running", "degraded", "starting", "initializing"}) {
        if (r.output.starts_with(state)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> UserTimers::Crontab(std::string& why, bool* absent) {
    const CommandRunner::Result r = runner_.Run("crontab", {"-l"});
    // A crontab program that cannot be started sets *absent, which Remove and List treat as "no
    // line to find" rather than as an error.
    if (!r.started) {
        if (absent) {
            *absent = true;
        }
        why = "neither a systemd user instance nor crontab is there";
        return std::nullopt;
    }
    if (r.exitCode == 0) {
        return r.output;
    }
    // crontab's own words for a user without a table, and nothing else.
    std::string words = r.errors;
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
        words.pop_back();
    }
    // Compares against the effective user's name: "no crontab for NAME" becomes an empty table,
    // and any other failure text is an error.
    if (const passwd* user = ::getpwuid(::geteuid());
        user && words == std::string("no crontab for ") + user->pw_name) {
        return std::string();  // none yet
    }
    // Only the first line of crontab's error output goes into why.
    std::string said = r.errors.substr(0, r.errors.find('\n'));
    why = "the crontab cannot be read" + (said.empty() ? std::string() : ": " + said);
    return std::nullopt;
}

bool UserTimers::WriteCrontab(const std::string& text, std::string& why) {
    // "crontab -" replaces the whole table with `text`, read from standard input.
    const CommandRunner::Result r = runner_.Run("crontab", {"-"}, text);
    if (!r.started) {
        why = "neither a systemd user instance nor crontab is there";
        return false;
    }
    if (r.exitCode != 0) {
        why = "crontab refused the new table";
        return false;
    }
    return true;
}

std::string UserTimers::WithoutLine(const std::string& crontab, const std::string& name) {
    std::istringstream in(crontab);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Drops every line ending in "# " plus the name. Every kept line gets a newline, including
        // a last line that lacked one.
        if (!line.ends_with("# " + name)) {
            out += line + "\n";
        }
    }
    return out;
}

bool UserTimers::Install(const ScheduleEntry& entry, std::string& why) {
    std::string ignored;
    // Clearing any earlier install first, in either form, keeps one project from having both a
    // timer and a crontab line; errors from Remove are ignored here.
    Remove(entry.projectFile, ignored);
    if (SystemdRuns()) {
        const auto units = SystemdUnitsFor(entry, cliPath_);
        if (!units) {
            why = "a timer cannot keep this schedule";
            return false;
        }
        std::error_code ec;
        fs::create_directories(unitFolder_, ec);
        if (!WriteFile(unitFolder_ / (units->name + ".service"), units->service) ||
            !WriteFile(unitFolder_ / (units->name + ".timer"), units->timer)) {
            why = "the units cannot be written to " + unitFolder_.string();
            return false;
        }
        // daemon-reload lets systemd see the new files before the timer is enabled; --now also
        // starts the timer at once.
        runner_.Run("systemctl", {"--user", "daemon-reload"});
        const CommandRunner::Result r =
            runner_.Run("systemctl", {"--user", "enable", "--now", units->name + ".timer"});
        if (r.exitCode != 0) {
            why = "systemctl could not start " + units->name + ".timer";
            return false;
        }
        return true;
    }
    const auto line = CrontabLineFor(entry, cliPath_);
    if (!line) {
        // When the project path holds a line break, the message says so; any other refusal means
        // the schedule cannot be written as a crontab line.
        why = entry.projectFile.find_first_of("\r\n") != std::string::npos
                  ? "a crontab line cannot name a file whose name holds a line break"
                  : "a crontab line cannot keep this schedule";
        return false;
    }
    const std::optional<std::string> crontab = Crontab(why);
    if (!crontab) {
        return false;
    }
    // The entry's old line, if any, is dropped before the new one is appended.
    return WriteCrontab(WithoutLine(*crontab, TimerUnitName(entry.projectFile)) + *line + "\n",
                        why);
}

bool UserTimers::Remove(const std::string& projectFile, std::string& why) {
    const std::string name = TimerUnitName(projectFile);
    const fs::path timer = unitFolder_ / (name + ".timer");
    std::error_code ec;
    if (fs::exists(timer, ec)) {
        // The timer is stopped and disabled before its files are removed, and systemd is then
        // reloaded so that it forgets them.
        runner_.Run("systemctl", {"--user", "disable", "--now", name + ".timer"});
        fs::remove(timer, ec);
        fs::remove(unitFolder_ / (name + ".service"), ec);
        runner_.Run("systemctl", {"--user", "daemon-reload"});
    }
    bool absent = false;
    const std::optional<std::string> crontab = Crontab(why, &absent);
    if (!crontab) {
        // Having no crontab program means there is no line to remove, which counts as success; an
        // unreadable table is a failure.
        return absent;  // no crontab holds no line
    }
    // The table is rewritten only when it holds the marker.
    if (crontab->find("# " + name) != std::string::npos) {
        return WriteCrontab(WithoutLine(*crontab, name), why);
    }
    return true;
}

std::vector<InstalledTimer> UserTimers::List(std::string* unread) {
    std::vector<InstalledTimer> found;
    std::error_code ec;
    // With the error_code form, a missing unit folder ends the loop at once instead of throwing.
    for (const auto& file : fs::directory_iterator(unitFolder_, ec)) {
        const std::string name = file.path().stem().string();
        if (file.path().extension() != ".timer" || !name.starts_with(kPrefix)) {
            continue;
        }
        // A timer whose service file is missing, or has no description line, is not listed.
        std::ifstream service(unitFolder_ / (name + ".service"));
        for (std::string line; std::getline(service, line);) {
            if (line.starts_with(kDescription)) {
                // The third field is false for units and true for crontab lines.
                found.push_back({name, line.substr(std::string(kDescription).size()), false});
                break;
            }
        }
    }
    std::string why;
    bool absent = false;
    const std::optional<std::string> table = Crontab(why, &absent);
    if (!table && !absent && unread) {
        *unread = why;
    }
    std::istringstream crontab(table.value_or(std::string()));
    for (std::string line; std::getline(crontab, line);) {
        const std::size_t mark = line.rfind("# ");
        if (mark == std::string::npos ||
            !std::string_view(line).substr(mark + 2).starts_with(kPrefix)) {
            continue;
        }
        // The five time fields, the program, the project.
        std::size_t at = 0;
        // Each pass skips blanks and then finds the next blank, so after five passes `at` sits on
        // the blank before the command. For example, "0 3 * * * 'cli' 'p.qvp' -D #
        // quarvel-schedule-x" gives the words "cli", "p.qvp" and "-D", and words[1] is the
        // project.
        for (int field = 0; field < 5 && at != std::string::npos; ++field) {
            at = line.find(' ', line.find_first_not_of(' ', at));
        }
        const std::vector<std::string> words =
            at == std::string::npos ? std::vector<std::string>{} : CronWords(line.substr(at));
        if (words.size() >= 2) {
            found.push_back({line.substr(mark + 2), words[1], true});
        }
    }
    return found;
}

}  // namespace qv
