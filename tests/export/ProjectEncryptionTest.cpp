#include "export/ProjectEncryption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contents/ProjectFile.h"
#include "export/ZipArchive.h"
#include "project/SettingsBlocks.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Read;
using test::TempDir;
using test::Write;

constexpr const char* kPassword = "s3cret pass";

// Bytes that differ from file to file and do not all compress away.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A project file's header followed by bytes of its own.
std::string ProjectBytes(std::size_t size, unsigned seed) {
    return std::string(1, static_cast<char>(kProjectHeader.size())) + std::string(kProjectHeader) +
           Bytes(size, seed);
}

// Answers as a person would and notes what was shown.
class TestUi : public EncryptionUi {
  public:
    void ShowInfo(const std::string& text) override {
        infos.push_back(text);
        ++open;
    }
    void CloseInfo() override { --open; }
    bool AskPassword(std::string& password) override {
        ++asked;
        if (!answer) {
            return false;
        }
        password = *answer;
        return true;
    }
    void Error(const std::string& message) override { errors.push_back(message); }
    void Information(const std::string& message) override { information.push_back(message); }

    std::optional<std::string> answer = kPassword;  // nullopt: Cancel
    std::vector<std::string> infos;
    std::vector<std::string> errors;
    std::vector<std::string> information;
    int open = 0;
    int asked = 0;
};

// Every file under `root` (relative names) with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = Read(entry.path());
        }
    }
    return files;
}

// A saved project with its log, downloaded files (one without an extension,
// one in a sub-folder), the report and its logo.
struct Project {
    explicit Project(const fs::path& root, const std::string& fileName = "Site.qvp") {
        const fs::path folder = root / "Site";
        files.projectFile = (folder / fileName).string();
        files.logFile = DownloadLog(files.projectFile);
        files.downloadFolder = (folder / "dl").string() + "/";
        files.reportFile = (folder / "dl/_QVReport/Site_Report.htm").string();
        Write(files.projectFile, ProjectBytes(3000, 1));
        Write(files.logFile, "log line\r\n" + Bytes(500, 2));
        for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
                 {"index.htm", 20000}, {"img/a.gif", 70000}, {"noext", 10}, {"deep/x/y.css", 0}}) {
            const fs::path file = folder / "dl" / name;
            Write(file, Bytes(size, static_cast<unsigned>(name.size())));
            files.downloadedFiles.push_back(file.string());
        }
        files.downloadedFiles.push_back((folder / "dl/never-saved.htm").string());
        Write(files.reportFile, "<html>report</html>");
        Write(folder / "dl/_QVReport/qvlogo.gif", "GIF89a" + Bytes(100, 3));
        archive = DownloadArchivePath(files.projectFile);
        original = Snapshot(folder);
    }
    static std::string DownloadLog(const std::string& project) {
        return project.substr(0, project.rfind('.')) + ".log";
    }
    fs::path Folder() const { return fs::path(files.projectFile).parent_path(); }

    ProjectFiles files;
    std::string archive;
    std::map<std::string, std::string> original;
};

// What a folder holds that a run must not leave: temporary files and folders.
std::vector<std::string> Leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find("qvcrypt") != std::string::npos || name.ends_with(".part")) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Opening the project again: its file unpacked when packed, then its
// downloaded files (the archive's absence is no failure here).
void Reopen(const Project& p) {
    TestUi ui;
    std::string password;
    if (IsEncryptedProjectFile(p.files.projectFile)) {
        ASSERT_TRUE(DecryptProjectFiles(p.files.projectFile, password, ui));
    }
    password = kPassword;
    const bool had = fs::exists(p.archive);
    EXPECT_EQ(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui), had);
}

class ExportEncryptionTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(ExportEncryptionTest, ProjectFileAndLogPackedInPlaceAndBack) {
    Project p(dir_.Path());
    TestUi ui;
    // The plain backup copy beside the project would keep what is packed readable.
    const std::string backup = BackupName(p.files.projectFile);
    fs::copy_file(p.files.projectFile, backup);
    // Every temporary file is the owner's alone, libzip's half-written one
    // ("<temporary name>.XXXXXX") among them.
    bool halfWritten = false;
    const auto checkTemps = [&] {
        for (const auto& entry : fs::directory_iterator(p.Folder())) {
            const std::string name = entry.path().filename().string();
            if (name.find("qvcrypt") != std::string::npos) {
                struct stat st {};
                ::stat(entry.path().c_str(), &st);
                EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
                halfWritten = halfWritten || name.size() > 16;
            }
        }
    };
    ASSERT_TRUE(EncryptProjectFiles(p.files, kPassword, ui, checkTemps));
    EXPECT_TRUE(halfWritten);
    EXPECT_TRUE(IsEncryptedProjectFile(p.files.projectFile));
    EXPECT_EQ(ClassifyFile(p.files.projectFile), FileKind::kProject);
    EXPECT_FALSE(fs::exists(p.files.logFile));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(ui.infos, std::vector<std::string>{"Encrypting Project Files..."});
    EXPECT_EQ(ui.open, 0);
    EXPECT_TRUE(ui.errors.empty());
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(p.files.projectFile));
        ASSERT_EQ(zip.EntryCount(), 2);
        EXPECT_EQ(zip.EntryName(0), "Site.qvp");
        EXPECT_EQ(zip.EntryName(1), "Site.log");
        EXPECT_TRUE(zip.IsEncrypted(0));
        EXPECT_TRUE(zip.IsEncrypted(1));
    }
    const std::string packed = Read(p.files.projectFile);
    EXPECT_EQ(packed.find(kPassword), std::string::npos);

    // Closing again does not pack the packed file.
    ASSERT_TRUE(EncryptProjectFiles(p.files, kPassword, ui));
    EXPECT_EQ(Read(p.files.projectFile), packed);

    std::string password;
    ASSERT_TRUE(DecryptProjectFiles(p.files.projectFile, password, ui));
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(password, kPassword);
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
    EXPECT_TRUE(Leftovers(p.Folder()).empty());
    struct stat st {};
    ::stat(p.files.projectFile.c_str(), &st);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(ExportEncryptionTest, DownloadedFilesReportAndLogoPackedWithFullPathsAndBack) {
    Project p(dir_.Path());
    TestUi ui;
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    EXPECT_EQ(ui.infos, std::vector<std::string>{"Encrypting Downloaded Files..."});
    EXPECT_TRUE(ui.errors.empty());
    // Only the project file, its log and the archive are left; the emptied
    // download folder is gone.
    EXPECT_FALSE(fs::exists(p.files.downloadFolder));
    EXPECT_TRUE(fs::exists(p.files.projectFile));
    EXPECT_TRUE(fs::exists(p.files.logFile));
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(p.archive));
        std::vector<std::string> names;
        for (std::int64_t i = 0; i < zip.EntryCount(); ++i) {
            names.push_back(zip.EntryName(i));
            EXPECT_TRUE(zip.IsEncrypted(i));
        }
        const std::string dl = fs::path(p.files.downloadFolder).relative_path().string();
        EXPECT_EQ(names, (std::vector<std::string>{
                             dl + "index.htm", dl + "img/a.gif", dl + "noext", dl + "deep/x/y.css",
                             dl + "_QVReport/Site_Report.htm", dl + "_QVReport/qvlogo.gif"}));
    }
    std::string password = kPassword;
    ASSERT_TRUE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui));
    EXPECT_EQ(ui.asked, 0);  // the project's own password
    EXPECT_FALSE(fs::exists(p.archive));
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
    EXPECT_TRUE(Leftovers(p.Folder()).empty());
}

