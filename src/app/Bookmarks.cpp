#include "app/Bookmarks.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Small files read as text: link files, profiles.ini.
constexpr std::uintmax_t kMaxSmallFileBytes = 1u << 20;

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string Megabytes(std::uintmax_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

// Reads a whole regular file of at most `limit` bytes into `out`; the error
// message, empty when read.
std::string ReadWhole(const fs::path& file, std::uintmax_t limit, std::string& out) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
        return Quoted(file) + " does not exist.";
    }
    if (!fs::is_regular_file(status)) {
        return Quoted(file) + " is not a file.";
    }
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        return Quoted(file) + " cannot be read: " + ec.message() + ".";
    }
    if (size > limit) {
        return Quoted(file) + " is larger than " + Megabytes(limit) +
               " and is not read as bookmarks.";
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Quoted(file) + " cannot be opened.";
    }
    out.assign(static_cast<std::size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    // A file that shrank while being read keeps what was there.
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    if (in.bad()) {
        return Quoted(file) + " cannot be read.";
    }
    return {};
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - std::min(at, text.size()) < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Valid UTF-8 with its runs of blanks made one space, trimmed.
std::string CleanText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .simplified()
        .toStdString();
}

std::string CleanAddress(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character references (&amp;, &#39;, &#x2F; ...) replaced by their text;
// an unknown or unfinished one stays as written.
std::string DecodeEntities(std::string_view text) {
    static const std::map<std::string, char32_t, std::less<>> kNamed = {
        {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},     {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},
        {"laquo", 0xAB},    {"raquo", 0xBB},   {"ndash", 0x2013}, {"mdash", 0x2014},
        {"hellip", 0x2026}, {"trade", 0x2122}, {"euro", 0x20AC},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        if (semi == std::string_view::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        std::optional<char32_t> code;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t value = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                const int digit =
                    std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : (hex && std::isxdigit(static_cast<unsigned char>(c))
                               ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                               : -1);
                if (digit < 0) {
                    valid = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
                if (value > 0x10FFFF) {
                    value = 0xFFFD;
                }
            }
            if (valid) {
                code = value;
            }
        } else if (auto found = kNamed.find(Lower(name)); found != kNamed.end()) {
            code = found->second;
        }
        if (!code) {
            out += '&';
            continue;
        }
        AppendUtf8(out, *code);
        i = semi;
    }
    return out;
}

// Gives unnamed folders their running number.
class FolderNamer {
  public:
    std::string Name(const std::string& given) {
        if (!given.empty()) {
            return given;
        }
        return "Folder (" + std::to_string(++unnamed_) + ")";
    }

  private:
    unsigned unnamed_ = 0;
};

BookmarkItem Folder(std::string name) {
    BookmarkItem item;
    item.name = std::move(name);
    item.folder = true;
    return item;
}

BookmarkItem Link(const std::string& name, const std::string& address) {
    BookmarkItem item;
    item.name = name.empty() ? address : name;
    item.address = address;
    return item;
}

BookmarkTree Failed(std::string error) {
    BookmarkTree tree;
    tree.root = Folder(kBookmarkRootName);
    tree.error = std::move(error);
    return tree;
}

std::string TooDeep(const fs::path& source) {
    return Quoted(source) + " nests its folders more than " + std::to_string(kMaxBookmarkDepth) +
           " levels deep and is not read.";
}

// ---------------------------------------------------------------------------
// Netscape HTML bookmark file

struct Tag {
    std::string name;  // lower case, without the '/'
    bool closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case
    std::size_t end = 0;                                          // just after '>'

    std::string Attribute(std::string_view wanted) const {
        for (const auto& [name, value] : attributes) {
            if (name == wanted) {
                return value;
            }
        }
        return {};
    }
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Reads the tag that starts at text[at] == '<'; nothing when no tag name
// follows (a '<' in plain text). A tag cut off by the end of the text ends there.
std::optional<Tag> ReadTag(std::string_view text, std::size_t at) {
    Tag tag;
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const std::size_t nameStart = i;
    while (i < text.size() && IsNameChar(text[i])) {
        ++i;
    }
    if (i == nameStart || !std::isalpha(static_cast<unsigned char>(text[nameStart]))) {
        return std::nullopt;
    }
    tag.name = Lower(text.substr(nameStart, i - nameStart));
    while (i < text.size()) {
        while (i < text.size() && (IsBlank(text[i]) || text[i] == '/')) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        if (text[i] == '>') {
            ++i;
            break;
        }
        const std::size_t attrStart = i;
        while (i < text.size() && !IsBlank(text[i]) && text[i] != '=' && text[i] != '>' &&
               text[i] != '/') {
            ++i;
        }
        std::string name = Lower(text.substr(attrStart, i - attrStart));
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && IsBlank(text[i])) {
                ++i;
            }
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i];
                const std::size_t close = text.find(quote, i + 1);
                const std::size_t stop = close == std::string_view::npos ? text.size() : close;
                value = text.substr(i + 1, stop - i - 1);
                i = close == std::string_view::npos ? text.size() : close + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < text.size() && !IsBlank(text[i]) && text[i] != '>') {
                    ++i;
                }
                value = text.substr(valueStart, i - valueStart);
            }
        }
        if (!name.empty()) {
            tag.attributes.emplace_back(std::move(name), DecodeEntities(value));
        }
    }
    tag.end = std::min(i, text.size());
    return tag;
}

