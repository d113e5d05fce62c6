#include "export/CopyCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "address/Address.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "engine/FetchCodes.h"
#include "parse/HtmlText.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLargestFileRead = 64ULL << 20;  // a saved page read whole
constexpr std::size_t kExamplesShown = 3;
constexpr std::size_t kPagesShown = 10;

bool EndsWithAny(std::string_view text, std::initializer_list<std::string_view> endings) {
    return std::any_of(endings.begin(), endings.end(),
                       [&](std::string_view e) { return EndsWithNoCase(text, e); });
}

bool IsPagePath(std::string_view path) {
    return EndsWithAny(path, {".htm", ".html", ".shtml", ".xhtml"});
}

bool IsStyleSheetPath(std::string_view path) {
    return EndsWithNoCase(path, ".css");
}

std::string Trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) {
        --b;
    }
    return std::string(text.substr(a, b - a));
}

// The quoted text that starts at `at` ("..." or '...'); `at` moves past it.
std::optional<std::string> QuotedAt(const std::string& text, std::size_t& at) {
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
        return std::nullopt;
    }
    const std::size_t close = text.find(text[at], at + 1);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::string quoted = text.substr(at + 1, close - at - 1);
    at = close + 1;
    return quoted;
}

void SkipBlanks(const std::string& text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
}

void AddStyleLinks(std::string_view css, std::vector<std::string>& links) {
    // Comments out, then url(...) and @import "...".
    std::string text;
    text.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
        } else {
            text += css[i++];
        }
    }
    const std::string lower = ToLowerAscii(text);
    for (std::size_t at = lower.find("url("); at != std::string::npos;
         at = lower.find("url(", at + 4)) {
        std::size_t i = at + 4;
        SkipBlanks(text, i);
        if (auto quoted = QuotedAt(text, i)) {
            links.push_back(std::move(*quoted));
        } else if (const std::size_t end = text.find(')', i); end != std::string::npos) {
            links.push_back(Trimmed(std::string_view(text).substr(i, end - i)));
        }
    }
    // image-set("a.png" 1x, "b.png" 2x): its quoted candidates (url() ones are read above).
    for (std::size_t at = lower.find("image-set("); at != std::string::npos;
         at = lower.find("image-set(", at + 10)) {
        const std::size_t end = text.find(')', at);
        for (std::size_t i = at + 10; i < end && i < text.size();) {
            std::size_t from = i;
            if (auto quoted = QuotedAt(text, from); quoted && from <= end + 1) {
                links.push_back(std::move(*quoted));
                i = from;
            } else {
                ++i;
            }
        }
    }
    for (std::size_t at = lower.find("@import"); at != std::string::npos;
         at = lower.find("@import", at + 7)) {
        std::size_t i = at + 7;
        SkipBlanks(text, i);
        if (auto quoted = QuotedAt(text, i)) {
            links.push_back(std::move(*quoted));
        }
    }
}

