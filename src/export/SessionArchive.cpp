#include "export/SessionArchive.h"

#include <filesystem>
#include <system_error>

#include "contents/DownloadLog.h"
#include "engine/FetchContext.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArchiveFolder = "_QVArchive";
// More archives of one title in one second than this are not looked for.
constexpr int kMaxNameTries = 1000;

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string TimeText(std::time_t started) {
    std::tm tm{};
    localtime_r(&started, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

std::string NameWithTry(const std::string& base, int attempt) {
    return base + (attempt > 1 ? "-" + std::to_string(attempt) : std::string()) + ".warc.gz";
}

}  // namespace

std::atomic<int> SessionArchive::openCount_{0};

std::string SessionArchiveName(const std::string& downloadFolder, const std::string& title,
                               std::time_t started) {
    std::string name = FileNameText(title);
    if (name.empty()) {
        name = "download";
    }
    const std::string base =
        (fs::path(downloadFolder) / kArchiveFolder / (name + "-" + TimeText(started))).string();
    for (int attempt = 1; attempt < kMaxNameTries; ++attempt) {
        const std::string path = NameWithTry(base, attempt);
        if (!Exists(path) && !Exists(WarcIndexPath(path))) {
            return path;
        }
    }
    return NameWithTry(base, kMaxNameTries);
}

SessionArchive::SessionArchive(FetchContext& transfer) : context_(&transfer), exchanges_(writer_) {}

SessionArchive::~SessionArchive() {
    Close();
}

bool SessionArchive::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
    if (Exists(path) || Exists(WarcIndexPath(path))) {
        error_ = "the web archive '" + (Exists(path) ? path : WarcIndexPath(path)) +
                 "' already exists: an archive is never written over; name another file";
        return false;
    }
    if (!writer_.Open(path, WarcIndexPath(path), {})) {
        error_ = writer_.Error();
        return false;
    }
    Opened();
    return true;
}

bool SessionArchive::OpenInFolder(const std::string& downloadFolder, const std::string& title,
                                  std::time_t started) {
    Close();
    error_.clear();
    const fs::path folder = fs::path(downloadFolder) / kArchiveFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        path_ = folder.string();
        error_ = "cannot create the folder '" + folder.string() + "': " + ec.message();
        return false;
    }
    // Another program may take a name between the look and the creation: the next one then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        path_ = SessionArchiveName(downloadFolder, title, started);
        if (writer_.Open(path_, WarcIndexPath(path_), {})) {
            Opened();
            return true;
        }
        error_ = writer_.Error();
        if (!error_.ends_with("already exists")) {
            break;
        }
    }
    return false;
}

void SessionArchive::Opened() {
    context_->archive = &exchanges_;
    open_ = true;
    ++openCount_;
}

bool SessionArchive::Close() {
    if (!open_) {
        return true;
    }
    context_->archive = nullptr;
    open_ = false;
    const bool ok = writer_.Close() && exchanges_.Failures() == 0;
    --openCount_;
    return ok;
}

void SessionArchive::CloseNow() {
    if (open_) {
        writer_.Close();
    }
}

std::string SessionArchive::IndexPath() const {
    return path_.empty() ? std::string() : WarcIndexPath(path_);
}

std::string SessionArchive::Error() const {
    if (!error_.empty()) {
        return error_;
    }
    return exchanges_.Failures() > 0
               ? std::to_string(exchanges_.Failures()) +
                     " records could not be written: " + exchanges_.LastError()
               : writer_.Error();
}

}  // namespace qv
