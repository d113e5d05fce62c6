#include "parse/SavedFiles.h"

#include <filesystem>
#include <memory>

#include <fcntl.h>

#include "address/Address.h"
#include "parse/HtmlText.h"
#include "project/AsciiText.h"

namespace qv {

bool ReplaceFileText(const std::string& native, std::string_view text) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(native, ec);
    const bool haveTime = !ec;
    const std::string temp = native + ".qvtmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        return false;
    }
    if (haveTime) {
        std::filesystem::last_write_time(temp, time, ec);
    }
    // Swapping the two names keeps the page whole at every moment, like a
    // rename over it, without the forced write-back ext4 does for a rename
    // over an existing file.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, native.c_str(), RENAME_EXCHANGE) == 0) {
        std::remove(temp.c_str());
        return true;
    }
    if (std::rename(temp.c_str(), native.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool ReadOpenFile(std::FILE* file, std::size_t limit, std::string& text) {
    text.clear();
    char buffer[65536];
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
    return file && ReadOpenFile(file.get(), std::string::npos - 1, text);
}

std::string CleanScriptLine(std::string_view raw) {
    std::string line;
    line.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' || c == '\n') {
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

// Names ending in a known extension, and absolute addresses, in a piece of a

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
    std::string_view name = address.substr(0, address.find_first_of("?#"));
    const std::size_t sep = LastSeparator(name);
    if (sep != npos) {
        name = name.substr(sep + 1);
    }
    const std::size_t dot = name.rfind('.');
    return dot == npos ? std::string() : ToLowerAscii(name.substr(dot + 1));
}

}  // namespace qv
