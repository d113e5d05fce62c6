// The Browser tab on the offscreen platform: an offline copy makes no
// network request, missing files show the project's error page with their
// reason, and the browser commands reach the project.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <fstream>
#include <mutex>

#include "app/ErrorPage.h"
#include "contents/ContentsTree.h"
#include "project/LocalPath.h"
#include "ui/BrowserView.h"
#include "ui/ContentsPanel.h"
#include "ui/CountingServer.h"
#include "ui/QtTestApplication.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

using test::Quiet;
using test::WaitUntil;
namespace fs = std::filesystem;
using test::CountingServer;

// Pages below name "offline.test", which the guard must keep them from reaching.
const int kResolveHere = test::ResolveEveryHostHere();
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

// The window's own status text (the label of the status bar).
QString StatusLine(MainWindow& window) {
    QStringList texts;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts.join('|');
}

// The text of the page shown, read from the page itself.
QString PageText(BrowserView& view) {
    QString text;
    bool done = false;
    view.View()->page()->runJavaScript("document.body ? document.body.innerText : ''",
                                       [&](const QVariant& v) {
                                           text = v.toString();
                                           done = true;
                                       });
    WaitUntil([&] { return done; });
    return text;
}

bool Loaded(BrowserView& view, const QString& title) {
    return WaitUntil([&] { return !view.Loading() && view.Title() == title; });
}

// Navigates and waits for an error page other than the one shown before.
bool ShowsErrorPage(BrowserView& view, const QString& address) {
    const QUrl before = view.Url();
    view.Navigate(address);
    return WaitUntil([&] {
        return view.Url() != before && view.Url().path().contains("/_QVerror/") &&
               !view.Loading() && view.Title() == "Document not found";
    });
}

// An offline copy's page that reaches out every way a page can: images, a
// style sheet, a script, a frame, a fetch, a beacon, a redirect by meta
// refresh and by script, hints to connect early. None of it leaves.
TEST(BrowserView, AnOfflineCopyMakesNoNetworkRequest) {
    CountingServer server;
    const QString web = "http://offline.test:" + QString::number(server.Port());
    test::TempDir dir;
    const std::string page = (dir.Path() / "index.html").string();
    std::ofstream(page)
        << ("<html><head><title>Offline</title>"
            "<link rel=preconnect href='" +
            web.toStdString() +
            "'>"
            "<link rel=dns-prefetch href='" +
            web.toStdString() +
            "'>"
            "<link rel=stylesheet href='" +
            web.toStdString() +
            "/a.css'>"
            "<script src='" +
            web.toStdString() +
            "/a.js'></script>"
            "</head><body><p>here</p>"
            "<img src='" +
            web.toStdString() +
            "/a.png'>"
            "<iframe src='" +
            web.toStdString() +
            "/frame.html'></iframe>"
            "<script>fetch('" +
            web.toStdString() +
            "/api').catch(()=>{});"
            "navigator.sendBeacon('" +
            web.toStdString() +
            "/beacon');"
            "setTimeout(()=>{location.href='" +
            web.toStdString() +
            "/moved';}, 200);</script>"
            "</body></html>");
    BrowserView view;
    view.resize(800, 600);
    view.show();
    // The engine keeps local pages from remote files itself; with that
    // off, the guard alone must hold.
    view.View()->page()->settings()->setAttribute(
        QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    view.Navigate(QString::fromStdString(page));
    ASSERT_TRUE(Loaded(view, "Offline"));
    QTest::qWait(1500);  // the timer's redirect, and anything late
    EXPECT_EQ(server.Connections(), 0);
    // Style sheet, script, image, fetch, beacon, frame and the redirect.
    EXPECT_GE(view.RefusedRequests(), 7);

    // Working offline, not even a typed address leaves.
    view.SetOffline(true);
    view.Navigate(web + "/typed");
    QTest::qWait(1000);
    EXPECT_EQ(server.Connections(), 0);
}

// A person's click on a saved page's web link goes online (that one request);
// the same link followed by the page's script does not.
TEST(BrowserView, OnlyThePersonsClickLeaves) {
    CountingServer server;
    const std::string web = "http://offline.test:" + std::to_string(server.Port()) + "/live.html";
    test::TempDir dir;
    const std::string page = (dir.Path() / "index.html").string();
    std::ofstream(page) << "<html><head><title>Saved</title></head><body style='margin:0'>"
                           "<a id=live href='" +
                               web +
                               "' style='display:block;width:300px;height:100px'>live</a>"
                               "</body></html>";
    BrowserView view;
    view.resize(800, 600);
    view.show();
    view.Navigate(QString::fromStdString(page));
    ASSERT_TRUE(Loaded(view, "Saved"));
    view.View()->page()->runJavaScript("document.getElementById('live').click()");
    QTest::qWait(800);
    EXPECT_EQ(server.Connections(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !view.Loading(); }));
    view.Navigate(QString::fromStdString(page));
    ASSERT_TRUE(Loaded(view, "Saved"));
    QWidget* input = view.View()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() > 0; }));
}