// Where the markup construct at text[at] == '<' that is no tag ends: a
// comment, a declaration (<!DOCTYPE ...>) or a processing instruction.
std::optional<std::size_t> SkipNonTag(std::string_view text, std::size_t at) {
    if (text.compare(at, 4, "<!--") == 0) {
        const std::size_t close = text.find("-->", at + 4);
        return close == std::string_view::npos ? text.size() : close + 3;
    }
    if (at + 1 < text.size() && (text[at + 1] == '!' || text[at + 1] == '?')) {
        const std::size_t close = text.find('>', at + 2);
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    return std::nullopt;
}

bool IsStructural(const Tag& tag) {
    return tag.name == "dl" || tag.name == "dt" || tag.name == "h3" || tag.name == "a" ||
           tag.name == "dd";
}

// The text of an element whose start tag ends at `from`: up to its closing tag
// `</name>`, or, when that is missing, up to the next tag of the list's
// structure. Tags inside are left out; `next` receives where reading goes on.
std::string InnerText(std::string_view text, std::size_t from, std::string_view name,
                      std::size_t& next) {
    std::string raw;
    std::size_t i = from;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            raw.append(text.substr(i));
            i = text.size();
            break;
        }
        raw.append(text.substr(i, lt - i));
        if (auto skipped = SkipNonTag(text, lt)) {
            i = *skipped;
            continue;
        }
        const std::optional<Tag> tag = ReadTag(text, lt);
        if (!tag) {
            raw += '<';
            i = lt + 1;
            continue;
        }
        if (tag->closing && tag->name == name) {
            i = tag->end;
            break;
        }
        if (IsStructural(*tag)) {
            i = lt;  // the element was not closed: the structure goes on here
            break;
        }
        i = tag->end;
    }
    next = i;
    return CleanText(DecodeEntities(raw));
}

// Text decoded to UTF-8: files with a UTF-16 byte order mark are converted,
// UTF-8 and single-byte files are taken as they are.
std::string HtmlText(std::string data) {
    const auto starts = [&data](std::string_view bom) {
        return data.size() >= bom.size() && data.compare(0, bom.size(), bom) == 0;
    };
    std::optional<QStringConverter::Encoding> encoding;
    if (starts("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
    } else if (starts("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
    }
    if (!encoding) {
        return data;
    }
    QStringDecoder decode(*encoding);
    const QString text = decode(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())));
    return text.toStdString();
}

}  // namespace

