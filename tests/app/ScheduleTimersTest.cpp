// The systemd timers and crontab lines of schedule entries: a table of
// schedule kinds, and project names that try to change the command.
#include "app/ScheduleTimers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace qv {
namespace {

// Every entry shares one project path, so every unit name must equal TimerUnitName of that path.
ScheduleEntry Entry(int interval, int hour, int minute, int second) {
    ScheduleEntry e;
    e.projectFile = "/home/u/Site.qvp";
    e.interval = interval;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    return e;
}

TEST(ScheduleTimers, EachKindOfSchedule) {
    ScheduleEntry weekly = Entry(kScheduleWeekly, 7, 5, 0);
    weekly.weekday = 2;
    ScheduleEntry monthly = Entry(kScheduleMonthly, 23, 0, 30);
    monthly.day = 30;
    ScheduleEntry yearly = Entry(kScheduleYearly, 0, 0, 0);
    yearly.day = 28;
    yearly.month = 1;
    struct Case {
        const char* name;
        ScheduleEntry entry;
        const char* timer;  // the [Timer] lines before Unit=, null: none
        const char* cron;   // the time fields, null: none
    };
    // Day and month count from zero: day 30 becomes the 31st and month 1 with day 28 becomes
    // 02-29. Cron drops the seconds. Every-entries add hour, minute and second into one count of
    // seconds for both timer lines; a cron step appears for 15 minutes and 6 hours, none for 7
    // minutes or 90 seconds. A zero length, following-previous, disabled or hour 24 gives neither
    // form.
    const Case cases[] = {
        {"daily", Entry(kScheduleDaily, 10, 30, 15), "OnCalendar=*-*-* 10:30:15\n", "30 10 * * *"},
        {"weekly", weekly, "OnCalendar=Tue *-*-* 07:05:00\n", "5 7 * * 2"},
        {"monthly on the 31st", monthly, "OnCalendar=*-*-31 23:00:30\n", "0 23 31 * *"},
        {"yearly", yearly, "OnCalendar=*-02-29 00:00:00\n", "0 0 29 2 *"},
        {"every 15 minutes", Entry(kScheduleEvery, 0, 15, 0),
         "OnActiveSec=900s\nOnUnitActiveSec=900s\n", "*/15 * * * *"},
        {"every 6 hours", Entry(kScheduleEvery, 6, 0, 0),
         "OnActiveSec=21600s\nOnUnitActiveSec=21600s\n", "0 */6 * * *"},
        {"every 7 minutes", Entry(kScheduleEvery, 0, 7, 0),
         "OnActiveSec=420s\nOnUnitActiveSec=420s\n", nullptr},
        {"every 90 seconds", Entry(kScheduleEvery, 0, 1, 30),
         "OnActiveSec=90s\nOnUnitActiveSec=90s\n", nullptr},
        {"every nothing", Entry(kScheduleEvery, 0, 0, 0), nullptr, nullptr},
        {"following previous", Entry(kScheduleFollowingPrevious, 1, 0, 0), nullptr, nullptr},
        {"disabled", Entry(kScheduleDisabled, 1, 0, 0), nullptr, nullptr},
        {"hour out of range", Entry(kScheduleDaily, 24, 0, 0), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto units = SystemdUnitsFor(c.entry, "/usr/bin/quarvel-cli");
        ASSERT_EQ(units.has_value(), c.timer != nullptr) << c.name;
        if (units) {
            EXPECT_EQ(units->name, TimerUnitName("/home/u/Site.qvp")) << c.name;
            // The timer lines must come right after the [Timer] header and be followed directly by
            // Unit= naming the matching service.
            EXPECT_NE(units->timer.find("[Timer]\n" + std::string(c.timer) + "Unit=" + units->name +
                                        ".service\n"),
                      std::string::npos)
                << c.name << "\n"
                << units->timer;
            // Program and project path are each double-quoted, then the fixed flags -D and -q.
            EXPECT_NE(units->service.find(
                          "ExecStart=\"/usr/bin/quarvel-cli\" \"/home/u/Site.qvp\" -D -q\n"),
                      std::string::npos)
                << units->service;
        }
        const auto line = CrontabLineFor(c.entry, "/usr/bin/quarvel-cli");
        ASSERT_EQ(line.has_value(), c.cron != nullptr) << c.name;
        if (line) {
            // After the time fields come the single-quoted program and path, the flags, and a
            // trailing comment holding the unit name.
            EXPECT_EQ(*line, std::string(c.cron) +
                                 " '/usr/bin/quarvel-cli' '/home/u/Site.qvp' -D -q  # " +
                                 TimerUnitName("/home/u/Site.qvp"))
                << c.name;
        }
    }
    EXPECT_NE(TimerUnitName("/a.qvp"), TimerUnitName("/b.qvp"));
}

// A project name full of the shell's and systemd's special characters stays
// one argument: the crontab command run by the shell (with cron's "\%" taken
// back) hands the program exactly the path, "-D" and "-q".
TEST(ScheduleTimers, NamesCannotChangeTheCommand) {
    test::TempDir dir;
    const std::string cli = (dir.Path() / "args.sh").string();
    const std::string out = (dir.Path() / "args.txt").string();
    std::ofstream(cli) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                       << "'\n";
    // Owner read, write and execute, so the shell can run the script.
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    ScheduleEntry e;
    e.interval = kScheduleDaily;
    // The name holds a single quote, command substitution, backticks, a percent sign, double
    // quotes, a backslash and a semicolon.
    e.projectFile = (dir.Path() / "it's $(touch pwned) `id` %d \"q\" \\x; ls.qvp").string();
    const auto line = CrontabLineFor(e, cli);
    ASSERT_TRUE(line);
    // The command starts at the first single quote, the quoted program path; the time fields
    // before it are cut off.
    std::string command = line->substr(line->find('\''));
    // Cron turns "\%" back into "%" before running the line; the loop does the same, stepping past
    // each replaced sign.
    for (std::size_t at = command.find("\\%"); at != std::string::npos;
         at = command.find("\\%", at)) {
        command.replace(at, 2, "%");
        ++at;
    }
    // Runs the command through sh -c, wrapped in single quotes with each inner quote written as
    // '\'', from inside the temporary folder, so a touch run by the name would leave its file
    // there.
    ASSERT_EQ(std::system(("cd '" + dir.Path().string() + "' && sh -c " +
                           [&] {
                               std::string quoted = "'";
                               for (const char c : command) {
                                   quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                               }
                               return quoted + "'";
                           }())
                              .c_str()),
              0);
    std::ifstream in(out);
    std::string arg;
    std::vector<std::string> args;
    while (std::getline(in, arg)) {
        args.push_back(arg);
    }
    EXPECT_EQ(args, (std::vector<std::string>{e.projectFile, "-D", "-q"}));
    // Only the three expected arguments arrived, and no file was created by the name's touch.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "pwned"));

    // In a unit: one quoted argument, its specifiers and variables doubled.
    const auto units = SystemdUnitsFor(e, "/usr/bin/quarvel-cli");
    ASSERT_TRUE(units);
    // In the unit the path is one double-quoted argument: $ becomes $$, % becomes %%, and double
    // quotes and backslashes get a backslash.
    EXPECT_NE(
        units->service.find(
            "\"" + (dir.Path() / "it's $$(touch pwned) `id` %%d \\\"q\\\" \\\\x; ls.qvp").string() +
            "\" -D -q\n"),
        std::string::npos)
        << units->service;
    // A line end in a name cannot start a line of its own.
    e.projectFile = "/p/a\nExecStartPre=/bin/rm -rf ~\n.qvp";
    // A line end in the name gives no crontab line at all.
    EXPECT_FALSE(CrontabLineFor(e, cli));
    const auto broken = SystemdUnitsFor(e, "/usr/bin/quarvel-cli");
    ASSERT_TRUE(broken);
    // Units are still built, but the name's line end never begins a line of its own in either
    // text.
    EXPECT_EQ(broken->service.find("\nExecStartPre"), std::string::npos) << broken->service;
    EXPECT_EQ(broken->timer.find("\nExecStartPre"), std::string::npos) << broken->timer;
}

}  // namespace
}  // namespace qv
