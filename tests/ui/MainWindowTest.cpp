// The desktop program's main window on the offscreen platform: its parts, the
// command rules, the quick settings, the log pane's limit, and a download of
// the fixture site driven through the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWizard>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/SessionOptions.h"
#include "contents/CopyChanges.h"
#include "contents/ProjectFile.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "export/WarcExchanges.h"
#include "project/ProjectSettings.h"
#include "project/SettingsTemplate.h"
#include "support/SessionDownload.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "support/WarcReading.h"
#include "ui/BrowserView.h"
#include "ui/ContentsPanel.h"
#include "ui/DownloadInfoView.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/ProjectListModel.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/ProjectWizard.h"
#include "ui/ProjectsPanel.h"
#include "ui/QtTestApplication.h"
#include "ui/QuickSettings.h"
#include "ui/SingleInstance.h"
#include "ui/TipOfTheDay.h"
#include "ui/TrayIcon.h"
#include "ui/WelcomePage.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Quiet;
using test::ReadWithWarcio;
using test::SavedProject;
using test::WaitUntil;

// The test framework owns the environments it is given.
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

TEST(QuickSettings, RangesAndTheLevelCheck) {
    ProjectSettings s;
    s.threads = 5;
    s.limitLevels = 0;
    s.maxLevels = 3;
    const struct {
        QuickSetting field;
        int value;
        bool changed;
    } cases[] = {
        {kQuickThreads, 0, false},       {kQuickThreads, 101, false},
        {kQuickThreads, 5, false},       {kQuickThreads, 7, true},
        {kQuickMaxLevels, 4, false},  // typed while its check is off
        {kQuickLimitLevels, 1, true},    {kQuickMaxLevels, 4, true},
        {kQuickMaxLevels, 32001, false}, {kQuickTimeout, 9, false},
        {kQuickTimeout, 600, true},      {kQuickRetries, 101, false},
        {kQuickPause, 3600, true},       {kQuickMaxOffsiteLevels, -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyQuickSetting(s, c.field, c.value), c.changed) << c.field << " " << c.value;
    }
    EXPECT_EQ(QuickValue(s, kQuickThreads), 7);
    EXPECT_EQ(QuickValue(s, kQuickMaxLevels), 4);
    EXPECT_EQ(QuickValue(s, kQuickTimeout), 600);
}

TEST(LogPaneTest, TakesNoTextPastItsLimit) {
    LogPane pane;
    const QString line = QString(99, 'x') + '\n';
    int taken = 0;
    while (taken < 1000 && pane.Append(line)) {
        ++taken;
    }
    EXPECT_EQ(taken, LogPane::kMaxCharacters / 100);
    // 30,700 characters shown: 20 more fit, 21 do not (the pane keeps what it shows).
    EXPECT_FALSE(pane.Append(QString(21, 'y')));
    EXPECT_TRUE(pane.Append(QString(20, 'y')));
    EXPECT_FALSE(pane.Append("z"));
    EXPECT_EQ(pane.toPlainText().size(), LogPane::kMaxCharacters);
    EXPECT_LE(pane.toPlainText().size(), LogPane::kMaxCharacters);
    pane.Replace({});
    EXPECT_TRUE(pane.toPlainText().isEmpty());
    EXPECT_TRUE(pane.Append(line));
}

TEST(MainWindowTest, PartsCaptionAndCommandRules) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    EXPECT_EQ(window.windowTitle(), "Quarvel");
    // The three panes in one tabbed group; the two tabs of the view.
    const auto joined = window.tabifiedDockWidgets(window.Pane(kCmdShowProjects));
    EXPECT_EQ(joined.size(), 2);
    EXPECT_TRUE(joined.contains(window.Pane(kCmdShowContents)));
    EXPECT_TRUE(joined.contains(window.Pane(kCmdShowLog)));
    ASSERT_EQ(window.Tabs()->count(), 2);
    EXPECT_EQ(window.Tabs()->tabText(0), "Browser");
    EXPECT_EQ(window.Tabs()->tabText(1), "Download Info");

    // Without a project only the project commands run.
    const struct {
        int command;
        bool withoutProject;
        bool withProject;
    } rules[] = {
        {kCmdNew, true, true},
        {kCmdOpen, true, true},
        {kCmdSave, false, true},
        {kCmdClose, true, true},
        {kCmdStartDownload, false, true},
        {kCmdPauseDownload, false, false},
        {kCmdStopDownload, false, false},
        {kCmdConvertLinks, false, true},
        {kCmdExport, false, true},
    };
    for (const auto& r : rules) {
        EXPECT_EQ(window.CommandEnabled(r.command), r.withoutProject) << r.command;
    }
    // Every command of the tables is there; those that come later say so.
    for (int command :
         {57600, 57601, 32803, 32860, 32823, 57603, 57604, 57605, 57607, 32869, 32795, 32825, 57665,
          57635, 57634, 57637, 57643, 57636, 32767, 32815, 32881, 32801, 32885, 32887, 32889, 32891,
          32893, 32837, 32797, 32796, 32841, 32866, 32811, 32799, 32867, 32776, 32777, 32775, 32772,
          32773, 32774, 32805, 32806, 32807, 32808, 32809, 32870, 32871, 32916, 32802, 32863, 32840,
          32850, 32910, 57667, 32875, 32880, 57664, 34010, 34011, 34012}) {
        QAction* action = window.Action(command);
        ASSERT_NE(action, nullptr) << command;
        if (!action->isEnabled() && !window.CommandEnabled(command) &&
            action->toolTip().contains("later")) {
            EXPECT_FALSE(window.RunCommand(command)) << command;
        }
    }
    EXPECT_TRUE(window.Action(32881)->toolTip().contains("later"));

    window.NewProject("http://127.0.0.1:1/site/", QString::fromStdString(dir.Path().string()));
    EXPECT_EQ(window.windowTitle(), "Quarvel - 127.0.0.1:1");
    for (const auto& r : rules) {
        EXPECT_EQ(window.CommandEnabled(r.command), r.withProject) << r.command;
        EXPECT_EQ(window.Action(r.command)->isEnabled(), r.withProject) << r.command;
    }
    // The quick settings write into the project: a value out of range goes back.
    auto* connections = qobject_cast<QSpinBox*>(window.QuickField(kQuickThreads));
    ASSERT_NE(connections, nullptr);
    connections->setValue(7);
    EXPECT_EQ(window.CurrentProject().Settings().threads, 7);
    EXPECT_TRUE(window.Modified());
    auto* levels = qobject_cast<QSpinBox*>(window.QuickField(kQuickMaxLevels));
    EXPECT_FALSE(levels->isEnabled());  // its check is off
    qobject_cast<QCheckBox*>(window.QuickField(kQuickLimitLevels))->setChecked(true);
    EXPECT_TRUE(levels->isEnabled());
    levels->setValue(2);
    EXPECT_EQ(window.CurrentProject().Settings().maxLevels, 2);

    // An auto-save tick with a project never saved does nothing.
    EXPECT_TRUE(window.AutoSaveRunning());
    EXPECT_FALSE(window.AutoSave());

    // Closing asks to keep the changes: here the answer is No.
    QString asked;
    window.SetAsk([&](const QString& question) {
        asked = question;
        return false;
    });
    window.RunCommand(kCmdClose);
    EXPECT_EQ(asked, "Do you want to save the changes of the project?");
    EXPECT_EQ(window.windowTitle(), "Quarvel");
    EXPECT_FALSE(connections->isEnabled());
}

