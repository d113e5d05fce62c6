#include "export/ProjectEncryption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "contents/ProjectFile.h"
#include "export/ZipArchive.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// Every temporary file and folder of these operations starts with this; what
// a stopped run left is found by it and removed by the next one.
constexpr std::string_view kTempPrefix = ".qvcrypt-";

constexpr const char* kEncryptProjectFailed = "Failed to Encrypt Project files.";
constexpr const char* kEncryptDownloadsFailed = "Failed to Encrypt Downloaded files.";
constexpr const char* kDecryptProjectFailed = "Failed to Decrypt Project files.";
constexpr const char* kDecryptDownloadsFailed = "Failed to Decrypt Downloaded files.";

// The info window, closed however the operation ends.
class InfoShown {
  public:
    InfoShown(EncryptionUi& ui, const std::string& text, bool show = true) : ui_(ui), shown_(show) {
        if (shown_) {
            ui_.ShowInfo(text);
        }
    }
    ~InfoShown() { Close(); }
    InfoShown(const InfoShown&) = delete;
    InfoShown& operator=(const InfoShown&) = delete;
    void Close() {
        if (shown_) {
            ui_.CloseInfo();
        }
        shown_ = false;
    }

  private:
    EncryptionUi& ui_;
    bool shown_;
};

void Step(const EncryptionStep& step) {
    if (step) {
        step();
    }
}

fs::path FolderOf(const std::string& path) {
    fs::path folder = fs::absolute(fs::path(path)).parent_path();
    return folder.empty() ? fs::path("/") : folder;
}

// A new empty owner-only file in `folder` with a name of its own; empty when
// none could be made.
std::string MakeTempFile(const fs::path& folder) {
    std::string name = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return name;
}

// A new owner-only folder in `folder`; empty when none could be made.
std::string MakeTempFolder(const fs::path& folder) {
    std::string name = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
    return ::mkdtemp(name.data()) ? name : std::string();
}

void Sync(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes the temporary files and folders a stopped run left in `folder`:
// this code's own, libzip's beside them and the extraction's.
void RemoveStaleTemps(const fs::path& folder) {
    std::error_code ec;
    const std::string dotted = "." + std::string(kTempPrefix);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kTempPrefix) || name.starts_with(dotted)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Removes, in `folder`, the partial files the extraction of an entry called
// one of `names` leaves when stopped (".<name>.<8 characters>.part").
void RemovePartialFiles(const fs::path& folder, const std::set<std::string>& names) {
    std::set<std::string> prefixes;
    for (const std::string& name : names) {
        prefixes.insert("." + name.substr(0, 64) + ".");
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".part") || name.size() < 15) {
            continue;
        }
        const std::string prefix = name.substr(0, name.size() - 13);
        if (prefixes.contains(prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

struct Expected {
    std::string name;
    std::uint64_t size = 0;
};

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads the archive at `path` back with `password`: exactly the entries
// expected, in order, each encrypted, read through (which checks its CRC or
// its authentication code) and of the expected size.
bool Verify(const std::string& path, const std::string& password,
            const std::vector<Expected>& expected) {
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!z || zip_get_num_entries(z.get(), 0) != static_cast<zip_int64_t>(expected.size())) {
        return false;
    }
    zip_set_default_password(z.get(), password.c_str());
    std::array<char, 65536> buffer;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            expected[i].name != st.name || !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
            st.encryption_method == ZIP_EM_NONE) {
            return false;
        }
        std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z.get(), i, 0));
        if (!in) {
            return false;
        }
        std::uint64_t total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            total += static_cast<std::uint64_t>(n);
        }
        if (total != expected[i].size) {
            return false;
        }
    }
    return true;
}

// Adds `file` under `name` and notes what the archive must hold for it.
bool Add(ZipArchive& zip, const std::string& file, const std::string& name,
         std::vector<Expected>& expected) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || !zip.AddFile(file, name)) {
        return false;
    }
    expected.push_back({name, size});
    return true;
}

