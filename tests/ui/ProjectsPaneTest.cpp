// The projects pane in the window: the list follows the projects opened and
// saved and their downloads; Delete Project, paste of entries and of text,
// and the list file at start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "platform/SpecialFolders.h"
#include "ui/ProjectListModel.h"
#include "ui/ProjectsPanel.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Quiet;
using test::WaitUntil;

const ProjectEntry* Listed(MainWindow& window, const std::string& file) {
    return window.Projects()->Model().List().FindProject(file);
}

// The pane takes the keyboard, as a click on it would.
void FocusList(MainWindow& window) {
    window.show();
    window.activateWindow();
    window.Projects()->View()->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return window.Projects()->View()->hasFocus(); }));
}

// A new project of the fixture site in `dir`, downloaded and saved.
bool DownloadFixtureSite(MainWindow& window, const test::TempDir& dir) {
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/index.htm";
    window.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    return window.RunCommand(kCmdStartDownload) &&
           WaitUntil([&] { return !window.Session().Running() && !window.Modified(); });
}

TEST(ProjectsPaneTest, FollowsProjectsAndTheirDownloads) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    ASSERT_TRUE(DownloadFixtureSite(window, dir));
    // Saved at its end: listed with the status of a whole download.
    const std::string file = window.CurrentProject().File();
    const ProjectEntry* entry = Listed(window, file);
    ASSERT_NE(entry, nullptr);
    // The fixture site has missing pages: a download that ended with failed files.
    ASSERT_GT(window.Session().FilesFailed(), 0);
    EXPECT_EQ(entry->Status(), kProjectFailedFiles);
    EXPECT_EQ(entry->Name(), window.CurrentProject().Settings().title);

    // Delete Project from the pane: both questions; the files stay with No,
    // the project's own files go, and so does its entry.
    FocusList(window);
    ASSERT_TRUE(window.CommandEnabled(kCmdDeleteProject));
    const fs::path page = dir.Path() / "page5.htm";
    ASSERT_TRUE(fs::exists(page));
    const fs::path outside = dir.Path().parent_path() / (dir.Path().filename().string() + "-keep");
    std::ofstream(outside) << "not the project's";
    QStringList asked;
    window.SetAsk([&](const QString& question) {
        asked << question;
        return asked.size() == 1;  // Yes, then No: the downloaded files stay
    });
    ASSERT_TRUE(window.RunCommand(kCmdDeleteProject));
    EXPECT_EQ(asked, QStringList({"Do you want to delete this project?",
                                  "Do you want to delete downloaded files also?"}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(page));
    EXPECT_EQ(Listed(window, file), nullptr);
    EXPECT_FALSE(window.ProjectOpen());

    // Again with the downloaded files: the folder goes when it is left empty.
    // (The window's project is meant now, not what the pane selects.)
    window.Projects()->View()->clearFocus();
    ASSERT_TRUE(DownloadFixtureSite(window, dir));
    window.SetAsk([](const QString&) { return true; });
    ASSERT_TRUE(window.RunCommand(kCmdDeleteProject));
    EXPECT_FALSE(fs::exists(page));
    EXPECT_TRUE(fs::exists(outside));  // never anything outside the download folder
    fs::remove(outside);
}

TEST(ProjectsPaneTest, PasteEntriesAndText) {
    test::TempDir dir;
    const QString project = test::SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    ASSERT_TRUE(window.OpenProject(project));
    const ProjectEntry* entry = Listed(window, project.toStdString());
    ASSERT_NE(entry, nullptr);

    // Copied and pasted: a copy of the file beside it, "_2", opened and listed.
    FocusList(window);
    window.Projects()->View()->setCurrentIndex(window.Projects()->Model().IndexOf(entry));
    ASSERT_TRUE(window.Projects()->Run(57634));
    ASSERT_TRUE(window.Projects()->Run(57637));
    const fs::path copy = fs::path(project.toStdString()).parent_path() /
                          (fs::path(project.toStdString()).stem().string() + "_2.qvp");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(window.CurrentProject().File(), copy.string());
    EXPECT_TRUE(window.CurrentProject().Settings().title.ends_with("_2"));
    EXPECT_NE(Listed(window, copy.string()), nullptr);

    // Text on the clipboard: a new project of its addresses, saved at once.
    QApplication::clipboard()->setText("example.test/a\r\n\r\nhttps://example.test/b\n");
    ASSERT_TRUE(window.Projects()->Run(57637));
    const ProjectSettings& s = window.CurrentProject().Settings();
    EXPECT_EQ(s.urlCount, 2);
    EXPECT_EQ(s.startUrls[0], "http://example.test/a");
    EXPECT_EQ(s.startUrls[1], "https://example.test/b");
    EXPECT_EQ(s.title, "example.test/a");
    EXPECT_FALSE(window.Modified());
    EXPECT_NE(Listed(window, window.CurrentProject().File()), nullptr);
}