TEST_F(ExportEncryptionTest, ArchiveNamedAfterTheProjectFile) {
    EXPECT_EQ(DownloadArchivePath("/a/b/Site.qvp"), "/a/b/Site.qvz");
    EXPECT_EQ(DownloadArchivePath("/a/b.d/Site"), "/a/b.d/Site.qvz");
    EXPECT_EQ(DownloadArchivePath("/a/b/Site.x.qvp"), "/a/b/Site.x.qvz");
    EXPECT_EQ(DownloadArchivePath(""), "");

    // A project file without a "." round-trips with both archives.
    Project p(dir_.Path(), "Site");
    p.files.logFile = p.files.projectFile + ".log";
    Write(p.files.logFile, "the log");
    p.original = Snapshot(p.Folder());
    EXPECT_EQ(p.archive, p.files.projectFile + ".qvz");
    TestUi ui;
    ASSERT_TRUE(EncryptProjectFiles(p.files, kPassword, ui));
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    EXPECT_FALSE(fs::exists(p.files.logFile));
    Reopen(p);
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
}

TEST_F(ExportEncryptionTest, WrongPasswordOrCancelLeavesTheArchives) {
    struct Case {
        std::optional<std::string> answer;
        std::string projectError, projectInformation, downloadsError, downloadsInformation;
    };
    const std::vector<Case> cases = {
        {"wrong", "Failed to Decrypt Project files.", "", "Failed to Decrypt Downloaded files.",
         ""},
        {std::nullopt, "", "Project files won't be decrypted.", "",
         "Downloaded files won't be decrypted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancel)"));
        TempDir dir;
        Project p(dir.Path());
        TestUi packer;
        ASSERT_TRUE(EncryptProjectFiles(p.files, kPassword, packer));
        ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, packer));
        const auto packed = Snapshot(p.Folder());

        TestUi ui;
        ui.answer = c.answer;
        std::string password;
        EXPECT_FALSE(DecryptProjectFiles(p.files.projectFile, password, ui));
        EXPECT_FALSE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui));
        EXPECT_EQ(ui.asked, 2);
        EXPECT_TRUE(password.empty());
        std::vector<std::string> errors, information;
        for (const std::string& text : {c.projectError, c.downloadsError}) {
            if (!text.empty()) {
                errors.push_back(text);
            }
        }
        for (const std::string& text : {c.projectInformation, c.downloadsInformation}) {
            if (!text.empty()) {
                information.push_back(text);
            }
        }
        EXPECT_EQ(ui.errors, errors);
        EXPECT_EQ(ui.information, information);
        EXPECT_EQ(ui.open, 0);
        EXPECT_EQ(Snapshot(p.Folder()), packed);
    }
}

TEST_F(ExportEncryptionTest, OtherZipFilesAreNotTakenForAProject) {
    // A zip of three files, and one whose first entry is no project: opened
    // as projects, they stay whole.
    Write(dir_.Path() / "a.txt", "a");
    Write(dir_.Path() / "project.qvp", ProjectBytes(100, 4));
    const struct {
        const char* name;
        std::vector<std::string> entries;
    } cases[] = {{"three.qvp", {"project.qvp", "a.txt", "a.txt"}}, {"text.qvp", {"a.txt"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.name);
        {
            ZipArchive zip;
            ASSERT_TRUE(zip.Create(path));
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                ASSERT_TRUE(zip.AddFile(dir_.File(c.entries[i]), std::to_string(i) + c.entries[i]));
            }
            ASSERT_TRUE(zip.Close(false));
        }
        const std::string before = Read(path);
        ASSERT_TRUE(IsEncryptedProjectFile(path));
        TestUi ui;
        std::string password;
        EXPECT_FALSE(DecryptProjectFiles(path, password, ui));
        EXPECT_EQ(ui.errors, std::vector<std::string>{"Failed to Decrypt Project files."});
        EXPECT_EQ(ui.asked, 0);  // not encrypted: nothing to ask
        EXPECT_EQ(Read(path), before);
        EXPECT_TRUE(Leftovers(dir_.Path()).empty());
    }
}

TEST_F(ExportEncryptionTest, MissingArchiveOfDownloadedFiles) {
    Project p(dir_.Path());
    TestUi ui;
    std::string password = kPassword;
    EXPECT_FALSE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Failed to Decrypt Downloaded files."});
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
}

