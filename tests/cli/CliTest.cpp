// quarvel-cli end to end against the test server's small site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/ProjectLock.h"
#include "cli/Cli.h"
#include "contents/ContentsTree.h"
#include "contents/ProjectFile.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "export/ProjectEncryption.h"
#include "platform/SecretStore.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/FileTesting.h"
#include "support/SessionDownload.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int status = -1;
    std::string out, err;
};

class CliTest : public testing::Test {
  protected:
    CliTest() {
        site_ = "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/";
        project_ = (dir_.Path() / "site.qvp").string();
    }

    CliRun Cli(std::vector<std::string> args, const std::atomic<int>& interrupts = none_,
               const CliTerminal& terminal = {}) {
        std::ostringstream out, err;
        CliRun r;
        r.status = RunCli(args, out, err, interrupts, terminal);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // A new project of the site, saved as project_.
    std::vector<std::string> NewProject(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "-q", "-o", (dir_.Path() / "copy").string(), "-p", project_, "--set", "QV_THREADS=3"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(site_ + "index.htm");
        return args;
    }

    static inline const std::atomic<int> none_{0};
    test::TempDir dir_;
    std::string site_, project_;
};

TEST_F(CliTest, BadArgumentsAndUnreadableProjects) {
    const std::string garbage = (dir_.Path() / "garbage.qvp").string();
    std::ofstream(garbage) << "not a project";
    const std::string badTemplate = (dir_.Path() / "bad.qvt").string();
    std::ofstream(badTemplate) << "// Quarvel Template\nQV_TIMEOUT \t\t5\n";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus", site_}, "unknown option --bogus"},
        {{"-o"}, "option -o needs a value"},
        {{"--set", "QV_THREADS", site_}, "--set needs KEY=VALUE"},
        {{"--set", "NO_SUCH_KEY=1", site_}, "not a setting"},
        {{"--mode", "sideways", project_}, "unknown mode"},
        {{"-q"}, "give start addresses or a project file"},
        {{site_, garbage}, "not both"},
        {{"-t", (dir_.Path() / "none.qvt").string(), site_}, "Cannot open the file"},
        {{(dir_.Path() / "missing.qvp").string()}, "Cannot open the file"},
        {{garbage}, "Error reading file"},
        // Every value is checked against its type and range.
        {{"--set", "QV_THREADS=abc", site_},
         "QV_THREADS must be a whole number from 1 to 100, not 'abc'"},
        {{"--set", "QV_THREADS=-5", site_}, "QV_THREADS must be a whole number from 1 to 100"},
        {{"--set", "qv_threads=100000", site_}, "QV_THREADS must be a whole number from 1 to 100"},
        {{"--set", "QV_MAX_DS=nan", site_}, "QV_MAX_DS must be a number of bytes from 0 to 1e301"},
        {{"--set", "QV_DIRSTR=7", site_}, "QV_DIRSTR must be a whole number from 0 to 2, not '7'"},
        {{"--set", "QV_OFFSITE=2", site_}, "QV_OFFSITE must be 0 or 1"},
        {{"--set", "QV_TITLE=a\"b", site_}, "QV_TITLE must be a text without double quotes"},
        {{"-t", badTemplate, site_}, "line 2: QV_TIMEOUT must be a whole number from 10 to 600"},
        // The download folder and the project.
        {{"-o", garbage, site_}, "is a file, not a folder"},
        {{"-o", "/proc/qv-no-such-folder", site_}, "cannot be written"},
        {{"-o", (dir_.Path() / "a\\b").string(), site_}, "has a backslash in its name"},
        {{"--set", "QV_PROJECT_DIR=" + (dir_.Path() / "a\\b").string(), site_},
         "has a backslash in its name"},
        {{"-o", dir_.Path().string(), "--set", "QV_PROJECT_DIR=/tmp", site_},
         "both name the download folder"},
        {{dir_.Path().string()}, "is a folder: give a project file"},
        {{"-p", dir_.Path().string(), site_}, "is a folder: -p names the project file"},
        {{"-p", "/proc/qv-no-such-folder/p.qvp", site_}, "cannot be written"},
    };
    for (const auto& c : cases) {
        const CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, kExitBadArguments) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_.Path() / "a"));
}

TEST_F(CliTest, TitleAndFolderGivenWithSet) {
    const fs::path folder = dir_.Path() / "mine";
    const CliRun r =
        Cli({"-q", "--set", "QV_TITLE=My Site", "--set", "QV_PROJECT_DIR=" + folder.string(),
             "--set", "QV_DELIMITER=;", site_ + "s.css"});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_TRUE(fs::exists(folder / "s.css"));
    const fs::path project = folder / "My Site.qvp";
    ASSERT_TRUE(fs::exists(project));
    const std::string info = Cli({project.string(), "--info"}).out;
    EXPECT_NE(info.find("QV_TITLE \t\t\"My Site\""), std::string::npos) << info;
    EXPECT_NE(info.find("QV_PROJECT_DIR \t\t\"" + InternalPath(folder.string()) + "\\\""),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("QV_DELIMITER \t\t\";\""), std::string::npos) << info;
}