BookmarkTree ReadHtmlBookmarks(const fs::path& file) {
    std::string data;
    if (std::string error = ReadWhole(file, kMaxBookmarkFileBytes, data); !error.empty()) {
        return Failed(std::move(error));
    }
    data = HtmlText(std::move(data));
    if (data.find('\0') != std::string::npos) {
        return Failed(Quoted(file) + " is not a bookmark file: it is not text.");
    }
    const std::string_view text(data);

    BookmarkTree tree;
    tree.root = Folder(kBookmarkRootName);
    FolderNamer namer;
    // The folders whose lists are open; each is the last child of the one
    // before it, so growing the innermost list moves none of them.
    std::vector<BookmarkItem*> open;
    bool started = false;
    BookmarkItem* pending = nullptr;  // a folder whose heading waits for its list
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            break;
        }
        if (auto skipped = SkipNonTag(text, lt)) {
            i = *skipped;
            continue;
        }
        const std::optional<Tag> tag = ReadTag(text, lt);
        if (!tag) {
            i = lt + 1;
            continue;
        }
        i = tag->end;
        if (tag->name == "dl") {
            if (tag->closing) {
                if (started) {
                    open.pop_back();
                    pending = nullptr;
                    if (open.empty()) {
                        break;  // the top list is complete
                    }
                }
                continue;
            }
            if (!started) {
                started = true;
                open.push_back(&tree.root);
                continue;
            }
            if (!pending) {  // a list without a heading is a folder without a name
                open.back()->children.push_back(Folder(namer.Name({})));
                pending = &open.back()->children.back();
            }
            open.push_back(pending);
            pending = nullptr;
            if (static_cast<int>(open.size()) - 1 > kMaxBookmarkDepth) {
                return Failed(TooDeep(file));
            }
            continue;
        }
        if (!started || tag->closing) {
            continue;
        }
        if (tag->name == "h3") {
            std::string name = InnerText(text, tag->end, "h3", i);
            open.back()->children.push_back(Folder(namer.Name(name)));
            pending = &open.back()->children.back();
        } else if (tag->name == "a") {
            const std::string address = CleanAddress(tag->Attribute("href"));
            const std::string name = InnerText(text, tag->end, "a", i);
            pending = nullptr;
            if (IsOfferedBookmarkAddress(address)) {
                open.back()->children.push_back(Link(name, address));
            }
        }
    }
    if (!started) {
        return Failed(Quoted(file) + " is not a bookmark file: it holds no bookmark list.");
    }
    return tree;
}

// ---------------------------------------------------------------------------
// Chromium's JSON file

namespace {

std::string JsonText(const QJsonObject& node, const char* key) {
    return node.value(QLatin1String(key)).toString().toStdString();
}

// Fills `folder` from a JSON folder node at `depth`; false when too deep.
bool ReadChromiumFolder(const QJsonObject& node, int depth, FolderNamer& namer,
                        BookmarkItem& folder) {
    if (depth > kMaxBookmarkDepth) {
        return false;
    }
    for (const QJsonValue& value : node.value(QLatin1String("children")).toArray()) {
        const QJsonObject child = value.toObject();
        const std::string type = JsonText(child, "type");
        if (type == "folder") {
            folder.children.push_back(Folder(namer.Name(CleanText(JsonText(child, "name")))));
            if (!ReadChromiumFolder(child, depth + 1, namer, folder.children.back())) {
                return false;
            }
        } else if (type == "url") {
            const std::string address = CleanAddress(JsonText(child, "url"));
            if (IsOfferedBookmarkAddress(address)) {
                folder.children.push_back(Link(CleanText(JsonText(child, "name")), address));
            }
        }
    }
    return true;
}

}  // namespace

BookmarkTree ReadChromiumBookmarks(const fs::path& file) {
    std::string data;
    if (std::string error = ReadWhole(file, kMaxBookmarkFileBytes, data); !error.empty()) {
        return Failed(std::move(error));
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())), &parse);
    if (parse.error != QJsonParseError::NoError) {
        return Failed(Quoted(file) +
                      " is not a Chromium bookmark file: " + parse.errorString().toStdString() +
                      " at byte " + std::to_string(parse.offset) + ".");
    }
    const QJsonObject roots = document.object().value(QLatin1String("roots")).toObject();
    if (roots.isEmpty()) {
        return Failed(Quoted(file) + " is not a Chromium bookmark file: it has no bookmark roots.");
    }
    BookmarkTree tree;
    tree.root = Folder(kBookmarkRootName);
    FolderNamer namer;
    const std::pair<const char*, const char*> kRoots[] = {
        {"bookmark_bar", "Bookmarks bar"},
        {"other", "Other bookmarks"},
        {"synced", "Mobile bookmarks"},
    };
    for (const auto& [key, shownName] : kRoots) {
        const QJsonObject node = roots.value(QLatin1String(key)).toObject();
        if (node.isEmpty()) {
            continue;
        }
        const std::string name = CleanText(JsonText(node, "name"));
        BookmarkItem folder = Folder(name.empty() ? shownName : name);
        if (!ReadChromiumFolder(node, 1, namer, folder)) {
            return Failed(TooDeep(file));
        }
        if (!folder.children.empty()) {  // the browser hides empty top folders too
            tree.root.children.push_back(std::move(folder));
        }
    }
    return tree;
}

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