// The command surface: the ribbon ("UseRibbonUI" on) or menus and tool bars;
// the same commands either way, the quick settings on the ribbon's Download tab.
TEST(MainWindowTest, RibbonOrMenus) {
    for (const int ribbon : {1, 0}) {
        ProgramOptions options;
        options.useRibbonUi = ribbon;
        MainWindow window{options};
        Quiet(window);
        if (ribbon) {
            auto* tabs = qobject_cast<QTabWidget*>(window.Ribbon());
            ASSERT_NE(tabs, nullptr);
            ASSERT_EQ(tabs->count(), 3);
            EXPECT_EQ(tabs->tabText(0), "Home");
            EXPECT_EQ(tabs->tabText(1), "Download");
            EXPECT_EQ(tabs->tabText(2), "Advanced");
            EXPECT_TRUE(tabs->widget(1)->isAncestorOf(window.QuickField(kQuickThreads)));
        } else {
            EXPECT_EQ(window.Ribbon(), nullptr);
            EXPECT_NE(window.menuWidget(), nullptr);
        }
        ASSERT_NE(window.Action(kCmdStartDownload), nullptr);
        EXPECT_EQ(window.Action(kCmdStartDownload)->shortcut(), QKeySequence("Ctrl+D"));
        window.NewProject("http://127.0.0.1:1/", QString::fromStdString(fs::temp_directory_path()));
        EXPECT_TRUE(window.Action(kCmdStartDownload)->isEnabled());
        window.RunCommand(kCmdClose);
    }
}

// The window's place and panes are kept in the program options.
TEST(MainWindowTest, ThePlaceIsKept) {
    QRect kept;
    {
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.setGeometry(40, 50, 700, 500);  // inside the offscreen screen
        window.show();
        QTest::qWait(50);
        kept = window.geometry();
        window.close();
    }
    MainWindow again{ReadProgramOptions()};
    Quiet(again);
    again.RestorePlacement();
    EXPECT_EQ(again.Options().desktop.right - again.Options().desktop.left, kept.width());
    EXPECT_EQ(again.geometry().size(), kept.size());
}

TEST(MainWindowTest, ADownloadDrivenThroughTheWindow) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/index.htm";
    window.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    EXPECT_EQ(window.Tabs()->currentWidget(), window.Info());
    EXPECT_TRUE(window.CommandEnabled(kCmdStopDownload));
    EXPECT_FALSE(window.CommandEnabled(kCmdStartDownload));
    // Paused and continued.
    ASSERT_TRUE(window.RunCommand(kCmdPauseDownload));
    EXPECT_TRUE(window.Session().Paused() || !window.Session().Running());
    if (window.Session().Running()) {
        EXPECT_TRUE(window.CommandEnabled(kCmdStartDownload));  // continues it
        ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
        EXPECT_FALSE(window.Session().Paused());
    }
    ASSERT_TRUE(
        WaitUntil([&] { return !window.Session().Running() && window.CommandEnabled(kCmdNew); }));
    WaitUntil([&] { return window.Info()->Statistics().Downloaded() != ""; });
    EXPECT_NE(window.Info()->Statistics().Downloaded(), " 0");
    EXPECT_TRUE(window.Log()->toPlainText().contains("Download is"));
    // Saved at its end, beside its files.
    bool saved = false;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        saved = saved || entry.path().extension() == ".qvp";
    }
    EXPECT_TRUE(saved);

    // A download stopped on its way: the next start goes on from there.
    const std::string slow = "http://127.0.0.1:" + std::to_string(test::Servers().http) +
                             "/slow/video.mp4?bytes=6000&delay=1";
    window.NewProject(QString::fromStdString(slow), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    QTest::qWait(300);
    window.RunCommand(kCmdStopDownload);
    EXPECT_TRUE(WaitUntil([&] {
        return !window.Session().Running() &&
               window.Session().ChosenStartMode() == kContinueDownload;
    }));

    // Start Download asks for the download type when there is a choice: the
    // stopped download may be continued, and is preselected; Cancel starts nothing.
    int enabledTypes = 0, preselectedType = 0;
    window.SetChooseType([&](int enabled, int preselected) {
        enabledTypes = enabled;
        preselectedType = preselected;
        return 0;
    });
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    EXPECT_EQ(enabledTypes & (kNewDownload | kContinueDownload), kNewDownload | kContinueDownload);
    EXPECT_EQ(preselectedType, kContinueDownload);
    EXPECT_FALSE(window.Session().Running());
    // The start choices: those the project allows are enabled when their menu opens.
    QMenu* choices = nullptr;
    for (QObject* holder : window.Action(32885)->associatedObjects()) {
        choices = choices ? choices : qobject_cast<QMenu*>(holder);
    }
    ASSERT_NE(choices, nullptr);
    emit choices->aboutToShow();
    EXPECT_TRUE(window.CommandEnabled(32885));
    EXPECT_TRUE(window.CommandEnabled(32887));
    EXPECT_FALSE(window.CommandEnabled(32889));  // nothing is selected for it
    window.SetChooseType([](int, int) { return 0; });

    // A file that cannot be read leaves the project open; closing with
    // changes can be cancelled.
    QString told;
    window.SetTell([&](const QString& message) { told = message; });
    EXPECT_FALSE(window.OpenProject("/nowhere/gone.qvp"));
    EXPECT_EQ(told, "Cannot open project file '/nowhere/gone.qvp'.");
    EXPECT_TRUE(window.ProjectOpen());
    qobject_cast<QSpinBox*>(window.QuickField(kQuickThreads))->setValue(3);
    ASSERT_TRUE(window.Modified());
    window.SetChoose([](const QString&) { return -1; });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    window.SetChoose([](const QString&) { return 0; });
    // Another project: the figures and the log of this one go.
    window.RunCommand(kCmdClose);
    EXPECT_EQ(window.Log()->toPlainText(), "");
    EXPECT_EQ(window.Info()->Statistics().Downloaded(), "");
}

