#include "export/MhtArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "contents/ContentsTree.h"
#include "export/ExportFiles.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

// The program's name and version as the header shows them (the version of
// app/VersionCheck.h; the export layer sits below the application's).
constexpr const char* kLabel = "Quarvel v6.0";

// Bytes of one base64 line of 76 characters.
constexpr std::size_t kLineBytes = 57;
// Files are read in blocks of whole lines.
constexpr std::size_t kBlockBytes = kLineBytes * 4096;

// A content type by file type group and extension, first match wins. Group 0
// stands for any group, an empty extension for any extension: the rows of the
// common web types come first, then each group's own.
struct TypeRow {
    int group;
    std::string_view extension;
    const char* type;
};
constexpr TypeRow kTypes[] = {
    {0, "html", "text/html"},
    {0, "htm", "text/html"},
    {0, "xhtml", "text/html"},
    {0, "css", "text/css"},
    {0, "js", "text/javascript"},
    {0, "mjs", "text/javascript"},
    {0, "json", "application/json"},
    {0, "svg", "image/svg+xml"},
    {0, "png", "image/png"},
    {0, "jpg", "image/jpeg"},
    {0, "jpeg", "image/jpeg"},
    {0, "gif", "image/gif"},
    {0, "webp", "image/webp"},
    {0, "avif", "image/avif"},
    {0, "ico", "image/x-icon"},
    {0, "bmp", "image/bmp"},
    {0, "tif", "image/tiff"},
    {0, "tiff", "image/tiff"},
    {0, "woff", "font/woff"},
    {0, "woff2", "font/woff2"},
    {0, "ttf", "font/ttf"},
    {0, "otf", "font/otf"},
    {0, "mp3", "audio/mpeg"},
    {0, "wav", "audio/wav"},
    {0, "ogg", "audio/ogg"},
    {0, "mp4", "video/mp4"},
    {0, "webm", "video/webm"},
    {0, "avi", "video/avi"},
    {0, "pdf", "application/pdf"},
    {0, "zip", "application/zip"},
    {0, "xml", "application/xml"},
    {0, "txt", "text/plain"},
    {kGroupHtml, {}, "text/html"},
    {kGroupImage, {}, "image/gif"},
    {kGroupAudio, {}, "audio/basic"},
    {kGroupVideo, {}, "video/mpeg"},
    {kGroupJava, {}, "application/java"},
    {kGroupOther, {}, "application/octet-stream"},
    {kGroupDocument, {}, "application/x-msdownload"},
    {kGroupArchive, "gzip", "application/x-gzip-compressed"},
    {kGroupArchive, {}, "application/x-compressed"},
};

// The lower-case text after the last '.' of the path's file name.
std::string Extension(std::string_view path) {
    const std::size_t name = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (name != std::string_view::npos && dot < name)) {
        return {};
    }
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the base64 text of `data` in lines of 76 characters, each ended by
// CR LF; only the last line may be shorter.
void AppendBase64Lines(const unsigned char* data, std::size_t size, std::string& out) {
    std::size_t column = 0;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
        column += 4;
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (i < size) {
        const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
        column += 4;
    }
    if (column > 0) {
        out += "\r\n";
    }
}

std::string SystemReason(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Writes the base64 lines of the file at `path` into `out`, reading it in
// blocks. False with `error` set when it cannot be read or `out` fails.
bool PutFileLines(const std::string& path, std::ostream& out, std::vector<unsigned char>& block,
                  std::string& text, std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!in) {
        error = "\"" + path + "\" could not be read: " + SystemReason(errno);
        return false;
    }
    block.resize(kBlockBytes);
    for (;;) {
        // fread fills the block unless the file ends or fails, so every block
        // but the last is whole lines.
        const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
        if (std::ferror(in.get())) {
            error = "\"" + path + "\" could not be read: " + SystemReason(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.clear();
        AppendBase64Lines(block.data(), got, text);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) {
            error = "the archive could not be written";
            return false;
        }
        if (got < block.size()) {
            return true;
        }
    }
}

}  // namespace