bool IsLinkAttribute(std::string_view name) {
    static constexpr std::string_view kNames[] = {"href",          "src",          "background",
                                                  "poster",        "data",         "data-src",
                                                  "data-original", "data-lazy-src"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The node of each saved file, by its path as the file system has it.
using FileNodes = std::unordered_map<std::string, const ContentsNode*>;

std::string PathKey(const fs::path& path) {
    return path.lexically_normal().string();
}

struct Checker {
    ContentsTree& tree;
    FileNodes files;
    CopyCheckReport report;
    fs::path root;  // a link that leads out of it leads to no file of the copy

    bool InCopy(const fs::path& target) const {
        const fs::path normal = target.lexically_normal();
        const auto [end, unused] =
            std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
        return !root.empty() && end == root.end();
    }

    void Classify(const ContentsNode* node, UnresolvedLink& u) const {
        if (!node) {
            return;
        }
        u.status = node->StatusText();
        switch (node->Status()) {
            case kFilteredOut:
                u.cause = LinkCause::kFilteredOut;
                u.reason = ReasonText(*node);
                break;
            case kError:
                u.cause = LinkCause::kFailed;
                u.reason = ReasonText(*node);
                break;
            case kDownloaded: {
                std::error_code ec;
                u.cause =
                    node->HasLocalPath() && fs::is_regular_file(NativePath(node->LocalPath()), ec)
                        ? LinkCause::kNotMadeLocal
                        : LinkCause::kFileGone;
                break;
            }
            default:
                u.cause = LinkCause::kNotYet;
                break;
        }
    }

    void Check(const std::string& page, const std::string& pageUrl, const std::string& link) {
        const std::string v = Trimmed(link);
        if (v.empty() || v[0] == '#') {
            return;
        }
        const std::string lower = ToLowerAscii(v.substr(0, 12));
        for (std::string_view skipped :
             {"mailto:", "javascript:", "data:", "tel:", "about:", "blob:"}) {
            if (lower.starts_with(skipped)) {
                return;
            }
        }
        ++report.links;
        UnresolvedLink u;
        u.page = page;
        u.link = v;
        if (lower.starts_with("file:")) {
            const std::optional<std::string> local = LocalPathOf(v);
            std::error_code ec;
            if (local && InCopy(*local) && fs::is_regular_file(*local, ec)) {
                ++report.local;
                return;
            }
            u.address = v;  // the file it names, for the report
            u.cause = LinkCause::kFileGone;
        } else if (HasScheme(v)) {
            u.address = v;
            u.cause = LinkCause::kNeverSeen;
            Classify(tree.FindNormalized(v), u);
        } else if (v.starts_with("//") || v.starts_with("/")) {
            const bool protocolRelative = v.starts_with("//");
            u.address = Resolve(v, BaseDirectory(pageUrl), pageUrl);
            Classify(tree.FindNormalized(u.address), u);
            // A node explains why the file is not there; without one, the form is the cause.
            if (u.status.empty() || u.cause == LinkCause::kNotMadeLocal) {
                u.cause =
                    protocolRelative ? LinkCause::kProtocolRelative : LinkCause::kRootRelative;
            }
        } else {
            // A path relative to the saved file: query and fragment do not
            // count on disk, and %xx stands for its byte.
            const std::string path = PercentDecoded(v.substr(0, v.find_first_of("?#")));
            const fs::path target = fs::path(page).parent_path() / path;
            std::error_code ec;
            if (!path.empty() && InCopy(target) && fs::is_regular_file(target, ec)) {
                ++report.local;
                return;
            }
            u.cause = LinkCause::kNeverSeen;
            if (const auto it = files.find(PathKey(target)); it != files.end()) {
                u.address = it->second->Url();
                Classify(it->second, u);
            } else if (!pageUrl.empty()) {
                u.address = Resolve(v, BaseDirectory(pageUrl), pageUrl);
                Classify(tree.FindNormalized(u.address), u);
            }
            if (u.cause == LinkCause::kNotMadeLocal) {
                u.cause = LinkCause::kFileGone;  // written as a path that leads nowhere
            }
        }
        u.address = DropUserInfo(u.address);
        report.unresolved.push_back(std::move(u));
    }

    static std::string PercentDecoded(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() &&
                std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out +=
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
};

std::string ReadWhole(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kLargestFileRead) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void AppendJson(std::ostream& out, std::string_view text) {
    std::string json;
    AppendJsonString(json, text);
    out << json;
}

const char* CauseKey(LinkCause cause) {
    switch (cause) {
        case LinkCause::kFilteredOut:
            return "filteredOut";
        case LinkCause::kFailed:
            return "failed";
        case LinkCause::kNotYet:
            return "notDownloadedYet";
        case LinkCause::kFileGone:
            return "fileGone";
        case LinkCause::kNotMadeLocal:
            return "notMadeLocal";
        case LinkCause::kNeverSeen:
            return "neverSeen";
        case LinkCause::kRootRelative:
            return "rootRelative";
        case LinkCause::kProtocolRelative:
            return "protocolRelative";
    }
    return "unknown";
}

// The unresolved links by cause, each cause's links by status and reason.
struct Grouped {
    std::map<LinkCause, std::vector<const UnresolvedLink*>> byCause;
    std::vector<std::pair<std::string, std::size_t>> pages;  // most affected first
};

Grouped Group(const CopyCheckReport& report) {
    Grouped g;
    std::map<std::string, std::size_t> perPage;
    for (const UnresolvedLink& u : report.unresolved) {
        g.byCause[u.cause].push_back(&u);
        ++perPage[u.page];
    }
    g.pages.assign(perPage.begin(), perPage.end());
    std::stable_sort(g.pages.begin(), g.pages.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return g;
}

std::map<std::pair<std::string, std::string>, std::size_t> Reasons(
    const std::vector<const UnresolvedLink*>& links) {
    std::map<std::pair<std::string, std::string>, std::size_t> reasons;
    for (const UnresolvedLink* u : links) {
        ++reasons[{u->status, u->reason}];
    }
    return reasons;
}

}  // namespace

std::string_view LinkCauseText(LinkCause cause) {
    switch (cause) {
        case LinkCause::kFilteredOut:
            return "not downloaded: kept out by a rule or limit";
        case LinkCause::kFailed:
            return "failed";
        case LinkCause::kNotYet:
            return "not downloaded yet";
        case LinkCause::kFileGone:
            return "downloaded, but the file is not where the link leads";
        case LinkCause::kNotMadeLocal:
            return "a full address of a file the copy has (the link was not made local)";
        case LinkCause::kNeverSeen:
            return "never seen: a link the download did not read";
        case LinkCause::kRootRelative:
            return "root-relative link (no meaning in a copy on disk)";
        case LinkCause::kProtocolRelative:
            return "protocol-relative link (no meaning in a copy on disk)";
    }
    return "unknown";
}

std::vector<std::string> SavedStyleSheetLinks(const std::string& text) {
    std::vector<std::string> links;
    AddStyleLinks(text, links);
    return links;
}

std::vector<std::string> SavedPageLinks(const std::string& text) {
    std::vector<std::string> links;
    const std::string lower = ToLowerAscii(text);
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            i = end == std::string::npos ? text.size() : end + 3;
            continue;
        }
        std::size_t p = i + 1;
        std::size_t nameEnd = p;
        while (nameEnd < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '-')) {
            ++nameEnd;
        }
        const std::string tag = lower.substr(p, nameEnd - p);
        if (tag.empty()) {
            i = p;
            continue;
        }
        // The attributes up to the tag's end.
        p = nameEnd;
        while (p < text.size() && text[p] != '>') {
            while (p < text.size() &&
                   (std::isspace(static_cast<unsigned char>(text[p])) || text[p] == '/')) {
                ++p;
            }
            const std::size_t a = p;
            while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p])) &&
                   text[p] != '=' && text[p] != '>' && text[p] != '/') {
                ++p;
            }
            const std::string name = lower.substr(a, p - a);
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) {
                ++p;
            }
            std::string value;
            bool hasValue = false;
            if (p < text.size() && text[p] == '=') {
                hasValue = true;
                ++p;
                while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) {
                    ++p;
                }
                if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
                    const std::size_t end = text.find(text[p], p + 1);
                    const std::size_t stop = end == std::string::npos ? text.size() : end;
                    value = text.substr(p + 1, stop - p - 1);
                    p = stop == text.size() ? stop : stop + 1;
                } else {
                    const std::size_t v = p;
                    while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p])) &&
                           text[p] != '>') {
                        ++p;
                    }
                    value = text.substr(v, p - v);
                }
            }
            if (name.empty()) {
                if (p < text.size() && text[p] != '>') {
                    ++p;  // a stray character
                }
                continue;
            }
            if (!hasValue) {
                continue;
            }
            DecodeEntities(value);
            if (IsLinkAttribute(name)) {
                links.push_back(value);
            } else if (name == "srcset" || name == "data-srcset") {
                for (std::string_view candidate : SrcsetUrls(value)) {
                    links.emplace_back(candidate);
                }
            } else if (name == "style") {
                AddStyleLinks(value, links);
            }
        }
        i = p;
        // The text of a script is not markup; that of a style block is CSS.
        if (tag == "script" || tag == "style") {
            const std::string close = "</" + tag;
            const std::size_t end = lower.find(close, i);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            if (tag == "style" && i < stop) {
                AddStyleLinks(std::string_view(text).substr(i + 1, stop - i - 1), links);
            }
            i = stop;
        }
    }
    return links;
}