// Writes the archive (already filled) to `temp`, makes it durable and reads it
// back. `step` is heard once halfway through the writing as well.
bool Finish(ZipArchive& zip, const std::string& temp, const std::string& password,
            const std::vector<Expected>& expected, const EncryptionStep& step) {
    bool halfway = false;
    zip.SetProgress([&](double done) {
        if (done >= 0.5 && !halfway) {
            halfway = true;
            Step(step);
        }
        return true;
    });
    if (!zip.Close(false)) {
        return false;
    }
    ::chmod(temp.c_str(), 0600);
    Sync(temp, false);
    return Verify(temp, password, expected);
}

// A path made absolute and normal, without a trailing separator.
fs::path Normal(const std::string& path) {
    fs::path normal = fs::absolute(fs::path(path)).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// `path` lexically below `folder` (both as Normal makes them).
bool Inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return p != path.end();
}

bool InsideAny(const fs::path& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (!folder.empty() && Inside(path, Normal(folder))) {
            return true;
        }
    }
    return false;
}

// The full path of `file` without its leading '/', as stored in the archive.
std::string StoredName(const fs::path& file) {
    return file.relative_path().string();
}

// The archive of downloaded files notes, in its comment, the folder it was
// packed in, so that a project copied or moved elsewhere unpacks its files
// where it is now rather than where it was.
constexpr std::string_view kPackedInNote = "quarvel-packed-in:";

std::string FolderText(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

std::string PackedIn(const ZipArchive& zip) {
    const std::string comment = zip.Comment();
    return comment.starts_with(kPackedInNote) ? comment.substr(kPackedInNote.size())
                                              : std::string();
}

// An entry's name with the folder it was packed in replaced by the one the
// archive is in now; other names stay as they are.
std::string Relocated(const std::string& name, const std::string& packedIn,
                      const std::string& here) {
    const std::string path = "/" + name;
    if (packedIn.empty() || packedIn == here || !path.starts_with(packedIn)) {
        return name;
    }
    return StoredName(fs::path(here + path.substr(packedIn.size())));
}

// Settles the password of an opened archive as the person is asked for it:
// the known one, else the question. False when the person cancels.
bool SettlePassword(ZipArchive& zip, std::string& password, EncryptionUi& ui) {
    if (zip.EntryCount() > 0 && zip.IsEncrypted(0) && password.empty()) {
        std::string typed;
        if (!ui.AskPassword(typed)) {
            return false;
        }
        password = typed;
    }
    zip.SetPassword(password);
    return true;
}

// Deletes `folder`, then the folders above it, while each is empty and lies
// inside `top`, which goes too when it is left empty.
void RemoveEmptyFolders(fs::path folder, const fs::path& top) {
    std::error_code ec;
    while (folder == top || Inside(folder, top)) {
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec) || folder == top) {
            return;
        }
        folder = folder.parent_path();
    }
}

}  // namespace

std::vector<std::string> ProjectFiles::Folders() const {
    std::vector<std::string> folders;
    if (!downloadFolder.empty()) {
        folders.push_back(downloadFolder);
    }
    if (!reportFile.empty()) {
        folders.push_back(fs::path(reportFile).parent_path().string() + "/");
    }
    if (!projectFile.empty()) {
        folders.push_back(FolderOf(projectFile).string() + "/");
    }
    return folders;
}

