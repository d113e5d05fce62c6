// Firefox's bookmarks: places.sqlite read with SQLite from a copy (with its
// write-ahead log), so that a running Firefox is no obstacle.
#include "app/Bookmarks.h"

#include <sqlite3.h>

#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/BookmarkParts.h"

namespace qv {

namespace fs = std::filesystem;
using namespace bookmark_parts;

// ---------------------------------------------------------------------------
// Firefox's places.sqlite

namespace {

struct DatabaseClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

struct PlaceRow {
    sqlite3_int64 id = 0;
    int type = 0;
    sqlite3_int64 parent = 0;
    std::string title;
    std::string url;
    std::string guid;
};

constexpr int kPlaceLink = 1;
constexpr int kPlaceFolder = 2;

struct PlacesWalk {
    std::vector<PlaceRow> rows;
    std::unordered_map<sqlite3_int64, std::vector<std::size_t>> children;  // in position order
    std::set<sqlite3_int64> visited;
    FolderNamer namer;

    // Fills `folder` with the children of row id `parent`; false when too deep.
    bool Fill(sqlite3_int64 parent, int depth, BookmarkItem& folder) {
        if (depth > kMaxBookmarkDepth) {
            return false;
        }
        const auto found = children.find(parent);
        if (found == children.end()) {
            return true;
        }
        for (std::size_t index : found->second) {
            const PlaceRow& row = rows[index];
            if (!visited.insert(row.id).second) {
                continue;  // a damaged table naming one entry twice
            }
            if (row.type == kPlaceFolder) {
                folder.children.push_back(Folder(namer.Name(CleanText(row.title))));
                if (!Fill(row.id, depth + 1, folder.children.back())) {
                    return false;
                }
            } else if (row.type == kPlaceLink) {
                const std::string address = CleanAddress(row.url);
                if (IsOfferedBookmarkAddress(address)) {
                    folder.children.push_back(Link(CleanText(row.title), address));
                }
            }
        }
        return true;
    }
};

// The shown name of one of the top folders, by its guid or (older files
// without one) its internal title; empty for the tags folder, which only
// repeats bookmarks by tag.
std::optional<std::string> TopFolderName(const PlaceRow& row) {
    static const std::pair<const char*, const char*> kTop[] = {
        {"menu", "Bookmarks Menu"},
        {"toolbar", "Bookmarks Toolbar"},
        {"unfiled", "Other Bookmarks"},
        {"mobile", "Mobile Bookmarks"},
    };
    std::string key = row.guid;
    key.erase(std::find(key.begin(), key.end(), '_'), key.end());
    if (key.empty()) {
        key = Lower(row.title);
    }
    if (key == "tags") {
        return std::nullopt;
    }
    for (const auto& [internal, shown] : kTop) {
        if (key == internal) {
            return std::string(shown);
        }
    }
    return CleanText(row.title);
}

}  // namespace

BookmarkTree ReadFirefoxBookmarks(const fs::path& placesFile) {
    std::error_code ec;
    if (!fs::is_regular_file(placesFile, ec)) {
        return Failed(Quoted(placesFile) +
                      (fs::exists(placesFile, ec) ? " is not a file." : " does not exist."));
    }
    fs::path wal = placesFile;
    wal += "-wal";
    const bool hasWal = fs::is_regular_file(wal, ec);
    const std::uintmax_t size =
        fs::file_size(placesFile, ec) + (hasWal ? fs::file_size(wal, ec) : 0);
    if (size > kMaxPlacesFileBytes) {
        return Failed(Quoted(placesFile) + " is larger than " + Megabytes(kMaxPlacesFileBytes) +
                      " and is not read as bookmarks.");
    }
    // The browser holds the database while it runs: a copy is read instead,
    // with the log of changes not yet written into it.
    QTemporaryDir copyDir;
    if (!copyDir.isValid()) {
        return Failed("No temporary folder for a copy of " + Quoted(placesFile) + ": " +
                      copyDir.errorString().toStdString() + ".");
    }
    const fs::path copy = fs::path(copyDir.path().toStdString()) / "places.sqlite";
    fs::copy_file(placesFile, copy, ec);
    if (!ec && hasWal) {
        fs::path walCopy = copy;
        walCopy += "-wal";
        fs::copy_file(wal, walCopy, ec);
    }
    if (ec) {
        return Failed(Quoted(placesFile) + " cannot be copied: " + ec.message() + ".");
    }

    sqlite3* opened = nullptr;
    const int openCode =
        sqlite3_open_v2(copy.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(opened);
    const auto notDatabase = [&placesFile, &db](const char* what) {
        return Failed(Quoted(placesFile) + " is not a Firefox bookmark database: " +
                      (db ? sqlite3_errmsg(db.get()) : what) + ".");
    };
    if (openCode != SQLITE_OK) {
        return notDatabase("it cannot be opened");
    }
    const Statement tables = Prepare(db.get(),
                                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN ('moz_bookmarks', 'moz_places')");
    if (!tables || sqlite3_step(tables.get()) != SQLITE_ROW) {
        return notDatabase("it cannot be read");
    }
    if (sqlite3_column_int(tables.get(), 0) != 2) {
        return Failed(Quoted(placesFile) +
                      " is not a Firefox bookmark database: it has no bookmark tables.");
    }
    const Statement guidColumn = Prepare(
        db.get(), "SELECT count(*) FROM pragma_table_info('moz_bookmarks') WHERE name = 'guid'");
    const bool hasGuid = guidColumn && sqlite3_step(guidColumn.get()) == SQLITE_ROW &&
                         sqlite3_column_int(guidColumn.get(), 0) > 0;
    const std::string query = std::string("SELECT b.id, b.type, b.parent, b.title, p.url, ") +
                              (hasGuid ? "b.guid" : "NULL") +
                              " FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk"
                              " ORDER BY b.parent, b.position, b.id";
    const Statement select = Prepare(db.get(), query.c_str());
    if (!select) {
        return notDatabase("its bookmark tables cannot be read");
    }
    PlacesWalk walk;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        PlaceRow row;
        row.id = sqlite3_column_int64(select.get(), 0);
        row.type = sqlite3_column_int(select.get(), 1);
        row.parent = sqlite3_column_int64(select.get(), 2);
        row.title = ColumnText(select.get(), 3);
        row.url = ColumnText(select.get(), 4);
        row.guid = ColumnText(select.get(), 5);
        walk.children[row.parent].push_back(walk.rows.size());
        walk.rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        return notDatabase("its bookmark tables cannot be read");
    }
    // The root is the folder without a parent; the top folders hang below it.
    const auto roots = walk.children.find(0);
    if (roots == walk.children.end()) {
        return Failed(Quoted(placesFile) + " holds no bookmark root folder.");
    }
    const PlaceRow& rootRow = walk.rows[roots->second.front()];
    walk.visited.insert(rootRow.id);
    BookmarkTree tree;
    tree.root = Folder(kBookmarkRootName);
    for (std::size_t index : walk.children[rootRow.id]) {
        const PlaceRow& row = walk.rows[index];
        if (!walk.visited.insert(row.id).second) {
            continue;
        }
        if (row.type == kPlaceLink) {
            const std::string address = CleanAddress(row.url);
            if (IsOfferedBookmarkAddress(address)) {
                tree.root.children.push_back(Link(CleanText(row.title), address));
            }
            continue;
        }
        if (row.type != kPlaceFolder) {
            continue;
        }
        const std::optional<std::string> name = TopFolderName(row);
        if (!name) {
            continue;
        }
        BookmarkItem folder = Folder(walk.namer.Name(*name));
        if (!walk.Fill(row.id, 2, folder)) {
            return Failed(TooDeep(placesFile));
        }
        if (!folder.children.empty()) {  // the browser hides empty top folders too
            tree.root.children.push_back(std::move(folder));
        }
    }
    return tree;
}

}  // namespace qv
