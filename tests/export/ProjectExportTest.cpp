// The export driver on a small saved project: what each kind writes, read back
// by its consumer, and that a stop or a failure leaves nothing half-written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "engine/UrlCache.h"
#include "export/ExportFiles.h"
#include "export/ProjectExport.h"
#include "export/ZipArchive.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::Read;

// A project saved as projects/site.qvp with its log, whose download folder
// projects/site holds two pages and an image, and a file outside the download
// folder (elsewhere/font.woff, as an edited project file may name one).
// Exports go to exports/out.
class ProjectExportTest : public testing::Test {
  protected:
    void SetUp() override {
        projects = dir.Path() / "projects";
        site = projects / "site";
        fs::create_directories(site / "img");
        fs::create_directories(dir.Path() / "elsewhere");
        std::ofstream(projects / "site.qvp") << "project";
        std::ofstream(projects / "site.log") << "log";
        tree.CreateRoot("site");
        Add(nullptr, "http://site.test/", site / "index.html", "<a href=about.html>");
        ContentsNode* about = Add(nullptr, "http://site.test/about.html", site / "about.html",
                                  std::string(5000, 'x'));
        Add(about, "http://site.test/img/a.png", site / "img" / "a.png", "PNG");
        Add(about, "http://fonts.test/font.woff", dir.Path() / "elsewhere" / "font.woff", "WOFF");
        // Neither saved nor on disk: passed over by every kind.
        ContentsNode* missing = tree.AddFileNode(about);
        tree.SetTexts(missing, "http://site.test/gone.png",
                      InternalPath((site / "gone.png").string()), "");
        out = dir.Path() / "exports" / "out";
    }

    ContentsNode* Add(ContentsNode* parent, const std::string& url, const fs::path& file,
                      const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
        ContentsNode* n = parent ? tree.AddFileNode(parent) : tree.AddPageNode(tree.Root());
        tree.SetTexts(n, url, InternalPath(file.string()), url);
        tree.SetStatus(n, kDownloaded);
        n->SetFileType(parent ? 2 : 1);
        n->size = static_cast<std::int64_t>(content.size());
        return n;
    }

    ExportRequest Request(ExportKind kind, const fs::path& target) {
        ExportRequest r;
        r.kind = kind;
        r.target = target.string();
        r.projectFile = (projects / "site.qvp").string();
        r.logFile = (projects / "site.log").string();
        r.downloadFolder = site.string();
        return r;
    }

    test::TempDir dir;
    fs::path projects, site, out;
    ContentsTree tree;
};

