// Writing local files: opening one for writing with its folders made when they
// are missing, writing a whole text at once, and replacing a file's text in
// place keeping its time. Paths are native; errors are errno values.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class WriteMode { kReplace, kAppend };

// When the folders of a file are made: before it is opened, or only when
// opening it finds one missing (the usual case costs no folder check).
enum class MakeFolders { kFirst, kWhenMissing };

struct OpenedFile {
    FileHandle file;
    int error = 0;              // errno of the open (or of making the folders), 0 when open
    bool folderFailed = false;  // the file's folder could not be made
};

// Makes the folders above `nativePath`; true when its folder exists afterwards.
bool MakeParentFolders(const std::string& nativePath, int* error = nullptr);

OpenedFile OpenForWriting(const std::string& nativePath, WriteMode mode, MakeFolders when);

// Opens a file for writing readable by its owner alone (an earlier file there
// becomes so too), for texts that name passwords or private addresses. Null
// on failure, with errno set.
FileHandle OpenOwnerOnly(const std::string& nativePath, WriteMode mode);

struct WrittenFile {
    int error = 0;        // errno of the step that failed, 0 when the whole text was written
    bool opened = false;  // the file could be opened at all
    bool folderFailed = false;
    bool Ok() const { return error == 0 && !folderFailed; }
};

// Writes `text` as the whole file, made anew; its folders are made when missing.
WrittenFile WriteWholeFile(const std::string& nativePath, std::string_view text,
                           MakeFolders when = MakeFolders::kWhenMissing);

// Replaces the text of an existing file keeping its modification time: written
// to a temporary file beside it that then takes its place, so a failure (a full
// disk) leaves the old file whole.
bool ReplaceFileKeepingTime(const std::string& nativePath, std::string_view text);

}  // namespace qv
