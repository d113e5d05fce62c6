#include "address/LocalFileMap.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "address/Address.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::size_t kKeepPathLength = 240;
constexpr std::size_t kMaxFolderLength = 259;

// `text` begins with `prefix`, ignoring case and taking '/' and '\' alike.
bool BeginsWithPath(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i];
        const char b = prefix[i];
        if (!(IsSeparator(a) && IsSeparator(b)) && LowerAscii(a) != LowerAscii(b)) {
            return false;
        }
    }
    return true;
}

// Flattening for "One directory": only the name, or every separator as '_'.
void Flatten(std::string& text, bool retainFileNames, bool* nameChanged) {
    if (retainFileNames) {
        const std::size_t sep = LastSeparator(text);
        if (sep != npos) {
            text.erase(0, sep + 1);
        }
    } else {
        std::replace_if(text.begin(), text.end(), IsSeparator, '_');
    }
    if (nameChanged) {
        *nameChanged = true;
    }
}

// Decodes %XX escapes from `from` on; a '%' that does not start an escape
// becomes '_'. True when any '%' was met.
bool DecodePercents(std::string& path, std::size_t from) {
    if (path.find('%', from) == npos) {
        return false;
    }
    bool any = false;
    std::string out;
    out.reserve(path.size());
    out.append(path, 0, from);
    for (std::size_t i = from; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        any = true;
        const int hi = i + 2 < path.size() ? HexDigitValue(path[i + 1]) : -1;
        if (hi < 0) {
            out += '_';
            continue;
        }
        // As many hex digits as the two characters begin with.
        const int lo = HexDigitValue(path[i + 2]);
        out += static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
        i += 2;
    }
    if (any) {
        path.swap(out);
    }
    return any;
}

// No segment below the download folder may climb out of it or stay in place:
// "." and ".." segments (also those that came from escapes) turn into '_'s.
void NeutralizeDotSegments(std::string& path, std::size_t from) {
    std::size_t start = from;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == npos) {
            end = path.size();
        }
        const std::size_t len = end - start;
        if ((len == 1 || len == 2) && std::all_of(path.begin() + start, path.begin() + end,
                                                  [](char c) { return c == '.'; })) {
            std::fill(path.begin() + start, path.begin() + end, '_');
        }
        start = end + 1;
    }
}

constexpr std::array<std::uint16_t, 16> kLow = {0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0,
                                                0x0280, 0xC241, 0xC601, 0x06C0, 0x0780, 0xC741,
                                                0x0500, 0xC5C1, 0xC481, 0x0440};
constexpr std::array<std::uint16_t, 16> kHigh = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                                 0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                                 0x5000, 0x9C01, 0x8801, 0x4600};

// Extensions of the built-in page, image, audio, video and document lists.
bool IsBuiltInMediaExtension(std::string_view ext) {
    static const std::vector<FileExtEntry> kKnown = [] {
        std::vector<FileExtEntry> all;
        for (int group : {kGroupHtml, kGroupImage, kGroupAudio, kGroupVideo, kGroupDocument}) {
            const FileExtList list = DefaultList(group);
            all.insert(all.end(), list.begin(), list.end());
        }
        return all;
    }();
    return !ext.empty() && ext.size() <= FileExtEntry::kMaxName && FindEntry(kKnown, ext);
}

// Letters and digits, as a browser maps extensions to types ("css", "woff2").
bool IsPlainExtension(std::string_view ext) {
    return !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Extensions of the HTML list whose files a browser takes as no HTML page:
// style sheets, components and XML documents.
bool IsNoHtmlPageExtension(std::string_view ext) {
    return EqualsNoCase(ext, "css") || EqualsNoCase(ext, "htc") || EqualsNoCase(ext, "xml") ||
           EqualsNoCase(ext, "rss");
}

// The field names of a form body ("user=bob&pw=x" gives "user=&pw="): each
// "name=value" pair keeps its name and its '=', and loses its value.
std::string FieldNames(std::string_view body) {
    std::string names;
    names.reserve(body.size());
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view pair = body.substr(start, end - start);
        names.append(pair.substr(0, std::min(pair.find('='), pair.size())));
        if (pair.find('=') != npos) {
            names += '=';
        }
        if (end == body.size()) {
            break;
        }
        names += '&';
        start = end + 1;
    }
    return names;
}

