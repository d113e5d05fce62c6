#include "export/SiteLists.h"

#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "export/ExportFiles.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

// The column order of the table, whatever order the fields were chosen in.
struct Column {
    int bits;  // the time column stands for every bit from 128 up
    const char* title;
};
constexpr Column kColumns[] = {
    {kFieldUrl, "URL"},
    {kFieldFileName, "File Name"},
    {kFieldSize, "File Size (bytes)"},
    {kFieldDate, "File Date (MM/DD/YYYY)"},
    {~(kFieldTime - 1), "File Date (H:M:S)"},
    {kFieldTitle, "Title"},
    {kFieldLevel, "Level"},
    {kFieldStatus, "Status"},
};

// The node's address as a list shows it: without a login's password or the
// values of a login form, which the project keeps to itself.
std::string PublicAddress(const ContentsNode& node) {
    return MaskSecrets(WithoutCredentials(node.Url()));
}

// The saved file's modification time as local time; false when it has none.
bool FileTime(const ContentsNode& node, std::tm& when) {
    struct stat info {};
    if (ExistingSavedFile(node, info, {}).empty()) {
        return false;
    }
    const std::time_t seconds = info.st_mtime;
    return ::localtime_r(&seconds, &when) != nullptr;
}

std::string Formatted(const std::tm& when, const char* format) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &when);
    return std::string(text, n);
}

std::string Value(const ContentsNode& node, const Column& column) {
    std::tm when{};
    switch (column.bits) {
        case kFieldUrl:
            return PublicAddress(node);
        case kFieldFileName:
            return NativePath(node.LocalPath());
        case kFieldSize:
            return node.HasLocalPath() ? std::to_string(node.size) : std::string();
        case kFieldDate:
            return FileTime(node, when) ? Formatted(when, "%m/%d/%Y") : std::string();
        case kFieldTitle:
            return node.Title();
        case kFieldLevel:
            return node.level == kNotSet ? std::string() : std::to_string(node.level);
        case kFieldStatus:
            return node.StatusText();
        default:  // the time
            return FileTime(node, when) ? Formatted(when, "%H:%M:%S") : std::string();
    }
}

// A field as a CSV reader takes it back: quoted when it holds the
// delimiter, a quote or a line break, with its own quotes doubled. A value
// that a spreadsheet would run as a formula (a title from a site) starts
// with a ' so that it stays text.
void PutField(std::ostream& out, std::string value, char delimiter) {
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string::npos) {
        value.insert(0, 1, '\'');
    }
    if (value.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) {
        out << value;
        return;
    }
    out << '"';
    for (const char c : value) {
        out << c;
        if (c == '"') {
            out << '"';
        }
    }
    out << '"';
}

// Walks every node but the root in level order; false when stopped.
template <typename Each>
bool WalkByLevel(const ContentsTree& tree, const ExportProgress& progress, Each each) {
    const ContentsNode* root = tree.Root();
    int done = 0;
    for (const ContentsNode* n = root ? ContentsTree::NextByLevel(root, root) : nullptr; n;
         n = ContentsTree::NextByLevel(n, root)) {
        each(*n);
        if (progress && !progress(++done)) {
            return false;
        }
    }
    return true;
}

// How a walk into `out` ended: whole, stopped, or with the stream failing.
bool Ended(bool whole, std::ostream& out, std::string& error) {
    if (!whole) {
        error = "the export was stopped";
        return false;
    }
    if (!out.flush()) {
        error = "the file could not be written";
        return false;
    }
    return true;
}

}  // namespace

bool WriteFileList(const ContentsTree& tree, char delimiter, int fields, std::ostream& out,
                   const ExportProgress& progress, std::string& error) {
    if (delimiter == '\0') {
        error = "no delimiter is chosen";
        return false;
    }
    std::vector<Column> chosen;
    for (const Column& column : kColumns) {
        if (fields & column.bits) {
            chosen.push_back(column);
        }
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        out << (i > 0 ? std::string(1, delimiter) : std::string()) << chosen[i].title;
    }
    out << "\r\n";
    const bool whole = WalkByLevel(tree, progress, [&](const ContentsNode& node) {
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (i > 0) {
                out << delimiter;
            }
            PutField(out, Value(node, chosen[i]), delimiter);
        }
        out << "\r\n";
    });
    return Ended(whole, out, error);
}

std::string SitemapEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

bool WriteSitemap(const ContentsTree& tree, std::ostream& out, const ExportProgress& progress,
                  std::string& error) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\r\n";
    const bool whole = WalkByLevel(tree, progress, [&](const ContentsNode& node) {
        out << "<url>\r\n<loc>" << SitemapEscape(PublicAddress(node)) << "</loc>\r\n";
        // A date only when there is one: an empty lastmod is no date.
        std::tm when{};
        if (FileTime(node, when)) {
            out << "<lastmod>" << Formatted(when, "%Y-%m-%d") << "</lastmod>\r\n";
        }
        out << "</url>\r\n";
    });
    out << "</urlset>";
    return Ended(whole, out, error);
}

}  // namespace qv