std::string MhtContentType(int fileType, std::string_view localPath) {
    const std::string extension = Extension(localPath);
    for (const TypeRow& row : kTypes) {
        if ((row.group == 0 || row.group == fileType) &&
            (row.extension.empty() || row.extension == extension)) {
            return row.type;
        }
    }
    return "application/octet-stream";
}

std::string MhtBoundary(std::uint32_t tick) {
    char text[48];
    std::snprintf(text, sizeof text, "----=_NextPart_000_0000_%8.8X.%8.8X", unsigned(tick),
                  unsigned(std::uint32_t(tick * 256u)));
    return text;
}

std::string MhtLocation(std::string_view localPath) {
    std::string path = NativePath(localPath);
    // Not "file:": browsers refuse file addresses inside an archive, and would
    // show its pages without their images and styles. A host that never
    // resolves keeps the paths (and so the relative links between the saved
    // files) and makes no request for a file the archive lacks.
    std::string location = "http://quarvel.invalid/";
    location.reserve(location.size() + path.size());
    for (std::size_t i = !path.empty() && path[0] == '/' ? 1 : 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(c));
            location += escaped;
        } else {
            location += static_cast<char>(c);
        }
    }
    return location;
}

std::string MhtDate(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (!::localtime_r(&now, &local)) {
        return {};
    }
    // Minutes west of UTC, and the zone as hours and minutes written as one
    // number: -330 minutes (east) is 0530, 300 (west) is -0500.
    const long bias = -local.tm_gmtoff / 60;
    const long zone = -bias - (bias / 60) * 40;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %d:%02d:%02d %4.4ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, zone);
    return text;
}

bool WriteMhtArchive(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                     std::string& error, std::string_view filesRoot) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return WriteMhtArchive(tree, out, progress, error, std::time(nullptr),
                           static_cast<std::uint32_t>(ms.count()), filesRoot);
}

bool WriteMhtArchive(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                     std::string& error, std::time_t now, std::uint32_t tick,
                     std::string_view filesRoot) {
    const std::string boundary = MhtBoundary(tick);
    // The parameters are separated by ';' as MIME readers need them.
    out << "From: <Saved by " << kLabel << ">\r\n"
        << "Subject: Export\r\n"
        << "Date: " << MhtDate(now) << "\r\n"
        << "MIME-Version: 1.0\r\n"
        << "Content-Type: multipart/related;\r\n"
        << "\tboundary=\"" << boundary << "\";\r\n"
        << "\ttype=\"text/html\"\r\n"
        << "X-MimeOLE: Produced By " << kLabel << "\r\n"
        << "\r\n"
        << "This is a multi-part message in MIME format.\r\n";

    std::vector<unsigned char> block;
    std::string text;
    const ContentsNode* root = tree.Root();
    int done = 0;
    for (const ContentsNode* n = root ? ContentsTree::NextByLevel(root, root) : nullptr; n;
         n = ContentsTree::NextByLevel(n, root)) {
        struct stat info {};
        const std::string path = ExistingSavedFile(*n, info, filesRoot);
        if (!path.empty()) {
            const std::string localPath = n->LocalPath();
            out << "\r\n--" << boundary << "\r\n"
                << "Content-Type: " << MhtContentType(n->FileType(), localPath) << ";\r\n"
                << "Content-Transfer-Encoding: base64\r\n"
                << "Content-Location: " << MhtLocation(localPath) << "\r\n"
                << "\r\n";
            if (!PutFileLines(path, out, block, text, error)) {
                return false;
            }
        }
        if (!out) {
            error = "the archive could not be written";
            return false;
        }
        if (progress && !progress(++done)) {
            error = "the export was stopped";
            return false;
        }
    }
    out << "\r\n--" << boundary << "--\r\n";
    if (!out.flush()) {
        error = "the archive could not be written";
        return false;
    }
    return true;
}

}  // namespace qv
