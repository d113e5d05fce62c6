// Opening, writing and replacing local files (LocalFileWriter.h).
#include "base/LocalFileWriter.h"

#include <unistd.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

bool MakeParentFolders(const std::string& nativePath, int* error) {
    // With no slash the file is in the current folder, and with the slash at 0 (as in "/x") its
    // folder is the root, so nothing is made.
    const std::size_t sep = nativePath.rfind('/');
    if (sep == std::string::npos || sep == 0) {
        return true;  // in the current folder, or in the root
    }
    const std::string folder = nativePath.substr(0, sep);
    std::error_code ec;
    // The folder is checked afterwards instead of trusting create_directories, so a folder made
    // meanwhile elsewhere still counts; ec only supplies the errno when it is not a folder.
    fs::create_directories(folder, ec);
    std::error_code isDir;
    if (fs::is_directory(folder, isDir)) {
        return true;
    }
    if (error) {
        *error = ec ? ec.value() : ENOTDIR;
    }
    return false;
}

FileHandle OpenOwnerOnly(const std::string& nativePath, WriteMode mode) {
    const bool append = mode == WriteMode::kAppend;
    // The 0600 mode applies only to a newly made file, so the fchmod that follows narrows an
    // existing one too.
    const int fd = ::open(nativePath.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) {
        return nullptr;
    }
    ::fchmod(fd, 0600);
    FileHandle file(::fdopen(fd, append ? "ab" : "wb"));
    // When fdopen fails no FILE owns the descriptor, so it is closed here.
    if (!file) {
        ::close(fd);
    }
    return file;
}

OpenedFile OpenForWriting(const std::string& nativePath, WriteMode mode, MakeFolders when) {
    OpenedFile opened;
    const char* const how = mode == WriteMode::kAppend ? "ab" : "wb";
    if (when == MakeFolders::kFirst && !MakeParentFolders(nativePath, &opened.error)) {
        opened.folderFailed = true;
        return opened;
    }
    opened.file.reset(std::fopen(nativePath.c_str(), how));
    // With kWhenMissing the folders are made only after a first fopen fails with ENOENT, and the
    // open is then tried once more.
    if (!opened.file && errno == ENOENT && when == MakeFolders::kWhenMissing) {
        if (!MakeParentFolders(nativePath, &opened.error)) {
            opened.folderFailed = true;
            return opened;
        }
        opened.file.reset(std::fopen(nativePath.c_str(), how));
    }
    // On the folder-failure paths above, error was already set by MakeParentFolders; here it is
    // the last fopen's errno.
    opened.error = opened.file ? 0 : errno;
    return opened;
}

WrittenFile WriteWholeFile(const std::string& nativePath, std::string_view text, MakeFolders when) {
    WrittenFile result;
    OpenedFile opened = OpenForWriting(nativePath, WriteMode::kReplace, when);
    result.opened = opened.file != nullptr;
    result.folderFailed = opened.folderFailed;
    if (!opened.file) {
        result.error = opened.error;
        return result;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), opened.file.get()) == text.size();
    // errno is read before fclose can change it; a close failure is kept only when the write
    // succeeded.
    int error = written ? 0 : errno;
    // The last buffered bytes are written when the file closes: a full disk shows there.
    if (std::fclose(opened.file.release()) != 0 && error == 0) {
        error = errno;
    }
    result.error = error;
    return result;
}

bool ReplaceFileKeepingTime(const std::string& nativePath, std::string_view text) {
    std::error_code ec;
    // Read before anything is written; without it (no file yet) the file keeps the time it was
    // written.
    const auto time = fs::last_write_time(nativePath, ec);
    const bool haveTime = !ec;
    const std::string temp = nativePath + ".qvtmp";
    FileHandle out(std::fopen(temp.c_str(), "wb"));
    if (!out) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    const bool closed = std::fclose(out.release()) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        return false;
    }
    if (haveTime) {
        // The old time goes onto the temporary file so the file taking the name already has it; a
        // failure is ignored.
        fs::last_write_time(temp, time, ec);
    }
    // Swapping the two names keeps the file whole at every moment, like a
    // rename over it, without the forced write-back ext4 does for a rename
    // over an existing file.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, nativePath.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange the temporary name holds the old text.
        std::remove(temp.c_str());
        return true;
    }
    // When the exchange fails, for instance with no file at nativePath yet, a plain rename puts
    // the temporary file in its place.
    if (std::rename(temp.c_str(), nativePath.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace qv
