// A download with default settings of a site written with current markup
// (fixtures/modern/) works offline: every internal link of the copy names a
// saved file, or the full address of a target that could not be saved.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cli/Cli.h"
#include "export/CopyCheck.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The standard output of a shell command (arguments quoted by the caller).
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The offline checker's summary of a copy, parsed.
QJsonObject CheckCopy(const fs::path& copy, const std::string& origin, const fs::path& tree = {}) {
    const std::string command = "/usr/bin/python3 " +
                                Quoted(std::string(QV_BENCH_DIR) + "/check_links.py") + " --json" +
                                (tree.empty() ? "" : " --tree " + Quoted(tree.string())) +
                                " --origin " + Quoted(origin) + " " + Quoted(copy.string());
    return QJsonDocument::fromJson(QByteArray::fromStdString(Output(command))).object();
}

// The checker itself: each link form of a one-page copy lands in its count or cause.
TEST(OfflineCopy, CheckerSortsLinksByCause) {
    const struct {
        std::string page;  // the body of index.html; @ROOT@ is the copy's folder
        std::vector<std::string> files;
        const char* expected;  // non-zero counts and causes, in this order
    } cases[] = {
        {R"(<a href="">self</a>)", {}, "local:1"},
        {R"(<a href="#top">top</a>)", {}, "in_page:1"},
        {R"(<a href="#team/default.htm#team">x</a>)", {}, "fragment_in_path:1"},
        {R"(<a href="about/#team/default.htm#team">x</a>)",
         {"about/default.htm"},
         "fragment_in_path:1"},
        {R"(<img srcset="a.png 1x, b.png 2x">)", {"a.png"}, "local:1 missing:1"},
        {R"(<img data-src="a.png" data-srcset="a.png 400w, /b.png 800w" data-original="c.png">)",
         {"a.png"},
         "local:2 missing:1 root_relative:1"},
        {R"(<img data-lazy-src="a.png"><video poster="p.png"><track src="s.vtt"></video>)",
         {"a.png", "p.png", "s.vtt"},
         "local:3"},
        {R"(<object data="o.svg"></object><div style="background: url('d.png') none"></div>)",
         {},
         "missing:2"},
        {R"(<style>@import "t.css"; .x { background: image-set("a.png" 1x, "b.png" 2x) }</style>)",
         {"t.css", "a.png", "b.png"},
         "local:3"},
        {R"(<link rel="stylesheet" href="t.css?2022.1">)", {"t.css"}, "local:1"},
        {R"(<link rel="stylesheet" href="t.css^2022.1.htm">)",
         {"t.css^2022.1.htm"},
         "stylesheet_name:1"},
        {R"(<img src="@ROOT@/a.png">)", {"a.png"}, "local_absolute_path:1"},
        {R"(<a href="s%23.html">s</a>)", {"s#.html"}, "local:1"},
        {R"(<a href="s#.html">s</a>)", {"s#.html"}, "hash_in_name:1"},
        {R"(<a href="d/">d</a>)", {"d/x.png"}, "folder:1"},
        {R"(<script src="//127.0.0.1:1/x.js"></script>)", {"x.js"}, "protocol_relative:1"},
        {R"(<a href="http://127.0.0.1:1/x.html">x</a>)", {"x.html"}, "full_address_of_copy:1"},
        {R"(<a href="http://127.0.0.1:1/gone.html">x</a>)", {}, "online:1"},
        {R"(<a href="http://other.test/x.html">x</a><a href="mailto:a@b.test">m</a>)",
         {},
         "external:1"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string page = c.page;
        if (const auto root = page.find("@ROOT@"); root != std::string::npos) {
            page.replace(root, 6, dir.Path().string());
        }
        dir.Write("index.html", "<html><body>" + page + "</body></html>");
        for (const std::string& file : c.files) {
            fs::create_directories((dir.Path() / file).parent_path());
            dir.Write(file, file.ends_with(".css") ? "p { color: red }" : "x");
        }
        const QJsonObject summary = CheckCopy(dir.Path(), "http://127.0.0.1:1/index.html");
        std::string found;
        for (const char* count : {"local", "online", "in_page", "external"}) {
            if (const int n = summary[count].toInt()) {
                found += std::string(found.empty() ? "" : " ") + count + ":" + std::to_string(n);
            }
        }
        const QJsonObject causes = summary["causes"].toObject();
        for (auto cause = causes.begin(); cause != causes.end(); ++cause) {
            found += (found.empty() ? "" : " ") + cause.key().toStdString() + ":" +
                     std::to_string(cause.value().toArray().size());
        }
        EXPECT_EQ(found, c.expected) << c.page;
    }
}

// The copy's own check reads every link form of today's markup.
TEST(OfflineCopy, TheCopyCheckReadsEveryLinkForm) {
    const struct {
        const char* page;
        std::vector<std::string> links;
    } cases[] = {
        {R"h(<a href="a.html">a</a><a HREF='b.html'>b</a><a href=c.html>c</a>)h",
         {"a.html", "b.html", "c.html"}},
        {R"h(<img srcset="a.png 1x, b.png 2x" src="c.png">)h", {"a.png", "b.png", "c.png"}},
        {R"h(<img data-src="a.png" data-srcset="a.png 400w,b.png 800w" data-lazy-src="c.png">)h",
         {"a.png", "a.png", "b.png", "c.png"}},
        {R"h(<video poster="p.png"><source src="v.mp4"></video><object data="o.svg"></object>)h",
         {"p.png", "v.mp4", "o.svg"}},
        {R"h(<div style="background:url('d.png')"></div><style>@import "t.css";
             .x{background:image-set("a.png" 1x,"b.png" 2x)} /* url(no.png) */</style>)h",
         {"d.png", "a.png", "b.png", "t.css"}},  // url() and image-set first, then @import
        {R"h(<a href="x.html?a=1&amp;b=2">x</a><!-- <a href="no.html"> -->)h", {"x.html?a=1&b=2"}},
        {R"h(<script src="s.js">var a = "<img src='no.png'>";</script>)h", {"s.js"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavedPageLinks(c.page), c.links) << c.page;
    }
}

TEST(OfflineCopy, EveryInternalLinkOfAModernSiteResolves) {
    const int port = test::Servers().modern;
    ASSERT_NE(port, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/";
    const fs::path site = fs::path(QV_FIXTURES_DIR) / "modern";
    test::TempDir dir;
    const fs::path copy = dir.Path() / "copy";
    const std::string project = (dir.Path() / "modern.qvp").string();

    std::ostringstream out, err;
    const std::atomic<int> interrupts{0};
    // Three targets fail on the server (a 404 page, a 404 image, a 500 page).
    ASSERT_EQ(RunCli({"-q", "-o", copy.string(), "-p", project, origin + "index.html"}, out, err,
                     interrupts, {}),
              kExitFailedFiles)
        << err.str();
    std::ostringstream treeOut, treeErr;
    ASSERT_EQ(RunCli({project, "--tree"}, treeOut, treeErr, interrupts, {}), kExitCompleted);
    const fs::path treeFile = dir.Path() / "tree.tsv";
    std::ofstream(treeFile) << treeOut.str();

    // address -> status and local file, from the tree's lines: status, level, address, local path
    std::map<std::string, std::string> status, local;
    std::istringstream lines(treeOut.str());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, level, address;
        std::getline(fields, state, '\t');
        std::getline(fields, level, '\t');
        std::getline(fields, address, '\t');
        status[address] = state;
        std::getline(fields, local[address], '\t');
    }

    const QJsonObject summary = CheckCopy(copy, origin, treeFile);
    ASSERT_TRUE(summary.contains("dangling"));
    // The dangling links by cause, three of each.
    std::string causes;
    const QJsonObject byCause = summary["causes"].toObject();
    for (auto cause = byCause.begin(); cause != byCause.end(); ++cause) {
        const QJsonArray links = cause.value().toArray();
        causes += cause.key().toStdString() + ": " + std::to_string(links.size()) + "\n";
        for (qsizetype i = 0; i < std::min<qsizetype>(3, links.size()); ++i) {
            const QJsonObject link = links[i].toObject();
            causes += "  " + link["file"].toString().toStdString() + ": " +
                      link["link"].toString().toStdString() + " (" +
                      link["where"].toString().toStdString() + ")\n";
        }
    }
    EXPECT_GT(summary["local"].toInt(), 60);  // a correct copy by hand has 70
    EXPECT_EQ(summary["dangling"].toInt(), 0)
        << "share resolving locally " << summary["share_local"].toDouble() << "%\n"
        << causes;
    std::set<std::string> online;
    for (const auto& target : summary["online_targets"].toArray()) {
        online.insert(target.toString().toStdString());
    }
    const std::set<std::string> failed = {origin + "broken.html", origin + "gone.html",
                                          origin + "img/missing.png"};
    EXPECT_EQ(online, failed);

    // Every file of the site was saved, by the address the site links it with:
    // srcset candidates, lazy images, posters, tracks, objects, fonts, icons, the
    // manifest, the protocol-relative script and style sheet.
    const std::map<std::string, std::string> linkedAs = {
        {"css/theme.css", "css/theme.css?2022.1"},
        {"about/notes/index.html", "about/notes/"},
        {"special#.html", "special%23.html"},
    };
    std::string notSaved;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.is_regular_file()) {
            const std::string path = fs::relative(entry.path(), site).generic_string();
            const auto linked = linkedAs.find(path);
            const std::string address = origin + (linked == linkedAs.end() ? path : linked->second);
            if (status[address] != "Downloaded") {
                notSaved += address + " (" + status[address] + ")\n";
            }
        }
    }
    EXPECT_EQ(notSaved, "");
    // A page written to lead on to the copy of its redirect's target leads to
    // another file, which holds a page of the site.
    const std::string leadOn = "http-equiv=\"refresh\" content=\"0; url=";
    std::map<fs::path, std::string> leadOnTexts;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        const std::string text = entry.is_regular_file() ? ReadFile(entry.path()) : "";
        const std::size_t at = text.find(leadOn);
        if (at == std::string::npos) {
            continue;
        }
        leadOnTexts[entry.path()] = text;
        const std::size_t from = at + leadOn.size();
        std::string link = text.substr(from, text.find('"', from) - from);
        for (std::size_t p = link.find('%'); p != std::string::npos && p + 2 < link.size();
             p = link.find('%', p + 1)) {
            link.replace(p, 3, 1, static_cast<char>(std::stoi(link.substr(p + 1, 2), nullptr, 16)));
        }
        const fs::path target = (entry.path().parent_path() / link).lexically_normal();
        SCOPED_TRACE(entry.path().string() + " -> " + link);
        EXPECT_NE(target, entry.path().lexically_normal());
        EXPECT_TRUE(fs::is_regular_file(target));
        EXPECT_EQ(ReadFile(target).find(leadOn), std::string::npos);
    }
    EXPECT_LE(leadOnTexts.size(), 2u);  // the two redirects to pages linked elsewhere

    // The copy's own check agrees: what does not resolve are the three
    // failures, each with its node's HTTP status.
    std::ostringstream checkOut, checkErr;
    ASSERT_EQ(RunCli({project, "--check", "--json"}, checkOut, checkErr, interrupts, {}),
              kExitFailedFiles)
        << checkErr.str();
    const QJsonObject check =
        QJsonDocument::fromJson(QByteArray::fromStdString(checkOut.str())).object();
    EXPECT_GT(check["local"].toInt(), 60) << checkOut.str();
    EXPECT_GT(check["localShare"].toDouble(), 0.9) << checkOut.str();
    std::set<std::string> failedTargets;
    std::string otherCauses;
    for (const auto& cause : check["causes"].toArray()) {
        for (const auto& link : cause.toObject()["links"].toArray()) {
            const QJsonObject l = link.toObject();
            if (cause.toObject()["cause"].toString() == "failed") {
                failedTargets.insert(l["address"].toString().toStdString());
                EXPECT_TRUE(l["reason"].toString().startsWith("HTTP code ")) << checkOut.str();
            } else {
                otherCauses += cause.toObject()["cause"].toString().toStdString() + " " +
                               l["link"].toString().toStdString() + "\n";
            }
        }
    }
    EXPECT_EQ(failedTargets, failed);
    EXPECT_EQ(otherCauses, "");
    EXPECT_FALSE(check["pagesMostAffected"].toArray().isEmpty());
    // The Convert Links pass leaves them as they are (their links are local).
    std::ostringstream convOut, convErr;
    ASSERT_EQ(RunCli({project, "-CONV"}, convOut, convErr, interrupts, {}), kExitCompleted)
        << convErr.str();
    for (const auto& [path, text] : leadOnTexts) {
        EXPECT_EQ(ReadFile(path), text) << path;
    }
    // Strings of a script are no links: no request for them, and the script is
    // saved as it was served.
    for (const auto& [address, state] : status) {
        for (const char* junk : {"true/", "*/", "javascript/", "index/"}) {
            EXPECT_EQ(address.find(junk), std::string::npos) << address << " " << state;
        }
    }
    EXPECT_EQ(ReadFile(local[origin + "js/app.js"]), ReadFile(site / "js" / "app.js"));
    // A path with dot segments names the file it leads to, not a folder of its own.
    EXPECT_FALSE(fs::exists(copy / "nodir"));

    // The check finds a saved file gone, and a link that leads out of the copy
    // to a file that is there (the project file beside it) leads to no file of it.
    const std::string gone = local[origin + "about.html"];
    ASSERT_TRUE(fs::remove(gone)) << gone;
    std::ofstream(local[origin + "index.html"], std::ios::app)
        << "<a href=\"../modern.qvp\">p</a><a href=\"file:///nowhere/x.html\">f</a>";
    std::ostringstream againOut, againErr;
    ASSERT_EQ(RunCli({project, "--check", "--json"}, againOut, againErr, interrupts, {}),
              kExitFailedFiles);
    const QJsonObject again =
        QJsonDocument::fromJson(QByteArray::fromStdString(againOut.str())).object();
    EXPECT_EQ(again["missingFiles"].toArray().size(), 1) << againOut.str();
    EXPECT_EQ(again["missingFiles"].toArray()[0].toString().toStdString(), gone);
    EXPECT_NE(againOut.str().find("\"link\":\"../modern.qvp\""), std::string::npos)
        << againOut.str();
    // A file: link names its file.
    EXPECT_NE(againOut.str().find("\"address\":\"file:///nowhere/x.html\""), std::string::npos)
        << againOut.str();
}

}  // namespace
// With images not taken, every link to an image (tags, style blocks, style
// attributes, style sheets) leads to its full address, none to a missing file.
TEST(OfflineCopy, LinksToTypesNotTakenLeadOnline) {
    const int port = test::Servers().modern;
    ASSERT_NE(port, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/";
    test::TempDir dir;
    const fs::path copy = dir.Path() / "copy";
    const std::string project = (dir.Path() / "modern.qvp").string();
    std::ostringstream out, err;
    const std::atomic<int> interrupts{0};
    const std::string noImages = "QV_FILE_TYPES=" + std::to_string(kAllFileTypes & ~kGroupImage);
    RunCli({"-q", "-o", copy.string(), "-p", project, "--set", noImages, origin + "index.html"},
           out, err, interrupts, {});
    std::ostringstream treeOut, treeErr;
    ASSERT_EQ(RunCli({project, "--tree"}, treeOut, treeErr, interrupts, {}), kExitCompleted);
    const fs::path treeFile = dir.Path() / "tree.tsv";
    std::ofstream(treeFile) << treeOut.str();

    const QJsonObject summary = CheckCopy(copy, origin, treeFile);
    EXPECT_EQ(summary["dangling"].toInt(), 0)
        << QJsonDocument(summary["causes"].toObject()).toJson().toStdString();
    std::set<std::string> online;
    for (const auto& target : summary["online_targets"].toArray()) {
        online.insert(target.toString().toStdString());
    }
    for (const char* image : {"img/bg.png", "img/inline-bg.png", "img/hero.png"}) {
        EXPECT_EQ(online.count(origin + image), 1u) << image;
    }
}

}  // namespace qv