TEST_F(ExportEncryptionTest, EntryOutsideTheProjectsFoldersIsRefusedAndNamed) {
    Project p(dir_.Path());
    const fs::path outside = dir_.Path() / "elsewhere" / "evil.sh";
    const fs::path inside = fs::path(p.files.downloadFolder) / "new.htm";
    Write(dir_.Path() / "source", "payload");
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Create(p.archive));
        zip.SetPassword(kPassword);
        ASSERT_TRUE(zip.AddFile(dir_.File("source"), outside.relative_path().string()));
        ASSERT_TRUE(zip.AddFile(dir_.File("source"), inside.relative_path().string()));
        ASSERT_TRUE(zip.Close(false));
    }
    TestUi ui;
    std::string password = kPassword;
    EXPECT_FALSE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(Read(inside), "payload");
    EXPECT_TRUE(fs::exists(p.archive));  // not every entry was unpacked
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_TRUE(ui.errors[0].starts_with("Failed to Decrypt Downloaded files."));
    EXPECT_NE(ui.errors[0].find(outside.relative_path().string()), std::string::npos);
}

// Folder entries (other zip tools write them) need no unpacking.
TEST_F(ExportEncryptionTest, FolderEntriesArePassedOver) {
    if (std::system("command -v zip >/dev/null") != 0) {
        GTEST_SKIP() << "zip is missing";
    }
    Project p(dir_.Path());
    TestUi ui;
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    const fs::path folder = fs::path(p.files.downloadFolder) / "img";
    fs::create_directories(folder);
    const std::string add =
        "cd / && zip -q '" + p.archive + "' '" + folder.relative_path().string() + "/'";
    ASSERT_EQ(std::system(add.c_str()), 0);
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(p.archive));
        ASSERT_GE(zip.FindEntry(folder.relative_path().string() + "/", true), 0);
    }
    fs::remove(folder);
    std::string password = kPassword;
    ASSERT_TRUE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui))
        << (ui.errors.empty() ? "" : ui.errors.back());
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
}

TEST_F(ExportEncryptionTest, ArchiveStillPackedKeepsItsFilesWhenPackedAgain) {
    // The downloaded files were not unpacked (the person declined), a new
    // file was downloaded meanwhile, and the project is closed again.
    Project p(dir_.Path());
    TestUi ui;
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    const fs::path added = fs::path(p.files.downloadFolder) / "later.htm";
    Write(added, "downloaded later");
    p.files.downloadedFiles.push_back(added.string());
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    EXPECT_FALSE(fs::exists(added));
    std::string password = kPassword;
    ASSERT_TRUE(DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui));
    auto expected = p.original;
    expected["dl/later.htm"] = "downloaded later";
    EXPECT_EQ(Snapshot(p.Folder()), expected);

    // Packing with another password than the archive's fails and keeps all.
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    Write(added, "again");
    const auto before = Snapshot(p.Folder());
    EXPECT_FALSE(EncryptDownloadedFiles(p.archive, p.files, true, false, "other", ui));
    EXPECT_EQ(ui.errors.back(), "Failed to Encrypt Downloaded files.");
    EXPECT_EQ(Snapshot(p.Folder()), before);
}

// A closed project moved to another folder unpacks its files where it is
// now: nothing is written where it was, and packing it there again (its
// files still packed) keeps every one.
TEST_F(ExportEncryptionTest, AMovedProjectUnpacksWhereItIsNow) {
    Project p(dir_.Path() / "before");
    TestUi ui;
    ASSERT_TRUE(EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui));
    const fs::path moved = dir_.Path() / "after";
    fs::create_directories(moved);
    fs::rename(p.Folder(), moved / "Site");
    Project there = p;  // the same project, its paths in the new folder
    const auto move = [&](std::string& path) {
        path = (moved / fs::relative(path, dir_.Path() / "before")).string();
    };
    move(there.files.projectFile);
    move(there.files.logFile);
    move(there.files.downloadFolder);
    there.files.downloadFolder += "/";
    move(there.files.reportFile);
    for (std::string& file : there.files.downloadedFiles) {
        move(file);
    }
    there.archive = DownloadArchivePath(there.files.projectFile);

    // Closed again before it was unpacked: the packed files move along.
    ASSERT_TRUE(EncryptDownloadedFiles(there.archive, there.files, true, false, kPassword, ui));
    std::string password = kPassword;
    ASSERT_TRUE(DecryptDownloadedFiles(there.archive, there.files.Folders(), password, ui))
        << (ui.errors.empty() ? "" : ui.errors.back());
    EXPECT_EQ(Snapshot(there.Folder()), p.original);
    EXPECT_FALSE(fs::exists(dir_.Path() / "before" / "Site"));
}