// ---------------------------------------------------------------------------
// Link files and INI-style text

namespace {

struct IniSection {
    std::string name;                                         // lower case
    std::vector<std::pair<std::string, std::string>> values;  // keys as written

    std::string Value(std::string_view key) const {
        for (const auto& [k, v] : values) {
            if (Lower(k) == Lower(key)) {
                return v;
            }
        }
        return {};
    }
    bool Has(std::string_view key) const {
        return std::any_of(values.begin(), values.end(),
                           [&key](const auto& kv) { return Lower(kv.first) == Lower(key); });
    }
};

// The sections of an INI-style file of at most 1 MB; nothing when it cannot be read.
std::optional<std::vector<IniSection>> ReadIni(const fs::path& file) {
    std::string data;
    if (!ReadWhole(file, kMaxSmallFileBytes, data).empty() ||
        data.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::vector<IniSection> sections;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            end = data.size();
        }
        std::string_view line(data.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && IsBlank(line.back())) {
            line.remove_suffix(1);
        }
        while (!line.empty() && IsBlank(line.front())) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back({Lower(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || sections.empty()) {
            continue;
        }
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && IsBlank(key.back())) {
            key.remove_suffix(1);
        }
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && IsBlank(value.front())) {
            value.remove_prefix(1);
        }
        sections.back().values.emplace_back(std::string(key), std::string(value));
    }
    return sections;
}

const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name) {
    for (const IniSection& section : sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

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

BookmarkTree ReadBookmarks(const BookmarkSource& source) {
    switch (source.format) {
        case BookmarkFormat::kHtml:
            return ReadHtmlBookmarks(source.path);
        case BookmarkFormat::kChromiumJson:
            return ReadChromiumBookmarks(source.path);
        case BookmarkFormat::kFirefoxPlaces:
            return ReadFirefoxBookmarks(source.path);
        case BookmarkFormat::kLinkFolder:
            return ReadLinkFolder(source.path);
    }
    return Failed("Unknown kind of bookmark source.");
}

// ---------------------------------------------------------------------------
// Finding the browsers' bookmarks

namespace {

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Firefox profiles with a places.sqlite listed in `folder`/profiles.ini.
void FindFirefoxProfiles(const fs::path& folder, const std::string& install,
                         std::vector<BookmarkSource>& found) {
    const std::optional<std::vector<IniSection>> ini = ReadIni(folder / "profiles.ini");
    if (!ini) {
        return;
    }
    // Newer versions name each installation's profile in an [Install...]
    // section; older ones mark it Default=1 in the profile's own section.
    std::set<std::string> installDefaults;
    for (const IniSection& section : *ini) {
        if (section.name.rfind("install", 0) == 0 && section.Has("Default")) {
            installDefaults.insert(section.Value("Default"));
        }
    }
    std::vector<BookmarkSource> profiles;
    std::vector<bool> markedDefault;
    for (const IniSection& section : *ini) {
        if (section.name.rfind("profile", 0) != 0 || !section.Has("Path")) {
            continue;
        }
        const std::string relative = section.Value("Path");
        const fs::path profile =
            section.Value("IsRelative") == "0" ? fs::path(relative) : folder / fs::path(relative);
        const fs::path places = profile / "places.sqlite";
        if (!IsFile(places)) {
            continue;
        }
        BookmarkSource source;
        source.format = BookmarkFormat::kFirefoxPlaces;
        source.browser = "Firefox";
        source.profile = CleanText(section.Value("Name"));
        if (source.profile.empty()) {
            source.profile = CleanText(relative);
        }
        if (!install.empty()) {
            source.profile += " (" + install + ")";
        }
        source.path = places;
        source.preferred = installDefaults.count(relative) > 0;
        profiles.push_back(std::move(source));
        markedDefault.push_back(section.Value("Default") == "1");
    }
    if (std::none_of(profiles.begin(), profiles.end(),
                     [](const BookmarkSource& s) { return s.preferred; })) {
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            profiles[i].preferred = markedDefault[i];
        }
    }
    std::stable_partition(profiles.begin(), profiles.end(),
                          [](const BookmarkSource& s) { return s.preferred; });
    std::move(profiles.begin(), profiles.end(), std::back_inserter(found));
}

// The profile folders of a Chromium-family browser under `folder`, with the
// names the browser shows from its "Local State".
void FindChromiumProfiles(const fs::path& folder, const std::string& browser,
                          const std::string& install, std::vector<BookmarkSource>& found) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return;
    }
    QJsonObject shownNames;
    std::string lastUsed = "Default";
    std::string state;
    if (ReadWhole(folder / "Local State", kMaxBookmarkFileBytes, state).empty()) {
        const QJsonObject profile = QJsonDocument::fromJson(QByteArray::fromStdString(state))
                                        .object()
                                        .value(QLatin1String("profile"))
                                        .toObject();
        shownNames = profile.value(QLatin1String("info_cache")).toObject();
        if (const QString last = profile.value(QLatin1String("last_used")).toString();
            !last.isEmpty()) {
            lastUsed = last.toStdString();
        }
    }
    std::vector<BookmarkSource> profiles;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (int seen = 0; !ec && it != fs::directory_iterator() && seen < 10000;
         it.increment(ec), ++seen) {
        const fs::path bookmarks = it->path() / "Bookmarks";
        if (!IsFile(bookmarks)) {
            continue;
        }
        const std::string dir = it->path().filename().string();
        BookmarkSource source;
        source.format = BookmarkFormat::kChromiumJson;
        source.browser = browser;
        const QString shown = shownNames.value(QString::fromStdString(dir))
                                  .toObject()
                                  .value(QLatin1String("name"))
                                  .toString()
                                  .simplified();
        source.profile = shown.isEmpty() ? CleanText(dir) : shown.toStdString();
        if (!install.empty()) {
            source.profile += " (" + install + ")";
        }
        source.path = bookmarks;
        source.preferred = dir == lastUsed;
        profiles.push_back(std::move(source));
    }
    // The last used, then "Default", "Profile 1", "Profile 2" ... as the browser made them.
    const auto order = [](const BookmarkSource& s) {
        const std::string dir = s.path.parent_path().filename().string();
        unsigned long number = 0;
        bool numbered = dir.rfind("Profile ", 0) == 0 && dir.size() > 8 && dir.size() < 16 &&
                        std::all_of(dir.begin() + 8, dir.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c));
                        });
        if (numbered) {
            number = std::stoul(dir.substr(8));
        }
        return std::make_tuple(!s.preferred, dir != "Default", !numbered, number, dir);
    };
    std::sort(
        profiles.begin(), profiles.end(),
        [&order](const BookmarkSource& a, const BookmarkSource& b) { return order(a) < order(b); });
    std::move(profiles.begin(), profiles.end(), std::back_inserter(found));
}

}  // namespace

