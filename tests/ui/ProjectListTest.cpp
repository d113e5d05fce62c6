// The projects panel's list: its file read and written, its changes, the
// clipboard payload, the paste helpers, and the item model over it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/ProjectList.h"
#include "ui/ProjectListModel.h"
#include "ui/QtTestApplication.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The test framework owns the environments it is given.
testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

// The tree in one line: the root's name, then its entries in brackets; a
// folder "F:name[...]", a project "P:name|file|status".
std::string Dump(const ProjectEntry& e) {
    std::string s = e.IsProject()
                        ? "P:" + e.Name() + "|" + e.File() + "|" + std::to_string(e.Status())
                        : (e.IsRoot() ? "" : "F:") + e.Name();
    if (e.ChildCount() > 0) {
        s += "[";
        for (int i = 0; i < e.ChildCount(); ++i) {
            s += (i ? "," : "") + Dump(*e.Child(i));
        }
        s += "]";
    }
    return s;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The root with "F1" holding project "a", then project "b".
void Sample(ProjectList& list) {
    ProjectEntry* f1 = list.AddFolder("F1", nullptr);
    list.AddOrUpdateProject("a", "/x/A.qvp", f1);
    list.AddOrUpdateProject("b", "/x/b.qvp", nullptr);
}

// ---- the file ----

TEST(ProjectListFile, AFolderWithTwoProjectsSavesAsSixLines) {
    TempDir dir;
    ProjectList list;
    ProjectEntry* folder = list.AddFolder("Sites", nullptr);
    list.AddOrUpdateProject("example.com", "/home/u/My Downloads/example.com.qvp", folder);
    ProjectEntry* second = list.AddOrUpdateProject("Straße ☃", "/p/b.qvp", folder);
    list.SetStatus(*second, 5);
    ASSERT_TRUE(list.Save(dir.File("l.qvpl")));
    EXPECT_EQ(ReadAll(dir.File("l.qvpl")),
              "<ALL_PROJECTS name=\"All Projects\"/>\n"
              "<FOLDER name=\"Sites\"/>\n"
              "<PROJECT name=\"example.com\" file=\"/home/u/My Downloads/example.com.qvp\" "
              "status=\"0\"/>\n"
              "<PROJECT name=\"Straße ☃\" file=\"/p/b.qvp\" status=\"5\"/>\n"
              "</FOLDER>\n"
              "</ALL_PROJECTS>\n");
}

TEST(ProjectListFile, ReadsLinesAsTheReaderTakesThem) {
    const std::string longName(496, 'x');  // "<PROJECT name=\"" and these fill 511 bytes
    const struct {
        const char* what;
        std::string text;
        std::string tree;
    } cases[] = {
        {"nesting, blanks, CR LF, the root's name",
         "  <ALL_PROJECTS name=\"Mine\"/>  \r\n"
         "\t<FOLDER name=\"A\"/>\r\n"
         "<FOLDER name=\"B\"/>\n"
         "<PROJECT name=\"p1\" file=\"/d/p1.qvp\" status=\"2\"/>\n"
         "</FOLDER>\n"
         "<PROJECT name=\"p2\" file=\"/d/p2.qvp\" status=\"4\"/>\n"
         "</FOLDER>\n"
         "<PROJECT name=\"p3\" file=\"/d/p3.qvp\" status=\"1\"/>\n"
         "</ALL_PROJECTS>\n",
         "Mine[F:A[F:B[P:p1|/d/p1.qvp|2],P:p2|/d/p2.qvp|4],P:p3|/d/p3.qvp|1]"},
        {"an unbalanced end of folder keeps the root current",
         "<ALL_PROJECTS name=\"R\"/>\n</FOLDER>\n</FOLDER>\n"
         "<FOLDER name=\"F\"/>\n</FOLDER>\n</FOLDER>\n"
         "<PROJECT name=\"p\" file=\"/p\" status=\"3\"/>\n",
         "R[F:F,P:p|/p|3]"},
        {"malformed and unknown lines change nothing",
         "<ALL_PROJECTS name=\"R\"/>\nnonsense\n<BOOKMARK name=\"x\"/>\n\n"
         "<PROJECT name=\"p\" file=\"/p\"/>\n</ALL_PROJECTS>\ntrailing",
         "R[P:p|/p|0]"},
        {"missing attributes read as empty, a bad status as 0, a value runs to the next quote",
         "<ALL_PROJECTS/>\n<PROJECT/>\n<PROJECT name=\"n\" file=\"/f status=\"2\"/>\n"
         "<PROJECT name=\"s\" file=\"/s\" status=\"\"/>\n"
         "<PROJECT name=\"t\" file=\"/t\" status=\"17\"/>\n"
         "<PROJECT name=\"u\" file=\"/u\" status=\"-1\"/>\n",
         "All Projects[P:||0,P:n|/f status=|2,P:s|/s|0,P:t|/t|0,P:u|/u|0]"},
        {"attributes in another order, an attribute's name inside a title",
         "<ALL_PROJECTS name=\"R\"/>\n"
         "<PROJECT status=\"2\" file=\"/a\" name=\"a\"/>\n"
         "<PROJECT name=\"x.org/get?file=1&status=2\" file=\"/b\" status=\"3\"/>\n",
         "R[P:a|/a|2,P:x.org/get?file=1&status=2|/b|3]"},
        {"a quote inside a value ends it",
         "<ALL_PROJECTS name=\"R\"/>\n<PROJECT name=\"say \"hi\" file=\"/q\" status=\"1\"/>\n",
         "R[P:say |/q|1]"},
        {"a line longer than 511 bytes goes on as the next line",
         "<ALL_PROJECTS name=\"R\"/>\n<PROJECT name=\"" + longName +
             "<FOLDER name=\"cut\"/>\n<PROJECT name=\"in\" file=\"/in\" status=\"0\"/>\n",
         "R[P:||0,F:cut[P:in|/in|0]]"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir.File("l.qvpl"), std::ios::binary) << c.text;
        ProjectList list;
        const ProjectListLoad load = list.Load(dir.File("l.qvpl"));
        EXPECT_EQ(load.outcome, ProjectListLoad::kLoaded) << load.message;
        EXPECT_EQ(Dump(list.Root()), c.tree);
    }
}

TEST(ProjectListFile, NoFileGivesTheRootAlone) {
    TempDir dir;
    ProjectList list;
    Sample(list);
    const ProjectListLoad load = list.Load(dir.File("none.qvpl"));
    EXPECT_EQ(load.outcome, ProjectListLoad::kNoFile);
    EXPECT_EQ(Dump(list.Root()), "All Projects");
    EXPECT_EQ(list.EntryCount(), 0u);
    EXPECT_FALSE(fs::exists(dir.File("none.qvpl.damaged")));
}

TEST(ProjectListFile, DamagedFilesAreMovedAsideAndHostileOnesStayBounded) {
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage += static_cast<char>(1 + (i * 37) % 255);
    }
    std::string manyEntries = "<ALL_PROJECTS name=\"R\"/>\n";
    for (int i = 0; i < 200000; ++i) {
        manyEntries += "<PROJECT name=\"p" + std::to_string(i) + "\" file=\"/p/" +
                       std::to_string(i) + ".qvp\" status=\"0\"/>\n";
    }
    std::string deep = "<ALL_PROJECTS name=\"R\"/>\n";
    for (int i = 0; i < 1000; ++i) {
        deep += "<FOLDER name=\"d\"/>\n";
    }
    deep += "<PROJECT name=\"deep\" file=\"/deep\" status=\"2\"/>\n";
    for (int i = 0; i < 1000; ++i) {
        deep += "</FOLDER>\n";
    }
    deep += "<PROJECT name=\"top\" file=\"/top\" status=\"0\"/>\n";

    const struct {
        const char* what;
        std::string text;
        ProjectListLoad::Outcome outcome;
        std::string inMessage;
        std::size_t entries;
    } cases[] = {
        {"binary garbage", garbage, ProjectListLoad::kDamaged, "no \"<ALL_PROJECTS\" line", 0},
        {"NUL bytes",
         std::string("<ALL_PROJECTS name=\"R\"/>\n<PROJECT name=\"a") + '\0' +
             "b\" file=\"/a\"/>\n",
         ProjectListLoad::kDamaged, "NUL bytes", 0},
        {"no root line", "<PROJECT name=\"a\" file=\"/a\" status=\"0\"/>\n",
         ProjectListLoad::kDamaged, "no \"<ALL_PROJECTS\" line", 0},
        {"empty file", "", ProjectListLoad::kDamaged, "no \"<ALL_PROJECTS\" line", 0},
        {"a 10 MB single line",
         "<ALL_PROJECTS name=\"R\"/>\n" + std::string(10 << 20, 'x') +
             "\n<PROJECT name=\"after\" file=\"/a\" status=\"2\"/>\n",
         ProjectListLoad::kLoaded, "", 1},
        {"200,000 entries", manyEntries, ProjectListLoad::kLimited, "more than 100,000 entries",
         ProjectList::kMaxEntries},
        {"1,000 nested folders", deep, ProjectListLoad::kLimited, "more than 64 levels deep",
         ProjectList::kMaxDepth + 2},
    };
    TempDir dir;
    const std::string path = dir.File("_QVprojects.qvpl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir.File("_QVprojects.qvpl.damaged")) << "an earlier one";
        fs::remove(path + ".damaged.2");
        std::ofstream(path, std::ios::binary) << c.text;
        ProjectList list;
        Sample(list);
        QElapsedTimer clock;
        clock.start();
        const ProjectListLoad load = list.Load(path);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(load.outcome, c.outcome);
        EXPECT_NE(load.message.find(c.inMessage), std::string::npos) << load.message;
        EXPECT_EQ(list.EntryCount(), c.entries);
        if (c.outcome == ProjectListLoad::kDamaged) {
            EXPECT_NE(load.message.find(path), std::string::npos) << load.message;
            EXPECT_EQ(Dump(list.Root()), "All Projects");
            EXPECT_FALSE(fs::exists(path));
            // The earlier damaged copy is kept; this one goes beside it.
            EXPECT_EQ(ReadAll(path + ".damaged"), "an earlier one");
            EXPECT_EQ(ReadAll(path + ".damaged.2"), c.text);
        } else {
            EXPECT_EQ(ReadAll(path), c.text);
            EXPECT_EQ(list.Root().Name(), "R");
        }
    }
}

