#include "export/ProjectExport.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "engine/Fetcher.h"
#include "engine/UrlCache.h"
#include "export/ExportFiles.h"
#include "export/ExportKinds.h"
#include "export/HelpExport.h"
#include "export/MhtArchive.h"
#include "export/ZipArchive.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace fs = std::filesystem;

ExportKind ExportKindOf(int copyTarget) {
    switch (copyTarget) {
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            return static_cast<ExportKind>(copyTarget);
        default:
            return ExportKind::kFolder;
    }
}

bool ExportKindAvailable(ExportKind kind) {
    (void)kind;
    return true;
}

std::string ExportFileName(const std::string& projectFile, ExportKind kind) {
    std::string name = fs::path(projectFile).filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    if (name.empty()) {
        name = "project";
    }
    switch (kind) {
        case ExportKind::kZip:
            return name + ".zip";
        case ExportKind::kMht:
            return name + ".mht";
        case ExportKind::kHelp:
            return name + ".chm";
        case ExportKind::kFileList:
            return name + ".txt";
        case ExportKind::kSitemap:
            return name + ".xml";
        default:
            return name;
    }
}

ExportRequest ExportRequestFor(const ProjectSettings& settings, const std::string& projectFile,
                               const std::string& logFile, const std::string& urlCacheFolder) {
    return ExportRequestFor(settings, ExportKindOf(settings.copyTarget), projectFile, logFile,
                            urlCacheFolder);
}

ExportRequest ExportRequestFor(const ProjectSettings& settings, ExportKind kind,
                               const std::string& projectFile, const std::string& logFile,
                               const std::string& urlCacheFolder) {
    ExportRequest r;
    r.kind = kind;
    r.projectFile = projectFile;
    r.logFile = logFile;
    if (r.logFile.empty() && !projectFile.empty()) {
        // The log of an earlier download lies beside the project: Site.qvp, Site.log.
        std::error_code ec;
        const std::string beside = fs::path(projectFile).replace_extension(".log").string();
        if (fs::is_regular_file(beside, ec)) {
            r.logFile = beside;
        }
    }
    r.downloadFolder =
        NativePath(settings.resolvedDir.empty() ? settings.projectDir : settings.resolvedDir);
    r.copyProjectFiles = settings.copyProjectFiles != 0;
    r.copyDownloadedFiles = settings.copyDownloadedFiles != 0;
    r.zipPassword = settings.zipPassword;
    r.delimiter = settings.delimiter;
    r.fields = settings.nodeExportInfo;
    r.title = settings.title;
    const std::string stored = NativePath(settings.copyDirName);
    switch (kind) {
        case ExportKind::kUrlCache:
            r.target = urlCacheFolder;
            break;
        case ExportKind::kFolder:
        case ExportKind::kZip:
            r.target = stored;
            break;
        case ExportKind::kDevice:
            r.target = settings.copyText1;
            r.device.batches = settings.uploadBatches != 0;
            r.device.batchSize = DeviceBatchSize(settings.uploadBatchSize);
            r.device.title = settings.title;
            r.device.syncId = settings.copyText2;
            r.device.connection.agent = Fetcher::AgentOf(settings);
            r.device.connection.timeout = settings.timeout;
            break;
        default:
            r.target = stored.empty()
                           ? std::string()
                           : (fs::path(stored) / ExportFileName(projectFile, kind)).string();
    }
    return r;
}

int CountExportedFiles(const ContentsTree& tree, const std::string& root) {
    int count = 0;
    for (const ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        struct stat info {};
        if (!ExistingSavedFile(*n, info, root).empty()) {
            ++count;
        }
    }
    return count > 0 ? count : 1;
}

int ExportProgressRange(const ContentsTree& tree, const ExportRequest& request) {
    switch (request.kind) {
        case ExportKind::kMht:
        case ExportKind::kFileList:
        case ExportKind::kSitemap:
            return tree.NodeCount() > 0 ? tree.NodeCount() : 1;
        case ExportKind::kHelp:
            return tree.NodeCount() > 0 ? 2 * tree.NodeCount() : 1;
        default:
            return CountExportedFiles(tree, SavedFilesRoot(request));
    }
}

std::string SavedFilesRoot(const ExportRequest& request) {
    const std::string folder = !request.downloadFolder.empty() ? request.downloadFolder
                               : !request.projectFile.empty()
                                   ? fs::path(request.projectFile).parent_path().string()
                                   : std::string();
    if (folder.empty()) {
        return {};
    }
    std::string root = AbsolutePath(folder);
    if (root.back() != '/') {
        root += '/';
    }
    return root;
}

