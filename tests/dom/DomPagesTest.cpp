// Pages read through Qt WebEngine on the offscreen platform: the links of
// script links, event handlers and scripts that write the document, the
// settings that turn them on and off, the saved page's script links replaced,
// a page that never ends, no request leaving the machine, and quarvel-cli
// mirroring a page whose links exist only once its scripts run.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "dom/WebEngineDomPages.h"
#include "parse/ParserTest.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "ui/CountingServer.h"
#include "ui/MainWindow.h"
#include "ui/QtTestApplication.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::CountingServer;
using Links = std::set<std::string>;

// Pages below name "offline.test", which the guard must keep them from reaching.
const int kResolveHere = test::ResolveEveryHostHere();
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

class DomPages : public test::ParserTest {
  protected:
    DomPages() {
        root_ = InternalPath(dir_.Path().string()) + "\\";
        folders_.SetLocalRoot(root_);
        folders_.SetCurrentBaseFolder("http://h/");
        tree_.CreateRoot("p");
        settings_.useDomParser = 1;
        settings_.linkConversion = kConvertNone;
        session_.domEngine = &engine_;
        session_.log = [this](const std::string& line) { log_ += line + "\n"; };
        engine_.SetSettleTime(std::chrono::milliseconds(50));
    }

    std::string Native(const std::string& path) { return NativePath(root_ + path); }

