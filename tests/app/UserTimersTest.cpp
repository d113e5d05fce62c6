// Installing and removing the timers of scheduled projects, with a stand-in
// for systemctl and crontab that keeps their state: the units written and
// started, the user's other crontab lines kept, names that must stay whole.
#include "app/UserTimers.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/ScheduleTimers.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// This is the effective user's name, or empty if there is none. It rebuilds the exact "no crontab
// for <user>" message that counts as an empty table.
std::string User() {
    const passwd* user = getpwuid(geteuid());
    return user ? user->pw_name : "";
}

// The runner keeps every call as one space-joined string. It tracks enabled timer units and the
// crontab text across calls, and the systemd and cron flags switch each tool's availability.
class FakeRunner : public CommandRunner {
  public:
    bool systemd = true;
    bool cron = true;
    std::string crontab;
    std::string cronListError;  // `crontab -l` fails with this
    std::set<std::string> enabled;
    std::vector<std::string> calls;

    Result Run(const std::string& program, const std::vector<std::string>& args,
               const std::string& input) override {
        std::string call = program;
        for (const std::string& a : args) {
            call += " " + a;
        }
        calls.push_back(call);
        Result r;
        if (program == "systemctl") {
            r.started = systemd;
            r.exitCode = systemd ? 0 : 1;
            // The fake answers "running" or "offline" to the is-system-running query.
            if (args.size() >= 2 && args[1] == "is-system-running") {
                r.output = systemd ? "running\n" : "offline\n";
            } else if (args.size() == 4 && args[1] == "enable") {
                enabled.insert(args[3]);
            } else if (args.size() == 4 && args[1] == "disable") {
                enabled.erase(args[3]);
            }
        } else if (program == "crontab") {
            r.started = cron;
            r.exitCode = 0;
            // A set list error makes `crontab -l` fail with that text, whatever the table holds.
            if (args == std::vector<std::string>{"-l"} && !cronListError.empty()) {
                r.errors = cronListError;
                r.exitCode = 1;
            } else if (args == std::vector<std::string>{"-l"}) {
                r.output = crontab;
                // An empty table makes the list fail with exit 1 and the user's "no crontab"
                // message.
                r.exitCode = crontab.empty() ? 1 : 0;
                r.errors = crontab.empty() ? "no crontab for " + User() + "\n" : "";
            } else {
                // Any other crontab call is taken as installing the table read from its input.
                crontab = input;
            }
        }
        return r;
    }
};

// This is a daily schedule at 04:30 for the given project.
ScheduleEntry Daily(const std::string& project) {
    ScheduleEntry e;
    e.projectFile = project;
    e.interval = kScheduleDaily;
    e.hour = 4;
    e.minute = 30;
    return e;
}

TEST(UserTimers, SystemdUnitsWrittenStartedListedAndRemoved) {
    test::TempDir dir;
    FakeRunner runner;
    UserTimers timers(runner, dir.Path() / "systemd" / "user", "/usr/bin/quarvel-cli");
    const std::string project = "/home/u/My Site.qvp";
    // The project path holds a space, and the unit files are named from it.
    const std::string name = TimerUnitName(project);
    std::string why;
    ASSERT_TRUE(timers.Install(Daily(project), why)) << why;
    EXPECT_TRUE(fs::exists(dir.Path() / "systemd/user" / (name + ".timer")));
    EXPECT_TRUE(fs::exists(dir.Path() / "systemd/user" / (name + ".service")));
    EXPECT_TRUE(runner.enabled.contains(name + ".timer"));
    // With systemd running, the crontab is left alone.
    EXPECT_TRUE(runner.crontab.empty());
    const auto listed = timers.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, name);
    EXPECT_EQ(listed[0].projectFile, project);
    EXPECT_FALSE(listed[0].cron);

    ASSERT_TRUE(timers.Remove(project, why)) << why;
    EXPECT_FALSE(fs::exists(dir.Path() / "systemd/user" / (name + ".timer")));
    EXPECT_FALSE(runner.enabled.contains(name + ".timer"));
    EXPECT_TRUE(timers.List().empty());

    // A schedule no timer can keep says why.
    ScheduleEntry following = Daily(project);
    following.interval = kScheduleFollowingPrevious;
    EXPECT_FALSE(timers.Install(following, why));
    EXPECT_EQ(why, "a timer cannot keep this schedule");
}