ProjectFiles ProjectFilesOf(const std::string& projectFile, const ProjectSettings& settings,
                            const ContentsTree& tree) {
    ProjectFiles files;
    files.projectFile = projectFile;
    std::string folder =
        NativePath(settings.resolvedDir.empty() ? ExpandFolderMacros(settings.projectDir)
                                                : settings.resolvedDir);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    files.downloadFolder = folder;
    files.logFile = projectFile.empty() ? std::string()
                                        : DownloadLog::PathFor(projectFile, folder, settings.title);
    files.reportFile =
        folder.empty() ? std::string() : DownloadReport::PathFor(folder, settings.title);
    // Pre-order from the root, as the zip export walks.
    std::vector<const ContentsNode*> stack;
    if (const ContentsNode* root = tree.Root()) {
        stack.push_back(root);
    }
    while (!stack.empty()) {
        const ContentsNode* node = stack.back();
        stack.pop_back();
        if (node->HasLocalPath()) {
            files.downloadedFiles.push_back(NativePath(node->LocalPath()));
        }
        std::vector<const ContentsNode*> children;
        for (const ContentsNode* child = node->FirstChild(); child; child = child->Next()) {
            children.push_back(child);
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return files;
}

std::string DownloadArchivePath(const std::string& projectFile) {
    if (projectFile.empty()) {
        return {};
    }
    const std::size_t dot = projectFile.rfind('.');
    const std::size_t slash = projectFile.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        return projectFile.substr(0, dot) + ".qvz";
    }
    return projectFile + ".qvz";
}

bool EncryptProjectFiles(const ProjectFiles& files, const std::string& password, EncryptionUi& ui,
                         const EncryptionStep& step) {
    if (files.projectFile.empty()) {
        return false;
    }
    if (IsEncryptedProjectFile(files.projectFile)) {
        return true;
    }
    InfoShown info(ui, "Encrypting Project Files...");
    const fs::path folder = FolderOf(files.projectFile);
    RemoveStaleTemps(folder);
    std::error_code ec;
    bool ok = !password.empty() && fs::is_regular_file(files.projectFile, ec);
    const std::string temp = ok ? MakeTempFile(folder) : std::string();
    ok = ok && !temp.empty();
    bool logPacked = false;
    if (ok) {
        std::vector<Expected> expected;
        ZipArchive zip;
        ok = zip.Create(temp);
        zip.SetPassword(password);
        ok = ok &&
             Add(zip, files.projectFile, fs::path(files.projectFile).filename().string(), expected);
        if (ok && !files.logFile.empty() && fs::is_regular_file(files.logFile, ec)) {
            logPacked =
                Add(zip, files.logFile, fs::path(files.logFile).filename().string(), expected);
        }
        ok = ok && Finish(zip, temp, password, expected, step);
    }
    if (ok) {
        Step(step);
        // The archive takes the project file's place in one rename.
        ok = ::rename(temp.c_str(), files.projectFile.c_str()) == 0;
    }
    if (!ok) {
        if (!temp.empty()) {
            ::unlink(temp.c_str());
        }
        info.Close();
        ui.Error(kEncryptProjectFailed);
        return false;
    }
    Sync(folder.string(), true);
    Step(step);
    if (logPacked) {
        ::unlink(files.logFile.c_str());
        Step(step);
    }
    // A plain backup copy would keep the packed project readable.
    ::unlink(BackupName(files.projectFile).c_str());
    return true;
}

bool EncryptDownloadedFiles(const std::string& archivePath, const ProjectFiles& files,
                            bool deleteOriginals, bool parentWindow, const std::string& password,
                            EncryptionUi& ui, const EncryptionStep& step) {
    if (archivePath.empty()) {
        return false;
    }
    InfoShown info(ui, "Encrypting Downloaded Files...", !parentWindow);
    const fs::path folder = FolderOf(archivePath);
    const std::vector<std::string> folders = files.Folders();
    RemoveStaleTemps(folder);

    // The files to pack: every node's file that exists inside the project's
    // folders, then the report and its logo; each name once.
    struct Packed {
        std::string file;
        std::string name;
    };
    std::vector<Packed> packed;
    std::set<std::string> names;
    std::error_code ec;
    auto take = [&](const std::string& file) {
        if (file.empty()) {
            return;
        }
        const fs::path normal = Normal(file);
        if (!InsideAny(normal, folders) || !fs::is_regular_file(normal, ec)) {
            return;  // missing files are passed over
        }
        const std::string name = StoredName(normal);
        if (names.insert(name).second) {
            packed.push_back({normal.string(), name});
        }
    };
    for (const std::string& file : files.downloadedFiles) {
        take(file);
    }
    if (!files.reportFile.empty()) {
        take(files.reportFile);
        take((fs::path(files.reportFile).parent_path() / "qvlogo.gif").string());
    }

    bool ok = !password.empty();
    // An archive already there (its files not unpacked) keeps what is not on
    // disk: those entries are unpacked into a private folder and packed again.
    std::string carryFolder;
    std::vector<Packed> carried;
    const std::string here = FolderText(folder);
    if (ok && fs::exists(archivePath, ec)) {
        ZipArchive old;
        ok = old.Open(archivePath);
        old.SetPassword(password);
        const std::string packedIn = PackedIn(old);
        for (std::int64_t i = 0; ok && i < old.EntryCount(); ++i) {
            const std::string stored = old.EntryName(i);
            const std::string name = Relocated(stored, packedIn, here);
            if (names.contains(name) || name.empty() || name.back() == '/') {
                continue;
            }
            if (carryFolder.empty()) {
                carryFolder = MakeTempFolder(folder);
                ok = !carryFolder.empty();
            }
            ok = ok && old.ExtractEntry(i, carryFolder, true);
            if (ok) {
                names.insert(name);
                carried.push_back({(fs::path(carryFolder) / stored).string(), name});
            }
        }
    }

    const std::string temp = ok ? MakeTempFile(folder) : std::string();
    ok = ok && !temp.empty();
    if (ok) {
        std::vector<Expected> expected;
        ZipArchive zip;
        ok = zip.Create(temp) && zip.SetComment(std::string(kPackedInNote) + here);
        zip.SetPassword(password);
        for (const Packed& p : packed) {
            // A file that vanished since is passed over; one that cannot be
            // added fails the whole.
            if (ok && !Add(zip, p.file, p.name, expected) && fs::exists(p.file, ec)) {
                ok = false;
            }
        }
        for (const Packed& p : carried) {
            ok = ok && Add(zip, p.file, p.name, expected);
        }
        ok = ok && Finish(zip, temp, password, expected, step);
    }
    if (ok) {
        Step(step);
        ok = ::rename(temp.c_str(), archivePath.c_str()) == 0;
    }
    if (!carryFolder.empty()) {
        fs::remove_all(carryFolder, ec);
    }
    if (!ok) {
        if (!temp.empty()) {
            ::unlink(temp.c_str());
        }
        info.Close();
        ui.Error(kEncryptDownloadsFailed);
        return false;
    }
    Sync(folder.string(), true);
    Step(step);
    if (deleteOriginals) {
        std::set<fs::path> emptied;
        for (const Packed& p : packed) {
            if (::unlink(p.file.c_str()) == 0) {
                emptied.insert(fs::path(p.file).parent_path());
                Step(step);
            }
        }
        // Deepest first: a folder comes after the folders inside it.
        for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
            RemoveEmptyFolders(*it, Normal(files.downloadFolder));
        }
    }
    return true;
}