TEST_F(ExportEncryptionTest, NoPasswordPacksNothing) {
    Project p(dir_.Path());
    TestUi ui;
    EXPECT_FALSE(EncryptProjectFiles(p.files, "", ui));
    EXPECT_FALSE(EncryptDownloadedFiles(p.archive, p.files, true, false, "", ui));
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"Failed to Encrypt Project files.",
                                                   "Failed to Encrypt Downloaded files."}));
    EXPECT_EQ(Snapshot(p.Folder()), p.original);
}

// Each operation run in a child process killed at each point where it
// changes what is on disk: the folder then holds the plain project or the
// whole archive, and opening the project again gives back every byte.
TEST_F(ExportEncryptionTest, KilledAtAnyStepLosesNothing) {
    using Operation = std::function<void(Project&, const EncryptionStep&)>;
    struct Case {
        const char* name;
        bool packedBefore;  // the operation starts from the closed project
        Operation run;
    };
    const std::vector<Case> cases = {
        {"encrypt project files", false,
         [](Project& p, const EncryptionStep& step) {
             TestUi ui;
             EncryptProjectFiles(p.files, kPassword, ui, step);
         }},
        {"encrypt downloaded files", false,
         [](Project& p, const EncryptionStep& step) {
             TestUi ui;
             EncryptDownloadedFiles(p.archive, p.files, true, false, kPassword, ui, step);
         }},
        {"decrypt project files", true,
         [](Project& p, const EncryptionStep& step) {
             TestUi ui;
             std::string password = kPassword;
             DecryptProjectFiles(p.files.projectFile, password, ui, step);
         }},
        {"decrypt downloaded files", true,
         [](Project& p, const EncryptionStep& step) {
             TestUi ui;
             std::string password = kPassword;
             DecryptDownloadedFiles(p.archive, p.files.Folders(), password, ui, step);
         }},
    };
    // Runs the case in a child killed at step `killAt` (never when 0); the
    // number of steps it heard when it ran to its end.
    const auto runChild = [](const Case& c, Project& p, int killAt) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int steps = 0;
            c.run(p, [&] {
                if (++steps == killAt) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
            ::_exit(steps);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    const auto prepare = [](const Case& c, const fs::path& root) {
        auto p = std::make_unique<Project>(root);
        if (c.packedBefore) {
            TestUi ui;
            EXPECT_TRUE(EncryptProjectFiles(p->files, kPassword, ui));
            EXPECT_TRUE(EncryptDownloadedFiles(p->archive, p->files, true, false, kPassword, ui));
        }
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int total = 0;
        {
            TempDir dir;
            auto p = prepare(c, dir.Path());
            const int status = runChild(c, *p, 0);
            ASSERT_TRUE(WIFEXITED(status));
            total = WEXITSTATUS(status);
        }
        ASSERT_GE(total, 2);
        ASSERT_LT(total, 40);
        for (int killAt = 1; killAt <= total; ++killAt) {
            SCOPED_TRACE("killed at step " + std::to_string(killAt));
            TempDir dir;
            auto p = prepare(c, dir.Path());
            const int status = runChild(c, *p, killAt);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // The project file is whole: plain as it was, or a readable archive.
            if (IsEncryptedProjectFile(p->files.projectFile)) {
                ZipArchive zip;
                EXPECT_TRUE(zip.Open(p->files.projectFile));
            } else {
                EXPECT_EQ(Read(p->files.projectFile), p->original["Site.qvp"]);
            }
            Reopen(*p);
            EXPECT_EQ(Snapshot(p->Folder()), p->original);
            EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace qv
