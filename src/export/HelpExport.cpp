#include "export/HelpExport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "contents/ContentsTree.h"
#include "export/ExportFiles.h"
#include "export/ExportKinds.h"
#include "project/LocalPath.h"

extern char** environ;

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";

// `file` (native) relative to the base folder by the tree's rule, in the
// internal form with backslashes.
std::string RelativeToBase(const std::string& file, const HelpLayout& layout) {
    return ContentsTree::RelativeLocalPath(InternalPath(file), InternalPath(layout.baseFolder));
}

std::string WithSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A value inside a double-quoted attribute of the contents file.
std::string AttributeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A value on one line of the project file: a line break would start another option.
std::string LineText(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

void WriteEntry(std::ostream& out, std::string_view name, const std::string* local) {
    out << "<LI> <OBJECT type=\"text/sitemap\">" << kCrLf;
    out << "<param name=\"Name\" value=\"" << AttributeText(name) << "\">" << kCrLf;
    if (local) {
        out << "<param name=\"Local\" value=\"" << AttributeText(*local) << "\">" << kCrLf;
    }
    out << "</OBJECT>" << kCrLf;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// How one run of the compiler went.
struct CompilerRun {
    bool started = false;
    int error = 0;  // errno of a failed start
    bool stopped = false;
    int status = 0;      // waitpid's status
    std::string output;  // standard output and error together, the last of them
};

// Runs `compiler` on the project file, its output read through a pipe; `tick`
// is called every 100 ms while it runs, and false ends the compiler.
CompilerRun RunCompiler(const std::string& compiler, const std::string& projectFile,
                        const std::function<bool()>& tick) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    constexpr std::size_t kKeptOutput = 16 * 1024;
    CompilerRun run;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.error = errno;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // The .hhp project is scanned for nothing more: only the listed files go
    // in, never a file a page links to outside the project.
    std::string program = compiler;
    std::string noScan = "--no-html-scan";
    std::string project = projectFile;
    char* argv[] = {program.data(), noScan.data(), project.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    int fd = pipeEnds[0];
    if (spawned != 0) {
        ::close(fd);
        run.error = spawned;
        return run;
    }
    run.started = true;
    const auto readSome = [&](int waitMs) {
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return;
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            if (run.output.size() > kKeptOutput) {
                run.output.erase(0, run.output.size() - kKeptOutput);
            }
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    };
    auto nextTick = Clock::now() + 100ms;
    for (;;) {
        if (::waitpid(pid, &run.status, WNOHANG) == pid) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        if (left.count() > 0) {
            readSome(static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
            continue;
        }
        nextTick += 100ms;
        if (tick && !tick()) {
            // Asked to end, then made to; never left running behind the export.
            run.stopped = true;
            ::kill(pid, SIGTERM);
            const auto deadline = Clock::now() + 2s;
            while (::waitpid(pid, &run.status, WNOHANG) != pid) {
                if (Clock::now() >= deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &run.status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            break;
        }
    }
    // What it wrote last; a child of its own keeping the pipe open is not waited for.
    const auto drainEnd = Clock::now() + 500ms;
    while (fd >= 0 && Clock::now() < drainEnd) {
        readSome(50);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return run;
}

// The compiler's words for a person: its banner, its progress lines and
// the addresses of a stack trace left out.
std::string CompilerWords(const std::string& output) {
    std::string words;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '$' ||
            line.rfind("chmcmd, a CHM compiler", 0) == 0 || line.rfind("Writing CHM", 0) == 0) {
            continue;
        }
        words += (words.empty() ? "" : " ") + line.substr(first);
    }
    constexpr std::size_t kShown = 400;
    if (words.size() > kShown) {
        words = words.substr(0, kShown) + "...";
    }
    return words;
}

void RemoveFiles(std::initializer_list<const std::string*> files) {
    for (const std::string* file : files) {
        std::error_code ec;
        fs::remove(*file, ec);
    }
}

// Writes one input file through `write`; the outcome when it failed or was stopped.
std::optional<ExportOutcome> WriteInputFile(const std::string& path,
                                            const std::function<bool(std::ostream&)>& write,
                                            const bool& stopped) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return Failed(kFailedToCopyProject,
                      "Cannot write \"" + path + "\": " + SystemReason(errno) + ".");
    }
    const bool written = write(out);
    out.close();
    if (stopped) {
        return Stopped();
    }
    if (!written || !out) {
        return Failed(kFailedToCopyProject, "Cannot write \"" + path + "\".");
    }
    return std::nullopt;
}

// A compiled help file begins with its signature "ITSF".
bool IsHelpFile(const std::string& path) {
    char head[4] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "ITSF";
}

}  // namespace

HelpLayout HelpLayoutFor(const ExportRequest& request) {
    HelpLayout layout;
    layout.filesRoot = SavedFilesRoot(request);
    std::string folder = !request.projectFile.empty()
                             ? fs::path(request.projectFile).parent_path().string()
                             : layout.filesRoot;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    layout.baseFolder = folder;
    const std::string name = ExportFileName(request.projectFile, ExportKind::kFolder);
    layout.contentsFile = folder + name + ".hhc";
    layout.projectFile = folder + name + ".hhp";
    layout.compiledFile = request.target.empty() ? std::string() : request.target + kStagedSuffix;
    layout.title = request.title;
    return layout;
}

bool WriteHelpContents(const ContentsTree& tree, const HelpLayout& layout, std::ostream& out,
                       const HelpStep& step) {
    for (const char* line : {"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">", "<HTML>", "<HEAD>",
                             "<meta name=\"GENERATOR\" content=\"Quarvel\">",
                             "<!-- Sitemap 1.0 -->", "</HEAD>", "<BODY>", "<UL>"}) {
        out << line << kCrLf;
    }
    const ContentsNode* root = tree.Root();
    int i = 0;
    for (const ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root), ++i) {
        if (n == root) {
            WriteEntry(out, n->TitleView(), nullptr);
        } else {
            if (n->Parent() && n->Parent()->FirstChild() == n) {
                out << "<UL>" << kCrLf;
            }
            struct stat info {};
            if (n->FileType() == 1) {
                if (const std::string file = ExistingSavedFile(*n, info, layout.filesRoot);
                    !file.empty() && !IsStyleSheetFile(file)) {
                    const std::string local = WithSlashes(RelativeToBase(file, layout));
                    WriteEntry(out, n->TitleView(), &local);
                }
            }
            // The last node of a branch closes its list and those of the
            // ancestors it ends too (the root's list closes with the footer).
            if (!n->Next() && !n->FirstChild()) {
                out << "</UL>" << kCrLf;
                for (const ContentsNode* closed = n->Parent(); closed && !closed->Next();) {
                    closed = closed->Parent();
                    if (!closed || closed->IsRoot()) {
                        break;
                    }
                    out << "</UL>" << kCrLf;
                }
            }
        }
        if (i % 2 == 0 && step && !step()) {
            return false;
        }
    }
    out << kCrLf << "</UL>" << kCrLf << "</BODY>" << kCrLf << "</HTML>" << kCrLf;
    return static_cast<bool>(out);
}

