/*
 * Resolves per-user folders through QStandardPaths and returns them as UTF-8 paths passed through
 * Native, which turns separators into '/' and removes trailing slashes and "." or ".." parts.
 */
#include "platform/SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <filesystem>

#include "platform/SettingsStore.h"

namespace qv {

namespace {

std::string Native(const QString& path) {
    return QDir::cleanPath(QDir::fromNativeSeparators(path)).toStdString();
}

}  // namespace

std::string DocumentsFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents location the home folder is used.
    if (docs.isEmpty()) {
        docs = QDir::homePath();
    }
    return Native(docs);
}

std::string DataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        return {};
    }
    const QString path = base + "/_qv_pro";
    // mkpath also succeeds when the folder already exists; only a failure to create it gives an
    // empty path.
    if (!QDir().mkpath(path)) {
        return {};
    }
    return Native(path);
}

std::string UrlCacheFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) {
        return {};
    }
    // Unlike DataFolder, this folder is not created here.
    return Native(base + "/" + kApplication + "/urlcache");
}

std::string ProgramFolder() {
    if (QCoreApplication::instance()) {
        return Native(QCoreApplication::applicationDirPath());
    }
    // Without an application object the running executable is found through the /proc/self/exe
    // link; an unreadable link gives an empty path.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace qv
