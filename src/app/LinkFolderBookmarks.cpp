// Bookmarks from a folder of link files (*.url and *.desktop).
#include "app/Bookmarks.h"

#include <QString>
#include <algorithm>
#include <optional>

#include "app/BookmarkParts.h"

namespace qv {

namespace fs = std::filesystem;
using namespace bookmark_parts;

namespace {

// A link from a *.url or *.desktop file; nothing when the file holds none.
std::optional<BookmarkItem> ReadLinkFile(const fs::path& file, const std::string& extension) {
    const std::optional<std::vector<IniSection>> ini = ReadIni(file);
    if (!ini) {
        return std::nullopt;
    }
    std::string name = CleanText(file.stem().string());
    std::string address;
    if (extension == ".url") {
        const IniSection* shortcut = FindSection(*ini, "internetshortcut");
        if (!shortcut) {
            return std::nullopt;
        }
        address = shortcut->Value("URL");
    } else {
        const IniSection* entry = FindSection(*ini, "desktop entry");
        if (!entry || entry->Value("Type") != "Link") {
            return std::nullopt;
        }
        // KDE writes the address as "URL[$e]" (environment variables expanded).
        address = entry->Has("URL") ? entry->Value("URL") : entry->Value("URL[$e]");
        if (const std::string shown = CleanText(entry->Value("Name")); !shown.empty()) {
            name = shown;
        }
    }
    address = CleanAddress(address);
    if (!IsOfferedBookmarkAddress(address)) {
        return std::nullopt;
    }
    return Link(name, address);
}

struct LinkFolderWalk {
    fs::path top;
    int entries = 0;
    std::string error;

    bool Fill(const fs::path& folder, int depth, BookmarkItem& into) {
        if (depth > kMaxBookmarkDepth) {
            error = TooDeep(top);
            return false;
        }
        std::vector<std::pair<std::string, fs::path>> folders;
        std::vector<BookmarkItem> links;
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (++entries > kMaxLinkFolderEntries) {
                error = Quoted(top) + " holds more than " + std::to_string(kMaxLinkFolderEntries) +
                        " entries and is not read.";
                return false;
            }
            const fs::path& path = it->path();
            const std::string fileName = path.filename().string();
            if (fileName.empty() || fileName.front() == '.') {
                continue;
            }
            std::error_code typeError;
            // Links to folders are not followed: they could lead back up.
            if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
                folders.emplace_back(CleanText(fileName), path);
                continue;
            }
            const std::string extension = Lower(path.extension().string());
            if ((extension == ".url" || extension == ".desktop") &&
                it->is_regular_file(typeError)) {
                if (std::optional<BookmarkItem> link = ReadLinkFile(path, extension)) {
                    links.push_back(std::move(*link));
                }
            }
        }
        const auto byName = [](const std::string& a, const std::string& b) {
            return QString::fromStdString(a).compare(QString::fromStdString(b),
                                                     Qt::CaseInsensitive) < 0;
        };
        std::sort(folders.begin(), folders.end(),
                  [&byName](const auto& a, const auto& b) { return byName(a.first, b.first); });
        std::sort(links.begin(), links.end(),
                  [&byName](const auto& a, const auto& b) { return byName(a.name, b.name); });
        for (auto& [name, path] : folders) {
            into.children.push_back(Folder(name));
            if (!Fill(path, depth + 1, into.children.back())) {
                return false;
            }
        }
        std::move(links.begin(), links.end(), std::back_inserter(into.children));
        return true;
    }
};

}  // namespace

BookmarkTree ReadLinkFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return Failed(Quoted(folder) +
                      (fs::exists(folder, ec) ? " is not a folder." : " does not exist."));
    }
    BookmarkTree tree;
    tree.root = Folder(kBookmarkRootName);
    LinkFolderWalk walk{folder, 0, {}};
    if (!walk.Fill(folder, 1, tree.root)) {
        return Failed(std::move(walk.error));
    }
    return tree;
}

}  // namespace qv