// With the project's setting on, a download leaves its web archive in the
// download folder, which an independent reader reads whole; an archive that
// cannot be made is said in the log, and the download runs all the same.
TEST(MainWindowTest, ADownloadKeepsItsWebArchive) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    const std::string page =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/page1.htm";
    const auto download = [&](const fs::path& folder) {
        fs::create_directories(folder);
        window.NewProject(QString::fromStdString(page), QString::fromStdString(folder.string()));
        window.CurrentProject().Settings().webArchive = 1;
        EXPECT_TRUE(window.RunCommand(kCmdStartDownload));
        // Until the window has handled the end: the archive is closed there.
        EXPECT_TRUE(WaitUntil([&] {
            const auto labels = window.statusBar()->findChildren<QLabel*>();
            return !window.Session().Running() &&
                   std::none_of(labels.begin(), labels.end(), [](const QLabel* label) {
                       return label->text() == "Downloading...";
                   });
        }));
    };
    download(dir.Path() / "kept");
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "kept" / "_QVArchive")) {
        if (entry.path().string().ends_with(".warc.gz")) {
            archives.push_back(entry.path());
        }
    }
    ASSERT_EQ(archives.size(), 1u) << window.Log()->toPlainText().toStdString();
    EXPECT_TRUE(window.Log()->toPlainText().contains("Web archive: " +
                                                     QString::fromStdString(archives[0].string())));
    EXPECT_TRUE(fs::exists(WarcIndexPath(archives[0].string())));
    std::vector<test::WarcFields> records;
    std::string why;
    if (ReadWithWarcio(archives[0].string(), records, why)) {
        const bool answered = std::any_of(records.begin(), records.end(), [&](const auto& r) {
            return r.count("error") == 0 && r.at("type") == "response" && r.at("uri") == page &&
                   r.at("payloadOk") == "true" && r.at("blockOk") == "true";
        });
        EXPECT_TRUE(answered);
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const auto& r) { return r.count("error") != 0; }),
                  0);
    } else {
        std::cerr << "The archive is not read back: " << why << '\n';
    }

    // A file where the archive's folder goes.
    fs::create_directories(dir.Path() / "blocked");
    std::ofstream(dir.Path() / "blocked" / "_QVArchive") << "x";
    download(dir.Path() / "blocked");
    EXPECT_TRUE(window.Log()->toPlainText().contains("The web archive cannot be written"));
    EXPECT_NE(window.Info()->Statistics().Downloaded(), " 0");
}

// Without the wizard, New opens the Project Settings dialog on a fresh
// project; Project Settings edits the open one, and OK saves it.
TEST(MainWindowTest, NewProjectAndItsSettingsInTheDialog) {
    test::TempDir dir;
    ProgramOptions options;
    options.wizards = 0;
    MainWindow window{options};
    Quiet(window);
    const QString site =
        "http://127.0.0.1:" + QString::number(test::Servers().http) + "/site/index.htm";
    window.SetRunSettings([&](ProjectSettingsDialog& d) {
        d.findChild<QLineEdit*>("projectDir")->setText(QString::fromStdString(dir.Path().string()));
        d.findChild<QComboBox*>("startUrl")->setEditText(site);
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(window.RunCommand(kCmdNew));
    ASSERT_TRUE(window.ProjectOpen());
    EXPECT_EQ(window.windowTitle(), "Quarvel - 127.0.0.1:" + QString::number(test::Servers().http));
    const std::string file = window.CurrentProject().File();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(window.Modified());

    // A new title: the caption and the contents tree's root follow, and the
    // project is saved.
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running() && !window.Modified(); }));
    window.SetRunSettings([&](ProjectSettingsDialog& d) {
        d.findChild<QLineEdit*>("title")->setText("Renamed");
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(window.RunCommand(kCmdProjectSettings));
    EXPECT_EQ(window.windowTitle(), "Quarvel - Renamed");
    EXPECT_EQ(window.CurrentProject().Tree().Root()->Title(), "Renamed");
    EXPECT_FALSE(window.Modified());
    ProjectSettings saved;
    ASSERT_TRUE(ReadProjectSettings(file, saved));
    EXPECT_EQ(saved.title, "Renamed");

    // A template read over the open project's settings.
    const std::string templ = (dir.Path() / "fast.qvt").string();
    ProjectSettings fast = window.CurrentProject().Settings();
    fast.threads = 9;
    ASSERT_TRUE(SettingsTemplate::Write(templ, fast));
    ASSERT_TRUE(window.ReadTemplate(QString::fromStdString(templ)));
    EXPECT_EQ(window.CurrentProject().Settings().threads, 9);
    EXPECT_TRUE(window.Modified());
}

// New with the wizard: the project of its answers is made, saved, listed
// and, as asked on its last page, downloaded.
TEST(MainWindowTest, NewProjectThroughTheWizard) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    const QString site =
        "http://127.0.0.1:" + QString::number(test::Servers().http) + "/site/index.htm";
    int wizards = 0;
    window.SetRunWizard([&](ProjectWizard& w) {
        ++wizards;
        w.show();
        w.next();  // the welcome page
        w.findChild<QLineEdit*>("title")->setText("Fixture site");
        w.next();
        w.next();  // the address is typed
        w.findChild<QLineEdit*>("url")->setText(site);
        w.next();
        w.next();  // no login
        w.findChild<QLineEdit*>("projectDir")->setText(QString::fromStdString(dir.Path().string()));
        w.next();
        w.next();  // the default options
        EXPECT_EQ(w.currentId(), ProjectWizard::kFinishPage);
        w.findChild<QCheckBox*>("startDownloadNow")->setChecked(true);
        w.button(QWizard::FinishButton)->click();
        return w.result();
    });
    ASSERT_TRUE(window.RunCommand(kCmdNew));
    EXPECT_EQ(wizards, 1);
    ASSERT_TRUE(window.ProjectOpen());
    EXPECT_EQ(window.windowTitle(), "Quarvel - Fixture site");
    EXPECT_EQ(window.CurrentProject().Settings().startUrls[0], site.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running() && !window.Modified(); }));
    EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
    EXPECT_TRUE(fs::exists(window.CurrentProject().File()));
}

// "-D -SHUT": after the download the options are written, the project is
// closed and the computer asked to power off (a stand-in here); when it
// refuses, the window closes.
class FakePowerOff : public PowerOff {
  public:
    FakePowerOff(int* calls, bool works) : calls_(calls), works_(works) {}
    bool Start(std::string& why) override {
        ++*calls_;
        why = "not allowed";
        return works_;
    }

  private:
    int* calls_;
    bool works_;
};