std::vector<BookmarkSource> FindBookmarkSources(const fs::path& home) {
    std::vector<BookmarkSource> found;
    if (home.empty()) {
        return found;
    }
    FindFirefoxProfiles(home / ".mozilla/firefox", {}, found);
    FindFirefoxProfiles(home / ".config/mozilla/firefox", {}, found);
    FindFirefoxProfiles(home / "snap/firefox/common/.mozilla/firefox", "Snap", found);
    FindFirefoxProfiles(home / ".var/app/org.mozilla.firefox/.mozilla/firefox", "Flatpak", found);
    FindChromiumProfiles(home / ".config/chromium", "Chromium", {}, found);
    FindChromiumProfiles(home / "snap/chromium/common/chromium", "Chromium", "Snap", found);
    FindChromiumProfiles(home / ".var/app/org.chromium.Chromium/config/chromium", "Chromium",
                         "Flatpak", found);
    FindChromiumProfiles(home / ".config/google-chrome", "Chrome", {}, found);
    FindChromiumProfiles(home / ".var/app/com.google.Chrome/config/google-chrome", "Chrome",
                         "Flatpak", found);
    // One preferred profile per browser: the first install's.
    std::set<std::string> withPreferred;
    for (BookmarkSource& source : found) {
        if (source.preferred && !withPreferred.insert(source.browser).second) {
            source.preferred = false;
        }
    }
    return found;
}

bool IsOfferedBookmarkAddress(const std::string& address) {
    for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
        if (StartsWithNoCase(address, 0, scheme) && address.size() > scheme.size()) {
            return true;
        }
    }
    return false;
}

std::size_t CountBookmarkLinks(const BookmarkItem& item) {
    std::size_t count = item.folder ? 0 : 1;
    for (const BookmarkItem& child : item.children) {
        count += CountBookmarkLinks(child);
    }
    return count;
}

}  // namespace qv
