// The "Schedule" dialog from the window: entries inserted, ordered and
// edited with the fields each interval uses, the first never following
// another, OK taken over and kept, and the downloads while the program is
// closed installed and removed (a stand-in for systemctl).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/ScheduleTimers.h"
#include "platform/SettingsStore.h"
#include "ui/MainWindow.h"
#include "ui/QtTestApplication.h"
#include "ui/ScheduleDialog.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class FakeSystemctl : public CommandRunner {
  public:
    explicit FakeSystemctl(std::set<std::string>* enabled) : enabled_(enabled) {}
    Result Run(const std::string& program, const std::vector<std::string>& args,
               const std::string&) override {
        Result r;
        r.started = program == "systemctl";
        r.exitCode = r.started ? 0 : -1;
        if (args.size() == 2 && args[1] == "is-system-running") {
            r.output = "running\n";
        } else if (args.size() == 4 && args[1] == "enable") {
            enabled_->insert(args[3]);
        } else if (args.size() == 4 && args[1] == "disable") {
            enabled_->erase(args[3]);
        }
        return r;
    }

  private:
    std::set<std::string>* enabled_;
};

TEST(ScheduleDialogTest, EditedFromTheWindowAndKept) {
    test::TempDir dir;
    const QString first = QString::fromStdString((dir.Path() / "first.qvp").string());
    const QString second = QString::fromStdString((dir.Path() / "second.qvp").string());
    std::set<std::string> enabled;
    MainWindow window{ProgramOptions{}};
    test::Quiet(window);
    window.SetCommandRunner(std::make_unique<FakeSystemctl>(&enabled));
    ASSERT_TRUE(window.CommandEnabled(kCmdSchedule));

    window.SetRunSchedule([&](ScheduleDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Schedule");
        EXPECT_FALSE(d.Interval()->isEnabled());  // nothing selected
        QString next = first;
        d.SetChooseFile([&](const QString&) { return next; });
        d.InsertProject();
        EXPECT_EQ(d.List()->count(), 1);
        EXPECT_EQ(d.Interval()->count(), 6);  // the first follows none
        d.Interval()->setCurrentIndex(kScheduleWeekly);
        EXPECT_TRUE(d.Weekday()->isEnabled());
        EXPECT_FALSE(d.Day()->isEnabled());
        EXPECT_FALSE(d.Month()->isEnabled());
        d.Time()->setTime(QTime(4, 30, 15));
        d.Weekday()->setCurrentIndex(2);
        d.AutoShutdown()->setChecked(true);
        EXPECT_TRUE(d.WhenClosed()->isEnabled());
        d.WhenClosed()->setChecked(true);

        next = second;
        d.InsertProject();
        EXPECT_EQ(d.List()->currentRow(), 1);
        EXPECT_EQ(d.Interval()->count(), 7);
        d.Interval()->setCurrentIndex(kScheduleFollowingPrevious);
        EXPECT_FALSE(d.Time()->isEnabled());
        EXPECT_FALSE(d.WhenClosed()->isEnabled());  // no timer follows another
        EXPECT_TRUE(d.AutoDisconnect()->isEnabled());
        d.AutoDisconnect()->setChecked(true);

        // Moved first, the following entry shows Disabled; moved back, the
        // fields are those entered.
        d.MoveProject(-1);
        EXPECT_EQ(d.List()->item(0)->text(), second);
        EXPECT_EQ(d.Interval()->currentIndex(), kScheduleDisabled);
        d.MoveProject(1);
        d.List()->setCurrentRow(0);
        EXPECT_EQ(d.List()->item(0)->text(), first);
        EXPECT_EQ(d.Interval()->currentIndex(), kScheduleWeekly);
        EXPECT_EQ(d.Time()->time(), QTime(4, 30, 15));
        EXPECT_TRUE(d.WhenClosed()->isChecked());
        d.accept();
        return int(d.result());
    });
    ASSERT_TRUE(window.RunCommand(kCmdSchedule));
    const auto& entries = window.GetSchedule().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].projectFile, first.toStdString());
    EXPECT_EQ(entries[0].interval, kScheduleWeekly);
    EXPECT_EQ(entries[0].hour, 4);
    EXPECT_EQ(entries[0].second, 15);
    EXPECT_EQ(entries[0].weekday, 2);
    EXPECT_EQ(entries[0].autoShutdown, 1);
    EXPECT_EQ(entries[1].interval, kScheduleDisabled);
    EXPECT_EQ(entries[1].autoDisconnect, 1);
    EXPECT_TRUE(window.ScheduleTicking());
    EXPECT_EQ(OpenSettingsStore()->value("Schedule/ProjectQuant").toInt(), 2);
    // The timer of the first, in the user's unit folder.
    const std::string unit = TimerUnitName(first.toStdString());
    EXPECT_TRUE(enabled.contains(unit + ".timer"));
    const fs::path units = fs::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "systemd/user";
    EXPECT_TRUE(fs::exists(units / (unit + ".timer")));

    // Opened again: the timer is listed; its box cleared removes it; the
    // first entry removed leaves the second selected.
    window.SetRunSchedule([&](ScheduleDialog& d) {
        EXPECT_TRUE(d.Installed()->text().contains(first)) << d.Installed()->text().toStdString();
        EXPECT_TRUE(d.WhenClosed()->isChecked());
        d.WhenClosed()->setChecked(false);
        d.RemoveProject();
        EXPECT_EQ(d.List()->count(), 1);
        EXPECT_EQ(d.List()->currentRow(), 0);
        EXPECT_EQ(d.List()->item(0)->text(), second);
        d.accept();
        EXPECT_EQ(d.Installed()->text(), "none");
        return int(d.result());
    });
    ASSERT_TRUE(window.RunCommand(kCmdSchedule));
    EXPECT_EQ(window.GetSchedule().Entries().size(), 1u);
    EXPECT_FALSE(enabled.contains(unit + ".timer"));
    EXPECT_FALSE(fs::exists(units / (unit + ".timer")));
    EXPECT_FALSE(window.ScheduleTicking());  // one disabled entry
    window.GetSchedule().Entries().clear();
    window.close();
}

// What a person sees: QV_SCREENSHOTS=DIR writes schedule-dialog.png there.
TEST(ScheduleDialogTest, Screenshot) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS not set";
    }
    std::set<std::string> enabled;
    FakeSystemctl runner(&enabled);
    UserTimers timers(runner, fs::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "shot-units",
                      "/usr/bin/quarvel-cli");
    Schedule schedule;
    ScheduleEntry news;
    news.projectFile = "/home/anna/Sites/news.example.org.qvp";
    news.interval = kScheduleWeekly;
    news.hour = 4;
    news.minute = 30;
    news.weekday = 1;
    news.autoShutdown = 1;
    std::string why;
    timers.Install(news, why);
    ScheduleEntry docs = news;
    docs.projectFile = "/home/anna/Sites/docs.example.com.qvp";
    docs.interval = kScheduleFollowingPrevious;
    schedule.Entries() = {news, docs};
    ScheduleDialog dialog(schedule, timers, {});
    dialog.resize(760, 380);
    dialog.show();
    QTest::qWait(200);
    dialog.grab().save(QString(shots) + "/schedule-dialog.png");
}

}  // namespace
}  // namespace qv