bool DecryptProjectFiles(const std::string& projectPath, std::string& password, EncryptionUi& ui,
                         const EncryptionStep& step) {
    if (projectPath.empty()) {
        return false;
    }
    InfoShown info(ui, "Decrypting Project Files...");
    const fs::path folder = FolderOf(projectPath);
    RemoveStaleTemps(folder);
    const std::string logPath = DownloadLog::PathFor(projectPath, {}, {});
    ZipArchive zip;
    std::string typed = password;
    if (zip.Open(projectPath) && !SettlePassword(zip, typed, ui)) {
        zip.Close(true);
        info.Close();
        ui.Information("Project files won't be decrypted.");
        return false;
    }
    // Both files are unpacked under names of their own beside the project
    // file, and put in place only when both are whole: the log first, since
    // the project file's rename ends the archive.
    const std::string project = MakeTempFile(folder);
    const std::string log = MakeTempFile(folder);
    // Only an archive of a project takes the place it stands in: any other zip
    // file opened as a project is left whole.
    bool ok = zip.IsOpen() && zip.EntryCount() >= 1 && zip.EntryCount() <= 2 && !project.empty() &&
              !log.empty() &&
              zip.ExtractEntry(0, folder.string(), false, fs::path(project).filename().string()) &&
              ClassifyFile(project) == FileKind::kProject && !IsEncryptedProjectFile(project);
    const bool withLog =
        ok && zip.EntryCount() >= 2 &&
        zip.ExtractEntry(1, folder.string(), false, fs::path(log).filename().string());
    zip.Close(true);
    if (ok) {
        for (const std::string& file : {project, log}) {
            ::chmod(file.c_str(), 0600);
            Sync(file, false);
        }
        Step(step);
        if (withLog) {
            ok = ::rename(log.c_str(), logPath.c_str()) == 0;
            Step(step);
        }
        ok = ok && ::rename(project.c_str(), projectPath.c_str()) == 0;
    }
    for (const std::string& file : {project, log}) {
        if (!file.empty()) {
            ::unlink(file.c_str());
        }
    }
    if (!ok) {
        info.Close();
        ui.Error(kDecryptProjectFailed);
        return false;
    }
    Sync(folder.string(), true);
    Step(step);
    password = typed;
    return true;
}

