// Link texts between local files (LocalLinkText.h).
#include "address/LocalLinkText.h"

#include <cctype>

#include <cstdio>
#include <memory>

#include "project/AsciiText.h"

namespace qv {

namespace {

constexpr std::string_view kLeadOnStart =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
    "content=\"0; url=";

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool IsRooted(std::string_view path) {
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

// A character of the form in which two paths are compared: backslashes; on a
// drive, upper case and a blank before a separator read as '_' (the drive's
// file names ignore case).
char CompareChar(std::string_view path, std::size_t i, bool drive) {
    const char c = path[i] == '/' ? '\\' : path[i];
    if (!drive) {
        return c;
    }
    if (c == ' ' && i + 1 < path.size() && (path[i + 1] == '\\' || path[i + 1] == '/')) {
        return '_';
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Whether a path holds a ".." step (not merely two dots inside a name).
bool HasParentStep(std::string_view path) {
    for (std::size_t at = path.find(".."); at != std::string_view::npos;
         at = path.find("..", at + 1)) {
        const bool starts = at == 0 || path[at - 1] == '\\' || path[at - 1] == '/';
        const bool ends = at + 2 == path.size() || path[at + 2] == '\\' || path[at + 2] == '/';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string RelativeLocalPath(std::string_view target, std::string_view folder) {
    if (HasParentStep(target) || folder.empty()) {
        return std::string(target);
    }
    const bool drive = HasDrive(target) && HasDrive(folder) &&
                       std::toupper(static_cast<unsigned char>(target[0])) ==
                           std::toupper(static_cast<unsigned char>(folder[0]));
    // Without drive letters this system's paths share the one root.
    if (!drive && !(IsRooted(target) && IsRooted(folder))) {
        return std::string(target);
    }
    // The folder is read with a final separator.
    const bool closed = folder.back() == '\\' || folder.back() == '/';
    const std::size_t folderSize = folder.size() + (closed ? 0 : 1);
    const auto folderChar = [&](std::size_t i) {
        return i < folder.size() ? CompareChar(folder, i, drive) : '\\';
    };
    std::size_t common = 0;  // one past the last separator both share
    for (std::size_t i = 0; i < target.size() && i < folderSize; ++i) {
        const char c = CompareChar(target, i, drive);
        if (c != folderChar(i)) {
            break;
        }
        if (c == '\\') {
            common = i + 1;
        }
    }
    std::string out;
    for (std::size_t i = common; i < folderSize; ++i) {
        if (folderChar(i) == '\\') {
            out += "..\\";
        }
    }
    out.append(target.substr(common));
    return out;
}

std::string LinkTextFromPaths(std::string_view targetPath, std::string_view pageFolder,
                              std::string_view address) {
    const std::string relative = RelativeLocalPath(targetPath, pageFolder);
    // A local name holds its characters as they are (its escapes were decoded
    // when it was made): those a browser reads as a part of the address, not of
    // the name, are escaped, so that the link leads to that very file.
    std::string out;
    out.reserve(relative.size());
    for (std::size_t i = 0; i < relative.size(); ++i) {
        const char c = relative[i];
        switch (c) {
            case '\\':
                out += '/';
                break;
            case '%':
                out += "%25";
                break;
            case '#':
                out += "%23";
                break;
            case '?':
                out += "%3F";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x80) {
                    out += c;
                } else if (const std::size_t n = Utf8Length(relative, i); n > 0) {
                    out.append(relative, i, n);
                    i += n - 1;
                } else {
                    // A byte that is no UTF-8 (a name as the server sent it): a
                    // browser reads it back from its escape.
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    const auto byte = static_cast<unsigned char>(c);
                    out += '%';
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                }
                break;
        }
    }
    if (const std::size_t hash = address.find('#'); hash != std::string_view::npos) {
        out.append(address.substr(hash));
    }
    return out;
}

std::string DecodedLinkPath(std::string_view link) {
    link = link.substr(0, link.find('#'));
    std::string path;
    path.reserve(link.size());
    for (std::size_t i = 0; i < link.size(); ++i) {
        const int high = link[i] == '%' && i + 2 < link.size() ? HexDigitValue(link[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(link[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += link[i];
        }
    }
    return path;
}

std::string LeadOnPageText(std::string_view link) {
    std::string safe;
    for (const char c : link) {
        if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || c == ' ') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            safe += '%';
            safe += kHex[static_cast<unsigned char>(c) >> 4];
            safe += kHex[c & 15];
        } else {
            safe += c;
        }
    }
    return std::string(kLeadOnStart) + safe + "\"><title>Moved</title></head>\n<body><a href=\"" +
           safe + "\">" + safe + "</a></body></html>\n";
}

bool IsLeadOnPage(std::string_view text) {
    return text.starts_with(kLeadOnStart);
}

bool LeadsOnFile(const std::string& nativePath) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(nativePath.c_str(), "rb"),
                                                            &std::fclose);
    char start[kLeadOnStart.size()];
    return file && std::fread(start, 1, sizeof start, file.get()) == sizeof start &&
           IsLeadOnPage(std::string_view(start, sizeof start));
}

}  // namespace qv
