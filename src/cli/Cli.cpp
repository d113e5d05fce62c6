#include "cli/Cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "address/Address.h"
#include "app/SessionOptions.h"
#include "base/ProjectLock.h"
#include "cli/CliArguments.h"
#include "cli/CliChanges.h"
#include "cli/CliDomPages.h"
#include "cli/CliEncryption.h"
#include "cli/CliExport.h"
#include "cli/JsonOutput.h"
#include "cli/Progress.h"
#include "contents/CopyChanges.h"
#include "contents/DownloadLog.h"
#include "contents/FormatSize.h"
#include "contents/ProjectFile.h"
#include "engine/DownloadSession.h"
#include "export/CopyCheck.h"
#include "export/SessionArchive.h"
#include "export/WarcExchanges.h"
#include "platform/SpecialFolders.h"
#include "project/AsciiText.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/SettingCheck.h"
#include "project/SettingsTemplate.h"
#include "session/SessionParser.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TerminalUi : public ProjectFileUi {
  public:
    TerminalUi(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}
    void Error(const std::string& message) override {
        err_ << "quarvel-cli: " << MaskSecrets(message) << '\n';
    }
    // Nothing is asked in a terminal run: the answer is always No. For a
    // damaged project the user learns where its backup copy is instead.
    bool Ask(const std::string& question) override {
        if (!backupOf_.empty() && question == "Do you want to load the project backup copy?") {
            err_ << "quarvel-cli: the project's backup copy is '" << BackupName(backupOf_)
                 << "'; copy it over '" << backupOf_ << "' to go on from it\n";
        } else {
            err_ << "quarvel-cli: " << question << " (answered No)\n";
        }
        return false;
    }
    // The project being opened, whose backup copy a damaged file points to.
    void SetProject(const std::string& path) { backupOf_ = path; }
    void Log(const std::string& line) override {
        if (!quiet_) {
            err_ << MaskSecrets(line) << '\n';
        }
    }

  private:
    std::ostream& err_;
    bool quiet_;
    std::string backupOf_;
};

// Reading template text starts the start-address list afresh; the list is put
// back after a text that names none (and addresses given here always win).
struct StartList {
    explicit StartList(const ProjectSettings& s)
        : urls(s.startUrls), count(s.urlCount), single(s.singleUrl) {}
    void Restore(ProjectSettings& s) const {
        s.startUrls = urls;
        s.urlCount = count;
        s.singleUrl = single;
    }
    decltype(ProjectSettings::startUrls) urls;
    int count, single;
};

