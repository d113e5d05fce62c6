// Reading and rewriting saved files, and the text helpers the parsers of saved
// files share: lines, extensions, the first-lines test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

// Reads an open file to its end into `text`, or stops once it holds more than
// `limit` bytes; true when the whole file was read without an error.
bool ReadOpenFile(std::FILE* file, std::size_t limit, std::string& text);
bool ReadWholeFile(const std::string& native, std::string& text);

// The lines of a text with their line feeds, at most `limit` bytes each.
template <typename F>
void ForEachLine(std::string_view text, std::size_t limit, F&& f) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        end = std::min(end, at + limit);
        if (!f(text.substr(at, end - at))) {
            return;
        }
        at = end;
    }
}

// Script and style files are read in lines of at most this many bytes.
inline constexpr std::size_t kScriptLineLimit = 4160;
// The first-lines test looks at this many lines.
inline constexpr std::size_t kHeadLines = 1000;

// A script or style line made ready for the string scans: carriage returns
// and the final line break go (a blank where a tag goes on to the next line).
std::string CleanScriptLine(std::string_view raw);

// Whether one of `needles` occurs in the first 1,000 lines of `text`.
bool FirstLinesHold(std::string_view text, std::initializer_list<std::string_view> needles);

// The extension of an address's name part, lower case.
std::string ExtensionOf(std::string_view address);

// Playlists go by these extensions whatever their server calls them.
inline bool IsPlaylistExtension(std::string_view ext) {
    return ext == "m3u" || ext == "m3u8" || ext == "pls";
}

}  // namespace qv
