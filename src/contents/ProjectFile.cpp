#include "contents/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "address/Address.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "project/ByteStream.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "project/SettingsBlocks.h"
#include "project/SettingsTemplate.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
    std::string folder = InternalPath(fs::absolute(fs::path(path)).parent_path().string());
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

std::string StartDirectory(const ProjectSettings& settings) {
    return settings.startUrls[0].empty() ? std::string() : BaseDirectory(settings.startUrls[0]);
}

// Writes `bytes` through a new owner-only file in the folder of `target`, then
// moves it into place. False (and `error` set) when anything fails; `target`
// is then as it was.
bool ReplaceFile(const std::string& target, const std::string& bytes, int& error) {
    std::string temp = (fs::path(target).parent_path() / "qvXXXXXX").string();
    if (fs::path(target).parent_path().empty()) {
        temp = "qvXXXXXX";
    }
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = errno;
        return false;
    }
    fchmod(fd, 0600);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (!ok) {
            error = n < 0 ? errno : ENOSPC;
        }
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    struct stat written {};
    if (ok &&
        (fstat(fd, &written) != 0 || static_cast<std::size_t>(written.st_size) != bytes.size())) {
        ok = false;  // what is on disk is not what was written
        error = EIO;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace

std::string BackupName(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t sep = path.find_last_of("/\\");
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        return std::string(path.substr(0, dot + 1)) + "qvb";
    }
    return std::string(path) + ".qvb";
}

FileKind ClassifyFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(path, ec)) {
        return FileKind::kUnreadable;
    }
    BinaryReader reader(in);
    std::string header;
    return ReadCountedText(reader, header) && header == kProjectHeader ? FileKind::kProject
                                                                       : FileKind::kOther;
}

void StoreProject(std::ostream& out, ProjectSettings& settings, ContentsTree& tree,
                  const std::string& projectFolder) {
    BinaryWriter w(out);
    WriteCountedText(w, kProjectHeader);
    WriteBlockA(w, settings);
    const TreeStoreContext context{projectFolder, StartDirectory(settings)};
    tree.WriteTreeBlock(w, context);
    WriteBlockB(w, settings);
    tree.WriteLevelBlock(w);
    WriteBlockC(w, settings);
    tree.WriteMarkBlock(w);
    WriteBlockD(w, settings);
    tree.WriteSizeBlock(w);
}

LoadStatus LoadProject(std::istream& in, std::uint64_t size, ProjectSettings& settings,
                       ContentsTree& tree, const std::string& projectFolder) {
    BinaryReader r(in, size);
    std::string header;
    if (!ReadCountedText(r, header)) {
        return LoadStatus::kDamaged;
    }
    if (header != kProjectHeader) {
        return LoadStatus::kNotAProject;
    }
    if (!ReadBlockA(r, settings)) {
        return LoadStatus::kDamaged;
    }
    settings.resolvedDir = settings.projectDir;
    const TreeStoreContext context{projectFolder, StartDirectory(settings)};
    if (!tree.ReadTreeBlock(r, context)) {
        tree.FinishLoad();
        return LoadStatus::kDamaged;
    }
    // A file that ends right after the tree block is an older project file;
    // one that goes on holds all five later blocks (and, optionally, the block
    // of sizes past 32 bits). A file that ends anywhere else was cut short:
    // what it lost (URL filters, exact sizes, start addresses) must not
    // quietly become defaults.
    const bool whole = r.Remaining() == 0 || (ReadBlockB(r, settings) && tree.ReadLevelBlock(r) &&
                                              ReadBlockC(r, settings) && tree.ReadMarkBlock(r) &&
                                              ReadBlockD(r, settings) && tree.ReadSizeBlock(r));
    tree.FinishLoad();
    return whole ? LoadStatus::kLoaded : LoadStatus::kDamaged;
}