CopyCheckReport CheckCopy(ContentsTree& tree) {
    Checker checker{tree, {}, {}, {}};
    struct Saved {
        std::string path;
        std::string url;
        bool page;
    };
    std::vector<Saved> saved;
    std::optional<fs::path> root;  // the folder that holds every saved file
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n == tree.Root() || !n->HasLocalPath()) {
            continue;
        }
        const std::string path = NativePath(n->LocalPath());
        checker.files.emplace(PathKey(path), n);
        // A file whose update failed keeps its copy from the download before:
        // that copy is a part of the copy, read like any other.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            if (n->Status() == kDownloaded) {
                checker.report.missingFiles.push_back(path);  // downloaded, and gone since
            }
            continue;
        }
        const fs::path folder = fs::path(path).lexically_normal().parent_path();
        if (!root) {
            root = folder;
        } else {
            // The deepest folder both lie in.
            fs::path common;
            for (auto a = root->begin(), b = folder.begin();
                 a != root->end() && b != folder.end() && *a == *b; ++a, ++b) {
                common /= *a;
            }
            root = common;
        }
        if (IsPagePath(path) || IsStyleSheetPath(path)) {
            saved.push_back({path, n->Url(), IsPagePath(path)});
        }
    }
    checker.root = root.value_or(fs::path());
    for (const Saved& s : saved) {
        const std::string text = ReadWhole(s.path);
        ++(s.page ? checker.report.pages : checker.report.styleSheets);
        for (const std::string& link : s.page ? SavedPageLinks(text) : SavedStyleSheetLinks(text)) {
            checker.Check(s.path, s.url, link);
        }
    }
    return std::move(checker.report);
}

