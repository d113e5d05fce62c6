// File work shared by the export kinds: staged output, copying a file whole,
// and the walk over the saved files of a tree.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ContentsNode;
class DownloadLog;

// The suffix of a file being written beside its destination.
inline constexpr const char* kStagedSuffix = ".qvpart";

// Writes `destination` through `write`, into a file beside it that is moved
// into place only when `write` answered true and the file was written whole.
// Otherwise nothing is left (a file already at `destination` stays). False
// with `error` set.
bool WriteStagedFile(const std::string& destination,
                     const std::function<bool(std::ostream&, std::string&)>& write,
                     std::string& error);

// How copying one file went wrong.
enum class CopyFault { kNone, kSource, kTarget };

// Copies `source` to `target` (created or replaced) with its modification
// time and its permissions (a project file readable by its owner alone stays so). A source that
// cannot be read is kSource; a target that cannot be written whole (a full disk, a size limit, no
// right) is kTarget. `buffer` is reused between calls.
CopyFault CopyWholeFile(const std::string& source, const std::string& target,
                        std::vector<char>& buffer, std::string& error);

// The native path of the node's saved file, without "." and ".." segments,
// when it names an existing regular file inside the folder `root` (native;
// empty: anywhere), with `info` filled; else empty. A project's files lie in
// its download folder: a path elsewhere (an edited project file) is not taken.
std::string ExistingSavedFile(const ContentsNode& node, struct stat& info, std::string_view root);

// A style sheet by its name (".css", case aside): kept among the pages, it is
// no page to show or print.
bool IsStyleSheetFile(const std::string& path);

// `path` made absolute against the current folder, without "." and "..".
std::string AbsolutePath(const std::string& path);

// Creates `folder` and its missing parents, appending the folders it made to
// `made` (outermost first). False with `error` set.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made, std::string& error);
// Removes the folders MakeFolders made, innermost first, where they are empty.
void RemoveMadeFolders(const std::vector<std::string>& made);

// The system's reason for the last failed call, for a person.
std::string SystemReason(int code);

}  // namespace qv