    void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(Native(path)).parent_path());
        std::ofstream(Native(path), std::ios::binary) << text;
    }

    std::string Read(const std::string& path) {
        std::ifstream in(Native(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Saves a page under d<n>/ and parses it; the links that became its children.
    Links Parse(const std::string& html) {
        const std::string folder = "d" + std::to_string(++pages_);
        const std::string url = "http://h/" + folder + "/index.htm";
        const std::string path = folder + "\\index.htm";
        Write(path, html);
        page_ = tree_.AddPageNode(tree_.Root());
        tree_.SetTexts(page_, url, root_ + path, "index.htm");
        page_->SetFileType(kGroupHtml);
        page_->level = 0;
        tree_.SetStatus(page_, kDownloaded);
        EXPECT_EQ(parser_.ParseByType(url, root_ + path, page_), 1);
        Links links;
        for (ContentsNode* c = page_->FirstChild(); c; c = c->Next()) {
            const std::string child = c->Url();
            const std::string prefix = "http://h/" + folder + "/";
            links.insert(child.starts_with(prefix) ? child.substr(prefix.size()) : child);
        }
        return links;
    }

    WebEngineDomPages engine_;
    test::TempDir dir_;
    std::string root_;
    std::string log_;
    ContentsNode* page_ = nullptr;
    int pages_ = 0;
};

TEST_F(DomPages, ScriptLinksEventsAndWrittenDocuments) {
    const std::string scriptLink = "<a href=\"javascript:window.open('page.htm')\">p</a>";
    const std::string click = "<div onclick=\"location.href='a.htm'\">a</div>";
    struct Case {
        const char* name;
        std::string html;
        int script;
        int events;
        Links links;
    };
    const Case cases[] = {
        {"script link run", scriptLink, 1, 0, {"page.htm"}},
        {"script link left", scriptLink, 0, 0, {}},
        {"click handler run", click, 0, 1, {"a.htm"}},
        {"click handler left", click, 0, 0, {}},
        {"handler calling the page's function",
         "<script>function go(n) { document.location = n + '.htm'; }</script>"
         "<span onmouseover=\"go('over')\">o</span>",
         0,
         1,
         {"over.htm"}},
        {"vbscript is not run", "<a href=\"vbscript:window.open('vb.htm')\">v</a>", 1, 1, {}},
        {"a throwing script captures nothing",
         "<a href=\"javascript:nothing.here('x.htm')\">x</a><img src=\"pic.gif\">",
         1,
         1,
         {"pic.gif"}},
        // Links that exist only once the page's scripts have run.
        {"written and built by scripts",
         "<p id=p></p><script>var e = '.h' + 'tm';"
         "document.write('<a href=\"gen' + e + '\">g</a>');"
         "var i = document.createElement('img'); i.src = 'made' + '.png';"
         "document.getElementById('p').appendChild(i);"
         "var l = document.createElement('a'); l.href = new URL('abs' + e, location).href;"
         "document.body.appendChild(l);</script>",
         0,
         0,
         {"gen.htm", "made.png", "abs.htm"}},
        // A script taking the page elsewhere, or opening a window, while the
        // page loads: the page stays and is parsed to its end, the target is
        // a link.
        {"redirect by script",
         "<a href=\"stay.htm\">s</a><script>location.replace('moved' + '.h' + 'tm')</script>"
         "<a href=\"after.htm\">a</a><script>window.open('win' + '.h' + 'tm')</script>",
         0,
         0,
         {"stay.htm", "moved.htm", "after.htm", "win.htm"}},
    };
    for (const Case& c : cases) {
        settings_.processScript = c.script;
        settings_.processEvents = c.events;
        EXPECT_EQ(Parse("<html><body>" + c.html + "</body></html>"), c.links) << c.name;
    }
    EXPECT_EQ(log_, "");

    // A login form that a script builds is submitted with the project's login.
    settings_.htmlLogin = 1;
    settings_.userId = "me";
    settings_.password = "secret";
    EXPECT_TRUE(Parse("<div id=f></div><script>document.getElementById('f').innerHTML = "
                      "'<form action=\"in.cgi\" method=post><input type=text name=u>' + "
                      "'<input type=password name=p></form>';</script>")
                    .contains("in.cgi?qvlogin.u=me&p=secret"));
}

// A script link's text in the saved page becomes the address it opened; the
// rest of the page stays byte for byte.
TEST_F(DomPages, ScriptLinksReplacedInTheSavedPage) {
    settings_.processScript = 1;
    settings_.replaceScriptLinks = 1;
    const std::string html =
        "<html><body>\r\n<a href=\"javascript:window.open('page.htm')\">p</a>\r\n"
        "<a href=\"javascript:window.open(&#39;ref.htm&#39;)\">r</a>"
        "<script>document.write('<i>written</i>')</script></body></html>";
    EXPECT_EQ(Parse(html), (Links{"page.htm", "ref.htm"}));
    const std::string d = "d" + std::to_string(pages_);
    EXPECT_EQ(Read(d + "\\index.htm"),
              "<html><body>\r\n<a href=\"http://h/" + d +
                  "/page.htm\">p</a>\r\n<a href=\"http://h/" + d +
                  "/ref.htm\">r</a><script>document.write('<i>written</i>')</script>"
                  "</body></html>");

    // Converting during the download: the script link and the plain link to
    // a page already saved lead to its copy, the one not saved yet to its
    // address.
    settings_.replaceScriptLinks = 0;
    settings_.linkConversion = kConvertDownloaded;
    const std::string next = "d" + std::to_string(pages_ + 1);
    ContentsNode* saved = tree_.AddPageNode(tree_.Root());
    tree_.SetTexts(saved, "http://h/" + next + "/done.htm", root_ + next + "\\done.htm",
                   "done.htm");
    tree_.SetStatus(saved, kDownloaded);
    Write(next + "\\done.htm", "<p>done</p>");
    EXPECT_EQ(
        Parse("<a href=\"javascript:window.open('done.htm')\">d</a>"
              "<a href=\"done.htm\">d</a><a href=\"javascript:window.open('later.htm')\">l</a>"),
        Links{"later.htm"});
    EXPECT_EQ(Read(next + "\\index.htm"),
              "<a href=\"done.htm\">d</a><a href=\"done.htm\">d</a><a href=\"http://h/" + next +
                  "/later.htm\">l</a>");

    // Without replacing or converting, the page is not written at all.
    settings_.linkConversion = kConvertNone;
    const std::string kept = "<html><body><a href=\"javascript:window.open('k.htm')\">k</a>";
    EXPECT_EQ(Parse(kept), Links{"k.htm"});
    EXPECT_EQ(Read("d" + std::to_string(pages_) + "\\index.htm"), kept);
}

// Nothing the page asks for leaves the machine, not even a file of the
// download folder is read, and the page sees its web address, never the
// folder it was saved in.
TEST_F(DomPages, NoRequestLeavesTheMachine) {
    CountingServer server;
    const std::string web = "http://offline.test:" + std::to_string(server.Port());
    test::TempDir elsewhere;
    const std::string outside = (elsewhere.Path() / "outside.js").string();
    std::ofstream(outside) << "document.write('<a href=\"leaked.htm\">l</a>');";
    Write("d0\\in.js", "document.write('<a href=\"inside.htm\">i</a>');");
    settings_.processScript = 1;
    settings_.processEvents = 1;
    const Links links =
        Parse("<html><head><link rel=preconnect href='" + web + "'><link rel=dns-prefetch href='" +
              web + "'><link rel=stylesheet href='" + web + "/a.css'><script src='" + web +
              "/a.js'></script><script src='../d0/in.js'></script><script src='file://" + outside +
              "'></script></head><body><img src='" + web + "/a.png'><iframe src='" + web +
              "/frame.htm'></iframe><script>fetch('" + web +
              "/fetch').catch(function () {});"
              "var x = new XMLHttpRequest(); x.open('GET', '" +
              web + "/xhr'); x.send(); new Image().src = '" + web +
              "/img'; navigator.sendBeacon('" + web +
              "/beacon');"
              "document.write('<a href=\"' + location.href.replace(/[^/]*$/, '') + 'here.h' + "
              "'tm\">h</a>');</script><a href=\"javascript:location.href='" +
              web + "/js.htm'\">j</a></body></html>");
    QTest::qWait(1000);  // anything late
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_GE(engine_.RefusedRequests(), 6);
    EXPECT_FALSE(links.contains("inside.htm"));
    EXPECT_FALSE(links.contains("leaked.htm"));
    EXPECT_TRUE(links.contains(web + "/js.htm"));
    EXPECT_TRUE(links.contains("here.htm"));
    for (const std::string& link : links) {
        EXPECT_EQ(link.find(dir_.Path().filename().string()), std::string::npos) << link;
    }
}

// A page whose script never ends is given up after the time limit and read
// as text; the next page is read by the engine again.
TEST_F(DomPages, APageThatNeverEndsIsReadAsText) {
    engine_.SetTimeLimit(std::chrono::seconds(3));
    settings_.processScript = 1;
    EXPECT_EQ(Parse("<a href=\"text.htm\">t</a><script>while (true) {}</script>"),
              Links{"text.htm"});
    EXPECT_NE(log_.find("read as text"), std::string::npos) << log_;
    EXPECT_EQ(Parse("<a href=\"javascript:window.open('after.htm')\">a</a>"), Links{"after.htm"});
}

// quarvel-cli with and without the DOM parser on a page whose links are made
// by its scripts; the page's own requests to the server never arrive.
TEST(DomPagesCli, MirrorsAPageWhoseLinksExistOnlyAfterItsScriptsRun) {
    const int port = test::Servers().http;
    ASSERT_NE(port, 0);
    const std::string server = "http://127.0.0.1:" + std::to_string(port);
    test::TempDir dir;
    const auto mirror = [&](int dom) {
        const fs::path copy = dir.Path() / ("copy" + std::to_string(dom));
        const std::string command = "timeout 120 '" QV_CLI_PATH "' -q -o '" + copy.string() +
                                    "' -p '" + (dir.Path() / "p.qvp").string() +
                                    "' --set QV_USEXPARSER=" + std::to_string(dom) + " " + server +
                                    "/scripted/index.htm 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
                output.append(buffer, n);
            }
            pclose(pipe);
        }
        fs::remove(dir.Path() / "p.qvp");
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            if (entry.is_regular_file() && entry.path().extension() == ".htm") {
                files.insert(entry.path().filename().string());
            }
        }
        EXPECT_EQ(output, "");
        return files;
    };
    const std::set<std::string> scripted = {"index.htm", "static.htm", "generated.htm",
                                            "built.htm", "opened.htm", "clicked.htm"};
    EXPECT_EQ(mirror(1), scripted);
    // The saved page leads to the copies, its script link too.
    std::ifstream saved(dir.Path() / "copy1" / "index.htm");
    const std::string page((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(page.find("href=\"static.htm\""), std::string::npos) << page;
    EXPECT_NE(page.find("href=\"opened.htm\""), std::string::npos) << page;
    EXPECT_EQ(page.find(server + "/scripted/static.htm"), std::string::npos) << page;
    EXPECT_EQ(mirror(0), (std::set<std::string>{"index.htm", "static.htm"}));
    // The page's fetch, XHR, image and beacon never reached the server.
    const std::string hits =
        "timeout 20 python3 -c \"import urllib.request as u; print(*[u.urlopen('" + server +
        "/hits/dom-' + n + '?count=1').read().decode() for n in "
        "('fetch', 'xhr', 'image', 'beacon')])\"";
    std::string counts;
    if (FILE* pipe = popen(hits.c_str(), "r")) {
        char buffer[256];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            counts.append(buffer, n);
        }
        pclose(pipe);
    }
    EXPECT_EQ(counts, "0 0 0 0\n");
}

// The desktop window downloads a project that asks for the DOM parser: the
// engine runs on the window's thread while the download's worker waits.
TEST(DomPagesWindow, DownloadsAScriptedPage) {
    test::TempDir dir;
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    MainWindow window{ProgramOptions{}};
    test::Quiet(window);
    window.show();
    window.NewProject(QString::fromStdString(server + "/scripted/index.htm"),
                      QString::fromStdString(dir.Path().string()));
    window.CurrentProject().Settings().useDomParser = 1;
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(test::WaitUntil([&] { return !window.Session().Running(); }));
    for (const char* name : {"generated.htm", "built.htm", "opened.htm", "clicked.htm"}) {
        EXPECT_TRUE(fs::exists(dir.Path() / name)) << name;
    }
}

}  // namespace
}  // namespace qv
