// The compiled help export: the contents and project files it writes for
// chmcmd, what a stop or a failing compiler leaves, and a real compile read
// back with chmlib's tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "contents/ContentsTree.h"
#include "export/ExportFiles.h"
#include "export/HelpExport.h"
#include "export/ProjectExport.h"
#include "project/LocalPath.h"
#include "support/FileTesting.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::Read;

// A program on PATH, or empty.
std::string OnPath(const std::string& name) {
    // An unset PATH is read as empty, so no folder is searched and the result is empty; folders
    // are tried in PATH order and the first match wins.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        // An empty entry, as between the colons of "a::b", is skipped; access with X_OK means the
        // file must be executable by the current user, not merely present.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Each character is kept except a single quote, which becomes '\'' (close the quote, an escaped
// quote, reopen), so it's gives 'it'\''s' and the shell reads every word literally.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a command line (its words quoted) and gives its output.
std::string Output(const std::vector<std::string>& words) {
    // Each word is quoted and followed by a blank, so the line ends ready for the redirection
    // appended below.
    std::string line;
    for (const std::string& word : words) {
        line += Quoted(word) + " ";
    }
    std::string output;
    // Appending 2>&1 sends the command's error output into the same pipe; if popen fails the
    // result is just empty.
    if (FILE* pipe = ::popen((line + "2>&1").c_str(), "r")) {
        char buffer[4096];
        // Reads in blocks of up to 4096 bytes until fread returns 0; pclose then waits for the
        // command, whose exit status is ignored.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// A project saved as "my projects/site.qvp" whose download folder
// "my projects/site" holds two pages (one in a folder with a blank), a style
// sheet stored in the HTML group and an image; one more page was never saved.
//   root "My Site"
//     index.html "Home"
//       sub dir/p 2.html  (a title with quotes and an ampersand)
//         img/a.png
//       style.css
//     gone.html (no file)
class HelpExportTest : public testing::Test {
  protected:
    void SetUp() override {
        projects = dir.Path() / "my projects";
        site = projects / "site";
        // The blank in "sub dir" is part of the case: the contents file must keep it, and the
        // project file must keep it behind backslashes.
        fs::create_directories(site / "sub dir");
        fs::create_directories(site / "img");
        // The file's content does not matter here; its folder and stem are what the help layout
        // reads.
        std::ofstream(projects / "site.qvp") << "project";
        tree.CreateRoot("My Site");
        // The link spells the blank as %20 while the file on disk has a real blank.
        ContentsNode* index =
            Add(tree.Root(), true, 1, site / "index.html", "Home",
                "<html><head><title>Home</title><link rel=stylesheet href=style.css></head>"
                "<body><a href=\"sub%20dir/p%202.html\">two</a></body></html>");
        ContentsNode* two = Add(index, true, 1, site / "sub dir" / "p 2.html", "Say \"hi\" & <bye>",
                                "<html><head><title>Two</title></head>"
                                "<body><img src=../img/a.png></body></html>");
        // A file node under page two, so it sits one level deeper than the style sheet in the
        // project's level-ordered file list.
        Add(two, false, 2, site / "img" / "a.png", "a.png",
            std::string("\x89PNG\r\n\x1a\n\0\1", 10));
        // A file node of type 1, so it is saved and listed in the project file but gets no
        // contents entry.
        Add(index, false, 1, site / "style.css", "style.css", "body { color: #333 }\n");
        // No status is set and no file is written for this node, which is why it appears in
        // neither the contents nor the project file.
        ContentsNode* gone = tree.AddPageNode(tree.Root());
        tree.SetTexts(gone, "http://site.test/gone.html",
                      InternalPath((site / "gone.html").string()), "Gone");
        gone->SetFileType(1);
        // The "exports" folder is not created here; tests that need it create it.
        out = dir.Path() / "exports" / "site.chm";
    }

    ContentsNode* Add(ContentsNode* parent, bool page, int type, const fs::path& file,
                      const std::string& title, const std::string& content) {
        // Written in binary mode so the image bytes reach the disk unchanged.
        std::ofstream(file, std::ios::binary) << content;
        ContentsNode* n = page ? tree.AddPageNode(parent) : tree.AddFileNode(parent);
        tree.SetTexts(n, "http://site.test/" + fs::relative(file, site).string(),
                      InternalPath(file.string()), title);
        // Marked downloaded so the exporters treat the node as a saved file.
        tree.SetStatus(n, kDownloaded);
        n->SetFileType(type);
        return n;
    }

    // Each test starts from this help request and changes single fields such as the title or the
    // compiler.
    ExportRequest Request() const {
        ExportRequest r;
        r.kind = ExportKind::kHelp;
        r.target = out.string();
        r.projectFile = (projects / "site.qvp").string();
        r.downloadFolder = site.string();
        r.title = "My Site";
        return r;
    }

    // A stand-in compiler: a script, `first` its first line. It is run as
    // COMPILER --no-html-scan PROJECT.hhp.
    std::string FakeCompiler(const std::string& body,
                             const std::string& first = "#!/bin/sh") const {
        // The counter gives each script its own name, so several made in one test do not overwrite
        // each other; it is mutable because this method is const.
        const fs::path script = dir.Path() / ("fake-chmcmd-" + std::to_string(++fakes_));
        std::ofstream(script) << first << "\n" << body << "\n";
        // Setting owner_all gives the owner read, write and execute, which the export needs to
        // start the script.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    test::TempDir dir;
    fs::path projects, site, out;
    ContentsTree tree;

  private:
    mutable int fakes_ = 0;
};

TEST_F(HelpExportTest, TheContentsAndProjectFilesAreWrittenForTheTree) {
    // The layout comes from the project file: its folder with a trailing slash as base, and .hhc
    // and .hhp files beside it with the same stem.
    const HelpLayout layout = HelpLayoutFor(Request());
    EXPECT_EQ(layout.baseFolder, projects.string() + "/");
    EXPECT_EQ(layout.contentsFile, (projects / "site.hhc").string());
    EXPECT_EQ(layout.projectFile, (projects / "site.hhp").string());
    int steps = 0;
    // The comma operator counts the call and then returns true, so the walk is never asked to
    // stop.
    const HelpStep count = [&] { return ++steps, true; };

    std::ostringstream contents;
    ASSERT_TRUE(WriteHelpContents(tree, layout, contents, count));
    // The style sheet of the HTML group, the image and the page without a
    // file have no entry; the lists close as their last nodes pass.
    EXPECT_EQ(contents.str(),
              "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
              "<meta name=\"GENERATOR\" content=\"Quarvel\">\r\n<!-- Sitemap 1.0 -->\r\n"
              "</HEAD>\r\n<BODY>\r\n<UL>\r\n"
              "<LI> <OBJECT type=\"text/sitemap\">\r\n<param name=\"Name\" value=\"My Site\">\r\n"
              "</OBJECT>\r\n"
              "<UL>\r\n"
              "<LI> <OBJECT type=\"text/sitemap\">\r\n<param name=\"Name\" value=\"Home\">\r\n"
              "<param name=\"Local\" value=\"site/index.html\">\r\n</OBJECT>\r\n"
              "<UL>\r\n"
              "<LI> <OBJECT type=\"text/sitemap\">\r\n"
              "<param name=\"Name\" value=\"Say &quot;hi&quot; &amp; &lt;bye&gt;\">\r\n"
              "<param name=\"Local\" value=\"site/sub dir/p 2.html\">\r\n</OBJECT>\r\n"
              "<UL>\r\n</UL>\r\n"
              "</UL>\r\n"
              "</UL>\r\n"
              "\r\n</UL>\r\n</BODY>\r\n</HTML>\r\n");
    EXPECT_EQ(steps, 3);  // at nodes 0, 2 and 4 of six

    std::ostringstream project;
    // The same counter is reused, so its three project steps add to the three from the contents
    // walk.
    ASSERT_TRUE(WriteHelpProject(tree, layout, project, count));
    // Every saved file, the style sheet too, in level order.
    EXPECT_EQ(project.str(),
              "[OPTIONS]\r\nCompatibility=1.1 or later\r\n"
              "Compiled file=" +
                  out.string() +
                  ".qvpart\r\n"
                  "Contents file=site.hhc\r\n"
                  "Default topic=site/index.html\r\n"
                  "Display compile progress=Yes\r\n"
                  "Full-text search=No\r\n"
                  "Title=My Site\r\n"
                  "\r\n[FILES]\r\n"
                  "site\\index.html\r\n"
                  "site\\sub dir\\p 2.html\r\n"
                  "site\\style.css\r\n"
                  "site\\img\\a.png\r\n"
                  "\r\n[INFOTYPES]\r\n");
    // Six in all: three from each walk.
    EXPECT_EQ(steps, 6);
}

TEST_F(HelpExportTest, AProjectWithoutPagesHasOnlyTheRootEntry) {
    ContentsTree files;
    files.CreateRoot("Files");
    ContentsNode* image = files.AddFileNode(files.Root());
    files.SetTexts(image, "http://site.test/img/a.png", InternalPath((site / "img/a.png").string()),
                   "a.png");
    image->SetFileType(2);
    ExportRequest r = Request();
    // A CR LF in the title tries to open a second "Compiled file" option; the expected line shows
    // each of the two characters turned into a blank.
    r.title = "Files\r\nCompiled file=/tmp/elsewhere.chm";
    const HelpLayout layout = HelpLayoutFor(r);
    std::ostringstream contents, project;
    ASSERT_TRUE(WriteHelpContents(files, layout, contents, {}));
    const std::string text = contents.str();
    // The first and last "<LI>" coincide, so the root is the only entry.
    EXPECT_EQ(text.find("<LI>"), text.rfind("<LI>"));
    EXPECT_NE(text.find("value=\"Files\""), std::string::npos);
    EXPECT_EQ(text.find("Local"), std::string::npos);
    ASSERT_TRUE(WriteHelpProject(files, layout, project, {}));
    // A title stays on its own line.
    EXPECT_NE(project.str().find("\r\nTitle=Files  Compiled file=/tmp/elsewhere.chm\r\n"),
              std::string::npos);
    // The image is listed as a file even though no status was set for its node.
    EXPECT_NE(project.str().find("[FILES]\r\nsite\\img\\a.png\r\n"), std::string::npos);

    // A tree of the root alone: no start page, no files.
    ContentsTree empty;
    empty.CreateRoot("Empty");
    std::ostringstream nothing;
    // The layout of the other tree is reused; only the tree differs.
    ASSERT_TRUE(WriteHelpProject(empty, layout, nothing, {}));
    EXPECT_NE(nothing.str().find("\r\nDefault topic=\r\n"), std::string::npos);
    EXPECT_NE(nothing.str().find("[FILES]\r\n\r\n[INFOTYPES]\r\n"), std::string::npos);
}

TEST_F(HelpExportTest, TheCompilerIsTheOptionsProgramElseChmcmdOnPath) {
    const fs::path bin = dir.Path() / "bin";
    fs::create_directories(bin);
    // An executable file named chmcmd in bin, for the PATH search to find.
    std::ofstream(bin / "chmcmd") << "#!/bin/sh\n";
    fs::permissions(bin / "chmcmd", fs::perms::owner_all);
    const std::string chosen = FakeCompiler("exit 0");
    std::ofstream(dir.Path() / "plain") << "not a program";
    const std::string onPath = (bin / "chmcmd").string();
    struct Case {
        std::string stored, path, found;
    };
    // A stored program that can run wins whatever PATH holds; an empty, missing or non-executable
    // option falls back to chmcmd on PATH, skipping folders without it, such as /nowhere.
    for (const Case& c : {
             Case{chosen, "", chosen},
             Case{chosen, bin.string(), chosen},
             Case{"", "/nowhere:" + bin.string(), onPath},
             Case{(dir.Path() / "missing").string(), bin.string(), onPath},
             Case{(dir.Path() / "plain").string(), "", ""},
             Case{"", "", ""},
             Case{"", "relative/bin", ""},
         }) {
        EXPECT_EQ(FindHelpCompiler(c.stored, c.path), c.found) << c.stored << " | " << c.path;
    }
}

TEST_F(HelpExportTest, AFailedCompileSaysWhyAndLeavesNothing) {
    fs::create_directories(out.parent_path());
    // The earlier file in the target's place must survive every failure unchanged.
    std::ofstream(out) << "earlier";
    std::ofstream(dir.Path() / "plain") << "not a program";
    struct Case {
        std::string name;
        std::string compiler;  // the option
        std::string path;      // PATH
        std::string reason;    // a part of the reason
    };
    // The scripted compiler that writes something else reads the "Compiled file=" line from the
    // project file given as $2, drops the trailing CR and resolves a relative name against that
    // file's folder, then writes bytes that are not a CHM file.
    const std::vector<Case> cases = {
        {"no compiler", "", "", kNoHelpCompiler},
        {"an option naming no program", (dir.Path() / "plain").string(), "/nowhere",
         kNoHelpCompiler},
        {"a compiler that cannot start", FakeCompiler("", "#!/nonexistent/shell"), "",
         "could not be started"},
        {"a compiler that writes nothing", FakeCompiler("exit 0"), "", "made no CHM file."},
        {"a compiler that writes something else",
         FakeCompiler(
             "while IFS= read -r l; do case \"$l\" in \"Compiled file=\"*) "
             "f=\"${l#Compiled file=}\";; esac; done < \"$2\"; "
             "f=\"${f%$(printf '\\r')}\"; case \"$f\" in /*) ;; *) f=\"${2%/*}/$f\";; esac; "
             "printf notachm > \"$f\""),
         "", "made no CHM file."},
        {"a compiler that fails",
         FakeCompiler("echo 'chmcmd, a CHM compiler.'; echo 'Error: no TOC' >&2; exit 3"), "",
         "made no CHM file (exit status 3): Error: no TOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH is set for this case only, so the search for chmcmd depends on the case alone.
        const test::ScopedEnv path("PATH", c.path.c_str());
        ExportRequest r = Request();
        r.helpCompiler = c.compiler;
        // A snapshot of every file, so the check below proves the contents file, the project file
        // and any partial output were removed.
        const auto before = FilesBelow(dir.Path());
        const ExportOutcome outcome = RunExport(tree, r, {}, nullptr);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.stopped);
        // The message stays generic; the specific cause is carried in the reason.
        EXPECT_EQ(outcome.message, "Failed to copy project.");
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        EXPECT_EQ(FilesBelow(dir.Path()), before);
        EXPECT_EQ(Read(out), "earlier");
    }
}

TEST_F(HelpExportTest, AStopEndsTheWalksOrTheCompilerAndLeavesNothing) {
    fs::create_directories(out.parent_path());
    std::ofstream(out) << "earlier";
    // Six nodes: the contents walk calls the progress three times, the project
    // walk three more, then the compiler's run every 100 ms.
    for (const int stopAt : {1, 4, 10}) {
        SCOPED_TRACE(stopAt);
        ExportRequest r = Request();
        // The script marks that it ran in the project file's folder, then exec replaces the shell
        // with a 30 second sleep, so ending that process ends the sleep.
        r.helpCompiler = FakeCompiler("touch \"$(dirname \"$2\")/compiler-ran\"; exec sleep 30");
        const auto before = FilesBelow(dir.Path());
        std::vector<int> seen;
        const auto start = std::chrono::steady_clock::now();
        const ExportOutcome outcome = RunExport(
            tree, r,
            [&](int done) {
                seen.push_back(done);
                // Returns false only on the stopAt-th call, which asks the export to stop.
                return static_cast<int>(seen.size()) != stopAt;
            },
            nullptr);
        // Well under the 30 second sleep, so the compiler was ended rather than waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(outcome.stopped);
        // The compiler ran only when the stop came while it ran.
        std::set<std::string> after = FilesBelow(dir.Path());
        // erase returns how many names it removed: 1 when the marker exists, which only the stop
        // during the compiler's run allows.
        EXPECT_EQ(after.erase("my projects/compiler-ran"), stopAt == 10 ? 1u : 0u);
        // The marker is also removed from disk so it is not present when the next case takes its
        // snapshot.
        fs::remove(projects / "compiler-ran");
        EXPECT_EQ(after, before);
        EXPECT_EQ(Read(out), "earlier");
        // The walks move the first half of the ten steps, the compiler's run the second.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // The first six calls come from the two walks and report less than 5; every later call
            // comes from the compiler's run and reports 5 or more.
            EXPECT_EQ(seen[i] >= 5, i >= 6) << i << ": " << seen[i];
            EXPECT_LT(seen[i], 10);
        }
    }
}

TEST_F(HelpExportTest, ChmcmdCompilesTheSiteThatChmlibReadsBack) {
    const std::string chmcmd = OnPath("chmcmd");
    const std::string enumerate = OnPath("enum_chmLib");
    const std::string extract = OnPath("extract_chmLib");
    if (chmcmd.empty() || enumerate.empty() || extract.empty()) {
        GTEST_SKIP() << "chmcmd (fp-utils) or the chmlib tools (libchm-bin) are not installed";
    }
    // A page links to a file outside the project: it must not go in.
    const fs::path secret = dir.Path() / "secret.txt";
    std::ofstream(secret) << "not for the help file";
    // Appended, so the page keeps its earlier links and title.
    std::ofstream(site / "sub dir" / "p 2.html", std::ios::app)
        << "<a href=\"../../../secret.txt\">x</a><img src=\"../../../secret.txt\">";
    fs::create_directories(out.parent_path());
    std::ofstream(out) << "earlier";
    std::vector<int> seen;
    const ExportOutcome outcome = RunExport(
        tree, Request(),
        [&](int done) {
            seen.push_back(done);
            return true;
        },
        nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    ASSERT_FALSE(seen.empty());
    // Progress ends at twice the node count and never goes backwards.
    EXPECT_EQ(seen.back(), 2 * tree.NodeCount());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Nothing is left beside the project or the help file.
    EXPECT_EQ(
        FilesBelow(projects),
        (std::set<std::string>{"site.qvp", "site/", "site/sub dir/", "site/img/", "site/index.html",
                               "site/sub dir/p 2.html", "site/img/a.png", "site/style.css"}));
    // The partial output was moved into place, replacing the earlier file.
    EXPECT_EQ(FilesBelow(out.parent_path()), std::set<std::string>{"site.chm"});

    const std::string listing = Output({enumerate, out.string()});
    for (const char* entry : {"/site.hhc", "/site/index.html", "/site/sub dir/p 2.html",
                              "/site/img/a.png", "/site/style.css"}) {
        // Each name is matched with its line end, so a longer entry sharing the prefix does not
        // count.
        EXPECT_NE(listing.find(std::string(entry) + "\n"), std::string::npos) << entry;
    }
    EXPECT_EQ(listing.find("secret"), std::string::npos) << listing;

    const fs::path unpacked = dir.Path() / "unpacked";
    Output({extract, out.string(), unpacked.string()});
    for (const char* file :
         {"site/index.html", "site/sub dir/p 2.html", "site/img/a.png", "site/style.css"}) {
        // Every extracted file must match the saved one byte for byte.
        EXPECT_EQ(Read(unpacked / file), Read(projects / file)) << file;
        EXPECT_TRUE(fs::exists(unpacked / file)) << file;
    }
    // The contents file inside is the one written, and names the pages.
    const std::string contents = Read(unpacked / "site.hhc");
    EXPECT_NE(contents.find("<param name=\"Local\" value=\"site/sub dir/p 2.html\">"),
              std::string::npos);
    // The start page and the title are the help file's.
    const std::string system = Read(unpacked / "#SYSTEM");
    EXPECT_NE(system.find("site/index.html"), std::string::npos);
    EXPECT_NE(system.find("My Site"), std::string::npos);
}

}  // namespace
}  // namespace qv