// Pop-ups by the program's rule: blocked, a window of their own (gone with
// the view), or shown in the view when they open a saved file.
TEST(BrowserView, PopupsFollowTheRule) {
    test::TempDir dir;
    const std::string target = (dir.Path() / "target.html").string();
    std::ofstream(target) << "<html><head><title>Target</title></head><body>t</body></html>";
    const std::string page = (dir.Path() / "index.html").string();
    std::ofstream(page) << "<html><head><title>Opener</title></head><body><script>"
                           "setTimeout(() => window.open('file://" +
                               target + "'), 100);</script></body></html>";
    for (const int policy : {2, 0, 1}) {
        SCOPED_TRACE(policy);
        const int windowsBefore = int(QApplication::topLevelWidgets().size());
        QString status;
        {
            BrowserView view;
            BrowserView::Hooks hooks;
            hooks.popupPolicy = [policy] { return policy; };
            view.SetHooks(hooks);
            QObject::connect(&view, &BrowserView::statusMessage,
                             [&](const QString& text) { status = text; });
            view.resize(800, 600);
            view.show();
            view.Navigate(QString::fromStdString(page));
            ASSERT_TRUE(Loaded(view, "Opener"));
            switch (policy) {
                case 2:
                    EXPECT_TRUE(WaitUntil([&] { return status.contains("blocked"); }));
                    break;
                case 0:
                    EXPECT_TRUE(WaitUntil([&] {
                        return int(QApplication::topLevelWidgets().size()) > windowsBefore + 1;
                    }));
                    break;
                default:
                    EXPECT_TRUE(Loaded(view, "Target"));
            }
        }
        QTest::qWait(100);
        EXPECT_LE(int(QApplication::topLevelWidgets().size()), windowsBefore + 1);
    }
}

// A window with the fixture site downloaded, whose tree the tests extend.
class BrowserWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        project = test::SavedProject(dir);
        Quiet(window);
        window.show();
        ASSERT_TRUE(window.OpenProject(project));
        ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
        ASSERT_TRUE(WaitUntil([&] {
            return !window.Session().Running() && window.statusBar() &&
                   !window.CommandEnabled(kCmdStopDownload);
        }));
        ASSERT_TRUE(WaitUntil([&] { return window.CommandEnabled(kCmdBrowseFiles); }));
    }

    test::TempDir dir;
    QString project;
    MainWindow window{ProgramOptions{}};
};

// Each status of a node without a file gives its reason on the error page.
TEST_F(BrowserWindowTest, AMissingFileShowsWhy) {
    struct Case {
        int status;
        int detail;
        const char* reason;
    } cases[] = {
        {kError, 404, "An error has occurred during this file download."},
        {kFilteredOut, kReasonUrlFilter,
         "The file has been excluded from the download because of URL Filter."},
        {kPending, 0, "The file has not been downloaded yet."},
    };
    BrowserView& view = *window.Browser();
    int i = 0;
    for (const Case& c : cases) {
        std::string address;
        {
            std::lock_guard lock(window.CurrentProject().TreeLock());
            ContentsTree& tree = window.CurrentProject().Tree();
            ContentsNode* node = tree.AddFileNode(tree.Root()->FirstChild());
            address = "http://127.0.0.1:1/missing" + std::to_string(i++) + ".png";
            tree.SetTexts(node, address, "", "");
            tree.SetStatus(node, c.status);
            tree.SetStatusDetail(node, c.detail);
            address = ErrorAddress(*node);
        }
        ASSERT_TRUE(ShowsErrorPage(view, QString::fromStdString(address))) << c.reason;
        const QString text = PageText(view);
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.contains("http://127.0.0.1:1/missing")) << text.toStdString();
    }
    // A saved page's link to an address the project has no file for says why
    // instead of going online.
    CountingServer server;
    const std::string gone = "http://offline.test:" + std::to_string(server.Port()) + "/gone.html";
    {
        std::lock_guard lock(window.CurrentProject().TreeLock());
        ContentsTree& tree = window.CurrentProject().Tree();
        ContentsNode* node = tree.AddPageNode(tree.Root()->FirstChild());
        tree.SetTexts(node, gone, "", "");
        tree.SetStatus(node, kError);
        tree.SetStatusDetail(node, 404);
    }
    const std::string saved = (dir.Path() / "saved.html").string();
    std::ofstream(saved) << "<html><head><title>Saved</title></head><body><a id=gone href='" +
                                gone + "'>gone</a></body></html>";
    view.Navigate(QString::fromStdString(saved));
    ASSERT_TRUE(Loaded(view, "Saved"));
    const QUrl before = view.Url();
    view.View()->page()->runJavaScript("document.getElementById('gone').click()");
    ASSERT_TRUE(WaitUntil([&] {
        return view.Url() != before && view.Title() == "Document not found" && !view.Loading();
    }));
    EXPECT_TRUE(PageText(view).contains("An error has occurred during this file download."));
    EXPECT_EQ(server.Connections(), 0);

    // A saved page's link to a file that is not on disk: the error page too.
    ASSERT_TRUE(
        ShowsErrorPage(view, QString::fromStdString((dir.Path() / "nowhere.htm").string())));
}