bool WriteHelpProject(const ContentsTree& tree, const HelpLayout& layout, std::ostream& out,
                      const HelpStep& step) {
    std::string topic;
    if (const ContentsNode* start = tree.StartNode(0); start && start->HasLocalPath()) {
        const std::string file =
            fs::path(NativePath(start->LocalPath())).lexically_normal().string();
        topic = WithSlashes(RelativeToBase(file, layout));
    }
    out << "[OPTIONS]" << kCrLf;
    out << "Compatibility=1.1 or later" << kCrLf;
    out << "Compiled file=" << LineText(layout.compiledFile) << kCrLf;
    out << "Contents file=" << LineText(WithSlashes(RelativeToBase(layout.contentsFile, layout)))
        << kCrLf;
    out << "Default topic=" << LineText(topic) << kCrLf;
    out << "Display compile progress=Yes" << kCrLf;
    out << "Full-text search=No" << kCrLf;
    out << "Title=" << LineText(layout.title) << kCrLf;
    out << kCrLf << "[FILES]" << kCrLf;
    const ContentsNode* root = tree.Root();
    int i = 0;
    for (const ContentsNode* n = root; n; n = ContentsTree::NextByLevel(n, root), ++i) {
        struct stat info {};
        if (n != root) {
            if (const std::string file = ExistingSavedFile(*n, info, layout.filesRoot);
                !file.empty()) {
                // A name with a line break cannot be listed: it would be two lines.
                if (const std::string relative = RelativeToBase(file, layout);
                    relative.find_first_of("\r\n") == std::string::npos) {
                    out << relative << kCrLf;
                }
            }
        }
        if (i % 2 == 0 && step && !step()) {
            return false;
        }
    }
    out << kCrLf << "[INFOTYPES]" << kCrLf;
    return static_cast<bool>(out);
}