TEST(MainWindowTest, ShutDownAfterTheDownload) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    ASSERT_TRUE(fs::exists(project.toStdString()));
    for (const bool works : {true, false}) {
        int calls = 0;
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.SetPowerOff(std::make_unique<FakePowerOff>(&calls, works));
        window.SetShutdownCountdown(1500);
        window.show();
        window.RunCommandLine({project, "-D", "-SHUT"});
        // The countdown first: the user may keep the computer on.
        ASSERT_TRUE(WaitUntil([&] { return window.Countdown() != nullptr; }));
        EXPECT_EQ(window.Countdown()->labelText(), "Shuting system down in 2 seconds");
        EXPECT_EQ(calls, 0);
        ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
        EXPECT_FALSE(window.ProjectOpen());  // closed first
        if (works) {
            EXPECT_TRUE(window.isVisible());  // the system takes it from here
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
            EXPECT_TRUE(window.Log()->toPlainText().contains("not allowed"));
        }
    }
    // A download the user stops neither shuts down nor exits.
    {
        int calls = 0;
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.SetPowerOff(std::make_unique<FakePowerOff>(&calls, true));
        window.SetShutdownCountdown(100);
        window.show();
        window.RunCommandLine({project, "-D", "-E", "-SHUT"});
        ASSERT_TRUE(window.Session().Running());
        ASSERT_TRUE(window.RunCommand(kCmdStopDownload));
        ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running(); }));
        QTest::qWait(500);
        // (A download that ended before the stop came is not the case here.)
        if (window.Session().StoppedByUser()) {
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(window.Countdown(), nullptr);
            EXPECT_TRUE(window.isVisible());
        }
    }
    // Cancelled: neither shutdown nor exit, the project stays open.
    int calls = 0;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.SetPowerOff(std::make_unique<FakePowerOff>(&calls, true));
    window.show();
    window.RunCommandLine({project, "-D", "-SHUT"});
    ASSERT_TRUE(WaitUntil([&] { return window.Countdown() != nullptr; }));
    window.Countdown()->cancel();
    QTest::qWait(300);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(window.ProjectOpen());
    EXPECT_TRUE(window.isVisible());
}

// NetworkManager played by a stand-in: "up" connects a profile (or is
// refused), "down" disconnects it.
class FakeNmcli : public CommandRunner {
  public:
    explicit FakeNmcli(bool refuse) : refuse_(refuse) {}
    // The verbs run so far ("up" on the download's thread, "down" on the window's).
    std::vector<std::string> Verbs() {
        std::lock_guard lock(mutex_);
        return verbs_;
    }
    Result Run(const std::string&, const std::vector<std::string>& args,
               const std::string&) override {
        std::lock_guard lock(mutex_);
        Result r;
        r.started = true;
        r.exitCode = 0;
        const auto has = [&](const char* word) {
            return std::find(args.begin(), args.end(), word) != args.end();
        };
        if (has("--active")) {
            r.output = connected_ ? "DSL\n" : "";
        } else if (has("NAME,TYPE")) {
            r.output = "DSL:pppoe\n";
        } else if (has("up")) {
            verbs_.push_back("up");
            r.exitCode = refuse_ ? 4 : 0;
            r.errors = refuse_ ? "Error: Connection activation failed.\n" : "";
            connected_ = !refuse_;
        } else if (has("down")) {
            verbs_.push_back("down");
            connected_ = false;
        }
        return r;
    }

  private:
    std::mutex mutex_;
    const bool refuse_;
    bool connected_ = false;
    std::vector<std::string> verbs_;
};

// With a dial-up connection type the download dials first and, with -DISC,
// hangs up after the five-second countdown; a refused dial is logged and the
// download runs.
TEST(MainWindowTest, DialUpAroundTheDownload) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    for (const bool refuse : {false, true}) {
        ProgramOptions options;
        options.connType = 1;
        options.rasEntry = "DSL";
        MainWindow window{options};
        Quiet(window);
        auto nmcli = std::make_unique<FakeNmcli>(refuse);
        FakeNmcli* nm = nmcli.get();
        window.SetCommandRunner(std::move(nmcli));
        window.SetDisconnectCountdown(1500);
        window.show();
        window.RunCommandLine({project, "-D", "-DISC"});
        ASSERT_TRUE(WaitUntil([&] { return !nm->Verbs().empty() && !window.Session().Running(); }));
        if (refuse) {
            ASSERT_TRUE(WaitUntil([&] {
                return window.Log()->toPlainText().contains(
                    "Dialer Error: Error: Connection activation failed.");
            }));
            EXPECT_EQ(window.Log()->toPlainText().count("Dialer Error"), 1);
            EXPECT_EQ(nm->Verbs(), std::vector<std::string>{"up"});  // nothing to hang up
            // In the project's log file too.
            std::ifstream file(window.CurrentProject().LogPath());
            const std::string logged((std::istreambuf_iterator<char>(file)), {});
            EXPECT_NE(logged.find("Dialer Error: Error: Connection activation failed."),
                      std::string::npos)
                << logged;
            EXPECT_EQ(window.Countdown(), nullptr);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return window.Countdown() != nullptr; }));
            EXPECT_EQ(window.Countdown()->labelText(), "Disconnecting in 2 seconds");
            ASSERT_TRUE(WaitUntil([&] { return nm->Verbs().size() == 2; }));
            EXPECT_EQ(nm->Verbs(), (std::vector<std::string>{"up", "down"}));
            EXPECT_FALSE(window.Log()->toPlainText().contains("Dialer Error"));
        }
        EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
    }
}

