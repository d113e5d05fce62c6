// Files as the tests look at them: read whole, written with their folders,
// and the files below a folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace qv::test {

// Empty for a file that cannot be read (a folder among them).
inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every file and folder below `folder` (folders with a '/' at the end), as
// paths relative to it.
inline std::set<std::string> FilesBelow(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        files.insert(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
    }
    return files;
}

}  // namespace qv::test