std::string FindHelpCompiler(const std::string& stored, const std::string& searchPath) {
    if (IsExecutableFile(stored)) {
        return stored;
    }
    std::size_t at = 0;
    while (at <= searchPath.size() && !searchPath.empty()) {
        std::size_t end = searchPath.find(':', at);
        if (end == std::string::npos) {
            end = searchPath.size();
        }
        // An empty entry (the current folder) is not searched.
        if (const std::string folder = searchPath.substr(at, end - at);
            !folder.empty() && folder.front() == '/') {
            if (const std::string candidate = (fs::path(folder) / "chmcmd").string();
                IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        at = end + 1;
    }
    return {};
}

std::string FindHelpCompiler(const std::string& stored) {
    const char* path = std::getenv("PATH");
    return FindHelpCompiler(stored, path ? path : "");
}

ExportOutcome CompileHelpFile(const ContentsTree& tree, const ExportRequest& request,
                              const ExportProgress& progress) {
    if (request.target.empty()) {
        return Failed(kFailedToCopyProject, "No export file is chosen.");
    }
    const std::string compiler = FindHelpCompiler(request.helpCompiler);
    if (compiler.empty()) {
        return Failed(kFailedToCopyProject, kNoHelpCompiler);
    }
    const HelpLayout layout = HelpLayoutFor(request);
    // The two input files are replaced and removed: never the project's own.
    std::error_code ec;
    for (const std::string* input : {&layout.contentsFile, &layout.projectFile}) {
        for (const std::string& own : {request.projectFile, request.logFile}) {
            if (!own.empty() && (own == *input || fs::equivalent(own, *input, ec))) {
                return Failed(kFailedToCopyProject,
                              "\"" + *input + "\" is the project's own file.");
            }
        }
        if (tree.FindByFile(InternalPath(*input), {})) {
            return Failed(kFailedToCopyProject,
                          "\"" + *input + "\" is a downloaded file of the project.");
        }
    }
    std::vector<std::string> made;
    std::string error;
    if (const fs::path folder = fs::path(request.target).parent_path();
        !folder.empty() && !MakeFolders(folder.string(), made, error)) {
        return Failed(kFailedToCopyProject, error);
    }
    const int range = ExportProgressRange(tree, request);
    // The walks move the first half, the compiler's run the second: the
    // window tells the compiling apart by that.
    int done = 0;
    int limit = std::max(0, range / 2 - 1);
    bool stopped = false;
    const HelpStep step = [&] {
        done = std::min(done + 1, limit);
        stopped = progress && !progress(done);
        return !stopped;
    };
    const auto give = [&](ExportOutcome outcome) {
        RemoveFiles({&layout.contentsFile, &layout.projectFile, &layout.compiledFile});
        RemoveMadeFolders(made);
        return outcome;
    };
    if (auto failed = WriteInputFile(
            layout.contentsFile,
            [&](std::ostream& out) { return WriteHelpContents(tree, layout, out, step); },
            stopped)) {
        return give(*failed);
    }
    if (auto failed = WriteInputFile(
            layout.projectFile,
            [&](std::ostream& out) { return WriteHelpProject(tree, layout, out, step); },
            stopped)) {
        return give(*failed);
    }
    // What the compiler leaves is its own: nothing of an earlier run counts.
    fs::remove(layout.compiledFile, ec);
    done = range / 2;
    limit = std::max(done, range - 1);
    const CompilerRun run = RunCompiler(compiler, layout.projectFile, step);
    RemoveFiles({&layout.contentsFile, &layout.projectFile});
    if (run.stopped) {
        return give(Stopped());
    }
    if (!run.started) {
        return give(Failed(kFailedToCopyProject,
                           "The CHM compiler \"" + compiler +
                               "\" could not be started: " + SystemReason(run.error) + "."));
    }
    const bool exitedWell = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    struct stat info {};
    if (!exitedWell || ::stat(layout.compiledFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !IsHelpFile(layout.compiledFile)) {
        std::string reason = "The CHM compiler \"" + compiler + "\" made no CHM file";
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) {
            reason += " (exit status " + std::to_string(WEXITSTATUS(run.status)) + ")";
        } else if (WIFSIGNALED(run.status)) {
            reason += " (ended by signal " + std::to_string(WTERMSIG(run.status)) + ")";
        }
        if (const std::string words = CompilerWords(run.output); !words.empty()) {
            reason += ": " + words;
        } else {
            reason += ".";
        }
        return give(Failed(kFailedToCopyProject, reason));
    }
    if (std::rename(layout.compiledFile.c_str(), request.target.c_str()) != 0) {
        const int code = errno;
        return give(Failed(kFailedToCopyProject,
                           "Cannot write \"" + request.target + "\": " + SystemReason(code) + "."));
    }
    if (progress) {
        progress(range);
    }
    ExportOutcome outcome;
    outcome.ok = true;
    outcome.filesWritten = 1;
    return outcome;
}

}  // namespace qv