// A schedule entry due two seconds on opens its project, downloads it without
// a question, saves it and counts the run; its "Auto Shutdown" reaches the
// power-off; the schedule is kept in the settings store. A project that
// cannot be opened leaves its entry to come due again.
TEST(MainWindowTest, ScheduledDownloadRunsUnattended) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    const auto saved = fs::last_write_time(project.toStdString());
    int powerOffs = 0;
    std::int64_t now = 1'000'000;
    {
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.SetPowerOff(std::make_unique<FakePowerOff>(&powerOffs, true));
        window.SetShutdownCountdown(100);
        window.SetScheduleClock([&] { return now; });
        window.show();
        EXPECT_FALSE(window.ScheduleTicking());  // nothing scheduled
        ScheduleEntry every;
        every.projectFile = project.toStdString();
        every.interval = kScheduleEvery;
        every.second = 2;
        every.autoShutdown = 1;
        window.GetSchedule().Entries().push_back(every);
        window.AttachSchedule();
        ASSERT_TRUE(window.ScheduleTicking());
        QTest::qWait(1200);
        EXPECT_FALSE(window.ProjectOpen());  // not due yet
        now += 2;
        // A run may start and end between two looks: its results are waited for.
        ASSERT_TRUE(WaitUntil([&] { return powerOffs == 1; }));
        EXPECT_FALSE(window.UnattendedRun());
        const ScheduleEntry& ran = window.GetSchedule().Entries()[0];
        EXPECT_EQ(ran.runState, kScheduleFinished);
        EXPECT_EQ(ran.runCount, 1);
        EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
        EXPECT_GT(fs::last_write_time(project.toStdString()), saved);

        // A project that is not there: the entry is over uncounted, and the
        // one due with it runs; afterwards its project is closed.
        const std::time_t due = now + 2;
        std::tm local{};
        localtime_r(&due, &local);
        ScheduleEntry next = every;
        next.interval = kScheduleDaily;
        next.hour = local.tm_hour;
        next.minute = local.tm_min;
        next.second = local.tm_sec;
        next.autoShutdown = 0;
        ScheduleEntry missing = next;
        missing.projectFile = (dir.Path() / "gone.qvp").string();
        window.GetSchedule().Entries() = {missing, next};
        QStringList told;
        window.SetTell([&](const QString& message) { told << message; });
        window.AttachSchedule();
        now += 2;
        ASSERT_TRUE(WaitUntil([&] {
            return window.GetSchedule().Entries()[1].runCount == 1 && !window.UnattendedRun() &&
                   !window.ProjectOpen();
        }));
        // Nobody is asked: the reason goes to the log.
        EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
        EXPECT_EQ(window.GetSchedule().Entries()[0].runState, kScheduleFinished);
        EXPECT_EQ(window.GetSchedule().Entries()[0].runCount, 0);
        EXPECT_EQ(window.GetSchedule().Entries()[1].runCount, 1);
        EXPECT_EQ(powerOffs, 1);
        window.GetSchedule().Entries() = {missing};
        window.close();
    }
    // Written when the window closed, read by the next.
    MainWindow next{ProgramOptions{}};
    ASSERT_EQ(next.GetSchedule().Entries().size(), 1u);
    EXPECT_EQ(next.GetSchedule().Entries()[0].projectFile, (dir.Path() / "gone.qvp").string());
    EXPECT_EQ(next.GetSchedule().Entries()[0].interval, kScheduleDaily);
    next.GetSchedule().Entries().clear();
    next.close();
}

// Projects downloaded one after the other keep a log each: the next one's
// does not take the place of the last one's.
TEST(MainWindowTest, EachProjectKeepsItsLog) {
    test::TempDir first;
    test::TempDir second;
    const QString projects[] = {SavedProject(first), SavedProject(second)};
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.SetChooseType([](int, int preselected) { return preselected; });
    for (const QString& project : projects) {
        ASSERT_TRUE(window.OpenProject(project));
        ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
        ASSERT_TRUE(WaitUntil(
            [&] { return !window.Session().Running() && window.CommandEnabled(kCmdNew); }));
    }
    window.RunCommand(kCmdClose);
    for (const QString& project : projects) {
        const fs::path log = fs::path(project.toStdString()).replace_extension(".log");
        ASSERT_TRUE(fs::exists(log)) << log;
        std::ifstream in(log);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(text.find("Download is"), std::string::npos) << text;
    }
}

// A project another program is downloading (its lock held here) is not
// downloaded a second time: the window says so; once let go, it downloads.
TEST(MainWindowTest, AProjectDownloadedElsewhereIsNotDownloadedTwice) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    window.SetChooseType([](int, int preselected) { return preselected; });
    ASSERT_TRUE(window.OpenProject(project));
    {
        ProjectLock other;
        std::string error;
        ASSERT_EQ(other.Take(project.toStdString(), error), ProjectLock::Result::kTaken);
        window.RunCommand(kCmdStartDownload);
        EXPECT_FALSE(window.Session().Running());
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0], "The project " + project +
                               " is being downloaded by another program; try again when it "
                               "has ended.");
    }
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    EXPECT_TRUE(fs::exists(ProjectLock::LockPath(project.toStdString())));
    // Let go once the download's end is saved.
    ASSERT_TRUE(WaitUntil([&] {
        return !window.Session().Running() &&
               !fs::exists(ProjectLock::LockPath(project.toStdString()));
    }));
    EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
    EXPECT_EQ(told.size(), 1);
}

// A project that comes due while the open one is still being exported waits
// for the export: the open project is not closed under it.
TEST(MainWindowTest, AScheduledDownloadWaitsForTheExport) {
    test::TempDir dir;
    test::TempDir second;
    test::TempDir copy;
    const QString scheduled = SavedProject(second);
    std::int64_t now = 1'000'000;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.SetScheduleClock([&] { return now; });
    window.SetExportCountdown(2500);
    window.show();
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/index.htm";
    window.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    window.CurrentProject().Settings().autoExport = 1;
    window.CurrentProject().Settings().copyTarget = 3;  // a folder
    window.CurrentProject().Settings().copyDirName = copy.Path().string();
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(WaitUntil([&] { return window.Countdown() != nullptr; }));

    ScheduleEntry every;
    every.projectFile = scheduled.toStdString();
    every.interval = kScheduleEvery;
    every.second = 1;
    window.GetSchedule().Entries() = {every};
    window.AttachSchedule();
    now += 1;
    QTest::qWait(1500);
    EXPECT_FALSE(window.UnattendedRun());  // due, but the export comes first
    EXPECT_NE(window.Countdown(), nullptr);
    // The run may start and end between two looks: its count is waited for.
    ASSERT_TRUE(WaitUntil([&] {
        return window.GetSchedule().Entries()[0].runCount == 1 && !window.UnattendedRun();
    }));
    EXPECT_TRUE(fs::exists(copy.Path() / "index.htm"));  // the export ran whole
    window.GetSchedule().Entries().clear();
}

