// The folder copy: every saved file of the project placed under the export
// folder at its path relative to the project's folder, with the project file
// and its log. Each file is written beside its place first; only when every
// file is whole are they all moved into place, so a stop or a failure leaves
// the export folder as it was.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "export/ExportFiles.h"
#include "export/ExportKinds.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies inside it (both existing or not).
bool Inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (a.empty() || b.empty()) {
        return false;
    }
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) {
            continue;  // a trailing separator
        }
        if (ai == a.end() || *ai != *bi) {
            return false;
        }
    }
    return true;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    return Inside(a, b) && Inside(b, a);
}

// The files written beside their places and the folders made for them, taken
// back unless Commit moves every file into place.
class StagedFolder {
  public:
    ~StagedFolder() { Discard(); }
    std::vector<std::string>& MadeFolders() { return made_; }
    // Copies `source` to the staged form of `target`, once: two nodes may
    // name the same file.
    CopyFault Copy(const std::string& source, const std::string& target, std::string& error) {
        if (!staged_.insert(target).second) {
            return CopyFault::kNone;
        }
        const CopyFault fault = CopyWholeFile(source, target + kStagedSuffix, buffer_, error);
        if (fault == CopyFault::kNone) {
            targets_.push_back(target);
        } else {
            std::error_code ec;
            fs::remove(target + kStagedSuffix, ec);
            staged_.erase(target);
        }
        return fault;
    }
    bool Commit(std::string& error) {
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            std::error_code ec;
            fs::rename(targets_[i] + kStagedSuffix, targets_[i], ec);
            if (ec) {
                error = "\"" + targets_[i] + "\": " + ec.message();
                targets_.erase(targets_.begin(), targets_.begin() + static_cast<long>(i) + 1);
                return false;
            }
        }
        targets_.clear();
        made_.clear();
        return true;
    }
    void Discard() {
        for (const std::string& target : targets_) {
            std::error_code ec;
            fs::remove(target + kStagedSuffix, ec);
        }
        targets_.clear();
        RemoveMadeFolders(made_);
        made_.clear();
    }

  private:
    std::vector<std::string> targets_;
    std::unordered_set<std::string> staged_;
    std::vector<std::string> made_;
    std::vector<char> buffer_;
};

// Where a saved file goes: at its path relative to the project's folder when
// it lies in that folder, else (a download folder apart from the project file)
// under the download folder's own name. `source` is normalized and inside
// `downloadFolder`; both folders end in '/'. Nothing leaves the export folder.
std::string PlaceOf(const std::string& source, const std::string& projectFolder,
                    const std::string& downloadFolder, const fs::path& target) {
    const auto startsWith = [&](const std::string& folder) {
        return !folder.empty() && source.compare(0, folder.size(), folder) == 0;
    };
    fs::path relative;
    if (startsWith(projectFolder)) {
        relative = source.substr(projectFolder.size());
    } else if (startsWith(downloadFolder)) {
        relative = fs::path(downloadFolder.substr(0, downloadFolder.size() - 1)).filename() /
                   source.substr(downloadFolder.size());
    } else {
        relative = fs::path(source).relative_path();
    }
    return (target / relative).string();
}

}  // namespace

ExportOutcome CopyToFolder(const ContentsTree& tree, const ExportRequest& request,
                           const ExportProgress& progress, DownloadLog* log) {
    if (request.target.empty()) {
        return Failed(kFailedToCopyProject, "No export folder is chosen.");
    }
    const fs::path target = fs::path(request.target).lexically_normal();
    const fs::path projectFolder = request.projectFile.empty()
                                       ? fs::path(request.downloadFolder)
                                       : fs::path(request.projectFile).parent_path();
    if (!projectFolder.empty() && SameFolder(target, projectFolder)) {
        return Failed("You cannot copy the project to its original location.",
                      "\"" + request.target + "\" holds the project.");
    }
    if (!request.downloadFolder.empty() && Inside(target, request.downloadFolder)) {
        return Failed(kFailedToCopyProject, "The export folder \"" + request.target +
                                                "\" lies inside the download folder \"" +
                                                request.downloadFolder + "\".");
    }

    StagedFolder staged;
    std::string error;
    if (!MakeFolders(target.string(), staged.MadeFolders(), error)) {
        return Failed(kFailedToCopyProject, error);
    }
    ExportOutcome outcome;
    if (request.copyProjectFiles && !request.projectFile.empty()) {
        const std::string name = fs::path(request.projectFile).filename().string();
        if (staged.Copy(request.projectFile, (target / name).string(), error) != CopyFault::kNone) {
            return Failed("Failed to copy project files.", error);
        }
        ++outcome.filesWritten;
        if (!request.logFile.empty()) {
            const std::string logName = fs::path(request.logFile).filename().string();
            if (staged.Copy(request.logFile, (target / logName).string(), error) ==
                CopyFault::kNone) {
                ++outcome.filesWritten;
            }
        }
    }

    if (request.copyDownloadedFiles) {
        const std::string filesRoot = SavedFilesRoot(request);
        const std::string base = AbsolutePath(projectFolder.string()) + "/";
        // One saved file to its place; false when the export cannot go on.
        const auto copy = [&](const std::string& source) {
            const std::string place = PlaceOf(source, base, filesRoot, target);
            std::error_code ec;
            if (fs::equivalent(source, place, ec)) {
                error = "\"" + place +
                        "\" is the saved file itself: choose an export folder apart from the "
                        "project's folders.";
                return false;
            }
            if (!MakeFolders(fs::path(place).parent_path().string(), staged.MadeFolders(), error)) {
                return false;
            }
            switch (staged.Copy(source, place, error)) {
                case CopyFault::kNone:
                    ++outcome.filesWritten;
                    return true;
                case CopyFault::kSource:
                    // One unreadable file does not end the copy.
                    NoteSkipped(outcome, source, log);
                    return true;
                default:
                    return false;
            }
        };
        const ContentsNode* root = tree.Root();
        int done = 0;
        for (const ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root)) {
            struct stat info {};
            if (const std::string source = ExistingSavedFile(*n, info, filesRoot);
                !source.empty()) {
                ++done;
                if (!copy(source)) {
                    return Failed("Failed to copy downloaded files.", error);
                }
            }
            if (progress && !progress(done)) {
                return Stopped();
            }
        }
    }
    if (!staged.Commit(error)) {
        return Failed(kFailedToCopyProject, error);
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace qv