// The form of an address the local name is made from: no user name or
// password, and the body of a form answer ("?qvlogin.", "?qvpost.") replaced by
// a short checksum of its field names. No value of a form reaches a file name,
// nor a checksum of one (a password could be guessed from it); two answers of
// one form get their distinct names from the local-name collision handling.
std::string NameSource(std::string_view address) {
    std::string out = DropUserInfo(address);
    for (const std::string_view marker : {"?qvlogin.", "?qvpost."}) {
        const std::size_t at = out.find(marker);
        if (at == npos) {
            continue;
        }
        const std::size_t body = at + marker.size();
        const std::size_t end = std::min(out.find('#', body), out.size());
        const std::string names = FieldNames(std::string_view(out).substr(body, end - body));
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(names.data()),
                  static_cast<uInt>(names.size())));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", crc);
        out.replace(body, end - body, hex);
        break;
    }
    return out;
}

}  // namespace

LocalFileMap::LocalFileMap(ProjectSettings& settings, const SessionFolders& folders,
                           std::atomic<bool>* linksChanged)
    : settings_(settings), folders_(folders), linksChanged_(linksChanged) {}

void LocalFileMap::MarkChanged(bool* nameChanged) const {
    if (nameChanged) {
        *nameChanged = true;
    } else if (linksChanged_) {
        linksChanged_->store(true, std::memory_order_relaxed);
    }
}

std::string_view LocalFileMap::FolderName(bool page) const {
    return page ? std::string_view(settings_.defaultFileName) : std::string_view("default.");
}

std::string LocalFileMap::MapToLocalPath(std::string& address, bool early, bool page,
                                         bool* nameChanged) const {
    const std::string_view d = FolderName(page);
    const SessionFolders::Text rootText = folders_.LocalRoot();
    const SessionFolders::Text baseText = folders_.CurrentBaseFolder();
    const std::string& root = *rootText;
    const std::string base = DropUserInfo(*baseText);
    const bool byAddress = settings_.dirStructure == kDirByUrls;
    const bool flatten = settings_.dirStructure == kDirOneFolder;
    if (const std::size_t q = address.find('?'); q != npos && q > 0) {
        early = false;
    }
    // The name is made from the address without its credentials and form values,
    // and without its fragment (a part of the page, not a file).
    std::string a = NameSource(address);
    if (const std::size_t hash = a.find('#'); hash != npos) {
        a.erase(hash);
    }

    std::string r;
    if (FirstSeparator(a) == npos) {
        r = d;
    } else if (a == base) {
        r = byAddress ? std::string(StripScheme(a)).append(d) : std::string(d);
    } else if (base.size() == a.size() + 1 && IsSeparator(base.back()) && base.starts_with(a)) {
        if (early) {
            address += '/';
            a += '/';
        }
        if (byAddress) {
            r = StripScheme(a);
            if (r.empty() || !IsSeparator(r.back())) {
                r += '/';
            }
            r += d;
        } else {
            r = d;
        }
    } else if (!base.empty() && BeginsWithPath(a, base)) {
        if (byAddress) {
            r = StripScheme(a);
        } else {
            r = a.substr(base.size());
            if (flatten) {
                Flatten(r, settings_.retainFileNames, nameChanged);
            }
        }
    } else if (!base.empty() && BeginsWithPath(base, a)) {
        if (byAddress) {
            r = StripScheme(a);
        } else {
            // The folders between the address and the start folder.
            std::string t = base.substr(a.size());
            if (t.empty() || !IsSeparator(t.front())) {
                t.insert(0, "/");
            }
            if (IsSeparator(t.back())) {
                t.pop_back();
            }
            r = "Upper" + std::to_string(std::count_if(t.begin(), t.end(), IsSeparator));
            if (flatten) {
                Flatten(r, settings_.retainFileNames, nameChanged);
            }
        }
    } else {
        const std::string_view stripped = StripScheme(a);
        // Whether the last segment names a file is read from the address itself,
        // before any flattening joins its segments.
        const std::size_t lastSep = LastSeparator(stripped);
        const std::size_t lastDot = stripped.rfind('.');
        const bool hasExtension = lastSep != npos && lastDot != npos && lastDot > lastSep;
        std::string s(stripped);
        if (flatten) {
            Flatten(s, settings_.retainFileNames, nameChanged);
        }
        if (hasExtension) {
            r = std::move(s);
        } else if (IsSeparator(a.back())) {
            r = std::move(s).append(d);
        } else {
            r = std::move(s).append(flatten ? "_" : "/").append(d);
        }
        MarkChanged(nameChanged);
    }

    ToLocalSeparatorsInPlace(r);
    std::string path = root + r;
    CompleteFileName(path, root.size(), page, nameChanged);
    ApplyHtmExtension(path, page, nameChanged);
    ShortenName(path, a, root);
    return path;
}