// A pasted copy of a project shares its download folder: deleting the copy
// with its downloaded files keeps the files, which the original still has.
TEST(ProjectsPaneTest, DeletingACopyKeepsTheOriginalsFiles) {
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    ASSERT_TRUE(DownloadFixtureSite(window, dir));
    const std::string original = window.CurrentProject().File();
    FocusList(window);
    ASSERT_TRUE(window.Projects()->Run(57634));
    ASSERT_TRUE(window.Projects()->Run(57637));
    ASSERT_NE(window.CurrentProject().File(), original);
    window.Projects()->View()->clearFocus();
    QString told;
    window.SetTell([&](const QString& message) { told = message; });
    window.SetAsk([](const QString&) { return true; });
    ASSERT_TRUE(window.RunCommand(kCmdDeleteProject));
    EXPECT_TRUE(told.contains("The downloaded files are kept")) << told.toStdString();
    EXPECT_TRUE(fs::exists(dir.Path() / "page5.htm"));
    EXPECT_TRUE(fs::exists(original));
    EXPECT_NE(Listed(window, original), nullptr);
}

// Start Download with two projects selected in the pane: one after the other,
// each opened, downloaded and saved.
TEST(ProjectsPaneTest, DownloadsTheSelectedProjectsInARow) {
    test::TempDir first, second;
    const QString a = test::SavedProject(first);
    const QString b = test::SavedProject(second);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    ASSERT_TRUE(window.OpenProject(a));
    ASSERT_TRUE(window.OpenProject(b));
    window.RunCommand(kCmdClose);
    FocusList(window);
    auto& model = window.Projects()->Model();
    QTreeView* view = window.Projects()->View();
    for (const QString& file : {a, b}) {
        view->selectionModel()->select(model.IndexOf(Listed(window, file.toStdString())),
                                       QItemSelectionModel::Select);
    }
    ASSERT_TRUE(window.CommandEnabled(kCmdStartDownload));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(WaitUntil([&] {
        return Listed(window, a.toStdString())->Status() >= kProjectCompleted &&
               Listed(window, b.toStdString())->Status() >= kProjectCompleted &&
               !window.Session().Running();
    }));
    EXPECT_TRUE(fs::exists(first.Path() / "page5.htm"));
    EXPECT_TRUE(fs::exists(second.Path() / "page5.htm"));
    EXPECT_EQ(window.CurrentProject().File(), b.toStdString());
}

TEST(ProjectsPaneTest, TheListFileAtStartUp) {
    const std::string listFile = DataFolder() + "/_QVprojects.qvpl";
    {
        std::ofstream(listFile, std::ios::binary) << "<ALL_PROJECTS name=\"Mine\"/>\n"
                                                     "<FOLDER name=\"Work\"/>\n"
                                                     "<PROJECT name=\"A\" file=\"/x/a.qvp\" "
                                                     "status=\"2\"/>\n</FOLDER>\n</ALL_PROJECTS>\n";
    }
    {
        MainWindow window{ProgramOptions{}};
        Quiet(window);
        window.StartUp({});
        EXPECT_EQ(window.Projects()->Model().List().Root().Name(), "Mine");
        const ProjectEntry* a = Listed(window, "/X/A.QVP");  // letter case aside
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Status(), 2);
    }
    // A damaged list is said at start-up and kept aside; the pane starts empty.
    std::ofstream(listFile, std::ios::binary) << std::string("\0\x01garbage", 9);
    MainWindow window{ProgramOptions{}};
    QString told;
    window.SetTell([&](const QString& message) { told = message; });
    window.SetAsk([](const QString&) { return false; });
    window.SetRunConnection([](ConnectionWizard&) { return int(QDialog::Rejected); });
    window.StartUp({});
    EXPECT_TRUE(told.contains("_QVprojects.qvpl")) << told.toStdString();
    EXPECT_TRUE(fs::exists(listFile + ".damaged"));
    EXPECT_EQ(window.Projects()->Model().List().EntryCount(), 0u);
    fs::remove(listFile);
}

}  // namespace
}  // namespace qv
