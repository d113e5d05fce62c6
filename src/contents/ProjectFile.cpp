#include "contents/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "address/Address.h"
#include "base/StringTable.h"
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
// Writes what `produce` puts out as the file `target`, whole or not at all:
// into a temporary file beside it, made durable, then renamed over it. The
// text is never held in memory as a whole.
bool ReplaceFile(const std::string& target, const std::function<void(std::ostream&)>& produce,
                 int& error) {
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
    close(fd);
    bool ok = true;
    std::streamoff size = 0;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        errno = 0;
        produce(out);
        out.flush();
        size = out.good() ? static_cast<std::streamoff>(out.tellp()) : 0;
        ok = out.good();
        if (!ok) {
            error = errno != 0 ? errno : EIO;
        }
    }
    const int written = ok ? open(temp.c_str(), O_RDONLY) : -1;
    if (ok && (written < 0 || fsync(written) != 0)) {
        ok = false;
        error = errno;
    }
    struct stat onDisk {};
    if (ok && (fstat(written, &onDisk) != 0 || onDisk.st_size != size)) {
        ok = false;  // what is on disk is not what was written
        error = EIO;
    }
    if (written >= 0) {
        close(written);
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
    char magic[2] = {};
    if (in.read(magic, 2) && magic[0] == 'P' && magic[1] == 'K') {
        return FileKind::kProject;
    }
    in.clear();
    in.seekg(0);
    BinaryReader reader(in);
    std::string header;
    return ReadCountedText(reader, header) && header == kProjectHeader ? FileKind::kProject
                                                                       : FileKind::kOther;
}

bool IsEncryptedProjectFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    std::error_code ec;
    return in && !fs::is_directory(path, ec) && in.read(magic, 2) && magic[0] == 'P' &&
           magic[1] == 'K';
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

bool ReadProjectSettings(const std::string& path, ProjectSettings& settings) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        return false;
    }
    BinaryReader r(in, size);
    std::string header;
    settings.Reset(nullptr);
    return ReadCountedText(r, header) && header == kProjectHeader && ReadBlockA(r, settings);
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
    int error = 0;
    ReplaceFile(
        path,
        [&](std::ostream& out) { out << std::ifstream(backupPath, std::ios::binary).rdbuf(); },
        error);
    return true;
}

namespace {

// A project named through a link is the file the link leads to: it is read,
// saved (the link kept) and backed up there.
std::string FileLinkedTo(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) {
        return path;
    }
    const fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace

bool SaveProjectFile(const std::string& named, ProjectSettings& settings, ContentsTree& tree,
                     bool backup, ProjectFileUi& ui) {
    if (named.empty()) {
        return false;
    }
    const std::string path = FileLinkedTo(named);
    std::error_code ec;
    const bool existed = fs::is_regular_file(path, ec);
    // The previous version stays as the backup: copied aside before the new
    // one is renamed over it, to a name of its own first so that a failed
    // save leaves the backup as it was.
    const std::string aside = BackupName(path) + ".qvtmp";
    const bool keepPrevious =
        existed && backup && fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
    int error = 0;
    if (!ReplaceFile(
            path, [&](std::ostream& out) { StoreProject(out, settings, tree, FolderOf(path)); },
            error)) {
        if (keepPrevious) {
            fs::remove(aside, ec);
        }
        ui.Log(error == ENOSPC || error == EFBIG || error == EDQUOT
                   ? LoadString(65072, "The disk is full !")
                   : FormatString(65073, " Error writing file '%s'", {path}));
        return false;
    }
    if (keepPrevious) {
        fs::rename(aside, BackupName(path), ec);
    }
    return true;
}

bool OpenDocument(const std::string& named, ProjectSettings& settings, ContentsTree& tree,
                  bool backup, ProjectFileUi& ui, std::string& documentPath) {
    tree.DeleteAll();
    const std::string path = FileLinkedTo(named);
    const FileKind kind = ClassifyFile(path);
    if (kind == FileKind::kUnreadable) {
        return false;
    }
    if (kind == FileKind::kProject && IsEncryptedProjectFile(path)) {
        // Read only once unpacked, which asks for the password.
        ui.Error("The project file '" + path + "' is encrypted.");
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

std::string ProjectTitleOf(std::string_view startAddress) {
    const std::string address =
        HasScheme(startAddress) ? std::string(startAddress) : AddScheme(startAddress);
    const std::string title = WithoutCredentials(HostOf(address).value_or("project"));
    return title.empty() ? std::string("project") : title;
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