void PrintCopyCheck(const CopyCheckReport& report, std::ostream& out) {
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", report.LocalShare() * 100.0);
    out << "Checked " << report.pages << " pages and " << report.styleSheets
        << " style sheets: " << report.links << " links, " << report.local
        << " lead to saved files (" << share << ").\n";
    if (!report.missingFiles.empty()) {
        out << report.missingFiles.size() << " downloaded files are missing from the copy:\n";
        for (std::size_t i = 0; i < report.missingFiles.size() && i < kPagesShown; ++i) {
            out << "  " << report.missingFiles[i] << '\n';
        }
    }
    if (report.unresolved.empty()) {
        if (report.Whole()) {
            out << "Every link leads to a saved file.\n";
        }
        return;
    }
    out << report.unresolved.size() << " links do not lead to a saved file:\n";
    const Grouped g = Group(report);
    for (const auto& [cause, links] : g.byCause) {
        out << "\n  " << LinkCauseText(cause) << ": " << links.size() << '\n';
        for (const auto& [key, count] : Reasons(links)) {
            if (!key.first.empty()) {
                out << "    " << key.first;
                if (!key.second.empty() && key.first.find(key.second) == std::string::npos) {
                    out << " (" << key.second << ')';
                }
                out << ": " << count << '\n';
            }
        }
        for (std::size_t i = 0; i < links.size() && i < kExamplesShown; ++i) {
            out << "    e.g. " << links[i]->page << ": " << links[i]->link;
            if (!links[i]->address.empty() && links[i]->address != links[i]->link) {
                out << " (" << links[i]->address << ')';
            }
            out << '\n';
        }
    }
    out << "\nPages most affected:\n";
    for (std::size_t i = 0; i < g.pages.size() && i < kPagesShown; ++i) {
        out << "  " << g.pages[i].second << "  " << g.pages[i].first << '\n';
    }
}

void PrintCopyCheckJson(const CopyCheckReport& report, std::ostream& out) {
    char share[32];
    std::snprintf(share, sizeof share, "%.4f", report.LocalShare());
    out << "{\"pages\":" << report.pages << ",\"styleSheets\":" << report.styleSheets
        << ",\"links\":" << report.links << ",\"local\":" << report.local
        << ",\"localShare\":" << share << ",\"whole\":" << (report.Whole() ? "true" : "false")
        << ",\n\"causes\":[";
    const Grouped g = Group(report);
    bool firstCause = true;
    for (const auto& [cause, links] : g.byCause) {
        out << (firstCause ? "\n{\"cause\":" : ",\n{\"cause\":");
        firstCause = false;
        AppendJson(out, CauseKey(cause));
        out << ",\"text\":";
        AppendJson(out, LinkCauseText(cause));
        out << ",\"count\":" << links.size() << ",\"reasons\":[";
        bool first = true;
        for (const auto& [key, count] : Reasons(links)) {
            out << (first ? "{\"status\":" : ",{\"status\":");
            first = false;
            AppendJson(out, key.first);
            out << ",\"reason\":";
            AppendJson(out, key.second);
            out << ",\"count\":" << count << '}';
        }
        out << "],\"links\":[";
        first = true;
        for (const UnresolvedLink* u : links) {
            out << (first ? "{\"page\":" : ",{\"page\":");
            first = false;
            AppendJson(out, u->page);
            out << ",\"link\":";
            AppendJson(out, u->link);
            out << ",\"address\":";
            AppendJson(out, u->address);
            out << ",\"status\":";
            AppendJson(out, u->status);
            out << ",\"reason\":";
            AppendJson(out, u->reason);
            out << '}';
        }
        out << "]}";
    }
    out << "],\n\"missingFiles\":[";
    for (std::size_t i = 0; i < report.missingFiles.size(); ++i) {
        out << (i == 0 ? "" : ",");
        AppendJson(out, report.missingFiles[i]);
    }
    out << "],\n\"pagesMostAffected\":[";
    for (std::size_t i = 0; i < g.pages.size() && i < kPagesShown; ++i) {
        out << (i == 0 ? "{\"page\":" : ",{\"page\":");
        AppendJson(out, g.pages[i].first);
        out << ",\"count\":" << g.pages[i].second << '}';
    }
    out << "]}\n";
}

}  // namespace qv