TEST(UserTimers, CrontabLinesWhereNoSystemdRuns) {
    test::TempDir dir;
    FakeRunner runner;
    runner.systemd = false;
    runner.crontab = "MAILTO=me\n0 1 * * * backup.sh\n";
    UserTimers timers(runner, dir.Path() / "units", "/usr/bin/quarvel-cli");
    // The name mixes an apostrophe, a percent sign and double quotes, which must reach the crontab
    // line whole and come back unchanged through List.
    const std::string odd = "/home/u/it's 100% \"odd\".qvp";
    std::string why;
    ASSERT_TRUE(timers.Install(Daily(odd), why)) << why;
    ASSERT_TRUE(timers.Install(Daily("/home/u/b.qvp"), why)) << why;
    ScheduleEntry later = Daily(odd);
    later.hour = 5;
    // Installing the same project again drops its old line and appends the new one. That is why
    // b.qvp's line comes first below, after the user's own lines, which keep their order.
    ASSERT_TRUE(timers.Install(later, why)) << why;  // replaces its line
    EXPECT_EQ(runner.crontab, "MAILTO=me\n0 1 * * * backup.sh\n" +
                                  *CrontabLineFor(Daily("/home/u/b.qvp"), "/usr/bin/quarvel-cli") +
                                  "\n" + *CrontabLineFor(later, "/usr/bin/quarvel-cli") + "\n");
    const auto listed = timers.List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].projectFile, "/home/u/b.qvp");
    EXPECT_EQ(listed[1].projectFile, odd);
    EXPECT_TRUE(listed[1].cron);

    ASSERT_TRUE(timers.Remove(odd, why));
    ASSERT_TRUE(timers.Remove("/home/u/b.qvp", why));
    EXPECT_EQ(runner.crontab, "MAILTO=me\n0 1 * * * backup.sh\n");

    // A table that cannot be read is never written over, nor one whose
    // error only looks like the absence of a table.
    for (const std::string& error :
         {std::string("no crontab for someone-else\n"),
          "no crontab for " + User() +
              " - using an empty one\ncrontab: cannot open: I/O error\n"}) {
        // Neither error is exactly "no crontab for" this user, so each counts as an unread table.
        // Install fails without writing.
        runner.cronListError = error;
        EXPECT_FALSE(timers.Install(Daily("/home/u/c.qvp"), why)) << error;
        EXPECT_EQ(runner.crontab, "MAILTO=me\n0 1 * * * backup.sh\n");
    }
    runner.cronListError = "crontab: cannot open /var/spool/cron/u: Permission denied\n";
    EXPECT_FALSE(timers.Install(Daily("/home/u/c.qvp"), why));
    // The reason is the error text with "the crontab cannot be read: " in front and the trailing
    // newline dropped.
    EXPECT_EQ(why,
              "the crontab cannot be read: crontab: cannot open /var/spool/cron/u: "
              "Permission denied");
    EXPECT_FALSE(timers.Remove("/home/u/c.qvp", why));
    EXPECT_EQ(runner.crontab, "MAILTO=me\n0 1 * * * backup.sh\n");
    std::string unread;
    // List gives the same reason through its out parameter.
    timers.List(&unread);
    EXPECT_EQ(unread, why);
    runner.cronListError.clear();

    // Neither systemd nor crontab.
    runner.cron = false;
    // With neither tool there is nothing to remove, so Remove succeeds. Install fails with the
    // reason below.
    EXPECT_TRUE(timers.Remove("/home/u/c.qvp", why));  // nothing to remove
    EXPECT_FALSE(timers.Install(Daily("/home/u/c.qvp"), why));
    EXPECT_EQ(why, "neither a systemd user instance nor crontab is there");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The real runner: arguments as given, input, output, exit status, and a
// program that is not there.
TEST(UserTimers, SystemRunnerRunsWithAnArgumentVector) {
    // The arguments go to the program as a vector. "a b; $(id)" reaches the script whole as $1 and
    // prints literally. The input "in" feeds cat, and exit 3 comes back as the exit code.
    const auto runner = SystemCommandRunner();
    const CommandRunner::Result r =
        runner->Run("sh", {"-c", "cat; printf '[%s]' \"$1\"; exit 3", "sh", "a b; $(id)"}, "in");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "in[a b; $(id)]");
    // A program that cannot be run reports that it never started.
    EXPECT_FALSE(runner->Run("/nonexistent/quarvel-no-such-program", {}).started);
}

}  // namespace
}  // namespace qv