bool LoadProjectFile(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                     bool interactive, bool backup, ProjectFileUi& ui) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) {
        return false;
    }
    const auto size = fs::file_size(path, ec);
    const LoadStatus status = LoadProject(in, ec ? 0 : size, settings, tree, FolderOf(path));
    if (status == LoadStatus::kLoaded) {
        return true;
    }
    if (status == LoadStatus::kNotAProject) {
        ui.Error("The file  '" + path + "' is not a valid Quarvel project.");
        return interactive && backup && OfferBackup(path, false, settings, tree, ui);
    }
    if (interactive) {
        ui.Error(" Error reading file '" + path + "'");
    } else {
        ui.Log(" Error reading file '" + path + "'");
    }
    return backup && OfferBackup(path, !interactive, settings, tree, ui);
}

bool OfferBackup(const std::string& path, bool silent, ProjectSettings& settings,
                 ContentsTree& tree, ProjectFileUi& ui) {
    const std::string backupPath = BackupName(path);
    std::error_code ec;
    if (!fs::is_regular_file(backupPath, ec)) {
        return false;
    }
    if (!silent && !ui.Ask("Do you want to load the project backup copy?")) {
        return false;
    }
    const SettingsDefaults* none = nullptr;
    ProjectSettings fresh = settings;
    fresh.Reset(none);
    tree.DeleteAll();
    std::ifstream in(backupPath, std::ios::binary);
    if (!in || LoadProject(in, fs::file_size(backupPath, ec), fresh, tree, FolderOf(path)) !=
                   LoadStatus::kLoaded) {
        tree.DeleteAll();
        return false;
    }
    settings = fresh;
    std::ifstream copy(backupPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(copy)),
                            std::istreambuf_iterator<char>());
    int error = 0;
    ReplaceFile(path, bytes, error);
    return true;
}

bool SaveProjectFile(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                     bool backup, ProjectFileUi& ui) {
    if (path.empty()) {
        return false;
    }
    std::ostringstream buffer;
    StoreProject(buffer, settings, tree, FolderOf(path));
    std::error_code ec;
    const bool existed = fs::is_regular_file(path, ec);
    std::string previous;
    if (existed && backup) {
        std::ifstream old(path, std::ios::binary);
        previous.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
    }
    int error = 0;
    if (!ReplaceFile(path, buffer.str(), error)) {
        ui.Log(error == ENOSPC || error == EFBIG || error == EDQUOT
                   ? std::string("The disk is full !")
                   : " Error writing file '" + path + "'");
        return false;
    }
    if (existed && backup) {
        ReplaceFile(BackupName(path), previous, error);  // the previous version stays as the backup
    }
    return true;
}

bool OpenDocument(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                  bool backup, ProjectFileUi& ui, std::string& documentPath) {
    tree.DeleteAll();
    const FileKind kind = ClassifyFile(path);
    if (kind == FileKind::kUnreadable) {
        return false;
    }
    if (kind == FileKind::kProject) {
        if (!LoadProjectFile(path, settings, tree, true, backup, ui)) {
            return false;
        }
        documentPath = path;
        return true;
    }
    // Not a project file: a template, else reported as no valid project.
    ProjectSettings fromTemplate = settings;
    if (SettingsTemplate::Read(path, fromTemplate)) {
        settings = fromTemplate;
    } else if (!LoadProjectFile(path, settings, tree, true, backup, ui)) {
        return false;
    }
    const std::size_t dot = path.rfind('.');
    const std::size_t sep = path.rfind('/');
    documentPath = (dot != std::string::npos && (sep == std::string::npos || dot > sep)
                        ? path.substr(0, dot + 1)
                        : path + ".") +
                   "qvp";
    return true;
}

bool CloseDocument(const std::string& path, bool modified, bool autoSave, bool backup,
                   ProjectSettings& settings, ContentsTree& tree, ProjectFileUi& ui) {
    if (!modified) {
        return true;
    }
    if (autoSave || ui.Ask("The Project has been changed.\nDo you want to save it?")) {
        return SaveProjectFile(path, settings, tree, backup, ui);
    }
    return true;
}

std::string ProposedProjectPath(const ProjectSettings& settings) {
    std::string name;
    for (char c : WithoutCredentials(settings.title)) {
        const bool bad = static_cast<unsigned char>(c) < 0x20 ||
                         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
        name += bad ? '_' : c;
    }
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
        name = "project";
    }
    if (name.back() != '.') {
        name += '.';
    }
    std::string folder = NativePath(ExpandFolderMacros(settings.projectDir));
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder + name + "qvp";
}

}  // namespace qv