// The options people know from other mirroring tools set the project's
// settings; a bad value is refused before anything is fetched.
TEST_F(CliTest, FamiliarOptionsSetTheSettings) {
    const std::string project = (dir_.Path() / "familiar.qvp").string();
    const std::string passwordFile = (dir_.Path() / "pw").string();
    std::ofstream(passwordFile) << "pa ss\r\nsecond line\n";
    const CliRun r = Cli({"-o",
                          dir_.Path().string(),
                          "-p",
                          project,
                          "--depth",
                          "3",
                          "-c",
                          "7",
                          "--max-files",
                          "50",
                          "--max-size",
                          "2M",
                          "--time-limit=90s",  // the long form with '='
                          "--include",
                          "*.PDF",
                          "--exclude",
                          "/private/",
                          "--exclude",
                          "https://cdn.example.com/x/*.js",
                          "--include",
                          "img.example.com/",
                          "--accept",
                          "pdf,.epub",
                          "--reject",
                          "*.png,iso",
                          "--offsite-images",
                          "-np",
                          "--user-agent",
                          "MyBot/2.0 (+https://example.com/bot)",
                          "--user",
                          "bob",
                          "--password-file",
                          passwordFile,
                          "--info",
                          "--json",
                          "--show-secrets",
                          site_ + "s.css"});
    ASSERT_EQ(r.status, kExitCompleted) << r.err;
    for (const char* json :
         {"\"QV_LIM_L\":1", "\"QV_MAX_L\":3", "\"QV_THREADS\":7", "\"QV_LIM_FQ\":1",
          "\"QV_MAX_FQ\":50", "\"QV_LIM_DS\":1", "\"QV_MAX_DS\":2097152.", "\"QV_LIM_TIME\":1",
          "\"QV_MAX_TIME\":2", "\"QV_IMAGEALWAYS\":1", "\"QV_DOWN\":1",
          "\"QV_AGENTID\":\"MyBot/2.0 (+https://example.com/bot)\"", "\"QV_USER_ID\":\"bob\"",
          "\"QV_PASSWORD\":\"pa ss\"",
          // A file name; a folder and its subfolders; an address with its scheme; a host.
          "{\"action\":\"include\",\"protocols\":15,\"host\":\"\",\"folder\":\"\",\"file\":\"*."
          "PDF\"}",
          "{\"action\":\"exclude\",\"protocols\":15,\"host\":\"\",\"folder\":\"private\",\"file\":"
          "\"\"}",
          "{\"action\":\"exclude\",\"protocols\":15,\"host\":\"\",\"folder\":\"private/"
          "*\",\"file\":\"\"}",
          "{\"action\":\"exclude\",\"protocols\":2,\"host\":\"cdn.example.com\",\"folder\":\"x\","
          "\"file\":"
          "\"*.js\"}",
          "{\"action\":\"include\",\"protocols\":15,\"host\":\"img.example.com\",\"folder\":\"\","
          "\"file\":"
          "\"\"}",
          // --accept leaves pages and the extensions given; --reject turns its own off.
          "{\"group\":2,\"state\":0,\"extension\":\"gif\"",
          "{\"group\":64,\"state\":1,\"extension\":\"epub\"",
          "{\"group\":64,\"state\":0,\"extension\":\"iso\""}) {
        EXPECT_NE(r.out.find(json), std::string::npos) << json << "\n" << r.out;
    }
    for (const char* absent : {"\"extension\":\"pdf\"", "\"extension\":\"htm\"", "second line"}) {
        EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;  // left as they were
    }

    // The password comes from the file, else the environment, else the terminal.
    CliTerminal asking;
    std::string prompt;
    asking.askPassword = [&](const std::string& text) -> std::optional<std::string> {
        prompt = text;
        return "typed";
    };
    CliRun p = Cli({"-o", dir_.Path().string(), "-p", project, "--user", "ann", "--info",
                    "--show-secrets", "--json", site_ + "s.css"},
                   none_, asking);
    EXPECT_EQ(prompt, "Password for ann: ");
    EXPECT_NE(p.out.find("\"QV_PASSWORD\":\"typed\""), std::string::npos) << p.err;
    setenv("QUARVEL_PASSWORD", "from env", 1);
    p = Cli({"-o", dir_.Path().string(), "-p", project, "--user", "ann", "--info", "--json",
             "--show-secrets", site_ + "s.css"},
            none_, asking);
    unsetenv("QUARVEL_PASSWORD");
    EXPECT_NE(p.out.find("\"QV_PASSWORD\":\"from env\""), std::string::npos) << p.err;

    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"-l", "deep", site_}, "option -l needs a link depth from 0 to 32000, not 'deep'"},
        {{"--depth", "-1", site_}, "link depth"},
        {{"-c", "0", site_}, "option -c needs a number of connections from 1 to 100, not '0'"},
        {{"--connections", "101", site_}, "from 1 to 100"},
        {{"--max-files", "1e3", site_}, "a number of files"},
        {{"--max-size", "2T", site_}, "a size such as 500K, 200M or 2G, not '2T'"},
        {{"--max-size", "M", site_}, "a size such as"},
        {{"--time-limit", "0", site_}, "a duration such as 90s, 30m or 2h, not '0'"},
        {{"--time-limit", "1d", site_}, "a duration such as"},
        {{"--depth"}, "option --depth needs a value"},
        {{"--include", "a\"b", site_}, "a filter pattern needs 1 to 256 characters"},
        {{"--exclude", "", site_}, "a filter pattern needs"},
        {{"--exclude", "/", site_}, "names no host, folder or file"},
        {{"--accept", "pdf,,zip", site_}, "is not a list of file extensions"},
        {{"--reject", "p/d", site_}, "is not a list of file extensions"},
        {{"--user-agent", "Bot\r\nX-Evil: 1", site_}, "--user-agent needs 1 to 256 characters"},
        {{"--user", "", site_}, "--user needs 1 to 256"},
        {{"--user=a:b", site_}, "--user needs a name without ':'"},
        {{"--depth=x", site_}, "option --depth needs a link depth"},
        {{"--password", "s3cret-Value", site_}, "can be read by other users"},
        {{"--user", "bob", site_}, "--user bob needs a password: give --password-file"},
        {{"--password-file", (dir_.Path() / "none").string(), site_},
         "cannot read the password file"},
    };
    for (const auto& c : bad) {
        const CliRun b = Cli(c.args);
        EXPECT_EQ(b.status, kExitBadArguments) << c.message;
        EXPECT_NE(b.err.find(c.message), std::string::npos) << c.message << ": " << b.err;
        EXPECT_EQ(b.err.find("s3cret-Value"), std::string::npos) << b.err;  // never echoed
    }
}

