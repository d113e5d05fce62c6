#include "cli/Cli.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "address/Address.h"
#include "cli/Progress.h"
#include "contents/DownloadLog.h"
#include "contents/FormatSize.h"
#include "contents/ProjectFile.h"
#include "engine/CQVDoc.h"
#include "parse/SessionParser.h"
#include "project/AsciiText.h"
#include "project/CQVTempl.h"
#include "project/LocalPath.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Arguments {
    std::vector<std::string> urls;
    std::string projectFile;  // an existing project or template to open
    std::string output;
    std::string project;
    std::string templateFile;
    std::vector<std::string> sets;
    bool download = false;
    std::optional<int> mode;  // a StartMode, or 0 for a preview
    bool convert = false;
    bool info = false;
    bool tree = false;
    bool quiet = false;
    bool showSecrets = false;  // --info and --tree show passwords as stored
};

bool LooksLikeProject(const std::string& arg) {
    const fs::path p(arg);
    const std::string ext = p.extension().string();
    return ext == ".qvp" || ext == ".qvt" || ext == ".qvb" ||
           (arg.find("://") == std::string::npos && fs::is_regular_file(p));
}

std::optional<int> ModeByName(std::string_view name) {
    static const std::pair<std::string_view, int> kModes[] = {
        {"new", kNewDownload},   {"continue", kContinueDownload}, {"selected", kSelectedOnly},
        {"failed", kFailedOnly}, {"incomplete", kIncompleteOnly}, {"preview", 0},
    };
    for (const auto& [n, m] : kModes) {
        if (n == name) {
            return m;
        }
    }
    return std::nullopt;
}

// False with `error` set on a bad argument.
bool ParseArguments(const std::vector<std::string>& args, Arguments& a, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (arg == "-o" || arg == "--output") {
            if (!value(a.output))
                return false;
        } else if (arg == "-p" || arg == "--project") {
            if (!value(a.project))
                return false;
        } else if (arg == "-t" || arg == "--template") {
            if (!value(a.templateFile))
                return false;
        } else if (arg == "--set") {
            if (!value(v))
                return false;
            const std::size_t eq = v.find('=');
            if (eq == 0 || eq == std::string::npos) {
                error = "--set needs KEY=VALUE, not '" + v + "'";
                return false;
            }
            a.sets.push_back(v);
        } else if (arg == "-D" || arg == "--download") {
            a.download = true;
        } else if (arg == "--mode") {
            if (!value(v))
                return false;
            a.mode = ModeByName(v);
            if (!a.mode) {
                error = "unknown mode '" + v + "'";
                return false;
            }
        } else if (arg == "-CONV" || arg == "--convert") {
            a.convert = true;
        } else if (arg == "--info") {
            a.info = true;
        } else if (arg == "--tree") {
            a.tree = true;
        } else if (arg == "--show-secrets") {
            a.showSecrets = true;
        } else if (arg == "-q" || arg == "--quiet") {
            a.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (LooksLikeProject(arg)) {
            if (!a.projectFile.empty()) {
                error = "only one project can be opened at a time";
                return false;
            }
            a.projectFile = arg;
        } else {
            a.urls.push_back(arg);
        }
    }
    if (a.urls.empty() == a.projectFile.empty()) {
        error = a.urls.empty() ? "give start addresses or a project file"
                               : "give either start addresses or a project file, not both";
        return false;
    }
    if (a.urls.size() > kMaxStartUrls) {
        error = "at most " + std::to_string(kMaxStartUrls) + " start addresses";
        return false;
    }
    return true;
}

