// What the bookmark readers share: bounded file reading, text cleaning, the
// tree's items, and INI-style files (link files, profiles.ini). Internal to
// the bookmark import.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Bookmarks.h"

namespace qv::bookmark_parts {

namespace fs = std::filesystem;

// Small files read as text: link files, profiles.ini.
constexpr std::uintmax_t kMaxSmallFileBytes = 1u << 20;

std::string Quoted(const fs::path& path);
std::string Megabytes(std::uintmax_t bytes);
// Reads a whole regular file of at most `limit` bytes into `out`; the error
// message, empty when read.
std::string ReadWhole(const fs::path& file, std::uintmax_t limit, std::string& out);
std::string Lower(std::string_view text);
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix);
// Valid UTF-8 with its runs of blanks made one space, trimmed.
std::string CleanText(std::string_view text);
std::string CleanAddress(std::string_view text);
void AppendUtf8(std::string& out, char32_t code);
// Character references (&amp;, &#39;, &#x2F; ...) replaced by their text.
std::string DecodeEntities(std::string_view text);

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

BookmarkItem Folder(std::string name);
BookmarkItem Link(const std::string& name, const std::string& address);
// An empty tree with its error.
BookmarkTree Failed(std::string error);
// The error of a source nesting its folders too deep.
std::string TooDeep(const fs::path& source);
bool IsFile(const fs::path& path);
bool IsBlank(char c);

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
std::optional<std::vector<IniSection>> ReadIni(const fs::path& file);
const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name);

}  // namespace qv::bookmark_parts