// The robots server's file for the next download, and how often each path was asked for.
class CliRobotsTest : public CliTest {
  protected:
    CliRobotsTest() : root_("http://127.0.0.1:" + std::to_string(test::Servers().robots) + "/") {}

    std::string Control(const std::string& query) {
        ProjectSettings settings;
        test::QuietEvents events;
        FetchContext context(settings, events);
        Fetcher inet(context);
        std::string text;
        EXPECT_TRUE(inet.GetToText(root_ + "robots-control?" + query, text));
        return text;
    }
    void Serve(const std::string& mode, const std::string& text = {}) {
        std::string escaped;
        for (const char c : text) {
            escaped += c == '\n'  ? std::string("%0A")
                       : c == ' ' ? std::string("%20")
                                  : std::string(1, c);
        }
        Control("mode=" + mode + "&text=" + escaped);
    }
    int Hits(const std::string& path) {
        const std::string counts = Control("hits=1");
        const std::size_t at = counts.find("\"" + path + "\": ");
        return at == std::string::npos ? 0 : std::atoi(counts.c_str() + at + path.size() + 4);
    }
    // A new project of the robots site, its tree printed.
    CliRun Download(std::vector<std::string> extra = {}) {
        fs::remove_all(dir_.Path() / "robots");
        std::vector<std::string> args = {"-q",
                                         "-o",
                                         (dir_.Path() / "robots").string(),
                                         "-p",
                                         (dir_.Path() / "robots.qvp").string(),
                                         "--set",
                                         "QV_REPORT=1",
                                         "--tree"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(root_);
        return Cli(args);
    }
    std::string Line(const std::string& path) { return "\t1\t" + root_ + path + "\t"; }

    std::string root_;
};

TEST_F(CliRobotsTest, AFolderTheFileRefusesIsFilteredOutWithItsReason) {
    Serve("text", "User-agent: *\nDisallow: /private/\nDisallow: /*?x=\n");
    CliRun r = Download();
    ASSERT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Filtered out - robots.txt" + Line("private/a.html")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Filtered out - robots.txt\t2\t" + root_ + "private/inner.html"),
              std::string::npos);
    EXPECT_NE(r.out.find("Filtered out - robots.txt" + Line("pub/d.html?x=1")), std::string::npos);
    // Nor where a redirect leads.
    EXPECT_NE(r.out.find("Filtered out - robots.txt" + Line("private/via.html")),
              std::string::npos);
    // A link without a type: not even its type is asked for.
    EXPECT_NE(r.out.find("Filtered out - robots.txt" + Line("private/noext")), std::string::npos);
    EXPECT_NE(r.out.find("Downloaded" + Line("free.html")), std::string::npos);
    EXPECT_NE(r.out.find("Downloaded" + Line("pub/c.png")), std::string::npos);
    EXPECT_EQ(Hits("/private/a.html") + Hits("/private/inner.html") + Hits("/pub/d.html") +
                  Hits("/private/noext") + Hits("/private/via.html") + Hits("/private/probe.html"),
              0);
    EXPECT_EQ(Hits("/robots.txt"), 1);  // once, whatever the connections
    std::ifstream log(dir_.Path() / "robots.log");
    const std::string logText((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logText.find(" Filtered out - robots.txt - '" + root_ + "private/a.html'"),
              std::string::npos)
        << logText;
    std::string report;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path() / "robots")) {
        if (entry.path().extension() == ".htm" &&
            entry.path().parent_path().filename() == "_QVReport") {
            std::ifstream in(entry.path());
            report.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    EXPECT_NE(report.find("Filtered out - robots.txt"), std::string::npos) << report.size();

    // Kept with the project: the next download within a day asks no more.
    r = Cli({"-q", "-D", (dir_.Path() / "robots.qvp").string()});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_EQ(Hits("/robots.txt"), 1);
    EXPECT_EQ(Hits("/private/a.html"), 0);

    // Turned off, the folder comes too and the file is not asked for.
    Serve("text", "User-agent: *\nDisallow: /\n");
    r = Download({"--no-robots"});
    EXPECT_NE(r.out.find("Downloaded" + Line("private/a.html")), std::string::npos) << r.out;
    EXPECT_EQ(Hits("/robots.txt"), 0);
    // Updated with robots.txt kept again: the copies stay, only not asked for again.
    r = Cli({"-D", "--tree", (dir_.Path() / "robots.qvp").string()});
    EXPECT_NE(r.out.find("Downloaded" + Line("private/a.html")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not updated - robots.txt"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir_.Path() / "robots" / "private" / "a.html"));
    EXPECT_EQ(Hits("/private/a.html"), 1);

    // The start address is fetched even where the file refuses everything.
    r = Download();
    EXPECT_EQ(r.out.find("Downloaded\t0\t" + root_ + "\t"), 0u) << r.out;
    EXPECT_EQ(r.out.find("Downloaded\t1"), std::string::npos) << r.out;
}

TEST_F(CliRobotsTest, TheAgentsOwnGroupDecides) {
    Serve("text", "User-agent: MirrorBot\nDisallow: /pub/\n\nUser-agent: *\nDisallow: /private/\n");
    CliRun r = Download({"--user-agent", "MirrorBot/2.1 (+https://example.com/)"});
    EXPECT_NE(r.out.find("Filtered out - robots.txt" + Line("pub/b.html")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Downloaded" + Line("private/a.html")), std::string::npos) << r.out;
}

// What a server that lies or fails gives: its files refused when it cannot
// answer, everything taken when it has no file, and never a request elsewhere.
TEST_F(CliRobotsTest, ServersThatFailOrLie) {
    const struct {
        const char* mode;
        const char* text;
        bool privateTaken;
        bool freeTaken;
    } cases[] = {
        {"status", "503", false, false},  // cannot be asked: nothing but the start
        {"status", "429", false, false},
        {"status", "404", true, true},  // no file: no rules
        {"status", "403", true, true},
        {"to-file", "", true, true},  // a redirect to a local file is not followed
        {"loop", "", true, true},     // nor redirects without end
        {"huge", "", true, true},     // only the first 512 KiB are read
        {"cut", "", false, false},    // a file cut short cannot be trusted
        {"badchunk", "", false, false},
    };
    for (const auto& c : cases) {
        Serve(c.mode, c.text);
        const auto started = std::chrono::steady_clock::now();
        const CliRun r = Download();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.mode;
        EXPECT_EQ(r.out.find("Downloaded" + Line("private/a.html")) != std::string::npos,
                  c.privateTaken)
            << c.mode << c.text << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("Downloaded" + Line("free.html")) != std::string::npos, c.freeTaken)
            << c.mode << c.text;
        EXPECT_NE(r.out.find("Downloaded\t0\t" + root_ + "\t"), std::string::npos) << c.mode;
    }
}

// A Crawl-delay that would outlast the time limit ends the download at the limit.
TEST_F(CliRobotsTest, TheTimeLimitHoldsWhileRequestsWaitTheirTurn) {
    Serve("text", "User-agent: *\nCrawl-delay: 30\n");
    const auto started = std::chrono::steady_clock::now();
    const CliRun r = Download({"--set", "QV_LIM_TIME=1", "--set", "QV_MAX_TIME=0"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.status, kExitStopped) << r.err;
    EXPECT_EQ(Hits("/free.html"), 0);
}

// A robots.txt that never answers holds no one: Ctrl-C ends the download at once.
TEST_F(CliRobotsTest, AStalledFileEndsWithTheStop) {
    Serve("stall");
    std::atomic<int> interrupts{0};
    CliRun r;
    std::thread run([&] {
        r = Cli({"-q", "-o", (dir_.Path() / "stall").string(), "-p",
                 (dir_.Path() / "stall.qvp").string(), root_},
                interrupts);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = std::chrono::steady_clock::now();
    interrupts = 1;
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
    EXPECT_EQ(r.status, kExitStopped) << r.err;
    EXPECT_TRUE(fs::exists(dir_.Path() / "stall.qvp"));
    // The stop is no refusal: nothing is filtered out for it.
    const CliRun tree = Cli({(dir_.Path() / "stall.qvp").string(), "--tree"});
    EXPECT_EQ(tree.out.find("robots.txt"), std::string::npos) << tree.out;
}

// --export: each kind of a downloaded project, without a new download, read
// back by its consumer; an unknown kind and destinations that cannot be
// written are refused, leaving nothing behind.
TEST_F(CliTest, ExportsEachKind) {
    // The project's own export after its download: a sitemap in the stored folder.
    const fs::path exports = dir_.Path() / "exports";
    ASSERT_EQ(Cli(NewProject({"--set", "QV_AUTOEXPORT=1", "--set", "QV_COPYPRTO=9", "--set",
                              "QV_COPYPRDIRNAME=" + exports.string()}))
                  .status,
              kExitFailedFiles);  // the site has missing pages
    EXPECT_TRUE(fs::exists(exports / (fs::path(project_).stem().string() + ".xml")));
    const std::string sitemap = (dir_.Path() / "sitemap.xml").string();
    const std::string list = (dir_.Path() / "files.csv").string();
    CliRun r = Cli({"--export", "sitemap", sitemap, project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Exported: " + sitemap), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Downloading"), std::string::npos);  // only looked at
    const std::string validate = "xmllint --noout --schema '" QV_FIXTURES_DIR
                                 "/sitemap-0.9.xsd' '" +
                                 sitemap + "' 2>/dev/null";
    EXPECT_EQ(std::system(validate.c_str()), 0);
    r = Cli({"-q", "--set", "QV_NODEEXPORTINFO=3", "--export", "list", list, project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    std::ifstream in(list);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "URL,Title\r");

    const fs::path folder = dir_.Path() / "usb" / "site";
    r = Cli({"--export", "folder", folder.string(), project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_TRUE(fs::exists(folder / fs::path(project_).filename()));
    EXPECT_TRUE(fs::exists(folder / "copy" / "page5.htm"));
    const std::string zip = (dir_.Path() / "site.zip").string();
    r = Cli({"--export", "zip", zip, project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_EQ(std::system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    const std::string mht = (dir_.Path() / "site.mht").string();
    r = Cli({"--export", "mht", mht, project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    std::ifstream mhtIn(mht, std::ios::binary);
    const std::string mhtText(std::istreambuf_iterator<char>(mhtIn), {});
    EXPECT_NE(mhtText.find("Content-Location: http://quarvel.invalid/"), std::string::npos);
    const fs::path cache = dir_.Path() / "cache";
    r = Cli({"--export", "cache", cache.string(), project_});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_FALSE(fs::is_empty(cache));
    // A compiled help file, where chmcmd is installed: its input files go.
    if (std::system("command -v chmcmd >/dev/null 2>&1") == 0) {
        const std::string chm = (dir_.Path() / "site.chm").string();
        r = Cli({"--export", "chm", chm, project_});
        EXPECT_EQ(r.status, kExitCompleted) << r.err;
        std::ifstream chmIn(chm, std::ios::binary);
        std::string signature(4, '\0');
        chmIn.read(signature.data(), 4);
        EXPECT_EQ(signature, "ITSF");
    }

    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } refused[] = {
        {{"--export", "folder", dir_.Path().string(), project_},
         kExitStopped,
         "You cannot copy the project to its original location."},
        {{"--export", "pdf", (dir_.Path() / "a.pdf").string(), project_},
         kExitBadArguments,
         "unknown kind"},
        {{"--export", "zip", "", project_}, kExitBadArguments, "no destination"},
        {{"--export", "zip", zip, "--export", "list", list, project_},
         kExitBadArguments,
         "one export at a time"},
        {{"--export", "sitemap", dir_.Path().string(), project_}, kExitStopped, "is a folder"},
        {{"--export", "list", (dir_.Path() / "site.zip" / "f.csv").string(), project_},
         kExitStopped,
         "cannot be made"},
    };
    for (const auto& c : refused) {
        r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // After a Ctrl-C nothing more is done.
    const std::atomic<int> pressed{1};
    r = Cli({"--export", "zip", (dir_.Path() / "stopped.zip").string(), project_}, pressed);
    EXPECT_EQ(r.status, kExitStopped);
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.Path() / "stopped.zip"));
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        EXPECT_NE(entry.path().extension(), ".qvpart") << entry.path();  // no part left
        EXPECT_NE(entry.path().extension(), ".hhp") << entry.path();
        EXPECT_NE(entry.path().extension(), ".hhc") << entry.path();
    }
}

TEST_F(CliTest, MirrorsSavesAndContinues) {
    // The site has missing pages: completed with failed files.
    CliRun r = Cli(NewProject());
    ASSERT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_TRUE(fs::exists(dir_.Path() / "copy" / "page5.htm"));
    ASSERT_TRUE(fs::exists(project_));

    r = Cli({project_, "--tree"});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Downloaded\t0\t" + site_ + "index.htm\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Filtered out - "), std::string::npos);

    r = Cli({project_, "--info"});
    EXPECT_NE(r.out.find("QV_THREADS"), std::string::npos);
    EXPECT_NE(r.out.find("Downloaded: 13"), std::string::npos) << r.out;

    // Opened again and downloaded: every file is still on the server unchanged.
    r = Cli({"-D", project_});
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    // Said once a file, though the server's answer and the file's end both say it.
    const std::string unchanged = "Unchanged  ";
    const std::size_t first = r.out.find(unchanged);
    ASSERT_NE(first, std::string::npos) << r.out;
    const std::string line = r.out.substr(first, r.out.find('\n', first) - first);
    EXPECT_EQ(r.out.find(line + '\n', first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Completed..."), std::string::npos);
}

// A project another program downloads (the lock held here) is not downloaded,
// converted or made anew a second time, but may be looked at; once let go it
// downloads, and no lock file stays behind. A lock that cannot be made is said.
TEST_F(CliTest, OneDownloadOfAProjectAtATime) {
    ASSERT_EQ(Cli(NewProject()).status, kExitFailedFiles);
    const auto saved = fs::last_write_time(project_);
    {
        ProjectLock other;
        std::string error;
        ASSERT_EQ(other.Take(project_, error), ProjectLock::Result::kTaken) << error;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-D", project_}, {project_, "-CONV"}, NewProject()}) {
            const CliRun r = Cli(args);
            EXPECT_EQ(r.status, kExitBadArguments) << args[0];
            EXPECT_NE(r.err.find("'" + project_ +
                                 "': the project is being downloaded by another program; try "
                                 "again when it has ended"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(fs::last_write_time(project_), saved);
        const CliRun tree = Cli({project_, "--tree"});
        EXPECT_EQ(tree.status, kExitCompleted) << tree.err;
        EXPECT_NE(tree.out.find(site_ + "index.htm"), std::string::npos);
    }
    EXPECT_EQ(Cli({"-D", project_}).status, kExitFailedFiles);
    EXPECT_FALSE(fs::exists(ProjectLock::LockPath(project_)));
    // No lock can be made (a folder has its name): said, and the run goes on.
    fs::create_directory(ProjectLock::LockPath(project_));
    const CliRun unlocked = Cli({"-D", project_});
    EXPECT_EQ(unlocked.status, kExitFailedFiles);
    EXPECT_NE(unlocked.err.find("; another run of the project is not kept out"), std::string::npos)
        << unlocked.err;
}

// A project named through a link is read, locked and saved where it lies:
// the link stays a link, and nothing is made beside it.
TEST_F(CliTest, AProjectNamedThroughALinkStaysWhereItLies) {
    ASSERT_EQ(Cli(NewProject()).status, kExitFailedFiles);
    const fs::path links = dir_.Path() / "links";
    fs::create_directory(links);
    fs::create_symlink(project_, links / "alias.qvp");
    const auto before = fs::last_write_time(project_);
    const CliRun r = Cli({"-q", "-D", (links / "alias.qvp").string()});
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_TRUE(fs::is_symlink(links / "alias.qvp"));
    EXPECT_GT(fs::last_write_time(project_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(links), fs::directory_iterator()), 1);
}

// A project kept encrypted: opened with the password from the environment
// or the terminal, never without, and packed again when the run ends.
TEST_F(CliTest, EncryptedProjectOpenedWithItsPasswordAndPackedAgain) {
    ASSERT_EQ(Cli(NewProject()).status, kExitFailedFiles);
    const std::string page = (dir_.Path() / "copy" / "page5.htm").string();
    const std::string archive = DownloadArchivePath(project_);
    const auto pack = [&] {
        ProjectSettings s;
        ContentsTree tree;
        struct : ProjectFileUi {
            void Error(const std::string&) override {}
            bool Ask(const std::string&) override { return false; }
            void Log(const std::string&) override {}
        } quiet;
        ASSERT_TRUE(LoadProjectFile(project_, s, tree, false, false, quiet));
        s.encryptProjectFiles = 1;
        s.encryptDownloadedFiles = 1;
        ASSERT_TRUE(SaveProjectFile(project_, s, tree, false, quiet));
        struct : EncryptionUi {
            void ShowInfo(const std::string&) override {}
            void CloseInfo() override {}
            bool AskPassword(std::string&) override { return false; }
            void Error(const std::string& message) override { ADD_FAILURE() << message; }
            void Information(const std::string&) override {}
        } ui;
        const ProjectFiles files = ProjectFilesOf(project_, s, tree);
        ASSERT_TRUE(EncryptProjectFiles(files, "pass word", ui));
        ASSERT_TRUE(EncryptDownloadedFiles(archive, files, true, false, "pass word", ui));
    };
    pack();
    ASSERT_FALSE(fs::exists(page));

    unsetenv("QUARVEL_PROJECT_PASSWORD");
    CliRun r = Cli({project_, "--info"});
    EXPECT_EQ(r.status, kExitBadArguments);
    EXPECT_NE(r.err.find("is an encrypted project: set QUARVEL_PROJECT_PASSWORD"),
              std::string::npos)
        << r.err;
    setenv("QUARVEL_PROJECT_PASSWORD", "wrong", 1);
    r = Cli({project_, "--info"});
    EXPECT_EQ(r.status, kExitBadArguments);
    EXPECT_NE(r.err.find("Failed to Decrypt Project files."), std::string::npos) << r.err;
    EXPECT_TRUE(IsEncryptedProjectFile(project_));
    EXPECT_FALSE(fs::exists(page));

    // Typed on the terminal, or given in the environment.
    unsetenv("QUARVEL_PROJECT_PASSWORD");
    CliTerminal terminal;
    terminal.askPassword = [](const std::string&) { return std::string("pass word"); };
    r = Cli({project_, "--info"}, none_, terminal);
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Downloaded: 13"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pass word"), std::string::npos);
    EXPECT_EQ(r.err.find("pass word"), std::string::npos);
    EXPECT_TRUE(IsEncryptedProjectFile(project_));
    EXPECT_FALSE(fs::exists(page));
    EXPECT_TRUE(fs::exists(archive));

    setenv("QUARVEL_PROJECT_PASSWORD", "pass word", 1);
    r = Cli({"-q", "-D", project_});
    unsetenv("QUARVEL_PROJECT_PASSWORD");
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_TRUE(IsEncryptedProjectFile(project_));
    EXPECT_FALSE(fs::exists(page));
    EXPECT_TRUE(fs::exists(archive));

    // Files that cannot be unpacked: no run without them, the archive kept
    // and the project file packed again.
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << "not an archive";
    setenv("QUARVEL_PROJECT_PASSWORD", "pass word", 1);
    r = Cli({"-q", "-D", project_});
    unsetenv("QUARVEL_PROJECT_PASSWORD");
    EXPECT_EQ(r.status, kExitBadArguments) << r.err;
    EXPECT_NE(r.err.find("Failed to Decrypt Downloaded files."), std::string::npos) << r.err;
    EXPECT_TRUE(IsEncryptedProjectFile(project_));
    EXPECT_EQ(test::Read(archive), "not an archive");
}

TEST_F(CliTest, LimitStopsAndDownloadContinues) {
    CliRun r = Cli(NewProject({"--set", "QV_LIM_FQ=1", "--set", "QV_MAX_FQ=3"}));
    EXPECT_EQ(r.status, kExitStopped) << r.err;
    r = Cli({project_, "--info", "-q"});
    EXPECT_NE(r.out.find("Downloaded: 3"), std::string::npos) << r.out;

    // The interrupted download continues with the limit lifted.
    r = Cli({"-D", "--set", "QV_LIM_FQ=0", project_});
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    r = Cli({project_, "--info"});
    EXPECT_NE(r.out.find("Downloaded: 13"), std::string::npos) << r.out;
}

TEST_F(CliTest, InterruptStopsAndSaves) {
    std::atomic<int> interrupts{0};
    std::thread press([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        interrupts = 1;
    });
    const CliRun r = Cli(NewProject({"--set", "QV_DOWNLDPAUSE=1"}), interrupts);
    press.join();
    EXPECT_EQ(r.status, kExitStopped) << r.err;
    EXPECT_TRUE(fs::exists(project_));
}

TEST_F(CliTest, EveryStartAddressIsDownloaded) {
    // Settings given with --set leave the start addresses alone.
    const CliRun r = Cli({"-q", "-o", dir_.Path().string(), "-p", project_, "--set", "QV_THREADS=2",
                          site_ + "s.css", site_ + "logo.gif"});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_TRUE(fs::exists(dir_.Path() / "s.css"));
    EXPECT_TRUE(fs::exists(dir_.Path() / "logo.gif"));
    EXPECT_NE(Cli({project_, "--info"}).out.find("QV_START_URL \t\t\"" + site_ + "logo.gif\""),
              std::string::npos);
}

TEST_F(CliTest, PreviewOfANewProject) {
    const CliRun r = Cli(NewProject({"--mode", "preview"}));
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_FALSE(fs::exists(dir_.Path() / "copy" / "page5.htm"));  // pages are not kept
    EXPECT_NE(Cli({project_, "--tree"}).out.find("Filtered out - "), std::string::npos);
}

TEST_F(CliTest, SingleFileCompletes) {
    const CliRun r = Cli({"-o", dir_.Path().string(), "-p", project_, site_ + "s.css"});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Completed...: 1 files downloaded"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir_.Path() / "s.css"));
}

TEST_F(CliTest, ConvertsLinksNowOrAfterTheDownload) {
    const fs::path copy = dir_.Path() / "copy";
    const auto text = [&](const char* name) {
        std::ifstream in(copy / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Converted during the download: a link by the path from the server's root
    // becomes relative to the page; a page the project did not get is linked by
    // its full address.
    CliRun r = Cli(NewProject());
    ASSERT_EQ(r.status, kExitFailedFiles) << r.err;
    const std::string index = text("index.htm");
    const std::string page1 = text("page1.htm");
    EXPECT_NE(index.find("href=\"page2.htm#top\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"http://other.test/x.htm\""), std::string::npos) << index;
    EXPECT_NE(page1.find("href=\"" + site_ + "missing1.htm\""), std::string::npos) << page1;

    // Converted after the download: the same pages.
    fs::remove_all(copy);
    r = Cli(NewProject({"--set", "QV_CONVERTWHENDWNLD=0"}));
    ASSERT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_EQ(text("index.htm"), index);
    EXPECT_EQ(text("page1.htm"), page1);

    // Not converted, then by the command: the same pages again.
    fs::remove_all(copy);
    r = Cli(NewProject({"--set", "QV_UPDLINKS=0"}));
    ASSERT_EQ(r.status, kExitFailedFiles) << r.err;
    ASSERT_NE(text("index.htm").find("href=\"/site/page2.htm#top\""), std::string::npos);
    r = Cli({project_, "-CONV"});
    EXPECT_EQ(r.status, kExitCompleted) << r.err;
    EXPECT_NE(r.out.find("Converting Links: Completed..., 6 files rewritten"), std::string::npos)
        << r.out;
    EXPECT_EQ(text("index.htm"), index);
    EXPECT_EQ(text("page1.htm"), page1);

    // With a download, after it: the new download writes the page afresh.
    r = Cli({"-D", "--mode", "new", "-CONV", "-q", project_});
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_EQ(text("index.htm"), index);
}

TEST_F(CliTest, LiveStatusLogAndReport) {
    // On a terminal: a status block redrawn in place, no line wider than the
    // terminal; the summary names the log and the report.
    CliTerminal terminal;
    terminal.live = true;
    terminal.columns = 60;
    std::vector<std::string> args =
        NewProject({"--set", "QV_REPORT=1", "--set", "QV_DOWNLDPAUSE=1"});
    args.erase(args.begin());  // not quiet
    const CliRun r = Cli(args, none_, terminal);
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_NE(r.out.find("\x1b[J"), std::string::npos);
    EXPECT_NE(r.out.find("Downloading...  files "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("!!  Error (HTTP code 404)"), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\x1b[") == std::string::npos && line.find("!!") == std::string::npos &&
            !line.starts_with("Offline copy") && !line.starts_with("Project") &&
            !line.starts_with("Log") && !line.starts_with("Report")) {
            EXPECT_LT(line.size(), 60u) << line;
        }
    }
    const std::string log = (dir_.Path() / "site.log").string();
    EXPECT_NE(r.out.find("Log: " + log + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(log));
    const fs::path report = dir_.Path() / "copy" / "_QVReport";
    EXPECT_NE(r.out.find("Report: " + report.string() + "/"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(report / "qvlogo.gif"));
}

TEST_F(CliTest, UnwritableLogIsSaidOnceAndTheDownloadGoesOn) {
    // Where the new project's log goes, a folder stands in the way.
    const std::string host = site_.substr(7, site_.find('/', 7) - 7);
    fs::create_directories(dir_.Path() / "copy" / (host + ".log"));
    std::vector<std::string> args = NewProject();
    args.erase(args.begin());
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    const std::string message = "Cannot write the log file";
    const std::size_t first = r.out.find(message);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(message, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Completed...: 13 files downloaded"), std::string::npos) << r.out;
}

// A start address that fails leaves its node with the error, is counted as
// failed, and the exit status says so.
TEST_F(CliTest, FailedStartAddressesEndWithFailedFiles) {
    const std::string server = site_.substr(0, site_.size() - 6);
    const struct {
        std::string address;
        std::string status;
    } cases[] = {
        {server + "/status/404", "Error - 404"},
        {server + "/redirect/30", "Error - "},  // a redirect loop
        {server + "/redirect-to?code=302&to=http://other.test/x.htm", "Error - "},
        {server + "/short/20000/x.bin", "Error - Incomplete download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        fs::remove_all(dir_.Path());
        fs::create_directories(dir_.Path());
        const CliRun r = Cli({"-o", (dir_.Path() / "copy").string(), "-p", project_, "--set",
                              "QV_RETRIES=2", c.address});
        EXPECT_EQ(r.status, kExitFailedFiles) << r.out << r.err;
        EXPECT_NE(r.out.find("0 files downloaded (0 bytes), 1 failed"), std::string::npos) << r.out;
        const std::string tree = Cli({project_, "--tree"}).out;
        EXPECT_NE(tree.find(c.status), std::string::npos) << tree;
        EXPECT_NE(tree.find(c.address), std::string::npos) << tree;
    }
}

// The program options of the test's own config folder (TestMain points
// XDG_CONFIG_HOME at a temporary one), with no proxy variables around.
class CliOptionsTest : public CliTest {
  protected:
    CliOptionsTest() {
        const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orlenby";
        fs::create_directories(folder);
        ini_ = folder / "Quarvel_PRO.ini";
        secrets_ = folder / "Quarvel_PRO.secrets";
        for (const char* name : kProxyVariables) {
            if (const char* v = std::getenv(name)) {
                saved_.emplace_back(name, v);
                unsetenv(name);
            }
        }
    }
    ~CliOptionsTest() override {
        std::error_code ec;
        fs::remove(ini_, ec);
        fs::remove(secrets_, ec);
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    void WriteOptions(const std::string& options) {
        std::ofstream(ini_) << "[Options]\n" << options;
    }
    // The text of the one file a download of `address` saved, or empty; the
    // exit status is checked unless `expected` is negative.
    std::string Fetch(const std::string& address, int expected) {
        const fs::path copy = dir_.Path() / "copy";
        fs::remove_all(copy);
        const CliRun r = Cli({"-o", copy.string(), "-p", project_, address});
        if (expected >= 0) {
            EXPECT_EQ(r.status, expected) << r.out << r.err;
        }
        last_ = r;
        const fs::path file = copy / fs::path(address).filename();
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                      "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                      "no_proxy",    "NO_PROXY"};
    fs::path ini_, secrets_;
    std::vector<std::pair<std::string, std::string>> saved_;
    CliRun last_;
};

TEST_F(CliOptionsTest, IgnoreCertErrors) {
    const std::string address =
        "https://127.0.0.1:" + std::to_string(test::Servers().https) + "/site/s.css";
    EXPECT_EQ(Fetch(address, -1), "");
    EXPECT_NE(last_.out.find("certificate"), std::string::npos) << last_.out;
    WriteOptions("IgnoreCertErrors=1\n");
    EXPECT_EQ(Fetch(address, kExitCompleted), "body { color: black }");
}

TEST_F(CliOptionsTest, ProxyOfTheOptionsOrOfTheEnvironment) {
    const std::string proxy = std::to_string(test::Servers().proxy);
    const std::string address =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/echo/seen.txt";
    const std::string via = "Via: 1.1 qvproxy";
    // No options: straight to the server.
    EXPECT_EQ(Fetch(address, kExitCompleted).find(via), std::string::npos);

    // The proxy the options name, with the password from the secrets file.
    WriteOptions("ConnType=0\nUseProxy=1\nProxyAddress=127.0.0.1\nProxyPort=" + proxy +
                 "\nProxyUserID=puser\n");
    ASSERT_TRUE(FileSecretStore(secrets_.string()).Write("ProxyPassword", "ppass"));
    EXPECT_NE(Fetch(address, kExitCompleted).find(via), std::string::npos) << last_.out;
    // Without the password the proxy refuses.
    fs::remove(secrets_);
    EXPECT_EQ(Fetch(address, -1), "");
    EXPECT_NE(last_.out.find("407"), std::string::npos) << last_.out;

    // Options that name no proxy leave the environment's proxy at work.
    setenv("http_proxy", ("http://puser:ppass@127.0.0.1:" + proxy).c_str(), 1);
    for (const char* options : {"", "ConnType=0\nUseProxy=0\n", "UseProxy=1\nConnType=2\n"}) {
        WriteOptions(options);
        EXPECT_NE(Fetch(address, kExitCompleted).find(via), std::string::npos) << options;
    }
}

TEST(CliProgress, StatusBlockMasksPasswords) {
    std::ostringstream out;
    CliTerminal terminal;
    terminal.live = true;
    terminal.columns = 200;
    Progress progress(out, false, terminal);
    DownloadEvent e;
    e.mask = kEventAddress | kEventStatusWord;
    e.slot = 0;
    e.address = "http://bob:s3cret@a.test/dir/x.htm";
    e.statusText = "Downloading...";
    progress.OnEvent(e);
    progress.Start();
    std::this_thread::sleep_for(3 * Progress::kRedraw);  // a redraw or more
    progress.Finish();
    EXPECT_NE(out.str().find("bob:***@a.test/dir/x.htm"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << out.str();
}

TEST_F(CliTest, AProjectCutShortIsNotDownloaded) {
    // Saved twice: the second save keeps the first as the backup copy.
    ASSERT_EQ(Cli(NewProject({"--set", "QV_LIM_FQ=1", "--set", "QV_MAX_FQ=2"})).status,
              kExitStopped);
    ASSERT_EQ(Cli({"-q", project_}).status, kExitStopped);
    const std::string backup = (dir_.Path() / "site.qvb").string();
    ASSERT_TRUE(fs::exists(backup));
    fs::resize_file(project_, fs::file_size(project_) - 10);
    for (const bool withBackup : {true, false}) {
        if (!withBackup) {
            fs::remove(backup);
        }
        const CliRun r = Cli({"-D", project_});
        EXPECT_EQ(r.status, kExitBadArguments) << r.out;
        EXPECT_NE(r.err.find(" Error reading file '" + project_ + "'"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("backup copy is '" + backup + "'") != std::string::npos, withBackup)
            << r.err;
        EXPECT_EQ(r.out.find("Completed"), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, PasswordsStayOutOfNamesAndOutput) {
    // A start address with a user and a password, a project password and a report.
    const std::string secret = "s3cretPW";
    const std::string address = "http://bob:" + secret + "@" + site_.substr(7) + "index.htm";
    const fs::path copy = dir_.Path() / "copy";
    CliRun r = Cli({"-o", copy.string(), "--set", "QV_REPORT=1", "--set",
                    "QV_PASSWORD=\"" + secret + "\"", address});
    EXPECT_EQ(r.status, kExitFailedFiles) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Done  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob:***@"), std::string::npos) << r.out;

    // File names come from the host alone; the log and the report are the owner's.
    const std::string host = site_.substr(7, site_.find('/', 7) - 7);
    std::string hostName = host;
    std::replace(hostName.begin(), hostName.end(), ':', '_');
    const fs::path project = copy / (hostName + ".qvp");
    const fs::path log = copy / (hostName + ".log");
    const fs::path report = copy / "_QVReport" / (host + "_Report.htm");
    for (const fs::path& file : {project, log, report}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
        EXPECT_EQ(entry.path().string().find(secret), std::string::npos) << entry.path();
        if (entry.path() != project && entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        }
    }

    // --tree and --info mask; --show-secrets shows what is stored.
    for (const char* what : {"--tree", "--info"}) {
        r = Cli({project.string(), what});
        EXPECT_EQ(r.status, kExitCompleted) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.out.find("bob:***@"), std::string::npos) << what << ": " << r.out;
    }
    EXPECT_NE(Cli({project.string(), "--info"}).out.find("QV_PASSWORD \t\t\"***\""),
              std::string::npos);
    r = Cli({project.string(), "--info", "--show-secrets"});
    EXPECT_NE(r.out.find("QV_PASSWORD \t\t\"" + secret + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob:" + secret + "@"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qv
