// Bookmarks of the user's browsers read into one tree of folders and links, so
// that a start address can be picked instead of typed. Readers for the
// Netscape HTML bookmark export, Chromium's JSON "Bookmarks" file, Firefox's
// places.sqlite and a folder of link files (*.url, *.desktop), and the search
// for the browsers' profiles under a home folder. Every reader only reads,
// never throws, and answers a damaged or oversized source with a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// A folder (name and children) or a link (name and address).
struct BookmarkItem {
    std::string name;
    std::string address;
    std::vector<BookmarkItem> children;
    bool folder = false;
};

// What a reader gives: the tree under a folder named "Root Folder", or why
// nothing could be read (then the root is empty).
struct BookmarkTree {
    BookmarkItem root;
    std::string error;

    bool Ok() const { return error.empty(); }
};

enum class BookmarkFormat { kHtml, kChromiumJson, kFirefoxPlaces, kLinkFolder };

// One place bookmarks can be read from.
struct BookmarkSource {
    BookmarkFormat format = BookmarkFormat::kHtml;
    std::string browser;  // "Firefox", "Chromium", "Chrome"; empty for a chosen file or folder
    std::string profile;  // the profile's name as the browser shows it
    std::filesystem::path path;  // the file, or the link folder
    bool preferred = false;      // the profile the browser starts with
};

// Bounds of what is read.
inline constexpr std::uintmax_t kMaxBookmarkFileBytes = 64u << 20;
// places.sqlite holds the history too and is queried, not loaded whole.
inline constexpr std::uintmax_t kMaxPlacesFileBytes = 1024u << 20;
inline constexpr int kMaxBookmarkDepth = 100;
inline constexpr int kMaxLinkFolderEntries = 100000;

inline constexpr const char* kBookmarkRootName = "Root Folder";

BookmarkTree ReadHtmlBookmarks(const std::filesystem::path& file);
BookmarkTree ReadChromiumBookmarks(const std::filesystem::path& file);
// Reads a copy (with its -wal file) made in a temporary folder, since the
// browser keeps the database locked while it runs.
BookmarkTree ReadFirefoxBookmarks(const std::filesystem::path& placesFile);
BookmarkTree ReadLinkFolder(const std::filesystem::path& folder);
BookmarkTree ReadBookmarks(const BookmarkSource& source);

// The browsers' bookmark files under `home`: Firefox profiles listed in its
// profiles.ini files (also the snap and flatpak installs), and each profile
// folder of Chromium and Google Chrome that holds a "Bookmarks" file. Per
// browser the preferred profile comes first.
std::vector<BookmarkSource> FindBookmarkSources(const std::filesystem::path& home);

// An address offered from bookmarks: an http, https or ftp address.
bool IsOfferedBookmarkAddress(const std::string& address);

// The number of links in a tree.
std::size_t CountBookmarkLinks(const BookmarkItem& item);

}  // namespace qv
