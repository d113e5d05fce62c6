// What the bookmark readers share: bounded file reading, text cleaning, the
// tree's items, and INI-style files.
#include "app/BookmarkParts.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace qv::bookmark_parts {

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

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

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

}  // namespace qv::bookmark_parts