void NoteSkipped(ExportOutcome& outcome, const std::string& file, DownloadLog* log) {
    ++outcome.filesSkipped;
    if (outcome.skipped.size() < ExportOutcome::kSkippedShown) {
        outcome.skipped.push_back(file);
    }
    if (log) {
        log->Write(kLogText, " Error copying file '" + file + "'");
    }
}

ExportOutcome Failed(std::string message, std::string reason) {
    ExportOutcome outcome;
    outcome.message = std::move(message);
    outcome.reason = std::move(reason);
    return outcome;
}

ExportOutcome Stopped() {
    ExportOutcome outcome;
    outcome.stopped = true;
    outcome.reason = "The export was stopped.";
    return outcome;
}

namespace {

// Makes the folder that the output file `target` goes in, appending the
// folders it made to `made`; the outcome when that fails.
std::optional<ExportOutcome> MakeOutputFolder(const std::string& target,
                                              std::vector<std::string>& made) {
    if (target.empty()) {
        return Failed(kFailedToCopyProject, "No export file is chosen.");
    }
    std::string error;
    if (const fs::path folder = fs::path(target).parent_path();
        !folder.empty() && !MakeFolders(folder.string(), made, error)) {
        return Failed(kFailedToCopyProject, error);
    }
    return std::nullopt;
}

}  // namespace

ExportOutcome PackIntoZip(const ContentsTree& tree, const ExportRequest& request,
                          const ExportProgress& progress) {
    const std::string filesRoot = SavedFilesRoot(request);
    std::vector<std::string> made;
    if (auto failed = MakeOutputFolder(request.target, made)) {
        return *failed;
    }
    // The archive is built beside its place and written there only by a
    // whole Close; every other way out throws it away.
    ZipArchive zip;
    if (!zip.Create(request.target)) {
        RemoveMadeFolders(made);
        return Failed(kFailedToCopyProject, zip.Error());
    }
    zip.SetPassword(request.zipPassword);
    ExportOutcome outcome;
    // Entries keep the file's full path without its root (and without "..");
    // a file two nodes name is added once.
    std::unordered_set<std::string> names;
    const auto add = [&](const std::string& native) {
        std::string name = fs::path(native).lexically_normal().string();
        while (!name.empty() && name.front() == '/') {
            name.erase(0, 1);
        }
        if (!names.insert(name).second) {
            return true;
        }
        if (!zip.AddFile(native, name)) {
            return false;
        }
        ++outcome.filesWritten;
        return true;
    };
    const auto fail = [&](std::string message) {
        zip.Close(true);
        RemoveMadeFolders(made);
        return Failed(std::move(message), zip.Error());
    };
    if (request.copyProjectFiles && !request.projectFile.empty()) {
        if (!add(request.projectFile)) {
            return fail("Failed to copy project files.");
        }
        std::error_code ec;
        if (!request.logFile.empty() && fs::is_regular_file(request.logFile, ec)) {
            add(request.logFile);
        }
    }
    int files = 0;
    if (request.copyDownloadedFiles) {
        const ContentsNode* root = tree.Root();
        for (const ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root)) {
            struct stat info {};
            if (const std::string file = ExistingSavedFile(*n, info, filesRoot); !file.empty()) {
                ++files;
                if (!add(file)) {
                    return fail(kFailedToCopyProject);
                }
            }
        }
    }
    // The files are read and packed while the archive is written: that is
    // the long part, and where the progress moves and a stop is heard.
    bool stopped = false;
    zip.SetProgress([&](double fraction) {
        if (progress && !progress(static_cast<int>(fraction * files))) {
            stopped = true;
        }
        return !stopped;
    });
    if (!zip.Close(false)) {
        RemoveMadeFolders(made);
        return stopped ? Stopped() : Failed(kFailedToCopyProject, zip.Error());
    }
    if (progress) {
        progress(files);
    }
    outcome.ok = true;
    return outcome;
}