void LocalFileMap::CompleteFileName(std::string& path, std::size_t rootLength, bool page,
                                    bool* nameChanged) const {
    rootLength = std::min(rootLength, path.size());
    // The fragment goes first: a folder's link with one ("about/#team") names the
    // folder, not a folder called "#team".
    const std::size_t nameStart = LastSeparator(path) == npos ? 0 : LastSeparator(path) + 1;
    if (const std::size_t hash = path.find('#', std::max(nameStart, rootLength)); hash != npos) {
        path.erase(hash);
    }

    const std::string_view d = FolderName(page);
    if (!path.empty() && IsSeparator(path.back())) {
        path += d;
    } else {
        const std::size_t dot = path.rfind('.');
        const std::size_t sep = LastSeparator(path);
        if (dot == npos || (sep != npos && dot < sep)) {
            path += '\\';
            path += d;
        }
    }

    if (DecodePercents(path, rootLength)) {
        MarkChanged(nameChanged);
    }

    for (std::size_t i = rootLength; i < path.size(); ++i) {
        char& c = path[i];
        switch (c) {
            case '"':
            case '*':
            case '<':
            case '>':
            case '|':
            case '/':
                c = '_';
                break;
            case ':':
                if (i >= 2) {
                    c = '_';
                }
                break;
            case '?':
                c = '^';
                break;
            case '\\':
                if (i >= 2 && path[i - 1] == '\\') {
                    c = '_';
                }
                break;
            default:
                // Control characters (a decoded %00 or %7F among them) have no place in a file
                // name.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    c = '_';
                }
                break;
        }
    }
    NeutralizeDotSegments(path, rootLength);
}

void LocalFileMap::ApplyHtmExtension(std::string& path, bool page, bool* nameChanged) const {
    const std::string_view name = FileNameOf(path);
    if (name.empty()) {
        if (page) {
            path += ".htm";
            MarkChanged(nameChanged);
        }
        return;
    }
    const std::size_t lastDot = path.rfind('.');
    const std::string_view e = std::string_view(path).substr(lastDot + 1);
    const std::string_view nameExt = name.substr(name.rfind('.') + 1);
    const FileExtList& html = settings_.ExtList(kGroupHtml);
    const auto listed = [&](std::string_view ext) {
        return !ext.empty() && ext.size() <= FileExtEntry::kMaxName && FindEntry(html, ext);
    };
    // A file that is no page and keeps a query in its name ("s.css^2022.1",
    // "x.js^v=3") gets its own extension once more at the end, where a browser
    // reads the type; only pages get ".htm".
    if (!EqualsNoCase(e, nameExt) && IsPlainExtension(nameExt) &&
        (!listed(nameExt) || IsNoHtmlPageExtension(nameExt)) &&
        path.find('^', LastSeparator(path) + 1) != npos) {
        const std::string ext(nameExt);  // a view into `path`, which grows here
        path.append(".").append(ext);
        MarkChanged(nameChanged);
        return;
    }
    if (!settings_.renameHtml) {
        return;
    }
    if ((listed(nameExt) || listed(e)) && !IsStandardPageExtension(e) &&
        !EndsWithNoCase(path, ".htm")) {
        path += ".htm";
        MarkChanged(nameChanged);
    }
}

void LocalFileMap::ShortenName(std::string& path, std::string_view address,
                               std::string_view root) const {
    const bool hasQuery = path.find('^') != npos;
    if (path.size() <= kKeepPathLength && (settings_.keepQuery || !hasQuery)) {
        return;
    }
    std::string_view rest = path;
    if (const std::size_t q = rest.rfind('^'); q != npos) {
        rest = rest.substr(0, q);
    }
    std::string_view ext;
    if (const std::size_t dot = rest.rfind('.'); dot != npos) {
        ext = rest.substr(dot + 1);
        ext = ext.substr(0, ext.find_first_of("^/\\"));
    }
    // A page's name ends in ".htm"; any other file keeps the extension a browser
    // reads its type from.
    const FileExtList& html = settings_.ExtList(kGroupHtml);
    const bool page =
        ext.size() <= FileExtEntry::kMaxName && FindEntry(html, ext) && !IsNoHtmlPageExtension(ext);
    if (!IsPlainExtension(ext) || (page && !IsStandardPageExtension(ext))) {
        ext = "htm";
    }
    std::string_view folder = path;
    const std::size_t sep = folder.rfind('\\');
    folder = sep == npos ? std::string_view() : folder.substr(0, sep);
    while (folder.size() > kMaxFolderLength) {
        const std::size_t cut = folder.rfind('\\');
        folder = cut == npos ? std::string_view() : folder.substr(0, cut);
    }
    // Never a folder outside the download folder.
    std::string_view rootFolder = root;
    if (!rootFolder.empty() && rootFolder.back() == '\\') {
        rootFolder.remove_suffix(1);
    }
    if (folder.empty() || !folder.starts_with(rootFolder)) {
        folder = root;
    }
    path = HashedName(folder, ext, address);
}