TEST_F(ProjectExportTest, TheFolderCopyKeepsTheLayoutRelativeToTheProject) {
    // An earlier copy's file is replaced.
    fs::create_directories(out / "site");
    std::ofstream(out / "site" / "index.html") << "old";
    // A path with more ".." than folders (a hostile project file) names a file
    // outside the download folder: it is not taken.
    fs::path climbing = site / "img";
    for (int i = 0; i < 12; ++i) {
        climbing /= "..";
    }
    climbing /= (dir.Path() / "elsewhere" / "font.woff").relative_path();
    ContentsNode* hostile = tree.AddFileNode(tree.Root()->FirstChild());
    tree.SetTexts(hostile, "http://site.test/x", InternalPath(climbing.string()), "");
    const auto before = FilesBelow(dir.Path());
    const ExportOutcome outcome = RunExport(tree, Request(ExportKind::kFolder, out), {}, nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.message << outcome.reason;
    EXPECT_EQ(outcome.filesWritten, 5);
    auto added = FilesBelow(dir.Path());
    for (const std::string& file : before) {
        added.erase(file);
    }
    EXPECT_EQ(added, (std::set<std::string>{"exports/out/site.qvp", "exports/out/site.log",
                                            "exports/out/site/about.html", "exports/out/site/img/",
                                            "exports/out/site/img/a.png"}));
    EXPECT_EQ(Read(out / "site" / "index.html"), "<a href=about.html>");
    EXPECT_EQ(fs::last_write_time(out / "site" / "about.html"),
              fs::last_write_time(site / "about.html"));
}

// A download folder apart from the project file (quarvel-cli -o DIR -p FILE):
// the files go under the download folder's name, all inside the export folder.
TEST_F(ProjectExportTest, AFolderCopyOfADownloadApartFromItsProjectStaysInside) {
    ExportRequest request = Request(ExportKind::kFolder, out);
    request.projectFile = (dir.Path() / "elsewhere" / "p.qvp").string();
    request.logFile.clear();
    std::ofstream(request.projectFile) << "project";
    ASSERT_TRUE(RunExport(tree, request, {}, nullptr).ok);
    EXPECT_EQ(FilesBelow(out),
              (std::set<std::string>{"p.qvp", "site/", "site/index.html", "site/about.html",
                                     "site/img/", "site/img/a.png"}));
    // An export folder that holds the download folder where its copy would go:
    // refused, not reported as a copy.
    request.target = projects.string();
    const ExportOutcome onItself = RunExport(tree, request, {}, nullptr);
    EXPECT_FALSE(onItself.ok);
    EXPECT_NE(onItself.reason.find("is the saved file itself"), std::string::npos)
        << onItself.reason;
}

TEST_F(ProjectExportTest, AFolderCopyOntoTheProjectOrIntoItsDownloadsIsRefused) {
    struct Case {
        fs::path target;
        std::string message;
    };
    const Case cases[] = {
        {projects, "You cannot copy the project to its original location."},
        {projects / "." / "", "You cannot copy the project to its original location."},
        {site / "copy", "Failed to copy project."},
        {site, "Failed to copy project."},
    };
    const auto before = FilesBelow(projects);
    for (const Case& c : cases) {
        const ExportOutcome outcome =
            RunExport(tree, Request(ExportKind::kFolder, c.target), {}, nullptr);
        EXPECT_FALSE(outcome.ok) << c.target;
        EXPECT_EQ(outcome.message, c.message) << c.target;
        EXPECT_FALSE(outcome.reason.empty());
        EXPECT_EQ(FilesBelow(projects), before) << c.target;
    }
}

// Each kind stopped after its second step, and each kind into a place that
// cannot be written: the earlier result stays as it was and nothing else is
// left: no part file, no folder made for it.
TEST_F(ProjectExportTest, AStopOrAFailureLeavesNothingHalfWritten) {
    struct Case {
        ExportKind kind;
        std::string target;  // under `out`
    };
    const Case cases[] = {
        {ExportKind::kFolder, "made/copy"},      {ExportKind::kZip, "made/site.zip"},
        {ExportKind::kMht, "made/site.mht"},     {ExportKind::kFileList, "made/site.txt"},
        {ExportKind::kSitemap, "made/site.xml"},
    };
    fs::create_directories(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ExportOutcome stopped = RunExport(
            tree, Request(c.kind, out / c.target), [](int done) { return done < 1; }, nullptr);
        EXPECT_TRUE(stopped.stopped);
        EXPECT_FALSE(stopped.ok);
        EXPECT_TRUE(FilesBelow(out).empty()) << *FilesBelow(out).begin();
    }
    // An earlier result is kept whole.
    for (const Case& c : cases) {
        if (c.kind == ExportKind::kFolder) {
            continue;
        }
        SCOPED_TRACE(c.target);
        fs::create_directories((out / c.target).parent_path());
        std::ofstream(out / c.target) << "earlier";
        EXPECT_TRUE(
            RunExport(
                tree, Request(c.kind, out / c.target), [](int done) { return done < 1; }, nullptr)
                .stopped);
        EXPECT_EQ(Read(out / c.target), "earlier");
        EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"made/", fs::path(c.target).string()}));
        fs::remove_all(out / "made");
    }
    // A file where a folder must be made.
    std::ofstream(out / "blocked") << "a file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ExportOutcome failed =
            RunExport(tree, Request(c.kind, out / "blocked" / c.target), {}, nullptr);
        EXPECT_FALSE(failed.ok);
        EXPECT_FALSE(failed.stopped);
        EXPECT_FALSE(failed.message.empty());
        EXPECT_NE(failed.reason.find("blocked"), std::string::npos) << failed.reason;
        EXPECT_EQ(FilesBelow(out), std::set<std::string>{"blocked"});
    }
}