bool DecryptDownloadedFiles(const std::string& archivePath, const std::vector<std::string>& folders,
                            std::string& password, EncryptionUi& ui, const EncryptionStep& step) {
    if (archivePath.empty()) {
        return false;
    }
    InfoShown info(ui, "Decrypting Downloaded Files...");
    RemoveStaleTemps(FolderOf(archivePath));
    ZipArchive zip;
    std::string typed = password;
    if (zip.Open(archivePath) && !SettlePassword(zip, typed, ui)) {
        zip.Close(true);
        info.Close();
        ui.Information("Downloaded files won't be decrypted.");
        return false;
    }
    bool ok = zip.IsOpen();
    // Where each entry goes: its stored path under the root (moved along with
    // the archive when it was packed in another folder), which must lie in
    // one of the project's folders; the others are refused and named.
    const std::string packedIn = ok ? PackedIn(zip) : std::string();
    const std::string here = FolderText(FolderOf(archivePath));
    std::vector<std::string> refused;
    std::map<fs::path, std::set<std::string>> byFolder;
    std::vector<fs::path> targets;
    for (std::int64_t i = 0; ok && i < zip.EntryCount(); ++i) {
        const std::string name = zip.EntryName(i);
        if (!name.empty() && name.back() == '/') {
            targets.emplace_back("/");  // a folder: made with the files in it
            continue;
        }
        const fs::path target =
            (fs::path("/") / Relocated(name, packedIn, here)).lexically_normal();
        const bool allowed = !name.empty() && target.has_filename() && InsideAny(target, folders);
        targets.push_back(allowed ? target : fs::path());
        if (allowed) {
            byFolder[target.parent_path()].insert(target.filename().string());
        } else {
            refused.push_back(name);
        }
    }
    for (const auto& [folder, names] : byFolder) {
        RemovePartialFiles(folder, names);
    }
    bool any = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].empty()) {
            ok = false;
            continue;
        }
        if (targets[i] == "/") {
            continue;
        }
        if (zip.ExtractEntry(static_cast<std::int64_t>(i), targets[i].parent_path().string(),
                             false)) {
            any = true;
            Step(step);
        } else {
            ok = false;
        }
    }
    zip.Close(true);
    if (!ok) {
        info.Close();
        std::string message = kDecryptDownloadsFailed;
        if (!refused.empty()) {
            message += "\n\nOutside the project's folders:";
            for (std::size_t i = 0; i < refused.size() && i < 10; ++i) {
                message += "\n" + PrintableText(refused[i]);
            }
        }
        ui.Error(message);
        if (any) {
            password = typed;
        }
        return false;
    }
    ::unlink(archivePath.c_str());
    Sync(FolderOf(archivePath).string(), true);
    Step(step);
    password = typed;
    return true;
}

}  // namespace qv