ExportOutcome StoreInUrlCache(const ContentsTree& tree, const ExportRequest& request,
                              const ExportProgress& progress) {
    if (request.target.empty()) {
        return Failed(kFailedToCopyProject, "There is no cache folder.");
    }
    UrlCache cache(request.target);
    const std::string filesRoot = SavedFilesRoot(request);
    // Entries this export added, taken out again when it does not end whole.
    std::vector<std::string> added;
    const auto takeBack = [&] {
        for (const std::string& address : added) {
            cache.Remove(address);
        }
    };
    ExportOutcome outcome;
    const ContentsNode* root = tree.Root();
    int done = 0;
    for (const ContentsNode* n = root ? ContentsTree::NextByLevel(root, root) : nullptr; n;
         n = ContentsTree::NextByLevel(n, root)) {
        struct stat info {};
        if (const std::string file = ExistingSavedFile(*n, info, filesRoot);
            !file.empty() && n->HasUrl()) {
            ++done;
            const std::string address = n->Url();
            const bool known = cache.Contains(address);
            std::string error;
            if (!cache.Store(address, file, info.st_mtime, error)) {
                takeBack();
                return Failed(kFailedToCopyProject, error);
            }
            if (!known) {
                added.push_back(address);
            }
            ++outcome.filesWritten;
        }
        if (progress && !progress(done)) {
            takeBack();
            return Stopped();
        }
    }
    outcome.ok = true;
    return outcome;
}

namespace {

// The destinations an export must never write over: the project file, its
// log, and the saved files of the project (a sitemap may go beside them).
std::optional<ExportOutcome> CheckDestination(const ContentsTree& tree,
                                              const ExportRequest& request) {
    if (request.kind == ExportKind::kFolder || request.kind == ExportKind::kUrlCache ||
        request.kind == ExportKind::kDevice || request.target.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    for (const std::string& own : {request.projectFile, request.logFile}) {
        if (!own.empty() && (own == request.target || fs::equivalent(own, request.target, ec))) {
            return Failed(kFailedToCopyProject,
                          "\"" + request.target + "\" is the project's own file.");
        }
    }
    if (tree.FindByFile(InternalPath(request.target), {})) {
        return Failed(kFailedToCopyProject,
                      "\"" + request.target + "\" is a downloaded file of the project.");
    }
    return std::nullopt;
}

ExportOutcome RunKind(const ContentsTree& tree, const ExportRequest& request,
                      const ExportProgress& progress, DownloadLog* log) {
    if (auto refused = CheckDestination(tree, request)) {
        return *refused;
    }
    switch (request.kind) {
        case ExportKind::kFolder:
            return CopyToFolder(tree, request, progress, log);
        case ExportKind::kZip:
            return PackIntoZip(tree, request, progress);
        case ExportKind::kUrlCache:
            return StoreInUrlCache(tree, request, progress);
        case ExportKind::kDevice:
            return UploadToDevice(tree, request, progress, log);
        case ExportKind::kHelp:
            return CompileHelpFile(tree, request, progress);
        case ExportKind::kMht:
        case ExportKind::kFileList:
        case ExportKind::kSitemap:
            break;
        default:
            return Failed(kFailedToCopyProject, "This kind of export comes with a later version.");
    }
    // The kinds that write one file.
    std::vector<std::string> made;
    if (auto failed = MakeOutputFolder(request.target, made)) {
        return *failed;
    }
    std::string error;
    bool stopped = false;
    const ExportProgress step = [&](int done) {
        stopped = progress && !progress(done);
        return !stopped;
    };
    const bool written = WriteStagedFile(
        request.target,
        [&](std::ostream& out, std::string& why) {
            switch (request.kind) {
                case ExportKind::kMht:
                    return WriteMhtArchive(tree, out, step, why, SavedFilesRoot(request));
                case ExportKind::kSitemap:
                    return WriteSitemap(tree, out, step, why);
                default:
                    return WriteFileList(tree, request.delimiter, request.fields, out, step, why);
            }
        },
        error);
    if (!written) {
        RemoveMadeFolders(made);
        return stopped ? Stopped() : Failed(kFailedToCopyProject, error);
    }
    ExportOutcome outcome;
    outcome.ok = true;
    outcome.filesWritten = 1;
    return outcome;
}

}  // namespace

ExportOutcome RunExport(const ContentsTree& tree, const ExportRequest& given,
                        const ExportProgress& progress, DownloadLog* log) {
    // Paths taken as absolute from here on: relative ones would be read
    // against another folder once one of them is made relative to another.
    ExportRequest request = given;
    for (std::string* path :
         {&request.target, &request.projectFile, &request.logFile, &request.downloadFolder}) {
        // A device's target is its address.
        if (path != &request.target || request.kind != ExportKind::kDevice) {
            *path = AbsolutePath(*path);
        }
    }
    try {
        return RunKind(tree, request, progress, log);
    } catch (const std::exception& e) {
        // The file system's own errors (a name too long, a folder that cannot
        // be searched) where a call has no error code of its own.
        return Failed(kFailedToCopyProject, e.what());
    }
}

}  // namespace qv
