/*
 * Exercises the binary project file from several sides: the counted-text encoding, a save and load
 * round trip that must give identical bytes, the trailing block for sizes past int32, the
 * extension difference records of block B, stored fixture files, damaged or cut files and the
 * offer of the backup copy, a failed save on a full disk, and opening a template or closing a
 * document. The fixture builds a settings record that departs from defaults in many fields and a
 * two-node tree; each test saves that into a temporary directory and reads it back. RecordingUi
 * stands in for the user, recording every message and answering each question with a preset value.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "contents/ContentsTree.h"
#include "contents/FormatSize.h"
#include "contents/ProjectFile.h"
#include "project/ByteStream.h"
#include "project/ProjectSettings.h"
#include "project/SettingsBlocks.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// Records every message and question; Ask answers with the preset answer.
class RecordingUi : public ProjectFileUi {
  public:
    void Error(const std::string& m) override { errors.push_back(m); }
    bool Ask(const std::string& q) override {
        questions.push_back(q);
        return answer;
    }
    void Log(const std::string& l) override { logs.push_back(l); }
    std::vector<std::string> errors, questions, logs;
    bool answer = true;
};

// Reads a whole file as bytes; a missing file gives an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Overwrites the file with exactly these bytes.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each case writes a text of the given length, compares only the leading bytes with the expected
// prefix, and reads the text back unchanged. The pairs 254/255 and 0xFFFD/0xFFFE sit where the
// prefix grows, from one byte to three and from three to seven.
TEST(CountedText, LengthForms) {
    struct Case {
        std::size_t length;
        std::string prefix;
    };
    const Case cases[] = {
        {0, std::string("\x00", 1)},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {0xFFFD, std::string("\xFF\xFD\xFF", 3)},
        {0xFFFE, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        BinaryWriter w(out);
        const std::string text(c.length, 'x');
        WriteCountedText(w, text);
        const std::string bytes = out.str();
        EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix) << c.length;
        std::istringstream in(bytes);
        BinaryReader r(in);
        std::string back;
        ASSERT_TRUE(ReadCountedText(r, back));
        EXPECT_EQ(back, text);
    }
    // The wide form: 0xFF, 0xFFFE, a length in 16-bit units, UTF-16 text.
    const std::string wide("\xFF\xFE\xFF\x03G\x00\xFC\x00\xAC\x20", 10);
    std::istringstream in(wide);
    BinaryReader r(in);
    std::string back;
    // The wide form is returned as the byte string expected on the next line.
    ASSERT_TRUE(ReadCountedText(r, back));
    EXPECT_EQ(back, "G\xC3\xBC\xE2\x82\xAC");
    // A length beyond the data.
    std::istringstream cut(
        std::string("\xFF\x10\x00"
                    "ab",
                    5));
    BinaryReader rc(cut);
    // The prefix claims more bytes than the two that follow, so the read fails.
    EXPECT_FALSE(ReadCountedText(rc, back));
}

// Settings that differ from defaults in many fields, and a tree of a downloaded page with one
// image child that failed incomplete and is selected.
class ProjectFileTest : public testing::Test {
  protected:
    ProjectFileTest() {
        settings_.startUrls[0] = "http://h.test/d/";
        settings_.title = "My Site";
        settings_.userId = "joe";
        settings_.password = "secret";
        settings_.projectDir = "C:\\Sites\\p\\";
        settings_.threads = 17;
        // Five times 1073741824, beyond any 32-bit integer.
        settings_.maxDiskSpace = 5368709120.0;
        settings_.limitLevels = 1;
        settings_.maxLevels = 0;
        settings_.maxOffsiteLevels = 7;
        settings_.treeMaxFiles = 50000;
        settings_.agentType = 6;
        settings_.agentVersion = 5100;
        settings_.agentCustom = "custom";
        settings_.protocols = 3;
        settings_.lastDownloadType = 2;
        settings_.minFileSize = 12.5;
        settings_.limitMinFileSize = 1;
        settings_.urlFilters.push_back({0, 15, "ads.*", "", ""});
        settings_.urlFilters.push_back({1, 1, "", "docs", "*.pdf"});
        FileExtList& html = settings_.ExtList(kGroupHtml);
        // Disabling asp, adding xhtml, giving the first html entry a size limit and removing cab
        // make block B write difference records, checked in ExtensionDifferenceRecords.
        FindEntry(html, FileExtEntry("asp"))->enabled = 0;
        html.push_back(FileExtEntry("xhtml"));
        html[0].hasMaxSize = 1;
        html[0].maxSize = 2048;
        std::erase_if(settings_.ExtList(kGroupArchive),
                      [](const FileExtEntry& e) { return e.Name() == "cab"; });
        settings_.singleUrl = 0;
        settings_.urlCount = 3;
        settings_.startUrls[1] = "http://h.test/e/";
        settings_.startUrls[2] = "http://o.test/";
        settings_.delimiter = ';';
        settings_.resolvedDir = "C:\\Sites\\p\\";
        settings_.treeStructureView = 0;
        settings_.treeUpdate = 2;  // a fresh record's 3 is stored as 3 and read back as 2

        tree_.CreateRoot("My Site");
        ContentsNode* page = tree_.AddPageNode(tree_.Root());
        tree_.SetTexts(page, "http://h.test/d/index.htm", "C:\\Sites\\p\\index.htm", "Home");
        page->SetFileType(1);
        page->level = 0;
        page->size = 999;
        tree_.SetStatus(page, kDownloaded);
        ContentsNode* img = tree_.AddFileNode(page);
        tree_.SetTexts(img, "http://h.test/d/i.gif", "", "i.gif");
        tree_.SetStatus(img, kError);
        tree_.SetStatusDetail(img, -1);
        tree_.SetMark(img, kMarkSelected);
    }

    // dir_ is declared before path_ because members start in declaration order and path_ is built
    // from dir_.
    test::TempDir dir_;
    std::string path_ = dir_.File("project.qvp");
    ProjectSettings settings_;
    ContentsTree tree_;
    RecordingUi ui_;
};

// The first save must give owner-only permissions, and a load followed by a save must give
// identical bytes.
TEST_F(ProjectFileTest, RoundTripIsByteStable) {
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, true, ui_));
    const std::string first = Read(path_);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ProjectSettings loaded;
    ContentsTree tree;
    ASSERT_TRUE(LoadProjectFile(path_, loaded, tree, true, true, ui_));
    EXPECT_EQ(loaded.maxDiskSpace, 5368709120.0);
    EXPECT_EQ(loaded.limitLevels, 1);
    EXPECT_EQ(loaded.maxLevels, 0);
    EXPECT_EQ(loaded.treeMaxFiles, 50000);
    EXPECT_EQ(loaded.agentType, 6);
    EXPECT_EQ(loaded.agentVersion, 5100);
    EXPECT_EQ(loaded.protocols, 3);
    EXPECT_EQ(loaded.treeStructureView, 1);  // always stored as 1
    EXPECT_EQ(loaded.urlCount, 3);
    EXPECT_EQ(loaded.startUrls[2], "http://o.test/");
    EXPECT_EQ(loaded.urlFilters, settings_.urlFilters);
    EXPECT_EQ(loaded.ExtList(kGroupHtml).size(), settings_.ExtList(kGroupHtml).size());
    EXPECT_EQ(FindEntry(loaded.ExtList(kGroupHtml), "asp")->enabled, 0);
    EXPECT_EQ(loaded.ExtList(kGroupHtml)[0].maxSize, 2048.0);
    EXPECT_EQ(FindEntry(loaded.ExtList(kGroupArchive), "cab"), nullptr);
    EXPECT_EQ(loaded.delimiter, ';');
    EXPECT_EQ(loaded.password, "secret");
    EXPECT_EQ(tree.NodeCount(), 2);
    const ContentsNode* img = tree.FindByAddress("http://h.test/d/i.gif", true);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->StatusDetail(), -1);
    EXPECT_EQ(img->Mark(), kMarkSelected);

    // Every field the file stores comes back: saving again gives the same bytes.
    ASSERT_TRUE(SaveProjectFile(path_, loaded, tree, true, ui_));
    EXPECT_EQ(Read(path_), first);
    // The previous version became the backup copy, owner-only too.
    EXPECT_EQ(Read(BackupName(path_)), first);
    ASSERT_EQ(stat(BackupName(path_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(ui_.errors.empty());
}

// Sizes past the level block's int32 come back whole; files without the size
// block (every size below 2 GiB) keep their old bytes and load as before.
TEST_F(ProjectFileTest, SizesPastTwoGigabytes) {
    // Five and three GiB, both past int32.
    constexpr std::int64_t kFive = 5LL << 30;
    constexpr std::int64_t kThree = 3LL << 30;
    // This file is saved while every size still fits in int32, for the last check below.
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, false, ui_));
    const std::string small = Read(path_);

    ContentsNode* page = tree_.FindByAddress("http://h.test/d/index.htm", true);
    ContentsNode* img = tree_.FindByAddress("http://h.test/d/i.gif", true);
    ASSERT_TRUE(page && img);
    page->size = kFive;
    img->size = 0x7FFFFFFF;  // the largest size the level block holds itself
    ContentsNode* video = tree_.AddFileNode(page);
    tree_.SetTexts(video, "http://h.test/d/v.mp4", "C:\\Sites\\p\\v.mp4", "v.mp4");
    video->size = kThree;
    tree_.SetStatus(video, kDownloaded);
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, false, ui_));
    const std::string large = Read(path_);
    // The old layout with one trailing block: tag, count, two records of three int32.
    const std::size_t sizeBlock = 8 + 2 * 12;
    EXPECT_EQ(large.substr(large.size() - sizeBlock, 8), std::string("SZ64\x02\0\0\0", 8));

    ProjectSettings loaded;
    ContentsTree tree;
    ASSERT_TRUE(LoadProjectFile(path_, loaded, tree, true, false, ui_));
    EXPECT_EQ(tree.FindByAddress("http://h.test/d/index.htm", true)->size, kFive);
    EXPECT_EQ(tree.FindByAddress("http://h.test/d/v.mp4", true)->size, kThree);
    EXPECT_EQ(FormatSize(static_cast<std::uint64_t>(kThree)), "3.0 GB");
    EXPECT_EQ(tree.FindByAddress("http://h.test/d/i.gif", true)->size, 0x7FFFFFFF);
    // Only the page and the video are downloaded, so the sum is 8 GiB; the failed image is left
    // out.
    EXPECT_EQ(tree.Statistics(static_cast<WalkPolicy*>(nullptr)).downloadedBytes, kFive + kThree);
    EXPECT_EQ(loaded.password, "secret");  // block D before the size block is whole

    // A reader that stops after block D sees the old layout: the file cut
    // before the size block loads, with the big sizes at the int32 maximum.
    Write(path_, large.substr(0, large.size() - sizeBlock));
    ContentsTree old;
    ASSERT_TRUE(LoadProjectFile(path_, loaded, old, true, false, ui_));
    EXPECT_EQ(old.FindByAddress("http://h.test/d/index.htm", true)->size, 0x7FFFFFFF);
    // And the file written without big sizes has no size block at all.
    Write(path_, small);
    ContentsTree plain;
    ASSERT_TRUE(LoadProjectFile(path_, loaded, plain, true, false, ui_));
    EXPECT_EQ(plain.FindByAddress("http://h.test/d/index.htm", true)->size, 999);
    EXPECT_TRUE(ui_.errors.empty());
}

TEST_F(ProjectFileTest, ExtensionDifferenceRecords) {
    std::ostringstream out;
    BinaryWriter w(out);
    WriteBlockB(w, settings_);
    const std::string b = out.str();
    // Group 1: xhtml (1), asp (0), the four secondary names (1); no removal.
    const auto record = [](int group, int state, const std::string& name) {
        std::string r(reinterpret_cast<const char*>(&group), 4);
        r += static_cast<char>(state);
        r += static_cast<char>(name.size());
        return r + name;
    };
    for (const auto& [state, name] : std::vector<std::pair<int, std::string>>{
             {0, "asp"}, {1, "aspx"}, {1, "wml"}, {1, "rss"}, {1, "htc"}, {1, "xhtml"}}) {
        EXPECT_NE(b.find(record(1, state, name)), std::string::npos) << name;
    }
    // cab, removed from the archive list, appears with group 256 and state 2.
    EXPECT_NE(b.find(record(256, 2, "cab")), std::string::npos);
}

// Each stored fixture must load with the same common settings. old.qvp ends after its tree, so
// level stays kNotSet, the mark 0, and resolvedDir falls back to projectDir. The first two cases
// give the same disk size in two forms.
TEST_F(ProjectFileTest, FixtureFilesFromTheTables) {
    const std::string fixtures = std::string(QV_FIXTURES_DIR) + "/projects/";
    struct Case {
        const char* file;
        double disk;
        int urlCount;
        const char* title;
        bool blocksAfterTree;
    };
    const Case cases[] = {
        {"old.qvp", 5120.0 * 1048576, 1, "Fixture", false},
        {"disk5gb.qvp", 5368709120.0, 1, "Fixture", true},
        {"urls150.qvp", 104857600.0, 100, "Fixture", true},
        {"wide.qvp", 104857600.0, 1,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ProjectSettings s;
        ContentsTree tree;
        ASSERT_TRUE(LoadProjectFile(fixtures + c.file, s, tree, true, false, ui_));
        EXPECT_EQ(s.maxDiskSpace, c.disk);
        EXPECT_EQ(s.urlCount, c.urlCount);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.threads, 7);
        EXPECT_EQ(s.timeout, 30);
        EXPECT_EQ(s.retries, 2);
        EXPECT_EQ(s.maxLevels, 4);
        EXPECT_EQ(s.maxOffsiteLevels, 2);
        EXPECT_EQ(s.agentType, 2);
        EXPECT_EQ(s.agentVersion, 6000);
        EXPECT_EQ(s.treeMaxFiles, 5000);
        EXPECT_EQ(s.treeUpdate, 2);  // 3 is read as 2
        EXPECT_EQ(s.lastDownloadType, 2);
        EXPECT_EQ(s.resolvedDir, c.blocksAfterTree ? "C:\\Sites\\fixture\\" : s.projectDir);
        ASSERT_EQ(tree.NodeCount(), 1);
        const ContentsNode* page = tree.Root()->FirstChild();
        EXPECT_EQ(page->Url(), "http://h.test/d/a.htm");
        EXPECT_EQ(page->Status(), kDownloaded);
        EXPECT_EQ(page->level, c.blocksAfterTree ? 3 : kNotSet);
        EXPECT_EQ(page->Mark(), c.blocksAfterTree ? 1 : 0);
        if (c.urlCount == 100) {
            EXPECT_EQ(s.startUrls[99], "http://h.test/u99.htm");
            EXPECT_EQ(s.imagesFirst, 1);  // fields after the 150 texts are read right
            EXPECT_EQ(s.uploadBatchSize, 20971520);
        }
    }
}

TEST_F(ProjectFileTest, DamagedFilesAndTheBackup) {
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, true, ui_));
    const std::string good = Read(path_);
    // The second save turns the first file into the backup, which holds the good bytes.
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, true, ui_));  // backup = good

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::mt19937 rng(3);
    std::string random(4000, '\0');
    for (char& c : random) {
        c = static_cast<char>(rng());
    }
    // The first 26 bytes of a good file, followed by seven bytes that must be taken as an
    // oversized count.
    const std::string header = good.substr(0, 26);
    const Case cases[] = {
        {"empty", ""},
        {"random", random},
        {"truncated in block A", good.substr(0, 60)},
        {"huge count", header + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path_, c.bytes);
        // A fresh UI per case, so the counts of errors and questions belong to that case alone.
        ui_ = RecordingUi();
        ui_.answer = false;
        ProjectSettings s;
        ContentsTree tree;
        // Declining the backup fails the load with one error and exactly one question.
        EXPECT_FALSE(LoadProjectFile(path_, s, tree, true, true, ui_));
        ASSERT_EQ(ui_.errors.size(), 1u);
        EXPECT_EQ(ui_.questions,
                  std::vector<std::string>{"Do you want to load the project backup copy?"});
        // Yes: the backup is loaded and put in the project's place.
        ui_.answer = true;
        ProjectSettings again;
        ContentsTree againTree;
        ASSERT_TRUE(LoadProjectFile(path_, again, againTree, true, true, ui_));
        EXPECT_EQ(again.title, "My Site");
        // The backup has been copied back into the project's place.
        EXPECT_EQ(Read(path_), good);
    }
    Write(path_, random);
    ProjectSettings s;
    ContentsTree tree;
    ui_ = RecordingUi();
    // With the fifth argument false no backup is offered: only the error message is recorded.
    EXPECT_FALSE(LoadProjectFile(path_, s, tree, true, false, ui_));
    EXPECT_EQ(ui_.errors, std::vector<std::string>{"The file  '" + path_ +
                                                   "' is not a valid Quarvel project."});
    // A folder cannot load, and ClassifyFile calls both a folder and a missing file unreadable.
    EXPECT_FALSE(LoadProjectFile(dir_.Path().string(), s, tree, true, true, ui_));  // a folder
    EXPECT_EQ(ClassifyFile(dir_.Path().string()), FileKind::kUnreadable);
    EXPECT_EQ(ClassifyFile(dir_.File("none.qvp")), FileKind::kUnreadable);
}

// Finds where each of the eight blocks ends by reading them one by one, then cuts the file at each
// end, midway through each block and one byte before each end.
TEST_F(ProjectFileTest, AFileCutShortIsDamaged) {
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, false, ui_));
    const std::string whole = Read(path_);
    // Where each block of the saved file ends.
    std::vector<std::size_t> ends;
    {
        std::istringstream in(whole);
        BinaryReader r(in, whole.size());
        ProjectSettings s;
        ContentsTree tree;
        std::string header;
        const auto end = [&](bool ok) {
            ASSERT_TRUE(ok);
            // The position after a block is the file size less what the reader still has.
            ends.push_back(whole.size() - r.Remaining());
        };
        end(ReadCountedText(r, header));
        end(ReadBlockA(r, s));
        end(tree.ReadTreeBlock(r, {"C:\\none\\", ""}));
        end(ReadBlockB(r, s));
        end(tree.ReadLevelBlock(r));
        end(ReadBlockC(r, s));
        end(tree.ReadMarkBlock(r));
        end(ReadBlockD(r, s));
        ASSERT_EQ(ends.back(), whole.size());
    }
    const char* const kBlocks[] = {"header", "A", "tree", "B", "level", "C", "mark", "D"};
    struct Case {
        std::string name;
        std::size_t size;
        bool loads;
    };
    std::vector<Case> cases;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        // Only the older file that ends after its tree block, and the whole file, are whole.
        cases.push_back({std::string("after ") + kBlocks[i], ends[i], i == 2 || i == 7});
        cases.push_back(
            {std::string("inside ") + kBlocks[i], begin + (ends[i] - begin) / 2, false});
        cases.push_back({std::string("one byte short of ") + kBlocks[i], ends[i] - 1, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " (" + std::to_string(c.size) + " bytes)");
        Write(path_, whole.substr(0, c.size));
        ui_ = RecordingUi();
        ProjectSettings s;
        ContentsTree tree;
        EXPECT_EQ(LoadProjectFile(path_, s, tree, true, false, ui_), c.loads);
        if (c.loads) {
            EXPECT_TRUE(ui_.errors.empty());
            // The URL filters are read only from the whole file; the file cut after its tree loads
            // with none.
            EXPECT_EQ(s.urlFilters.size(), c.size == whole.size() ? 2u : 0u);
        } else {
            EXPECT_EQ(ui_.errors, std::vector<std::string>{" Error reading file '" + path_ + "'"});
        }
    }
}

// The saved tree of 2000 more nodes must go past 4 KB, so in a child with that file size limit the
// save fails and must leave the earlier file untouched.
TEST_F(ProjectFileTest, AFullDiskLeavesThePreviousFile) {
    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, false, ui_));
    const std::string before = Read(path_);
    for (int i = 0; i < 2000; ++i) {
        ContentsNode* n = tree_.AddFileNode(tree_.Root());
        tree_.SetTexts(n, "http://h.test/d/file" + std::to_string(i) + ".gif", "", "f");
    }
    // In a child whose files may not grow past 4 KB, the save fails as on a full disk.
    const pid_t child = fork();
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        RecordingUi ui;
        const bool saved = SaveProjectFile(path_, settings_, tree_, false, ui);
        // _exit skips atexit handlers and static destructors in the forked child; the exit code
        // carries the result back.
        _exit(!saved && ui.logs == std::vector<std::string>{"The disk is full !"} ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must exit normally with code 0: the save failed and the only log was the full-disk
    // message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read(path_), before);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    // Exactly one regular file is in the folder afterwards.
    EXPECT_EQ(files, 1);
}

TEST_F(ProjectFileTest, OpenCloseAndProposedName) {
    // A template opened in a project's place becomes a project next to it.
    const std::string templ = dir_.File("settings.qvt");
    // The template is text of names and values on CRLF lines; opening it yields a .qvp path beside
    // it.
    std::ofstream(templ) << "QV_THREADS \t\t23\r\nQV_TITLE \t\t\"From template\"\r\n";
    ProjectSettings s;
    ContentsTree tree;
    std::string documentPath;
    ASSERT_TRUE(OpenDocument(templ, s, tree, true, ui_, documentPath));
    EXPECT_EQ(documentPath, dir_.File("settings.qvp"));
    EXPECT_EQ(s.threads, 23);

    ASSERT_TRUE(SaveProjectFile(path_, settings_, tree_, false, ui_));
    ProjectSettings p;
    ASSERT_TRUE(OpenDocument(path_, p, tree, true, ui_, documentPath));
    EXPECT_EQ(documentPath, path_);
    EXPECT_EQ(tree.NodeCount(), 2);
    EXPECT_FALSE(OpenDocument(dir_.File("none.qvp"), p, tree, true, ui_, documentPath));

    // Closing: unmodified nothing; modified asks unless saving automatically.
    ui_ = RecordingUi();
    ui_.answer = false;
    // Answering no still closes and asks exactly the save question.
    EXPECT_TRUE(CloseDocument(path_, true, false, false, settings_, tree_, ui_));
    EXPECT_EQ(ui_.questions,
              std::vector<std::string>{"The Project has been changed.\nDo you want to save it?"});
    ui_ = RecordingUi();
    settings_.threads = 99;
    // With the third flag set no question is asked, and the change to 99 threads reaches the file.
    EXPECT_TRUE(CloseDocument(path_, true, true, false, settings_, tree_, ui_));
    EXPECT_TRUE(ui_.questions.empty());
    ProjectSettings saved;
    ContentsTree savedTree;
    ASSERT_TRUE(LoadProjectFile(path_, saved, savedTree, true, false, ui_));
    EXPECT_EQ(saved.threads, 99);

    ProjectSettings named;
    named.title = "My: Site?";
    named.projectDir = "\\home\\u\\sites\\";
    // Colon and question mark become underscores, the backslashes become slashes, and .qvp is
    // appended.
    EXPECT_EQ(ProposedProjectPath(named), "/home/u/sites/My_ Site_.qvp");
}

// A final extension is replaced with .qvb and is appended when there is none; a dot in a directory
// name is not an extension.
TEST(ProjectFileNames, BackupName) {
    EXPECT_EQ(BackupName("/home/u/site.qvp"), "/home/u/site.qvb");
    EXPECT_EQ(BackupName("/home/u.v/site"), "/home/u.v/site.qvb");
    EXPECT_EQ(BackupName("C:\\a.b\\site"), "C:\\a.b\\site.qvb");
}

}  // namespace
}  // namespace qv