void LocalFileMap::ReserveLocalName(std::string& path, std::string_view owner) const {
    bool counted = false;
    path = names_.Reserve(path, owner, &counted);
    if (counted) {
        std::atomic_ref<int>(settings_.namesRewritten).store(1, std::memory_order_relaxed);
    }
}

void LocalFileMap::NoteNamesRewritten() const {
    std::atomic_ref<int>(settings_.namesRewritten).store(1, std::memory_order_relaxed);
}

std::string LocalFileMap::LocalNameOf(std::string_view path, std::string_view owner) const {
    return names_.Lookup(path, owner);
}

void LocalFileMap::HoldLocalName(std::string_view path, std::string_view owner) const {
    names_.Hold(path, owner);
}

void LocalFileMap::ReplaceExtension(std::string& path, std::string_view ext,
                                    std::string_view owner) const {
    const std::string before = owner.empty() ? std::string() : path;
    const std::size_t q = path.rfind('^');
    const std::size_t x = path.rfind('.');
    const std::size_t s = path.rfind('\\');
    if (q == npos) {
        if (x != npos && (s == npos || x > s)) {
            path.erase(x);
        }
        path.append(".").append(ext);
    } else {
        std::string query = path.substr(q);
        // The extension put after the query ("a.bin^v=1.bin", "p.asp^id=1.htm")
        // gives way to the new one there.
        const auto afterQuery = [&] {
            const std::string_view tail = std::string_view(path).substr(x + 1);
            const std::string_view name = FileNameOf(path);
            return IsBuiltInMediaExtension(tail) ||
                   (!name.empty() && EqualsNoCase(tail, name.substr(name.rfind('.') + 1)));
        };
        if (x != npos && x > q && afterQuery()) {
            query.clear();
            path.erase(x);
        } else {
            path.erase(q);
            const std::size_t dot = path.rfind('.');
            const std::size_t folderEnd = path.rfind('\\');
            if (dot != npos && (folderEnd == npos || dot > folderEnd)) {
                path.erase(dot);
            }
        }
        path.append(".").append(ext).append(query);
    }
    std::atomic_ref<int>(settings_.namesRewritten).store(1, std::memory_order_relaxed);
    if (!owner.empty() && path != before && names_.Release(before, owner)) {
        ReserveLocalName(path, owner);
    }
}

bool IsStandardPageExtension(std::string_view ext) {
    static constexpr std::array<std::string_view, 6> kStandard = {"htm",   "html", "shtm",
                                                                  "shtml", "css",  "htc"};
    for (std::string_view entry : kStandard) {
        if (StartsWithNoCase(ext, entry)) {
            if (ext.size() == entry.size()) {
                return true;
            }
            const char next = ext[entry.size()];
            if (next == ' ' || next == '\r' || next == '\n' || next == '?' || next == ';') {
                return true;
            }
        }
    }
    return false;
}

std::uint32_t TableChecksum16(std::string_view text) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char b : text) {
        const std::uint32_t x = (b ^ reg) & 0xFF;
        reg = (reg >> 8) ^ kLow[x & 15] ^ kHigh[x >> 4];
    }
    return reg;
}

std::string HashedName(std::string_view folder, std::string_view ext, std::string_view address) {
    const std::string key = NormalizeAddress(address, false);
    const std::uint32_t h1 = TableChecksum16(key);
    const auto h2 = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                                     reinterpret_cast<const Bytef*>(key.data()),
                                                     static_cast<uInt>(key.size())));
    char hex[32];
    std::snprintf(hex, sizeof hex, "%x%x", h1, h2);
    std::string out(folder);
    if (out.empty() || out.back() != '\\') {
        out += '\\';
    }
    out.append("Qv").append(hex).append(".").append(ext.empty() ? std::string_view("htm") : ext);
    return out;
}

}  // namespace qv