// Browse Downloaded Files shows the first page; Find in Contents finds it;
// the report and Go To show what they name.
TEST_F(BrowserWindowTest, TheCommandsReachTheProject) {
    BrowserView& view = *window.Browser();
    ASSERT_TRUE(window.RunCommand(kCmdBrowseFiles));
    EXPECT_EQ(window.Tabs()->currentWidget(), &view);
    ASSERT_TRUE(WaitUntil([&] { return view.Url().isLocalFile() && !view.Loading(); }));
    EXPECT_TRUE(view.Url().toLocalFile().endsWith("index.htm"))
        << view.Url().toString().toStdString();
    ASSERT_TRUE(window.RunCommand(kCmdFindInContents));
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty() ||
                !window.statusBar()->currentMessage().contains("not in the contents tree"));

    window.SetRunGoTo([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("goToAddress")
            ->setText("http://127.0.0.1:" + QString::number(test::Servers().http) +
                      "/site/page1.htm");
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(window.RunCommand(kCmdGoTo));
    ASSERT_TRUE(WaitUntil([&] { return view.Url().path().endsWith("page1.htm"); }));
    ASSERT_TRUE(WaitUntil([&] { return window.CommandEnabled(kCmdGoBack); }));
    ASSERT_TRUE(window.RunCommand(kCmdGoBack));
    ASSERT_TRUE(WaitUntil([&] { return view.Url().isLocalFile(); }));
}

// A page browsed with Record Pages You Browse on is saved into the project
// with its files, and the project is saved.
TEST(BrowserRecording, ABrowsedPageJoinsTheProject) {
    test::TempDir dir;
    const QString project = test::SavedProject(dir);
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    ASSERT_TRUE(window.OpenProject(project));
    window.Action(kCmdRecordPages)->setChecked(true);
    ASSERT_TRUE(window.RunCommand(kCmdRecordPages));
    const std::string page =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/page1.htm";
    window.Browser()->Navigate(QString::fromStdString(page));
    ASSERT_TRUE(WaitUntil([&] { return StatusLine(window).contains("Recorded "); }))
        << StatusLine(window).toStdString();
    EXPECT_FALSE(window.Modified());  // saved
    std::lock_guard lock(window.CurrentProject().TreeLock());
    const ContentsNode* node = window.CurrentProject().Tree().FindNormalized(page);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Status(), kDownloaded);
    EXPECT_TRUE(fs::exists(NativePath(node->LocalPath())));
}

// Pictures for the documentation when QV_SCREENSHOTS names a folder: the
// offline copy in the Browser tab, and the error page of a missing file. The
// web view draws only on a real display (xvfb-run with QT_QPA_PLATFORM=xcb).
TEST_F(BrowserWindowTest, Screenshots) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    window.resize(1200, 760);
    BrowserView& view = *window.Browser();
    ASSERT_TRUE(window.RunCommand(kCmdBrowseFiles));
    ASSERT_TRUE(WaitUntil([&] { return view.Url().isLocalFile() && !view.Loading(); }));
    QTest::qWait(800);
    const auto shoot = [&](const char* name) {
        window.screen()->grabWindow(window.winId()).save(QString(shots) + "/" + name);
    };
    shoot("browser-offline-copy.png");
    std::string address;
    {
        std::lock_guard lock(window.CurrentProject().TreeLock());
        ContentsTree& tree = window.CurrentProject().Tree();
        ContentsNode* node = tree.AddFileNode(tree.Root()->FirstChild());
        tree.SetTexts(node, "http://127.0.0.1:1/big-video.mp4", "", "");
        tree.SetStatus(node, kFilteredOut);
        tree.SetStatusDetail(node, kReasonTooBig);
        address = ErrorAddress(*node);
    }
    ASSERT_TRUE(ShowsErrorPage(view, QString::fromStdString(address)));
    QTest::qWait(800);
    shoot("browser-error-page.png");
}

}  // namespace
}  // namespace qv