class TerminalUi : public ProjectFileUi {
  public:
    TerminalUi(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}
    void Error(const std::string& message) override { err_ << "quarvel-cli: " << message << '\n'; }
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
            err_ << line << '\n';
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

bool ApplySettings(const Arguments& a, ProjectSettings& s, std::ostream& err) {
    if (!a.templateFile.empty()) {
        const StartList before(s);
        if (!CQVTempl::Read(a.templateFile, s)) {
            err << "quarvel-cli: Cannot open the file '" << a.templateFile << "'.\n";
            return false;
        }
        if (!a.urls.empty()) {
            before.Restore(s);
        }
    }
    for (const std::string& set : a.sets) {
        const std::size_t eq = set.find('=');
        const std::string key = set.substr(0, eq);
        const StartList before(s);
        if (!CQVTempl::ReadText(key + "\t\t" + set.substr(eq + 1) + "\n", s)) {
            err << "quarvel-cli: not a setting: " << set << '\n';
            return false;
        }
        if (!EqualsNoCase(key, "QV_START_URL")) {
            before.Restore(s);
        }
    }
    return true;
}

// The host of a start address as a project title: without the user name and
// password that may come before it.
std::string TitleOf(const std::string& address) {
    const std::string_view host = HostOf(address).value_or("project");
    const std::size_t at = host.rfind('@');
    const std::string_view title = at == std::string_view::npos ? host : host.substr(at + 1);
    return title.empty() ? std::string("project") : std::string(title);
}

void PrintTree(CQVDocTree& tree, std::ostream& out, bool showSecrets) {
    for (CQVDocNode* n = tree.Root(); n; n = CQVDocTree::NextPreOrder(n, tree.Root())) {
        if (n == tree.Root()) {
            continue;
        }
        const std::string line = n->StatusText() + '\t' +
                                 std::to_string(n->level == kNotSet ? -1 : n->level) + '\t' +
                                 n->Url() + '\t' + NativePath(n->LocalPath());
        out << (showSecrets ? line : MaskSecrets(line)) << '\n';
    }
}

void PrintInfo(const ProjectSettings& s, CQVDocTree& tree, std::ostream& out, bool showSecrets) {
    if (showSecrets) {
        out << CQVTempl::Text(s);
    } else {
        ProjectSettings shown = s;
        for (std::string* secret : {&shown.password, &shown.zipPassword}) {
            if (!secret->empty()) {
                *secret = "***";
            }
        }
        out << MaskSecrets(CQVTempl::Text(shown));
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
        err << "quarvel-cli: " << error << "\nTry 'quarvel-cli --help'.\n";
        return kExitBadArguments;
    }
    TerminalUi ui(err, a.quiet);
    Progress progress(out, a.quiet, terminal);
    CQVDoc doc(progress);
    ProjectSettings& s = doc.Settings();
    std::string projectPath;
    bool download = true;
    if (!a.projectFile.empty()) {
        if (ClassifyFile(a.projectFile) == 0) {
            ui.Error("Cannot open the file '" + a.projectFile + "'.");
            return kExitBadArguments;
        }
        ui.SetProject(a.projectFile);
        if (!OpenDocument(a.projectFile, s, doc.Tree(), true, ui, projectPath)) {
            return kExitBadArguments;
        }
        ui.SetProject({});
        if (!a.project.empty()) {
            projectPath = a.project;
        }
        // Opened only to look at it, unless a download is asked for.
        download = a.download || a.mode || !(a.info || a.tree || a.convert);
    } else {
        s.Reset(nullptr);
        std::error_code ec;
        const fs::path folder = fs::absolute(a.output.empty() ? "." : a.output, ec);
        if (ec) {
            err << "quarvel-cli: cannot use the folder '" << a.output << "': " << ec.message()
                << '\n';
            return kExitBadArguments;
        }
        s.projectDir = InternalPath(folder.lexically_normal().string());
        if (s.projectDir.empty() || s.projectDir.back() != '\\') {
            s.projectDir += '\\';
        }
        for (std::size_t i = 0; i < a.urls.size(); ++i) {
            s.startUrls[i] = a.urls[i];
        }
        s.urlCount = static_cast<int>(a.urls.size());
        s.singleUrl = a.urls.size() == 1 ? 1 : 0;
        const std::string first = HasScheme(a.urls[0]) ? a.urls[0] : AddScheme(a.urls[0]);
        s.title = TitleOf(first);
    }
    if (!ApplySettings(a, s, err)) {
        return kExitBadArguments;
    }
    if (projectPath.empty()) {
        projectPath = a.project.empty() ? ProposedProjectPath(s) : a.project;
    }

    int result = kExitCompleted;
    SessionParser parser(doc);
    doc.SetParser(&parser);
    // Ctrl-C stops what runs as the Stop command does.
    const auto waitForEnd = [&] {
        int handled = interrupts.load();
        while (!doc.WaitFor(200ms)) {
            if (interrupts.load() != handled) {
                handled = interrupts.load();
                doc.Stop();
            }
        }
    };
    if (download) {
        // With a download, the links are converted when it ends.
        doc.SetConvertAfterDownload(a.convert);
        // A preview keeps the start mode; a new project starts anew.
        const bool preview = a.mode && *a.mode == 0;
        if (a.projectFile.empty() && !preview) {
            doc.SetStartMode(kNewDownload);
        } else if (a.mode && !preview) {
            doc.SetStartMode(*a.mode);
        } else if (!preview) {
            doc.ChooseStartMode(true, nullptr);
        }
        // A saved project keeps its log beside it; a new one's moves there once saved.
        std::error_code ec;
        if (fs::exists(projectPath, ec)) {
            doc.SetProjectFile(projectPath);
        }
        progress.SetProject(s.limitFileCount != 0, s.maxFileCount, s.defaultFileName);
        progress.Start();
        if (!doc.StartDownload(nullptr, preview)) {
            progress.Finish();
            err << "quarvel-cli: the download could not start\n";
            return kExitBadArguments;
        }
        waitForEnd();
        progress.Finish();
        if (!a.quiet) {
            out << doc.FinalStatus() << ": " << doc.FilesDownloaded() << " files downloaded ("
                << FormatSize(static_cast<std::uint64_t>(doc.SessionBytes())) << "), "
                << doc.FilesFailed() << " failed, " << doc.FilesFilteredOut()
                << " filtered out\nOffline copy: "
                << NativePath(s.resolvedDir.empty() ? s.projectDir : s.resolvedDir) << '\n';
        }
        if (doc.StoppedByUser() || doc.LimitReason() != 0) {
            result = kExitStopped;
        } else if (doc.FilesFailed() > 0) {
            result = kExitFailedFiles;
        }
        if (!SaveProjectFile(projectPath, s, doc.Tree(), true, ui)) {
            return kExitStopped;
        }
        doc.SetProjectFile(projectPath);
        if (!a.quiet) {
            out << "Project: " << projectPath << '\n';
            if (const std::string log = doc.LogPath(); !log.empty()) {
                out << "Log: " << log << '\n';
            }
            if (const std::string report = doc.ReportPath(); !report.empty()) {
                out << "Report: " << report << '\n';
            }
        }
    } else if (a.convert) {
        // Every downloaded page of the project, now.
        doc.StartConvertLinks(nullptr, false);
        waitForEnd();
        if (!a.quiet) {
            out << "Converting Links: " << doc.FinalStatus() << ", " << doc.ConvertedFiles()
                << " files rewritten\nOffline copy: " << NativePath(s.resolvedDir) << '\n';
        }
        if (doc.StoppedByUser()) {
            result = kExitStopped;
        }
        if (!SaveProjectFile(projectPath, s, doc.Tree(), true, ui)) {
            return kExitStopped;
        }
    }
    doc.SetParser(nullptr);
    if (a.info) {
        PrintInfo(s, doc.Tree(), out, a.showSecrets);
    }
    if (a.tree) {
        PrintTree(doc.Tree(), out, a.showSecrets);
    }
    return result;
}

}  // namespace qv