// The project file, its log and a saved page are never an export's
// destination; a link planted where an export builds its file is not
// written through.
TEST_F(ProjectExportTest, TheProjectsOwnFilesAreNeverWrittenOver) {
    for (const fs::path& own :
         {projects / "site.qvp", projects / "site.log", site / "index.html"}) {
        const std::string before = Read(own);
        for (const ExportKind kind : {ExportKind::kZip, ExportKind::kMht, ExportKind::kSitemap}) {
            const ExportOutcome outcome = RunExport(tree, Request(kind, own), {}, nullptr);
            EXPECT_FALSE(outcome.ok) << own;
            EXPECT_EQ(Read(own), before) << own;
        }
    }
    fs::create_directories(out);
    std::ofstream(dir.Path() / "victim") << "victim";
    fs::create_symlink(dir.Path() / "victim", out / "map.xml.qvpart");
    ASSERT_TRUE(RunExport(tree, Request(ExportKind::kSitemap, out / "map.xml"), {}, nullptr).ok);
    EXPECT_EQ(Read(dir.Path() / "victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(out / "map.xml"));
}

// A login's password stays out of every export that shows addresses, and a
// title a spreadsheet would run as a formula stays text.
TEST_F(ProjectExportTest, PasswordsAndFormulasStayOut) {
    ContentsNode* secret =
        Add(nullptr, "http://ann:s3cret@site.test/private.html", site / "private.html", "P");
    tree.SetTexts(secret, "http://ann:s3cret@site.test/private.html",
                  InternalPath((site / "private.html").string()), "=HYPERLINK(\"x\")");
    ExportRequest list = Request(ExportKind::kFileList, out / "list.csv");
    list.fields = kFieldUrl | kFieldTitle | kFieldFileName;
    ASSERT_TRUE(RunExport(tree, list, {}, nullptr).ok);
    ASSERT_TRUE(RunExport(tree, Request(ExportKind::kSitemap, out / "map.xml"), {}, nullptr).ok);
    ASSERT_TRUE(RunExport(tree, Request(ExportKind::kUrlCache, out / "cache"), {}, nullptr).ok);
    const std::string table = Read(out / "list.csv");
    EXPECT_NE(table.find("http://site.test/private.html,"), std::string::npos) << table;
    EXPECT_NE(table.find("\"'=HYPERLINK(\"\"x\"\")\""), std::string::npos) << table;
    EXPECT_NE(table.find((site / "private.html").string()), std::string::npos) << table;
    for (const std::string& file : FilesBelow(out)) {
        EXPECT_EQ(Read(out / file).find("s3cret"), std::string::npos) << file;
    }
    EXPECT_TRUE(
        UrlCache((out / "cache").string()).Contains("http://ann:s3cret@site.test/private.html"));
}

// A full disk, made by a file size limit in a child process: the export
// fails and what it wrote is gone.
TEST_F(ProjectExportTest, AFullDiskFailsTheExportAndRemovesItsOutput) {
    // Big enough to pass the limit in every kind, the zip's deflate included.
    std::mt19937 random(7);
    std::string big(300000, '\0');
    for (char& c : big) {
        c = static_cast<char>(random());
    }
    Add(nullptr, "http://site.test/big.bin", site / "big.bin", big);
    const ExportKind kinds[] = {ExportKind::kFolder, ExportKind::kZip, ExportKind::kMht};
    for (const ExportKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path target = kind == ExportKind::kFolder ? out / "copy" : out / "site.out";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &limit);
            const ExportOutcome outcome = RunExport(tree, Request(kind, target), {}, nullptr);
            _exit(!outcome.ok && !outcome.stopped && !outcome.reason.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(FilesBelow(out).empty()) << *FilesBelow(out).begin();
    }
}

// The zip holds every saved file under its full path without the root, and
// the project files; `unzip -t` and the archive reader agree, with and without
// a password (AES-256, which unzip 6 cannot test, so only the reader there).
TEST_F(ProjectExportTest, TheZipHoldsTheProjectAndItsFiles) {
    const auto stored = [](const fs::path& file) { return file.string().substr(1); };
    // Two addresses saved to one file (a redirect): one entry.
    ContentsNode* again = tree.AddFileNode(tree.Root()->FirstChild());
    tree.SetTexts(again, "http://site.test/index.htm", InternalPath((site / "index.html").string()),
                  "");
    for (const std::string password : {"", "s3cret pass"}) {
        SCOPED_TRACE(password);
        ExportRequest request = Request(ExportKind::kZip, out / "site.zip");
        request.zipPassword = password;
        int last = 0;
        const ExportOutcome outcome = RunExport(
            tree, request,
            [&](int done) {
                EXPECT_GE(done, last);
                last = done;
                return true;
            },
            nullptr);
        ASSERT_TRUE(outcome.ok) << outcome.reason;
        EXPECT_EQ(last, 4);  // each node with a saved file in the download folder
        if (password.empty()) {
            const std::string test = "unzip -tq '" + (out / "site.zip").string() + "' >/dev/null";
            EXPECT_EQ(std::system(test.c_str()), 0);
        }
        ZipArchive zip;
        ASSERT_TRUE(zip.Open((out / "site.zip").string())) << zip.Error();
        EXPECT_EQ(zip.EntryCount(), 5);
        // Not from outside the download folder.
        EXPECT_LT(zip.FindEntry(stored(dir.Path() / "elsewhere" / "font.woff"), true), 0);
        zip.SetPassword(password);
        for (const fs::path& file : {projects / "site.qvp", site / "about.html"}) {
            const std::int64_t index = zip.FindEntry(stored(file), true);
            ASSERT_GE(index, 0) << file;
            EXPECT_EQ(zip.IsEncrypted(index), !password.empty());
            ASSERT_TRUE(zip.ExtractEntry(index, (out / "x").string(), false)) << zip.Error();
            EXPECT_EQ(Read(out / "x" / file.filename()), Read(file));
        }
        fs::remove_all(out);
    }
}

TEST_F(ProjectExportTest, TheCacheKindStoresEachFileUnderItsAddress) {
    const fs::path cacheFolder = dir.Path() / "cache";
    UrlCache cache(cacheFolder.string());
    // Stopped after its first file: what it added is taken back; an entry
    // stored before stays.
    ASSERT_TRUE(cache.Store("http://site.test/about.html", (site / "img" / "a.png").string(), 0));
    const ExportOutcome stopped = RunExport(
        tree, Request(ExportKind::kUrlCache, cacheFolder), [](int done) { return done < 1; },
        nullptr);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(cache.Contains("http://site.test/"));
    EXPECT_TRUE(cache.Contains("http://site.test/about.html"));

    ASSERT_TRUE(RunExport(tree, Request(ExportKind::kUrlCache, cacheFolder), {}, nullptr).ok);
    const auto entry = cache.Lookup("http://site.test/about.html", 0, 5000);
    ASSERT_TRUE(entry);
    EXPECT_EQ(Read(entry->file), std::string(5000, 'x'));
    EXPECT_FALSE(cache.Contains("http://fonts.test/font.woff"));  // outside the download folder
    EXPECT_FALSE(cache.Contains("http://site.test/gone.png"));
    for (const auto& file : FilesBelow(cacheFolder)) {
        EXPECT_EQ(file.find(kStagedSuffix), std::string::npos) << file;
        EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    }
}

TEST_F(ProjectExportTest, TheStoredSettingsMakeTheRequest) {
    ProjectSettings s;
    s.copyDirName = "\\srv\\exports\\";
    s.projectDir = "\\srv\\site\\";
    s.zipPassword = "pw";
    s.delimiter = ';';
    s.nodeExportInfo = kFieldUrl | kFieldTitle;
    struct Case {
        int copyTarget;
        ExportKind kind;
        std::string target;
    };
    const Case cases[] = {
        {0, ExportKind::kFolder, "/srv/exports/"},
        {3, ExportKind::kFolder, "/srv/exports/"},
        {5, ExportKind::kMht, "/srv/exports/Site.v2.mht"},
        {7, ExportKind::kFileList, "/srv/exports/Site.v2.txt"},
        {8, ExportKind::kUrlCache, "/cache"},
        {9, ExportKind::kSitemap, "/srv/exports/Site.v2.xml"},
        {42, ExportKind::kFolder, "/srv/exports/"},
    };
    for (const Case& c : cases) {
        s.copyTarget = c.copyTarget;
        const ExportRequest r = ExportRequestFor(s, "/p/Site.v2.qvp", "/p/Site.log", "/cache");
        EXPECT_EQ(r.kind, c.kind) << c.copyTarget;
        EXPECT_EQ(r.target, c.target) << c.copyTarget;
        EXPECT_EQ(r.downloadFolder, "/srv/site/");
        EXPECT_EQ(r.delimiter, ';');
        EXPECT_EQ(r.zipPassword, "pw");
    }
    EXPECT_EQ(ExportFileName("/p/Site.v2.qvp", ExportKind::kZip), "Site.v2.zip");
    EXPECT_EQ(ExportFileName("", ExportKind::kSitemap), "project.xml");
    // Nothing saved: the progress still has a range of one.
    ContentsTree empty;
    empty.CreateRoot("x");
    EXPECT_EQ(CountExportedFiles(empty), 1);
    EXPECT_EQ(CountExportedFiles(tree), 4);
}

// On its own thread: the progress moves, the end is heard, a stop is obeyed.
TEST_F(ProjectExportTest, AJobRunsOnItsOwnThreadAndStops) {
    std::atomic<int> ends{0};
    {
        ExportJob job(tree, Request(ExportKind::kFolder, out), nullptr, [&] { ++ends; });
        job.Start();
        job.Wait();
        EXPECT_TRUE(job.Finished());
        EXPECT_TRUE(job.Outcome().ok);
        EXPECT_EQ(job.Total(), 3);
        EXPECT_EQ(job.Done(), 3);
    }
    fs::remove_all(out);
    {
        ExportJob job(tree, Request(ExportKind::kFolder, out), nullptr, [&] { ++ends; });
        job.Stop();
        job.Start();
        job.Wait();
        EXPECT_TRUE(job.Outcome().stopped);
    }
    EXPECT_EQ(ends.load(), 2);
    EXPECT_FALSE(fs::exists(out));
    // Destroyed while running: stopped and joined.
    ExportJob running(tree, Request(ExportKind::kFolder, out), nullptr, {});
    running.Start();
}

}  // namespace
}  // namespace qv
