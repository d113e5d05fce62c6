// Removing a saved file and the folder it leaves empty, never outside the
// download folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace qv {

// Whether `path` lies below `root` (both native, compared without touching the disk).
inline bool IsBelowFolder(const std::filesystem::path& path, const std::filesystem::path& root) {
    const std::filesystem::path below =
        path.lexically_normal().lexically_relative(root.lexically_normal());
    return !below.empty() && below != "." && *below.begin() != "..";
}

// Deletes `file`, then its folder when that is left empty, unless the folder is
// `root` itself. Nothing outside `root` is touched: a file outside it stays.
// Returns false when the file is outside `root` or could not be deleted.
inline bool RemoveFileAndEmptyFolder(const std::filesystem::path& file,
                                     const std::filesystem::path& root) {
    if (!IsBelowFolder(file, root)) {
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::remove(file, ec) && ec) {
        return false;
    }
    const std::filesystem::path folder = file.lexically_normal().parent_path();
    if (IsBelowFolder(folder, root) && std::filesystem::is_directory(folder, ec) &&
        std::filesystem::is_empty(folder, ec)) {
        std::filesystem::remove(folder, ec);
    }
    return true;
}

}  // namespace qv