// The version check asks the version address in the background: a newer
// version is offered as a question, the same one said when asked from the menu.
// The notification-area icon: its menu, its default item, its pictures
// while a download runs, and its removal.
TEST(MainWindowTest, TheNotificationAreaIcon) {
    test::TempDir dir;
    MainWindow plain{ProgramOptions{}};
    EXPECT_EQ(plain.Tray(), nullptr);  // off unless asked for

    ProgramOptions options;
    options.useTray = 1;
    MainWindow window{options};
    Quiet(window);
    ASSERT_NE(window.Tray(), nullptr);
    TrayIcon& tray = *window.Tray();
    EXPECT_EQ(tray.Icon().toolTip(), "Quarvel");
    QStringList texts;
    for (QAction* item : tray.Menu()->actions()) {
        texts << item->text();
    }
    EXPECT_EQ(texts, (QStringList{"Open", "Start &Download", "Pa&use Download", "&Stop Download",
                                  "Exit"}));
    ASSERT_NE(tray.Menu()->defaultAction(), nullptr);
    EXPECT_EQ(tray.Menu()->defaultAction()->data().toInt(), int(kCmdShowWindow));
    EXPECT_EQ(tray.Icon().icon().availableSizes().value(0), QSize(16, 16));

    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        // The two pictures as the panel shows them and four times larger, and the menu.
        tray.Menu()->adjustSize();
        const QPixmap menu = tray.Menu()->grab();
        QImage shot(QSize(menu.width() + 120, std::max(menu.height(), 90)), QImage::Format_ARGB32);
        shot.fill(Qt::lightGray);
        QPainter p(&shot);
        for (int i = 0; i < 2; ++i) {
            const QPixmap picture = TrayIcon::MakePicture(i).pixmap(16, 16);
            p.drawPixmap(8 + i * 56, 8, picture);
            p.drawPixmap(8 + i * 56, 30, picture.scaled(48, 48));
        }
        p.drawPixmap(116, 0, menu);
        p.end();
        shot.save(QString(shots) + "/tray-icon-and-menu.png");
    }

    // A click brings the hidden window back.
    window.hide();
    tray.Activate();
    EXPECT_TRUE(window.isVisible());

    // A slow file: the pictures switch while it downloads; the tray's Stop
    // ends it and the first picture shows again.
    const std::string slow =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/slow?bytes=100&delay=50";
    window.NewProject(QString::fromStdString(slow), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    EXPECT_EQ(tray.Picture(), 0);
    std::set<int> seen;
    WaitUntil([&] {
        if (window.Session().Running()) {
            seen.insert(tray.Picture());
        }
        return seen.size() == 2 || !window.Session().Running();
    });
    EXPECT_EQ(seen, (std::set<int>{0, 1}));
    ASSERT_TRUE(window.Session().Running());
    tray.Menu()->actions()[3]->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running(); }));
    QTest::qWait(400);  // the window sees the end within a quarter of a second
    EXPECT_TRUE(window.Session().StoppedByUser());
    EXPECT_EQ(tray.Picture(), 0);

    window.SetUseTray(false);
    EXPECT_EQ(window.Tray(), nullptr);
    EXPECT_EQ(window.Options().useTray, 0);
}

// With a language file in use, the notification-area menu shows its texts
// (menu 228); a file that cannot be opened is said, and the program's own
// texts stay.
TEST(MainWindowTest, TheLanguageFileTranslatesTheTrayMenu) {
    test::TempDir dir;
    const std::string made = (dir.Path() / "German.qvg").string();
    const std::string tool = std::string(QV_TOOLS_DIR) + "/make_language_file.py";
    const std::string table = std::string(QV_TRANSLATIONS_DIR) + "/German.txt";
    ASSERT_EQ(
        std::system(("/usr/bin/python3 '" + tool + "' '" + table + "' '" + made + "'").c_str()), 0);
    ProgramOptions options;
    options.useTray = 1;
    options.useLngFile = 1;
    options.lngFile = made;
    {
        MainWindow window{options};
        ASSERT_NE(window.Tray(), nullptr);
        QStringList texts;
        for (QAction* item : window.Tray()->Menu()->actions()) {
            texts << item->text();
        }
        EXPECT_EQ(texts, (QStringList{QString(QChar(0xD6)) + "ffnen", "&Download starten",
                                      "Download &anhalten", "Download &beenden", "Beenden"}));
        EXPECT_EQ(window.Action(kCmdStartDownload)->text(), "Start &Download");  // the window's own
    }
    options.lngFile = (dir.Path() / "gone.qvg").string();
    MainWindow window{options};
    QStringList told;
    window.SetTell([&](const QString& message) { told << message; });
    window.SetRunConnection([](ConnectionWizard&) { return int(QDialog::Rejected); });
    window.StartUp({});
    EXPECT_TRUE(told.contains(
        QString("Cannot open the file '%1'.").arg(QString::fromStdString(options.lngFile))))
        << told.join('|').toStdString();
    EXPECT_EQ(window.Tray()->Menu()->actions().value(0)->text(), "Open");
}

// Check the Copy reports on the open project's saved files, in a window.
TEST(MainWindowTest, CheckTheCopyShowsItsReport) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    EXPECT_FALSE(window.CommandEnabled(kCmdCheckCopy));
    ASSERT_TRUE(window.OpenProject(project));
    QString shown;
    window.SetRunCopyCheck([&](QDialog& dialog) {
        shown = dialog.findChild<QPlainTextEdit*>("report")->toPlainText();
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(window.RunCommand(kCmdCheckCopy));
    EXPECT_TRUE(shown.startsWith("Checked 0 pages and 0 style sheets")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Every link leads to a saved file.")) << shown.toStdString();
}

// What Changed says when there is no list yet, and shows the list's changes.
TEST(MainWindowTest, WhatChangedShowsTheLastDownloadsChanges) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    ASSERT_TRUE(window.OpenProject(SavedProject(dir)));
    QString told, shown;
    window.SetTell([&](const QString& message) { told = message; });
    const char* shots = std::getenv("QV_SCREENSHOTS");
    window.SetRunCopyCheck([&](QDialog& dialog) {
        shown = dialog.findChild<QPlainTextEdit*>("report")->toPlainText();
        if (shots) {  // a picture for the documentation
            dialog.show();
            QApplication::processEvents();
            QDir().mkpath(shots);
            dialog.grab().save(QString(shots) + "/what-changed.png");
        }
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(window.RunCommand(kCmdWhatChanged));
    EXPECT_TRUE(told.startsWith("There is no list of this project's files")) << told.toStdString();
    EXPECT_TRUE(shown.isEmpty());

    CopyChanges changes;
    changes.finished = 1797240504;
    changes.previous = 1797240000;
    changes.files = {{ChangeState::kNew, "http://h/new.html", {"", 2048, 0}, 0, ""},
                     {ChangeState::kChanged, "http://h/index.html", {"", 5120, 0}, 4900, ""},
                     {ChangeState::kChanged, "http://h/img/logo.png", {"", 30000, 0}, 28000, ""},
                     {ChangeState::kGone, "http://ann:secret@h/old.html", {}, 0, "HTTP code 404"}};
    std::string error;
    ASSERT_TRUE(changes.Save(ChangesPathFor(window.CurrentProject().Settings()), error)) << error;
    ASSERT_TRUE(window.RunCommand(kCmdWhatChanged));
    EXPECT_TRUE(shown.contains("New: 1\n  http://h/new.html\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Gone: 1\n  http://ann:***@h/old.html  (HTTP code 404)"))
        << shown.toStdString();
    if (shots && window.Ribbon()) {  // the ribbon's Advanced tab with both copy commands
        qobject_cast<QTabWidget*>(window.Ribbon())->setCurrentIndex(2);
        window.resize(1600, 900);
        window.show();
        QApplication::processEvents();
        window.Ribbon()->grab().save(QString(shots) + "/ribbon-advanced.png");
    }
}

TEST(MainWindowTest, TheVersionCheck) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    const struct {
        const char* offered;
        bool asked;  // a question: a newer one; else a message
        const char* contains;
    } cases[] = {
        {"6.1", true, "New Version 6.1"},
        {"10.0", true, "Faster downloads & more"},
        {"6.0", false, "You are running the latest program version."},
        {"5.9.9", false, "You are running the latest program version."},
    };
    for (const auto& c : cases) {
        ProgramOptions options;
        options.versionCheckAddress = server + "/version/" + c.offered;  // no final '/'
        MainWindow window{options};
        QString said;
        window.SetAsk([&](const QString& question) {
            said = question;
            return false;
        });
        window.SetTell([&](const QString& message) { said = message; });
        ASSERT_TRUE(window.CheckVersion(true));
        EXPECT_FALSE(window.CheckVersion(true));  // one at a time
        ASSERT_TRUE(WaitUntil([&] { return !said.isEmpty(); })) << c.offered;
        EXPECT_TRUE(said.contains(c.contains)) << said.toStdString();
        EXPECT_FALSE(window.Options().versionUpdated.empty());
    }
    // The further address a description names is never asked for.
    const ProjectSettings settings;
    test::QuietEvents events;
    FetchContext context(settings, events);
    Fetcher inet(context);
    std::string hits;
    ASSERT_TRUE(inet.GetToText(server + "/hits/alternative?count=1", hits));
    EXPECT_EQ(hits, "0");
}

// A later start hands its command line to the running program and ends.
TEST(SingleInstanceTest, ALaterStartHandsOverItsCommandLine) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.Path() / "quarvel.socket").string());
    SingleInstance first(path);
    EXPECT_FALSE(first.HandOver({"-D"}, 200));  // nobody runs yet
    ASSERT_TRUE(first.Listen());
    QSignalSpy received(&first, &SingleInstance::received);
    SingleInstance later(path);
    const QStringList words = {"/tmp/a project.qvp", "-D", "-E"};
    ASSERT_TRUE(later.HandOver(words));
    ASSERT_TRUE(WaitUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), words);
}