// A folder typed by the user, in the internal form with its final separator.
// Project files keep '\\' as their separator, so a folder whose name holds a
// backslash cannot be kept as given: refused with `error` set.
bool FolderSetting(const std::string& typed, std::string& folder, std::string& error) {
    if (typed.find('\\') != std::string::npos) {
        error = "the folder '" + typed +
                "' has a backslash in its name, which project files use to separate folders; "
                "choose a folder without one";
        return false;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(typed.empty() ? "." : typed, ec);
    if (ec) {
        error = "cannot use the folder '" + typed + "': " + ec.message();
        return false;
    }
    folder = InternalPath(absolute.lexically_normal().string());
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    return true;
}

// Whether files can be written into `folder` (native; `what` goes there): the folder, or the
// nearest folder above it that exists, when the download is to create it.
bool CheckWritableFolder(const std::string& folder, std::string_view what, std::string& error) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    while (!ec && !fs::exists(p, ec) && p.has_relative_path()) {
        p = p.parent_path();
    }
    if (ec) {
        error = "cannot use the folder '" + folder + "': " + ec.message();
        return false;
    }
    if (!fs::is_directory(p, ec)) {
        error = "'" + p.string() + "' is a file, not a folder: " + std::string(what) +
                " cannot go into '" + folder + "'";
        return false;
    }
    // A file made and removed again tells what permission bits alone do not
    // (the superuser, read-only and virtual file systems).
    std::string probe = (p / "qvXXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        error = "the folder '" + p.string() + "' cannot be written (" + std::strerror(errno) +
                "): " + std::string(what) + " cannot go into '" + folder + "'";
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The template of new projects chosen in the program options ("UseTemplFile",
// "TemplFile"). One that cannot be read is said and passed over, as the desktop
// program does; one with a bad value is refused.
bool ReadNewProjectTemplate(const ProgramOptions& options, ProjectSettings& s, TerminalUi& ui) {
    if (!options.useTemplFile || options.templFile.empty()) {
        return true;
    }
    std::ifstream in(options.templFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!in || !CheckTemplateText(text, error)) {
        if (!error.empty()) {
            ui.Error("the template of new projects '" + options.templFile + "', " + error);
            return false;
        }
        ui.Error("Cannot open the file '" + options.templFile + "'.");
        return true;
    }
    ProjectSettings read = s;
    if (SettingsTemplate::ReadText(text, read)) {
        s = read;
    } else {
        ui.Error("Cannot open the file '" + options.templFile + "'.");
    }
    return true;
}

bool ApplySettings(const Arguments& a, ProjectSettings& s, std::ostream& err) {
    const auto refuse = [&](const std::string& message) {
        err << "quarvel-cli: " << MaskSecrets(message) << '\n';
        return false;
    };
    if (!a.templateFile.empty()) {
        std::ifstream in(a.templateFile, std::ios::binary);
        std::error_code ec;
        if (!in || fs::is_directory(a.templateFile, ec)) {
            return refuse("Cannot open the file '" + a.templateFile + "'.");
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::string error;
        if (!CheckTemplateText(text, error)) {
            return refuse("template '" + a.templateFile + "', " + error);
        }
        const StartList before(s);
        if (!SettingsTemplate::ReadText(text, s)) {
            return refuse("Cannot open the file '" + a.templateFile + "'.");
        }
        if (!a.urls.empty()) {
            before.Restore(s);
        }
    }
    for (const std::string& set : a.sets) {
        const std::size_t eq = set.find('=');
        const std::string key = set.substr(0, eq);
        const std::string value = set.substr(eq + 1);
        std::string error;
        if (!CheckSettingValue(key, value, error)) {
            return refuse(error);
        }
        const StartList before(s);
        if (!SettingsTemplate::ReadText(SettingLine(key, value), s)) {
            return refuse("not a setting: " + set);
        }
        if (!EqualsNoCase(key, "QV_START_URL")) {
            before.Restore(s);
        }
        // A folder typed here is a native path, taken as typed.
        if (const std::string typed = s.projectDir;
            EqualsNoCase(key, "QV_PROJECT_DIR") && !FolderSetting(typed, s.projectDir, error)) {
            return refuse(error);
        }
    }
    ApplyArgumentChoices(a, s);
    return true;
}

void PrintTree(ContentsTree& tree, std::ostream& out, bool showSecrets) {
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n == tree.Root()) {
            continue;
        }
        const std::string line =
            n->StatusText() + '\t' + std::to_string(n->level == kNotSet ? -1 : n->level) + '\t' +
            PrintableText(n->Url()) + '\t' + PrintableText(NativePath(n->LocalPath()));
        out << (showSecrets ? line : MaskSecrets(line)) << '\n';
    }
}

void PrintInfo(const ProjectSettings& s, ContentsTree& tree, std::ostream& out, bool showSecrets) {
    if (showSecrets) {
        out << SettingsTemplate::Text(s);
    } else {
        ProjectSettings shown = s;
        for (std::string* secret : {&shown.password, &shown.zipPassword}) {
            if (!secret->empty()) {
                *secret = "***";
            }
        }
        out << MaskSecrets(SettingsTemplate::Text(shown));
    }
    const BranchStatistics st = tree.Root() ? tree.Statistics(tree.Root()) : BranchStatistics{};
    out << "\nAddresses: " << st.nodes << "\nDownloaded: " << st.downloaded << " ("
        << FormatSize(static_cast<std::uint64_t>(st.downloadedBytes))
        << ")\nFiltered out: " << st.filteredOut << "\nFailed: " << st.errors
        << "\nIncomplete: " << st.incomplete << '\n';
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts, const CliTerminal& terminal) {
    Arguments a;
    std::string error;
    if (!ParseArguments(args, a, error)) {
        err << "quarvel-cli: " << MaskSecrets(error) << "\nTry 'quarvel-cli --help'.\n";
        return kExitBadArguments;
    }
    // An archive is never written over: said before anything is written.
    for (const std::string& path : {a.warc, WarcIndexPath(a.warc)}) {
        if (std::error_code ec; !a.warc.empty() && fs::exists(fs::symlink_status(path, ec))) {
            err << "quarvel-cli: the web archive '" << path
                << "' already exists: an archive is never written over; name another file\n";
            return kExitBadArguments;
        }
    }
    // The program options, as the desktop program reads them.
    const ProgramOptions options = ReadProgramOptions();
    const bool backup = options.backupProject != 0;
    TerminalUi ui(err, a.quiet);
    Progress progress(out, a.quiet, terminal);
    Project project;
    DownloadSession session(project, progress);
    session.Transfer().options = TransferOptionsFrom(options);
    ProjectSettings& s = project.Settings();
    std::string projectPath;
    // One run at a time changes a project: taken before it is read, let go
    // after it is saved (and packed again). A folder where no lock can be made
    // (read-only media) is no place for another run's changes either.
    ProjectLock lock;
    const auto takeLock = [&](const std::string& path) {
        const ProjectLock::Result taken = lock.Take(path, error);
        if (taken == ProjectLock::Result::kFailed) {
            err << "quarvel-cli: " << error << "; another run of the project is not kept out\n";
        }
        if (taken != ProjectLock::Result::kHeldElsewhere) {
            return true;
        }
        err << "quarvel-cli: '" << path << "': " << error << "; try again when it has ended\n";
        return false;
    };
    // An encrypted project is packed again however the run ends.
    std::optional<RepackOnExit> repack;
    bool download = true;
    if (!a.projectFile.empty()) {
        if (ClassifyFile(a.projectFile) == FileKind::kUnreadable) {
            ui.Error("Cannot open the file '" + a.projectFile + "'.");
            return kExitBadArguments;
        }
        // A run that only looks at the project leaves it to a download that runs.
        const bool looksOnly = !a.download && !a.mode && !a.convert && a.exportKind.empty() &&
                               (a.info || a.tree || a.check || a.changes);
        if (!looksOnly && !takeLock(a.projectFile)) {
            return kExitBadArguments;
        }
        std::string password;
        if (!UnpackProjectFile(a.projectFile, password, terminal, err, a.quiet)) {
            return kExitBadArguments;
        }
        ui.SetProject(a.projectFile);
        if (!OpenDocument(a.projectFile, s, project.Tree(), backup, ui, projectPath)) {
            return kExitBadArguments;
        }
        ui.SetProject({});
        if (!password.empty()) {
            s.encryptionPassword = password;
        }
        const bool unpacked =
            UnpackDownloadedFiles(projectPath, s, project.Tree(), terminal, err, a.quiet);
        repack.emplace(projectPath, projectPath, s, project.Tree(), err, a.quiet);
        if (!unpacked) {
            return kExitBadArguments;  // packed again as it was
        }
        if (!a.project.empty()) {
            projectPath = a.project;
        }
        // Opened only to look at it, unless a download is asked for.
        download =
            a.download || a.mode ||
            !(a.info || a.tree || a.check || a.changes || a.convert || !a.exportKind.empty());
    } else {
        const SettingsDefaults defaults = options.ProjectDefaults(DocumentsFolder());
        s.Reset(&defaults);
        // A new project ends after 100,000 files unless told otherwise (a
        // template or --set): a site that makes pages without end cannot fill
        // the disk.
        s.limitFileCount = 1;
        s.maxFileCount = 100000;
        if (!ReadNewProjectTemplate(options, s, ui)) {
            return kExitBadArguments;
        }
        // The download folder and the title follow the command line (ApplySettings, below).
        s.projectDir.clear();
        for (std::size_t i = 0; i < a.urls.size(); ++i) {
            s.startUrls[i] = a.urls[i];
        }
        s.urlCount = static_cast<int>(a.urls.size());
        s.singleUrl = a.urls.size() == 1 ? 1 : 0;
        s.title = ProjectTitleOf(a.urls[0]);
    }
    if (!ApplySettings(a, s, err)) {
        return kExitBadArguments;
    }
    if (a.user || !a.passwordFile.empty()) {
        std::string why;
        const std::optional<std::string> password = ReadPassword(a, terminal, why);
        if (!password) {
            err << "quarvel-cli: " << why << '\n';
            return kExitBadArguments;
        }
        s.password = *password;
    }
    if (a.noRobots) {
        session.Transfer().options.obeyRobots = 0;
    }
    if (a.projectFile.empty()) {
        // The download folder: -o, else QV_PROJECT_DIR of --set or the
        // template, else the current folder.
        const bool dirSet = std::any_of(a.sets.begin(), a.sets.end(), [](const std::string& set) {
            return EqualsNoCase(set.substr(0, set.find('=')), "QV_PROJECT_DIR");
        });
        const std::string error = [&] {
            std::string why;
            if (!a.output.empty() && dirSet) {
                return std::string(
                    "-o and --set QV_PROJECT_DIR both name the download folder: give one");
            }
            if ((!a.output.empty() || s.projectDir.empty()) &&
                !FolderSetting(a.output, s.projectDir, why)) {
                return why;
            }
            CheckWritableFolder(NativePath(ExpandFolderMacros(s.projectDir)), "the download", why);
            return why;
        }();
        if (!error.empty()) {
            err << "quarvel-cli: " << error << '\n';
            return kExitBadArguments;
        }
    }
    if (projectPath.empty()) {
        projectPath = a.project.empty() ? ProposedProjectPath(s) : a.project;
        // Its folder is made now (the download makes it anyway) to hold the lock.
        std::error_code ec;
        if (const fs::path folder = fs::absolute(projectPath, ec).parent_path(); !ec) {
            fs::create_directories(folder, ec);
        }
        if (!takeLock(projectPath)) {
            return kExitBadArguments;
        }
    }
    if (!a.project.empty()) {
        // The project is saved at the end: a place where it cannot be is said now.
        std::error_code ec;
        std::string error;
        if (fs::is_directory(a.project, ec)) {
            error = "'" + a.project + "' is a folder: -p names the project file";
        } else {
            const fs::path folder = fs::absolute(a.project, ec).parent_path();
            CheckWritableFolder(folder.string(), "the project file", error);
        }
        if (!error.empty()) {
            err << "quarvel-cli: " << error << '\n';
            return kExitBadArguments;
        }
    }

    if (!a.warc.empty() && !download) {
        err << "quarvel-cli: --warc records a download: give -D with a project file\n";
        return kExitBadArguments;
    }
    // The web archive: the file --warc names, else with the project's setting one of its own.
    // The project's own that cannot be made is said, and the download goes on without it.
    std::unique_ptr<SessionArchive> archive;
    bool archiveMissing = false;
    if (download && (!a.warc.empty() || s.webArchive)) {
        archive = std::make_unique<SessionArchive>(session.Transfer());
        if (!a.warc.empty() && !archive->Open(a.warc)) {
            err << "quarvel-cli: " << archive->Error() << '\n';
            return kExitBadArguments;
        }
        if (a.warc.empty() && !archive->OpenInFolder(NativePath(ExpandFolderMacros(s.projectDir)),
                                                     s.title, std::time(nullptr))) {
            err << "quarvel-cli: " << archive->Error()
                << "; the download goes on without its web archive\n";
            archive.reset();
            archiveMissing = true;
        }
    }
    // A second Ctrl-C ends the run at once, the archive closed with its index first.
    const auto endNowIfAskedTwice = [&] {
        if (interrupts.load() >= 2) {
            if (archive) {
                archive->CloseNow();
            }
            std::_Exit(kExitStopped);
        }
    };

    int result = kExitCompleted;
    SessionParser parser(session);
    session.SetParser(&parser);
    // Pages read through the HTML engine: its events run on this thread while
    // it waits for the download.
    std::unique_ptr<CliDomPages> domPages;
    if (s.useDomParser && download) {
        std::string why;
        domPages = CliDomPages::Start(why);
        if (domPages) {
            parser.SetDomEngine(domPages->Engine());
        } else {
            err << "quarvel-cli: " << why << ": pages are read as text\n";
        }
    }
    // Ctrl-C stops what runs as the Stop command does.
    const auto waitForEnd = [&] {
        int handled = interrupts.load();
        while (!session.WaitFor(domPages ? 20ms : 200ms)) {
            if (domPages) {
                domPages->RunDueEvents();
            }
            if (interrupts.load() != handled) {
                handled = interrupts.load();
                session.Stop();
                if (archive) {
                    endNowIfAskedTwice();
                }
            }
        }
    };
    if (download) {
        // With a download, the links are converted when it ends.
        session.SetConvertAfterDownload(a.convert);
        // A preview keeps the start mode; a new project starts anew.
        const bool preview = a.mode && *a.mode == kPreviewMode;
        if (a.projectFile.empty() && !preview) {
            session.SetStartMode(kNewDownload);
        } else if (a.mode && !preview) {
            session.SetStartMode(static_cast<StartMode>(*a.mode));
        } else if (!preview) {
            session.ChooseStartMode(nullptr);
        }
        // A saved project keeps its log beside it; a new one's moves there once saved.
        std::error_code ec;
        if (fs::exists(projectPath, ec)) {
            project.SetFile(projectPath);
        }
        progress.SetProject(s.limitFileCount != 0, s.maxFileCount, s.defaultFileName);
        progress.Start();
        session.StartDownload(nullptr, preview);
        waitForEnd();
        progress.Finish();
        if (!a.quiet) {
            out << session.FinalStatus() << ": " << session.FilesDownloaded()
                << " files downloaded ("
                << FormatSize(static_cast<std::uint64_t>(session.SessionBytes())) << "), "
                << session.FilesFailed() << " failed, " << session.FilesFilteredOut()
                << " filtered out\nOffline copy: "
                << NativePath(s.resolvedDir.empty() ? s.projectDir : s.resolvedDir) << '\n';
            // What the download changed, in one line (--changes lists the files).
            CopyChanges changes;
            if (std::string ignored; !preview && changes.Load(ChangesPathFor(s), ignored)) {
                if (const auto lines = ChangeLogLines(changes, 0); !lines.empty()) {
                    out << lines.front() << '\n';
                }
            }
        }
        if (session.StoppedByUser() || session.LimitReason() != kNoLimit) {
            result = kExitStopped;
        } else if (session.FilesFailed() > 0) {
            result = kExitFailedFiles;
        }
        if (archive) {
            if (!archive->Close()) {
                err << "quarvel-cli: the web archive " << archive->Path() << ": "
                    << archive->Error() << '\n';
                if (result == kExitCompleted) {
                    result = kExitFailedFiles;
                }
            } else if (!a.quiet) {
                out << "Web archive: " << archive->Path() << " (index " << archive->IndexPath()
                    << ")\n";
            }
            endNowIfAskedTwice();  // a Ctrl-C while the archive closed
        }
        if (archiveMissing && result == kExitCompleted) {
            result = kExitFailedFiles;
        }
        if (std::error_code ec; !fs::path(projectPath).parent_path().empty()) {
            fs::create_directories(fs::path(projectPath).parent_path(), ec);
        }
        if (!SaveProjectFile(projectPath, s, project.Tree(), backup, ui)) {
            return kExitStopped;
        }
        project.SetFile(projectPath);
        if (!a.quiet) {
            out << "Project: " << projectPath << '\n';
            if (const std::string log = project.LogPath(); !log.empty()) {
                out << "Log: " << log << '\n';
            }
            if (const std::string report = project.ReportPath(); !report.empty()) {
                out << "Report: " << report << '\n';
            }
        }
    } else if (a.convert) {
        // Every downloaded page of the project, now.
        session.StartConvertLinks(nullptr, false);
        waitForEnd();
        if (!a.quiet) {
            out << "Converting Links: " << session.FinalStatus() << ", " << session.ConvertedFiles()
                << " files rewritten\nOffline copy: " << NativePath(s.resolvedDir) << '\n';
        }
        if (session.StoppedByUser()) {
            result = kExitStopped;
        }
        if (std::error_code ec; !fs::path(projectPath).parent_path().empty()) {
            fs::create_directories(fs::path(projectPath).parent_path(), ec);
        }
        if (!SaveProjectFile(projectPath, s, project.Tree(), backup, ui)) {
            return kExitStopped;
        }
    }
    session.SetParser(nullptr);
    // An export asked for on the command line; else, after a download, the
    // project's own automatic export with its stored settings.
    std::optional<ExportRequest> exportRequest;
    if (!a.exportKind.empty()) {
        exportRequest = ExportRequestFor(s, *ExportKindByName(a.exportKind), projectPath,
                                         project.LogPath(), UrlCacheFolder());
        exportRequest->target =
            a.exportKind == "cache" && a.exportTo == "-" ? UrlCacheFolder() : a.exportTo;
    } else if (download && s.autoExport &&
               !(ExportKindOf(s.copyTarget) == ExportKind::kDevice ? s.copyText1 : s.copyDirName)
                    .empty()) {
        exportRequest = ExportRequestFor(s, projectPath, project.LogPath(), UrlCacheFolder());
        if (!a.quiet && !a.json) {
            out << "Exporting...\n";
        }
    }
    if (exportRequest) {
        exportRequest->helpCompiler = options.cmhCompilerPath;
        if (exportRequest->kind == ExportKind::kDevice) {
            // The device knows the project by its sync id, kept in the project
            // file from the first upload on. No question is asked here: a file
            // the device refuses ends the export.
            bool created = false;
            exportRequest->device.syncId = DeviceSyncId(s, &created);
            if (created && !projectPath.empty() &&
                !SaveProjectFile(projectPath, s, project.Tree(), backup, ui)) {
                return kExitStopped;
            }
            exportRequest->device.connection.transfer = TransferOptionsFrom(options);
        }
        bool incomplete = false;
        if (!RunCliExport(project.Tree(), *exportRequest, &project.Log(), a.quiet || a.json,
                          terminal.live, out, err, interrupts, incomplete)) {
            return kExitStopped;
        }
        if (incomplete && result == kExitCompleted) {
            result = kExitFailedFiles;
        }
    }
    if (a.changes) {
        // After a download of this run: what it changed.
        if (!PrintCopyChanges(s, a.json, out, err)) {
            return kExitFailedFiles;
        }
        if (a.json) {
            return result;
        }
    }
    if (a.check) {
        // Last, after a download or conversion of this run: the copy as it is now.
        const CopyCheckReport report = CheckCopy(project.Tree());
        if (a.json) {
            PrintCopyCheckJson(report, out);
        } else {
            PrintCopyCheck(report, out);
        }
        if (!report.Whole() && result == kExitCompleted) {
            result = kExitFailedFiles;
        }
        if (a.json) {
            return result;
        }
    }
    if (a.json) {
        // One document: the object of --info, the array of --tree, or both in one object.
        const bool both = a.info && a.tree;
        out << (both ? "{\"info\":" : "");
        if (a.info) {
            PrintInfoJson(s, project.Tree(), out, a.showSecrets);
        }
        out << (both ? ",\n\"tree\":" : "");
        if (a.tree) {
            PrintTreeJson(project.Tree(), out, a.showSecrets);
        }
        out << (both ? "}\n" : "\n");
    } else {
        if (a.info) {
            PrintInfo(s, project.Tree(), out, a.showSecrets);
        }
        if (a.tree) {
            PrintTree(project.Tree(), out, a.showSecrets);
        }
    }
    return result;
}

}  // namespace qv