TEST(ProjectListFile, APathThatCannotBeReadIsDamagedToo) {
    TempDir dir;
    const std::string path = dir.File("l.qvpl");
    fs::create_directory(path);  // opens for no one, root included
    ProjectList list;
    const ProjectListLoad load = list.Load(path);
    EXPECT_EQ(load.outcome, ProjectListLoad::kDamaged);
    EXPECT_NE(load.message.find(path), std::string::npos) << load.message;
    EXPECT_TRUE(fs::is_directory(path + ".damaged"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(list.Save(path));  // the list can be written anew
}

TEST(ProjectListFile, LimitsKeepTheirShapeAndTheWholeFile) {
    TempDir dir;
    const std::string path = dir.File("l.qvpl");
    {
        std::ofstream out(path, std::ios::binary);
        out << "<ALL_PROJECTS name=\"R\"/>\n";
        for (int i = 0; i < 3; ++i) {
            out << "<FOLDER name=\"d" << i << "\"/>\n";
        }
        out << "<PROJECT name=\"a\" file=\"/a\" status=\"0\"/>\n"
            << std::string(ProjectList::kMaxFileBytes, ' ') << "\n"
            << "<PROJECT name=\"lost\" file=\"/lost\" status=\"0\"/>\n";
    }
    ProjectList list;
    const ProjectListLoad load = list.Load(path);
    EXPECT_EQ(load.outcome, ProjectListLoad::kLimited);
    EXPECT_NE(load.message.find("larger than 16 MB"), std::string::npos) << load.message;
    EXPECT_EQ(Dump(list.Root()), "R[F:d0[F:d1[F:d2[P:a|/a|0]]]]");
    EXPECT_EQ(fs::file_size(path + ".full"), fs::file_size(path));

    // Nesting past the limit lands in the deepest folder allowed.
    std::ofstream(path, std::ios::binary) << [] {
        std::string text = "<ALL_PROJECTS name=\"R\"/>\n";
        for (int i = 0; i < ProjectList::kMaxDepth + 5; ++i) {
            text += "<FOLDER name=\"d\"/>\n";
        }
        text += "<PROJECT name=\"p\" file=\"/p\" status=\"0\"/>\n";
        for (int i = 0; i < ProjectList::kMaxDepth + 5; ++i) {
            text += "</FOLDER>\n";
        }
        return text + "<PROJECT name=\"top\" file=\"/top\" status=\"0\"/>\n";
    }();
    list.Load(path);
    const ProjectEntry* p = list.FindProject("/p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Depth(), ProjectList::kMaxDepth + 1);
    ASSERT_NE(list.FindProject("/top"), nullptr);
    EXPECT_EQ(list.FindProject("/top")->Parent(), &list.Root());
    EXPECT_EQ(list.AddFolder("deeper", p->Parent()), nullptr);
}

TEST(ProjectListFile, SaveThenLoadGivesTheSameList) {
    TempDir dir;
    ProjectList list;
    list.Rename(list.Root(), "Everything");
    ProjectEntry* work = list.AddFolder("Work", nullptr);
    ProjectEntry* deep = list.AddFolder("Deep", work);
    ProjectEntry* empty = list.AddFolder("Empty", nullptr);
    list.AddOrUpdateProject("Ünïcødé 日本", "/home/ü/日本.qvp", deep);
    list.AddOrUpdateProject("say \"hi\"", "/q/\"quoted\".qvp", work);
    list.AddOrUpdateProject("two\nlines", "/t.qvp", empty);
    ProjectEntry* last = list.AddOrUpdateProject("x.org/?file=1", "/x.qvp", nullptr);
    list.SetStatus(*last, 6);
    const std::string path = dir.File("l.qvpl");
    ASSERT_TRUE(list.Save(path));

    ProjectList again;
    ASSERT_EQ(again.Load(path).outcome, ProjectListLoad::kLoaded);
    EXPECT_EQ(Dump(again.Root()),
              "Everything[F:Work[F:Deep[P:Ünïcødé 日本|/home/ü/日本.qvp|0],"
              "P:say 'hi'|/q/'quoted'.qvp|0],F:Empty[P:two lines|/t.qvp|0],"
              "P:x.org/?file=1|/x.qvp|6]");
    EXPECT_EQ(again.EntryCount(), list.EntryCount());

    // A title too long for a line gives way, at a character's boundary, to the path.
    std::string title;
    for (int i = 0; i < 400; ++i) {
        title += "é";
    }
    const std::string file = "/long/" + std::string(300, 'f') + ".qvp";
    list.AddOrUpdateProject(title, file, nullptr);
    ASSERT_TRUE(list.Save(path));
    ASSERT_EQ(again.Load(path).outcome, ProjectListLoad::kLoaded);
    const ProjectEntry* read = again.FindProject(file);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(title.compare(0, read->Name().size(), read->Name()), 0);
    EXPECT_GT(read->Name().size(), 100u);
    EXPECT_EQ(read->Name().size() % 2, 0u);
}

TEST(ProjectListFile, AFailedSaveKeepsThePreviousFile) {
    TempDir dir;
    const fs::path folder = dir.Path() / "lists";
    fs::create_directories(folder);
    const std::string path = (folder / "l.qvpl").string();
    const std::string before = "<ALL_PROJECTS name=\"Before\"/>\n</ALL_PROJECTS>\n";
    ProjectList list;
    for (int i = 0; i < 50; ++i) {
        list.AddOrUpdateProject("p" + std::to_string(i), "/p/" + std::to_string(i), nullptr);
    }

    // The folder refuses the temporary file; or the disk refuses the bytes
    // (a file size limit, which binds root as well).
    const struct {
        const char* what;
        bool rootBypasses;
        std::function<void()> breakIt;
        std::function<void()> repair;
    } cases[] = {
        {"unwritable folder", true,
         [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
         [&] { fs::permissions(folder, fs::perms::owner_all); }},
        {"write refused", false,
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 100;
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         [] {
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             setrlimit(RLIMIT_FSIZE, &limit);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootBypasses && geteuid() == 0) {
            continue;  // root writes into any folder
        }
        std::ofstream(path, std::ios::binary) << before;
        c.breakIt();
        std::string error;
        const bool saved = list.Save(path, &error);
        c.repair();
        EXPECT_FALSE(saved);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

// ---- changes ----

TEST(ProjectListChanges, FindIsCaseInsensitiveAndTakesTheFirstInPreOrder) {
    ProjectList list;
    Sample(list);
    list.AddOrUpdateProject("again", "/X/a.QVP", nullptr);  // found: renames "a"
    EXPECT_EQ(Dump(list.Root()), "All Projects[F:F1[P:again|/x/A.qvp|0],P:b|/x/b.qvp|0]");

    ProjectEntry* f1 = list.Root().Child(0);
    ProjectEntry* inside = f1->Child(0);
    list.SetFile(*list.Root().Child(1), "/x/a.qvp");  // a second entry of the same file
    EXPECT_EQ(list.FindProject("/X/A.QVP"), inside);
    EXPECT_EQ(list.FindProject("/x/a.qvp"), inside);
    EXPECT_EQ(list.FindProject("/x/a.qv"), nullptr);
    EXPECT_EQ(list.FindProject(""), nullptr);
    EXPECT_EQ(list.FindProject("F1"), nullptr);  // folders have no file
}

TEST(ProjectListChanges, ANewProjectGoesWhereTheSelectionSays) {
    const struct {
        const char* selected;
        std::string tree;
    } cases[] = {
        {"nothing", "All Projects[F:F1[P:a|/x/A.qvp|0],P:b|/x/b.qvp|0,P:new|/n|0]"},
        {"root", "All Projects[F:F1[P:a|/x/A.qvp|0],P:b|/x/b.qvp|0,P:new|/n|0]"},
        {"folder", "All Projects[F:F1[P:a|/x/A.qvp|0,P:new|/n|0],P:b|/x/b.qvp|0]"},
        {"project in folder", "All Projects[F:F1[P:a|/x/A.qvp|0,P:new|/n|0],P:b|/x/b.qvp|0]"},
        {"project at top", "All Projects[F:F1[P:a|/x/A.qvp|0],P:b|/x/b.qvp|0,P:new|/n|0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        ProjectList list;
        Sample(list);
        ProjectEntry* f1 = list.Root().Child(0);
        const std::string s = c.selected;
        ProjectEntry* selected = s == "root"                ? &list.Root()
                                 : s == "folder"            ? f1
                                 : s == "project in folder" ? f1->Child(0)
                                 : s == "project at top"    ? list.Root().Child(1)
                                                            : nullptr;
        ProjectEntry* added = list.AddOrUpdateProject("new", "/n", selected);
        EXPECT_EQ(Dump(list.Root()), c.tree);
        EXPECT_EQ(list.FindProject("/N"), added);
        EXPECT_EQ(list.EntryCount(), 4u);
    }
}

TEST(ProjectListChanges, FileStatusAndRemoval) {
    ProjectList list;
    Sample(list);
    ProjectEntry* f1 = list.Root().Child(0);
    ProjectEntry* a = f1->Child(0);
    // Save As: the selected entry takes the new file.
    EXPECT_TRUE(list.SetFile(*a, "/y/renamed.qvp"));
    EXPECT_EQ(list.FindProject("/Y/Renamed.qvp"), a);
    EXPECT_FALSE(list.SetFile(*f1, "/f"));
    EXPECT_TRUE(list.SetStatus(*a, 4));
    EXPECT_FALSE(list.SetStatus(*a, 7));
    EXPECT_FALSE(list.SetStatus(*a, -1));
    EXPECT_FALSE(list.SetStatus(*f1, 1));
    EXPECT_EQ(Dump(list.Root()), "All Projects[F:F1[P:a|/y/renamed.qvp|4],P:b|/x/b.qvp|0]");

    list.AddOrUpdateProject("b2", "/X/B.qvp", nullptr);  // same file: renames
    list.AddFolder("F2", nullptr);
    list.SetFile(*a, "/X/B.QVP");
    EXPECT_EQ(list.RemoveProjects("/x/b.qvp"), 2);
    EXPECT_EQ(Dump(list.Root()), "All Projects[F:F1,F:F2]");
    EXPECT_EQ(list.RemoveProjects(""), 0);

    // A folder given with an entry inside it goes once; the root stays.
    ProjectEntry* f2 = list.Root().Child(1);
    ProjectEntry* in = list.AddOrUpdateProject("in", "/in", f1);
    std::vector<ProjectEntry*> gone = {in, f1, &list.Root(), f1, nullptr};
    EXPECT_EQ(list.Remove(gone), 1);
    EXPECT_EQ(Dump(list.Root()), "All Projects[F:F2]");
    EXPECT_EQ(list.EntryCount(), 1u);
    EXPECT_EQ(f2->Row(), 0);
}

TEST(ProjectListChanges, MovesNeverIntoThemselves) {
    // Start: root[F1[a, F2[c]], b]
    const struct {
        const char* what;
        std::string entry, target;
        bool into;
        bool ok;
        std::string tree;
    } cases[] = {
        {"after a sibling", "a", "F2", false, true, "R[F:F1[F:F2[P:c],P:a],P:b]"},
        {"after an entry of another folder", "b", "a", false, true, "R[F:F1[P:a,P:b,F:F2[P:c]]]"},
        {"into a folder", "b", "F2", true, true, "R[F:F1[P:a,F:F2[P:c,P:b]]]"},
        {"into the root", "c", "R", true, true, "R[F:F1[P:a,F:F2],P:b,P:c]"},
        {"after itself", "a", "a", false, true, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"a folder after its last child's place", "F1", "b", false, true,
         "R[P:b,F:F1[P:a,F:F2[P:c]]]"},
        {"into itself", "F1", "F1", true, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"into its own descendant", "F1", "F2", true, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"after its own descendant", "F1", "c", false, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"into a project", "b", "a", true, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"after the root", "b", "R", false, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
        {"the root", "R", "F1", true, false, "R[F:F1[P:a,F:F2[P:c]],P:b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectList list;
        list.Rename(list.Root(), "R");
        ProjectEntry* f1 = list.AddFolder("F1", nullptr);
        list.AddOrUpdateProject("a", "a", f1);
        ProjectEntry* f2 = list.AddFolder("F2", f1);
        list.AddOrUpdateProject("c", "c", f2);
        list.AddOrUpdateProject("b", "b", nullptr);
        const auto named = [&](const std::string& n) {
            return n == "R" ? &list.Root() : n == "F1" ? f1 : n == "F2" ? f2 : list.FindProject(n);
        };
        ProjectEntry& entry = *named(c.entry);
        ProjectEntry& target = *named(c.target);
        EXPECT_EQ(c.into ? list.MoveInto(entry, target) : list.MoveAfter(entry, target), c.ok);
        std::string tree = Dump(list.Root());
        for (const char* file : {"|a|0", "|b|0", "|c|0"}) {
            tree.erase(tree.find(file), 4);
        }
        EXPECT_EQ(tree, c.tree);
        for (const ProjectEntry* e : {f1, f2}) {
            EXPECT_EQ(e->Parent()->Child(e->Row()), e);
        }
    }
}

// ---- clipboard, paste, display ----

std::string Utf8Repeat(const char* piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(ProjectListClipboard, EncodesRecordsAndCutsOnCharacterBoundaries) {
    const std::vector<CopiedProject> projects = {
        {"site", "/home/u/site.qvp"},
        {Utf8Repeat("é", 200), std::string(300, 'f')},  // 400 and 300 bytes
        {"", ""},
    };
    const QByteArray payload = EncodeEntries(projects);
    ASSERT_EQ(payload.size(), 4 + 3 * 520);
    EXPECT_EQ(payload.left(4), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_EQ(payload.mid(4, 5), QByteArray("site\0", 5));
    EXPECT_EQ(payload.mid(4 + 260, 17), QByteArray("/home/u/site.qvp\0", 17));

    const auto decoded = DecodeEntries(payload);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 3u);
    EXPECT_EQ((*decoded)[0], projects[0]);
    EXPECT_EQ((*decoded)[1].name, Utf8Repeat("é", 129));  // 258 bytes: no half character
    EXPECT_EQ((*decoded)[1].file, std::string(259, 'f'));
    EXPECT_EQ((*decoded)[2], projects[2]);
}

TEST(ProjectListClipboard, RefusesHostilePayloads) {
    const auto record = [](const std::string& name, const std::string& file) {
        std::string r(520, '\0');
        r.replace(0, name.size(), name);
        r.replace(260, file.size(), file);
        return QByteArray(r.data(), 520);
    };
    const auto count = [](std::uint32_t n) {
        const char bytes[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                               char(n >> 24)};
        return QByteArray(bytes, 4);
    };
    const struct {
        const char* what;
        QByteArray payload;
        std::optional<std::vector<CopiedProject>> result;
    } cases[] = {
        {"empty", QByteArray(), std::nullopt},
        {"shorter than a count", QByteArray("\x01\x00", 2), std::nullopt},
        {"no projects", count(0), std::vector<CopiedProject>{}},
        {"a count with no records", count(1), std::nullopt},
        {"a count of 4 billion", count(0xFFFFFFFFu) + record("a", "b"), std::nullopt},
        {"more counted than present", count(2) + record("a", "b"), std::nullopt},
        {"a short record", count(1) + record("a", "b").left(519), std::nullopt},
        {"bytes after the records", count(1) + record("a", "/b") + QByteArray(7, 'z'),
         std::vector<CopiedProject>{{"a", "/b"}}},
        {"no terminators", count(1) + QByteArray(520, 'n'),
         std::vector<CopiedProject>{{std::string(259, 'n'), std::string(259, 'n')}}},
        {"no terminator, a character cut at the end",
         count(1) + record(std::string(258, 'a') + "\xC3\xA9", "/f"),
         std::vector<CopiedProject>{{std::string(258, 'a'), "/f"}}},
        {"a control character in a name", count(1) + record("bad\x1B[2J", "/f"), std::nullopt},
        {"a line break in a file", count(1) + record("n", "/f\nx"), std::nullopt},
        {"bytes that are not UTF-8", count(1) + record("n\xFF", "/f"), std::nullopt},
        {"a bad record after a good one", count(2) + record("a", "/a") + record("\x07", "/b"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeEntries(c.payload), c.result);
    }
}

TEST(ProjectListPaste, TextGivesAddressesCountAndTitle) {
    std::string many;
    for (int i = 0; i < 150; ++i) {
        many += "site" + std::to_string(i) + ".org\n";
    }
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> urls;
        std::size_t count;
        std::string title;
    } cases[] = {
        {"nothing", "", {}, 0, ""},
        {"blank lines only", "\n\r\n  \n\t\n", {}, 0, ""},
        {"a bare host", "example.com", {"http://example.com"}, 1, "example.com"},
        {"CR LF lines, blank ones skipped",
         "a.com/x\r\n\r\nhttps://b.com/y\r\n",
         {"http://a.com/x", "https://b.com/y"},
         2,
         "a.com/x"},
        {"each scheme kept",
         "ftp://f.org/pub\nfile:///tmp/x.htm\nHTTPS://UP.ORG",
         {"ftp://f.org/pub", "file:///tmp/x.htm", "HTTPS://UP.ORG"},
         3,
         "f.org/pub"},
        {"a scheme inside the line", "see http://a.b/c", {"see http://a.b/c"}, 1, "a.b/c"},
        {"schemes tested in order for the title",
         "ftp://x.org/?u=http://y.org",
         {"ftp://x.org/?u=http://y.org"},
         1,
         "y.org"},
        {"a password in the address",
         "http://ann:pw@h.org/",
         {"http://ann:pw@h.org/"},
         1,
         "ann:pw@h.org/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PastedAddresses pasted = ParsePastedText(c.text);
        EXPECT_EQ(pasted.startUrls, c.urls);
        EXPECT_EQ(pasted.lineCount, c.count);
        EXPECT_EQ(pasted.title, c.title);
    }
    const PastedAddresses pasted = ParsePastedText(many);
    ASSERT_EQ(pasted.startUrls.size(), 100u);
    EXPECT_EQ(pasted.startUrls[99], "http://site99.org");
    EXPECT_EQ(pasted.lineCount, 150u);
    EXPECT_EQ(pasted.title, "site0.org");
}

TEST(ProjectListPaste, DuplicatePathTakesTheFirstFreeNumber) {
    TempDir dir;
    const auto touch = [&](const std::string& name) { std::ofstream(dir.File(name)) << "x"; };
    touch("site.qvp");
    touch("site_2.qvp");
    fs::create_directory(dir.Path() / "site_3.qvp");
    fs::create_symlink(dir.File("nowhere"), dir.File("site_4.qvp"));
    EXPECT_EQ(DuplicateProjectPath(dir.File("site.qvp")), dir.File("site_5.qvp"));
    EXPECT_EQ(DuplicateProjectPath(dir.File("plain")), dir.File("plain_2"));
    EXPECT_EQ(DuplicateProjectPath(dir.File("a.tar.gz")), dir.File("a.tar_2.gz"));
    EXPECT_EQ(DuplicateProjectPath(dir.File("sub") + "/"), "");
    EXPECT_EQ(DuplicateProjectPath(""), "");

    for (int n = 2; n < 1002; ++n) {
        touch("full_" + std::to_string(n) + ".qvp");
    }
    EXPECT_EQ(DuplicateProjectPath(dir.File("full.qvp")), "");
    fs::remove(dir.File("full_1001.qvp"));
    EXPECT_EQ(DuplicateProjectPath(dir.File("full.qvp")), dir.File("full_1001.qvp"));
}

TEST(ProjectListDisplay, PasswordsInProjectTitlesAreMasked) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"http://ann:secret@host.org/x", "http://ann:***@host.org/x"},
        {"ann:s3cr:et@host.org/x", "ann:***@host.org/x"},
        {"copy of https://u:p@a.org and ftp://v:q@b.org/",
         "copy of https://u:***@a.org and "
         "ftp://v:***@b.org/"},
        {"ftp://anonymous@host.org/", "ftp://anonymous@host.org/"},
        {"host.org/user@example:1", "host.org/user@example:1"},
        {"My site", "My site"},
        {"tab\there\x1B[31m", "tab?here?[31m"},
        {"bad \xFF byte", "bad ? byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectList list;
        EXPECT_EQ(DisplayText(*list.AddOrUpdateProject(c.name, "/f", nullptr)), c.shown);
    }
    ProjectList list;
    EXPECT_EQ(DisplayText(*list.AddFolder("ann:secret@host", nullptr)), "ann:secret@host");
}

// ---- the item model ----

// Qt's model checker reports through warnings: each one fails the test.
std::vector<std::string> g_modelWarnings;
void RecordWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string category = context.category ? context.category : "";
    if (type != QtDebugMsg && type != QtInfoMsg &&
        category.find("modeltest") != std::string::npos) {
        g_modelWarnings.push_back(message.toStdString());
    }
}

class ProjectListModelTest : public testing::Test {
  protected:
    void SetUp() override {
        g_modelWarnings.clear();
        previous_ = qInstallMessageHandler(RecordWarning);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            &model_, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override {
        tester_.reset();
        qInstallMessageHandler(previous_);
        for (const std::string& warning : g_modelWarnings) {
            ADD_FAILURE() << warning;
        }
    }
    QModelIndex Root() const { return model_.index(0, 0); }
    QModelIndex Find(const std::string& file) {
        return model_.IndexOf(model_.List().FindProject(file));
    }
    std::string Tree() const { return Dump(model_.List().Root()); }

    ProjectListModel model_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    QtMessageHandler previous_ = nullptr;
};

TEST_F(ProjectListModelTest, StaysConsistentThroughChanges) {
    TempDir dir;
    std::ofstream(dir.File("l.qvpl")) << "<ALL_PROJECTS name=\"R\"/>\n<FOLDER name=\"F\"/>\n"
                                         "<PROJECT name=\"a\" file=\"/a\" status=\"2\"/>\n"
                                         "</FOLDER>\n</ALL_PROJECTS>\n";
    ASSERT_EQ(model_.List().Load(dir.File("l.qvpl")).outcome, ProjectListLoad::kLoaded);
    const QModelIndex f = model_.index(0, 0, Root());
    EXPECT_EQ(model_.rowCount(), 1);
    EXPECT_EQ(model_.rowCount(f), 1);

    const QModelIndex b = model_.AddOrUpdateProject("http://u:pw@b.org/", "/b", f);
    const QModelIndex g = model_.AddFolder("G", QModelIndex());
    model_.AddOrUpdateProject("c", "/c", g);
    const QPersistentModelIndex followB(b);
    EXPECT_EQ(b.parent(), f);
    EXPECT_EQ(model_.data(b).toString(), "http://u:***@b.org/");
    EXPECT_EQ(model_.data(b, Qt::ToolTipRole).toString(), "/b");
    EXPECT_EQ(model_.data(b, ProjectListModel::kKindRole).toInt(), ProjectEntry::kProject);

    // Moves forward and backward in one folder, across folders, and refused ones.
    EXPECT_TRUE(model_.MoveEntry(Find("/a"), Find("/b"), false));
    EXPECT_TRUE(model_.MoveEntry(Find("/a"), f, true));
    EXPECT_TRUE(model_.MoveEntry(Find("/b"), g, true));
    EXPECT_TRUE(model_.MoveEntry(model_.IndexOf(model_.EntryOf(f)), Find("/c"), false));
    EXPECT_FALSE(model_.MoveEntry(model_.IndexOf(model_.EntryOf(g)), Find("/c"), false));
    EXPECT_EQ(Tree(), "R[F:G[P:c|/c|0,F:F[P:a|/a|2],P:http://u:pw@b.org/|/b|0]]");
    EXPECT_EQ(model_.EntryOf(followB), model_.List().FindProject("/b"));

    // Status, file and folder names.
    const QModelIndex a = Find("/a");
    const QIcon before = model_.data(a, Qt::DecorationRole).value<QIcon>();
    EXPECT_TRUE(model_.SetStatus(a, 1));
    EXPECT_NE(model_.data(a, Qt::DecorationRole).value<QIcon>().cacheKey(), before.cacheKey());
    EXPECT_TRUE(model_.SetFile(a, "/a2"));
    EXPECT_TRUE(model_.setData(g, "Renamed"));
    EXPECT_FALSE(model_.setData(g, "  "));
    EXPECT_FALSE(model_.setData(Find("/c"), "project titles are not edited here"));
    EXPECT_FALSE(model_.setData(Root(), "root"));
    EXPECT_TRUE(model_.flags(g) & Qt::ItemIsEditable);
    EXPECT_FALSE(model_.flags(Root()) & Qt::ItemIsDragEnabled);

    EXPECT_EQ(model_.RemoveEntries({Find("/a2"), g, Find("/c")}), 1);
    EXPECT_EQ(Tree(), "R");
    EXPECT_FALSE(followB.isValid());
    EXPECT_EQ(model_.List().Load(dir.File("none")).outcome, ProjectListLoad::kNoFile);
    EXPECT_EQ(model_.rowCount(Root()), 0);
}

TEST_F(ProjectListModelTest, DragAndDropMovesEntries) {
    ProjectList& list = model_.List();
    ProjectEntry* f = list.AddFolder("F", nullptr);
    ProjectEntry* g = list.AddFolder("G", nullptr);
    list.AddOrUpdateProject("a", "/a", f);
    list.AddOrUpdateProject("b", "/b", nullptr);
    list.AddOrUpdateProject("c", "/c", nullptr);
    EXPECT_EQ(model_.mimeTypes(), QStringList{"application/x-qv-projects"});
    EXPECT_EQ(model_.supportedDropActions(), Qt::MoveAction);

    // A folder with its project (given too) and a project, onto folder G.
    const QModelIndex fi = model_.IndexOf(f);
    std::unique_ptr<QMimeData> drag(
        model_.mimeData({fi, Find("/a"), Find("/c"), model_.index(0, 0)}));
    const auto payload = DecodeEntries(drag->data("application/x-qv-projects"));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, (std::vector<CopiedProject>{{"a", "/a"}, {"c", "/c"}}));
    EXPECT_TRUE(model_.dropMimeData(drag.get(), Qt::MoveAction, -1, 0, model_.IndexOf(g)));
    EXPECT_EQ(Tree(), "All Projects[F:G[F:F[P:a|/a|0],P:c|/c|0],P:b|/b|0]");

    // Onto a project: after it; at a row of the root; into itself: nothing.
    drag.reset(model_.mimeData({Find("/b")}));
    EXPECT_TRUE(model_.dropMimeData(drag.get(), Qt::MoveAction, -1, 0, Find("/a")));
    EXPECT_EQ(Tree(), "All Projects[F:G[F:F[P:a|/a|0,P:b|/b|0],P:c|/c|0]]");
    drag.reset(model_.mimeData({Find("/c")}));
    EXPECT_TRUE(model_.dropMimeData(drag.get(), Qt::MoveAction, 0, 0, model_.index(0, 0)));
    EXPECT_EQ(Tree(), "All Projects[P:c|/c|0,F:G[F:F[P:a|/a|0,P:b|/b|0]]]");
    drag.reset(model_.mimeData({model_.IndexOf(g)}));
    EXPECT_FALSE(model_.dropMimeData(drag.get(), Qt::MoveAction, -1, 0, model_.IndexOf(f)));
    EXPECT_FALSE(model_.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, model_.index(0, 0)));

    // Data from elsewhere adds its projects at the drop place.
    QMimeData outside;
    const std::vector<CopiedProject> projects = {{"d", "/d"}, {"e", "/e"}};
    outside.setData("application/x-qv-projects", EncodeEntries(projects));
    EXPECT_TRUE(model_.dropMimeData(&outside, Qt::MoveAction, 1, 0, model_.index(0, 0)));
    EXPECT_EQ(Tree(), "All Projects[P:c|/c|0,P:d|/d|0,P:e|/e|0,F:G[F:F[P:a|/a|0,P:b|/b|0]]]");
    outside.setData("application/x-qv-projects", QByteArray("\x05\x00\x00\x00", 4));
    EXPECT_FALSE(model_.dropMimeData(&outside, Qt::MoveAction, -1, 0, QModelIndex()));
}

TEST_F(ProjectListModelTest, EveryKindAndStatusHasItsOwnIcon) {
    std::vector<QImage> images;
    for (int image = 0; image < 9; ++image) {
        const QIcon icon = model_.Icon(image);
        ASSERT_FALSE(icon.isNull()) << image;
        images.push_back(icon.pixmap(32, 32).toImage());
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (std::size_t k = i + 1; k < images.size(); ++k) {
            EXPECT_NE(images[i], images[k]) << i << " and " << k;
        }
    }
    EXPECT_TRUE(model_.Icon(9).isNull());
}

}  // namespace
}  // namespace qv