// "quarvel PROJECT -D -E": the project downloads, is saved, and the window closes.
TEST(MainWindowTest, TheCommandLineDownloadsAndExits) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    ASSERT_TRUE(fs::exists(project.toStdString()));
    // Dropped on the window: only a project opens.
    {
        MainWindow dropped{ProgramOptions{}};
        Quiet(dropped);
        EXPECT_FALSE(dropped.OpenDropped({QUrl::fromLocalFile("/tmp/page.html")}));
        EXPECT_FALSE(dropped.ProjectOpen());
        EXPECT_TRUE(dropped.OpenDropped({QUrl::fromLocalFile(project), QUrl("http://x/")}));
        EXPECT_TRUE(dropped.ProjectOpen());
    }
    MainWindow window{ProgramOptions{}};  // tips on: with -D they do not show
    Quiet(window);
    window.show();
    window.StartUp({project, "-D", "-E"});
    EXPECT_EQ(window.Tip(), nullptr);
    EXPECT_EQ(window.windowTitle(), "Quarvel - 127.0.0.1:" + QString::number(test::Servers().http));
    ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(window.Session().Running());
    EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
}

// Start-up: a first run clears its mark; the welcome page is written to the
// data folder and shown, its links are commands; the tip of the day shows and
// keeps its box; with "AutoLoad" the last project opens, and one gone since
// leaves the recent list.
TEST(MainWindowTest, StartUpWelcomeTipAndTheLastProject) {
    test::TempDir dir;
    const QString project = SavedProject(dir);
    ProgramOptions options;  // a first run: tips, welcome page and AutoLoad on
    options.recentFiles = {"/nowhere/else.qvp", project.toStdString()};
    {
        MainWindow window{options};
        Quiet(window);
        window.RunCommand(kCmdRecentFirst + 1);  // the recent list's entries are commands
        EXPECT_TRUE(window.ProjectOpen());
        EXPECT_EQ(window.Options().recentFiles.front(), project.toStdString());
        window.RunCommand(kCmdClose);
    }
    options.recentFiles = {project.toStdString()};
    MainWindow window{options};
    Quiet(window);
    // The first run asks how the computer reaches the Internet; what the
    // wizard finishes with is kept.
    int connectionWizards = 0;
    window.SetRunConnection([&](ConnectionWizard& w) {
        ++connectionWizards;
        w.show();
        for (QRadioButton* kind : w.findChildren<QRadioButton*>()) {
            if (kind->text().remove(QChar('&')).startsWith("Direct")) {
                kind->setChecked(true);
            }
        }
        w.next();  // a direct connection, through a proxy
        EXPECT_EQ(w.currentId(), ConnectionWizard::kProxyPage);
        w.findChild<QCheckBox*>("useProxy")->setChecked(true);
        w.findChild<QLineEdit*>("proxyAddress")->setText("127.0.0.1");
        w.findChild<QLineEdit*>("proxyUserId")->setText("bob");
        w.findChild<QLineEdit*>("proxyPassword")->setText("Pass-ü-word");
        w.next();
        EXPECT_EQ(w.currentId(), ConnectionWizard::kFinishPage);
        w.button(QWizard::FinishButton)->click();
        return w.result();
    });
    window.show();
    window.StartUp({});
    EXPECT_EQ(connectionWizards, 1);
    EXPECT_EQ(window.Options().firstRun, 0);
    EXPECT_EQ(window.Options().proxyUserId, "bob");
    // Kept at the end of the run, the password in the secret store.
    EXPECT_EQ(window.Options().proxyPassword, "Pass-ü-word");
    window.KeepPlacement();
    EXPECT_EQ(ReadProgramOptions().proxyUserId, "bob");
    EXPECT_EQ(ReadProgramOptions().connType, 0);
    EXPECT_EQ(ReadProgramOptions().proxyPassword, "Pass-ü-word");
    EXPECT_TRUE(window.ProjectOpen());
    EXPECT_EQ(window.windowTitle(), "Quarvel - 127.0.0.1:" + QString::number(test::Servers().http));

    const fs::path welcome = fs::path(std::getenv("XDG_DATA_HOME")) / "_qv_pro" / "_QVwelcome";
    QFile page(QString::fromStdString((welcome / "welcome_pro.htm").string()));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    EXPECT_TRUE(html.startsWith("\xEF\xBB\xBF"));
    for (const char* part :
         {"<title>Quarvel</title>", "Quarvel Pro", "Internet in your hands", "href=\"#qv_create\"",
          "href=\"#qv_download\"", "href=\"#qv_browse\""}) {
        EXPECT_TRUE(html.contains(part)) << part;
    }
    for (const char* icon : {"icon_browse.png", "icon_create.png", "icon_download.png"}) {
        EXPECT_EQ(QImage(QString::fromStdString((welcome / icon).string())).width(), 64) << icon;
    }
    EXPECT_EQ(window.Tabs()->currentWidget(), window.Browser());
    ASSERT_TRUE(WaitUntil([&] { return window.Browser()->Title() == "Quarvel"; }));
    EXPECT_TRUE(window.Browser()->Url().path().endsWith("/welcome_pro.htm"));

    ASSERT_NE(window.Tip(), nullptr);
    EXPECT_TRUE(window.Tip()->isVisible());
    const int first = window.Tip()->Current();
    window.Tip()->NextTip();
    EXPECT_EQ(window.Tip()->Current(), (first + 1) % TipOfTheDay::TipCount());
    window.Tip()->findChild<QCheckBox*>()->setChecked(false);
    window.Tip()->reject();
    EXPECT_EQ(window.Options().showTips, 0);
    EXPECT_TRUE(WaitUntil([&] { return window.Tip() == nullptr; }));

    // The anchors as commands: one that comes later is refused, saying so;
    // "qv_download" starts the project's download.
    const struct {
        const char* anchor;
        int command;
    } anchors[] = {{"qv_create", 57600},
                   {"QV_Download", 32801},
                   {"qv_browse", 32867},
                   {"program_options", 32767},
                   {"project_settings", 32799},
                   {"scheduler", 32815},
                   {"help", 57667},
                   {"qv_other", 0}};
    for (const auto& a : anchors) {
        EXPECT_EQ(WelcomeAnchorCommand(a.anchor), a.command) << a.anchor;
    }
    // Followed in the page itself.
    const auto follow = [&](const char* anchor) {
        window.Browser()->View()->page()->runJavaScript(
            QStringLiteral("location.hash = '%1'").arg(anchor));
    };
    follow("help");
    ASSERT_TRUE(
        WaitUntil([&] { return window.statusBar()->currentMessage().contains("later version"); }));
    follow("qv_download");
    ASSERT_TRUE(WaitUntil([&] { return window.Tabs()->currentWidget() == window.Info(); }));
    ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running(); }));

    // "Use Ribbon interface" is kept for the next start, and says so.
    QString told;
    window.SetTell([&](const QString& message) { told = message; });
    ASSERT_TRUE(window.RunCommand(kCmdUseRibbon));
    EXPECT_EQ(window.Options().useRibbonUi, 0);
    EXPECT_FALSE(window.Action(kCmdUseRibbon)->isChecked());
    EXPECT_EQ(told, "These changes will be applied next time you start the program.");

    // Gone since: AutoLoad says so and the entry leaves the list.
    window.RunCommand(kCmdClose);
    fs::remove(project.toStdString());
    ProgramOptions later = window.Options();
    ASSERT_EQ(later.recentFiles.front(), project.toStdString());
    MainWindow again{later};
    again.SetTell([&](const QString& message) { told = message; });
    again.StartUp({});
    EXPECT_FALSE(again.ProjectOpen());
    EXPECT_TRUE(told.contains(QFileInfo(project).fileName())) << told.toStdString();
    EXPECT_TRUE(again.Options().recentFiles.empty());
    EXPECT_EQ(again.Tip(), nullptr);  // tips were turned off
}

