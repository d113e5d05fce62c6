/*
 * Reads files whole into strings and holds text helpers the saved-file parsers share: joining a
 * script line, testing a text's head for markers, taking an address's extension.
 */
#include "parse/SavedFiles.h"

#include <filesystem>
#include <memory>

#include "address/Address.h"
#include "parse/HtmlText.h"
#include "project/AsciiText.h"

namespace qv {

bool ReadOpenFile(std::FILE* file, std::size_t limit, std::string& text) {
    text.clear();
    char buffer[65536];
    // A read shorter than the buffer means end of file or an error; once the text passes `limit`,
    // false is returned.
    while (text.size() <= limit) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        if (n < sizeof buffer) {
            return !std::ferror(file);
        }
    }
    return false;
}

bool ReadWholeFile(const std::string& native, std::string& text) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                            &std::fclose);
    // npos - 1 acts as no limit, so only the file's end or an error stops reading; the unique_ptr
    // closes the file on each return.
    return file && ReadOpenFile(file.get(), std::string::npos - 1, text);
}

std::string CleanScriptLine(std::string_view raw) {
    std::string line;
    line.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' || c == '\n') {
            // Only the last blank-separated word is tested: "<img\r\nsrc=" becomes "<img src=" if
            // FindTagStart finds a tag start in "<img", while other line breaks vanish with no
            // blank.
            const std::size_t blank = line.rfind(' ');
            const std::string_view last =
                std::string_view(line).substr(blank == npos ? 0 : blank + 1);
            if (FindTagStart(last).position != npos) {
                line += ' ';
            }
            continue;
        }
        line += c;
    }
    return line;
}

bool FirstLinesHold(std::string_view text, std::initializer_list<std::string_view> needles) {
    std::size_t lines = 0;
    std::size_t end = 0;
    while (end < text.size() && lines < kHeadLines) {
        end = text.find('\n', end);
        end = end == npos ? text.size() : end + 1;
        ++lines;
    }
    const std::string_view head = text.substr(0, end);
    for (const std::string_view needle : needles) {
        if (head.find(needle) != npos) {
            return true;
        }
    }
    return false;
}

std::string ExtensionOf(std::string_view address) {
    // Query and fragment go first, so "dir/Pic.JPG?v=2" gives "jpg"; a name with no dot gives an
    // empty string.
    std::string_view name = address.substr(0, address.find_first_of("?#"));
    const std::size_t sep = LastSeparator(name);
    if (sep != npos) {
        name = name.substr(sep + 1);
    }
    const std::size_t dot = name.rfind('.');
    return dot == npos ? std::string() : ToLowerAscii(name.substr(dot + 1));
}

}  // namespace qv
