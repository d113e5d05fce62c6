// Reading bookmarks: HTML bookmark exports and Chromium's JSON file, the
// reader for each kind of source, and what the dialogs ask of a tree.
#include "app/Bookmarks.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QStringDecoder>
#include <optional>
#include <string_view>

#include "app/BookmarkParts.h"

namespace qv {

namespace fs = std::filesystem;
using namespace bookmark_parts;

namespace {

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