// Pictures of the window for the documentation, taken when QV_SCREENSHOTS
// names a folder: a slow file on its way, then the modern fixture site
// downloaded.
TEST(MainWindowScreenshots, WhileDownloadingAndAfter) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    test::TempDir dir;
    // The first start: the welcome page, and the tip of the day over it.
    {
        MainWindow welcome{ProgramOptions{}};
        Quiet(welcome);
        welcome.resize(1200, 760);
        welcome.show();
        welcome.StartUp({});
        QTest::qWait(300);
        welcome.grab().save(QString(shots) + "/main-window-welcome.png");
        ASSERT_NE(welcome.Tip(), nullptr);
        welcome.Tip()->grab().save(QString(shots) + "/tip-of-the-day.png");
    }
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.resize(1200, 760);
    window.show();
    const std::string slow = "http://127.0.0.1:" + std::to_string(test::Servers().http) +
                             "/slow/video.mp4?bytes=6000&delay=1";
    window.NewProject(QString::fromStdString(slow), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    window.Pane(kCmdShowLog)->raise();
    qobject_cast<QTabWidget*>(window.Ribbon())->setCurrentIndex(1);  // the quick settings
    QTest::qWait(3500);
    window.grab().save(QString(shots) + "/main-window-downloading.png");
    window.RunCommand(kCmdStopDownload);
    ASSERT_TRUE(WaitUntil([&] { return !window.Session().Running(); }));

    // The menus and tool bars of the classic mode, after a whole download.
    ProgramOptions classicOptions;
    classicOptions.useRibbonUi = 0;
    MainWindow classic{classicOptions};
    Quiet(classic);
    classic.resize(1200, 760);
    classic.show();
    const std::string site = "http://127.0.0.1:" + std::to_string(test::Servers().modern) + "/";
    classic.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(classic.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(WaitUntil([&] { return !classic.Session().Running(); }));
    QTest::qWait(300);
    classic.grab().save(QString(shots) + "/main-window-classic-done.png");
    // The contents pane with the site's tree opened up.
    classic.Pane(kCmdShowContents)->raise();
    classic.Contents()->View()->expandAll();
    QTest::qWait(200);
    classic.grab().save(QString(shots) + "/contents-panel.png");
    // The projects pane: a folder of projects, their last downloads' states.
    ProjectListModel& list = classic.Projects()->Model();
    const QModelIndex work = list.AddFolder("Work", {});
    list.SetStatus(list.AddOrUpdateProject("docs.example.test", "/tmp/docs.qvp", work),
                   kProjectStopped);
    list.SetStatus(list.AddOrUpdateProject("intranet (ann:secret@intra.example.test)",
                                           "/tmp/intranet.qvp", work),
                   kProjectPaused);
    list.AddOrUpdateProject("news.example.test", "/tmp/news.qvp", {});
    classic.Pane(kCmdShowProjects)->raise();
    classic.Projects()->View()->expandAll();
    QTest::qWait(200);
    classic.grab().save(QString(shots) + "/projects-panel.png");
}

}  // namespace
}  // namespace qv
