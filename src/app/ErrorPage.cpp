// The error page: the flags of a failed address, and the page made from them.
#include "app/ErrorPage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "address/Address.h"
#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "project/AsciiText.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The page, with its ten places to fill: charset, title, heading, the notice,
// reason label and reason, advice label and advice, link label and link.
constexpr std::string_view kTemplate =
    R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">
<HTML>
<HEAD>
<META http-equiv="Content-Type" content="text/html; <QV_HTML_ERROR_REPLACE_1>">
<META name="GENERATOR" content="Quarvel">
<TITLE><QV_HTML_ERROR_REPLACE_2></TITLE>
<STYLE type="text/css">
.clsHeading { font-family: Arial; font-size: 16pt; font-weight: bold; background-color: #DEDEDE; }
a.bluelink { vertical-align: top; color: #4273BD; background-color: #FFFFFF; padding: 1px;
  font-size: 10pt; font-weight: bold; font-family: Arial; text-decoration: none; }
BODY { font-size: 10pt; font-family: Arial; }
</STYLE>
</HEAD>
<BODY>
<TABLE width="100%" border="0" cellspacing="0" cellpadding="4">
<TR><TD class="clsHeading"><QV_HTML_ERROR_REPLACE_3></TD></TR>
</TABLE>
<BR>
<FONT color="#3333FF"><B><QV_HTML_ERROR_REPLACE_4></B></FONT>
<BR>
<BR>
<B><QV_HTML_ERROR_REPLACE_5></B>
<BR>
<QV_HTML_ERROR_REPLACE_6>
<BR>
<BR>
<B><QV_HTML_ERROR_REPLACE_7></B>
<BR>
<UL><QV_HTML_ERROR_REPLACE_8></UL>
<BR>
<FONT color="#663399"><B><QV_HTML_ERROR_REPLACE_9></B></FONT>
<BR>
<QV_HTML_ERROR_REPLACE_10>
<BR>
<BR>
<HR>
<B>Quarvel</B>
</BODY>
</HTML>
)";

constexpr std::string_view kPlaceholder = "<QV_HTML_ERROR_REPLACE_";
constexpr int kPlaceholders = 10;

struct Explanation {
    int flag;
    std::string_view reason;
    std::string_view advice;  // "%d" stands for the number that goes with the flag
};

// By the first flag set, in this order. Texts are HTML.
constexpr std::array<Explanation, 11> kExplanations = {{
    {kErrorNotConverted,
     "The links within the downloaded files have not been converted for offline browsing.",
     "<li>Use 'Project / Convert Links' menu to start the conversion.</li>"},
    {kErrorFailed, "An error has occurred during this file download.",
     "<li>The error code is %d.</li><li>Please open the Help File, Appendix A to find the error "
     "description.</li>"},
    {kErrorOtherServer,
     "The file has been excluded from the download because it's located on a different website.",
     "<li>Open ‘Project Settings / Advanced / URL Filters’ window.</li><li>Click on ‘Insert New "
     "Filter’ image.</li><li>Set ‘Include’ as the Filter Action.</li><li>Enter website address in "
     "the ‘URL’ field.</li><li>For more information about URL Filters please see the Help "
     "File.</li>"},
    {kErrorUrlFilter, "The file has been excluded from the download because of URL Filter.",
     "<li>Open ‘Project Settings / Advanced / URL Filters’ window.</li><li>Check each filter to "
     "find out which one blocks the file download.</li><li>Make necessary changes to unblock the "
     "file download.</li><li>For more information about URL Filters please see the Help "
     "File.</li>"},
    {kErrorFileFilter, "The file has been excluded from the download because of File Filter.",
     "<li>Open ‘Project Settings / Advanced / File Filters’ window.</li><li>Find the corresponding "
     "‘File Type’ group and make sure that it’s checked.</li><li>Check the file extension in the "
     "‘File Extensions’ list.</li><li>If the extension doesn’t exist in the ‘File Type’ group, "
     "enter it in upper-right field and press’&lt;&lt;’.</li><li>For more information about File "
     "Filters please see the Help File.</li>"},
    {kErrorTooBig,
     "The file has been excluded from the download because it exceeds file size limit.",
     "<li>Open ‘Project Settings / Download’ window.</li><li>Change the ‘Max. File Size’ "
     "parameter.</li>"},
    {kErrorTooSmall,
     "The file has been excluded from the download because it is smaller than minimum file size "
     "limit.",
     "<li>Open ‘Project Settings / Download’ window.</li><li>Change the ‘Min. File Size’ "
     "parameter.</li>"},
    {kErrorPreview, "The file has not been downloaded during site Preview.",
     "<li>Start downloading the website.</li>"},
    {kErrorOutsideStartDir,
     "The file has not been downloaded because it's not located under the starting directory.",
     "<li>Open ‘Project Settings / Advanced / URL Filters’ window.</li><li>Click on ‘Insert New "
     "Filter’ image.</li><li>Set ‘Include’ as the Filter Action.</li><li>Enter the file’s URL in "
     "the ‘URL’ field.</li><li>For more information about URL Filters please see the Help "
     "File.</li>"},
    {kErrorLevel, "The file has not been downloaded because of Levels limit.",
     "<li>Open 'Project Settings / Advanced / Download' window.</li><li>Increase the 'Levels "
     "Limits / Main Links' to %d.</li>"},
    {kErrorDownloading, "The file is being downloaded right now.",
     "<li>Please wait until the file will be downloaded completely.</li>"},
}};

constexpr std::string_view kOffsiteLevelAdvice =
    "<li>Open 'Project Settings / Advanced / Download' window.</li><li>Increase the 'Levels "
    "Limits / Offsite Links' to %d.</li>";
constexpr Explanation kNotYet = {
    kErrorPending, "The file has not been downloaded yet.",
    "<li>Start the download and choose 'Continue previous download' option.</li>"};
constexpr Explanation kNotFound = {kErrorNoNode, "The file can't be found on the website.",
                                   "<li>Check that the URL you are trying to access is valid and "
                                   "the site is available online.</li>"};

std::string WithNumber(std::string_view text, long long number) {
    std::string out(text);
    ReplaceAll(out, "%d", std::to_string(number));
    return out;
}

// The reason and the advice of the page, as HTML.
std::pair<std::string, std::string> Explain(const ErrorFlags& e) {
    for (const Explanation& x : kExplanations) {
        if (!(e.flags & x.flag)) {
            continue;
        }
        std::string_view advice = x.advice;
        long long number = e.number;
        if (x.flag == kErrorLevel && e.number <= -kOffsiteLevelBase) {
            advice = kOffsiteLevelAdvice;
            number = -static_cast<long long>(e.number) - kOffsiteLevelBase;
        }
        return {std::string(x.reason), WithNumber(advice, number)};
    }
    const Explanation& x =
        (e.flags & kErrorPending) && !(e.flags & kErrorNoNode) ? kNotYet : kNotFound;
    return {std::string(x.reason), std::string(x.advice)};
}

// Fills the template in one pass, so that no filled-in text is read as a
// placeholder. An empty text leaves its placeholder, which a browser ignores.
std::string Filled(std::string_view page, const std::array<std::string, kPlaceholders>& texts) {
    std::string out;
    out.reserve(page.size() + 1024);
    std::size_t from = 0;
    for (std::size_t at = page.find(kPlaceholder); at != npos; at = page.find(kPlaceholder, from)) {
        std::size_t end = at + kPlaceholder.size();
        int n = 0;
        while (end < page.size() && end - at - kPlaceholder.size() < 2 && page[end] >= '0' &&
               page[end] <= '9') {
            n = n * 10 + (page[end] - '0');
            ++end;
        }
        out.append(page.substr(from, at - from));
        if (end < page.size() && page[end] == '>' && n >= 1 && n <= kPlaceholders &&
            !texts[n - 1].empty()) {
            out += texts[n - 1];
            from = end + 1;
        } else {
            out.append(page.substr(at, kPlaceholder.size()));
            from = at + kPlaceholder.size();
        }
    }
    out.append(page.substr(from));
    return out;
}

// Addresses a click may open: never "javascript:" or "data:" from a page.
bool Linkable(std::string_view address) {
    const std::string_view scheme = SchemePrefix(address);
    return !scheme.empty() && !StartsWithNoCase(scheme, "file:");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = LowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent escapes decoded, but for "%00", which no path holds.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "C:\..." or "C:/...".
bool IsDrivePath(std::string_view text) {
    return text.size() > 2 && IsAsciiLetter(text[0]) && text[1] == ':' && IsSeparator(text[2]);
}

// A path of this machine in native ("/home/...") or internal ("\home\...")
// form, or a drive path.
bool IsLocalPath(std::string_view text) {
    return (!text.empty() && IsSeparator(text[0])) || IsDrivePath(text);
}

// The path a file: URL names, decoded; nullopt when it names another host.
std::optional<std::string> FileUrlPath(std::string_view url) {
    url.remove_prefix(5);  // "file:"
    url = url.substr(0, url.find_first_of("?#"));
    if (url.starts_with("//")) {
        const std::size_t hostEnd = std::min(url.find('/', 2), url.size());
        const std::string_view host = url.substr(2, hostEnd - 2);
        if (!host.empty() && !EqualsNoCase(host, "localhost")) {
            return std::nullopt;
        }
        url.remove_prefix(hostEnd);
    }
    std::string path = PercentDecoded(url);
    // "/C:/x" and "/C|/x" name a drive.
    if (path.size() > 3 && path[0] == '/' && IsAsciiLetter(path[1]) &&
        (path[2] == ':' || path[2] == '|') && path[3] == '/') {
        path.erase(0, 1);
        path[1] = ':';
    }
    return path;
}

// The path in the internal form with its "." and ".." segments resolved.
std::string InternalNormalPath(std::string_view path) {
    return InternalPath(std::filesystem::path(NativePath(path)).lexically_normal().string());
}

// The web address of a local path inside the download folder; empty outside it.
std::string AddressOfLocalPath(std::string_view localPath, const ProjectSettings& settings,
                               int startIndex) {
    if (settings.resolvedDir.empty()) {
        return {};
    }
    std::string folder = InternalNormalPath(settings.resolvedDir);
    if (folder.back() != '\\') {
        folder += '\\';
    }
    const std::string path = InternalNormalPath(localPath);
    // A drive path compares as its system does, without regard to case.
    const bool inside = path.size() > folder.size() &&
                        (IsDrivePath(folder) ? StartsWithNoCase(path, folder)
                                             : std::string_view(path).starts_with(folder));
    if (!inside) {
        return {};
    }
    std::string rest = ToForwardSlashes(std::string_view(path).substr(folder.size()));
    if (settings.dirStructure == kDirByUrls) {
        return "http://" + rest;
    }
    const std::vector<std::string> starts = settings.StartAddresses();
    const std::size_t i =
        startIndex >= 0 && static_cast<std::size_t>(startIndex) < starts.size() ? startIndex : 0;
    if (TrimAddress(starts[i]).empty()) {
        return {};
    }
    if (rest.starts_with('/')) {
        rest.erase(0, 1);
    }
    return BaseDirectory(starts[i]) + rest;
}

int FilteredOutFlag(int reason) {
    return reason >= kReasonOtherServer && reason <= kReasonLevel
               ? kErrorOtherServer << (reason - kReasonOtherServer)
               : 0;
}

bool IsPageName(std::string_view name) {
    return name.size() == 12 && name.starts_with("qv") && name.ends_with(".htm");
}

// Removes the pages of the folder older than a day.
void RemoveOldPages(const std::string& folder) {
    constexpr std::time_t kDay = 24 * 60 * 60;
    const std::time_t cutoff = std::time(nullptr) - kDay;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsPageName(name)) {
            continue;
        }
        const std::string path = it->path().string();
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
            st.st_mtime < cutoff) {
            unlink(path.c_str());
        }
    }
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Failure(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

ErrorFlags ErrorFlagsFor(std::string_view address, const ContentsTree& tree,
                         const ProjectSettings& settings, int startIndex) {
    std::string text(TrimAddress(address));
    const std::size_t marker = FindNoCase(text, kErrorAddressMarker);
    if (marker != npos) {
        // An error address carries the node's own address.
        text.erase(marker, kErrorAddressMarker.size());
    } else if (StartsWithNoCase(text, "file:")) {
        const std::optional<std::string> path = FileUrlPath(text);
        text = path && IsLocalPath(*path) ? AddressOfLocalPath(*path, settings, startIndex)
                                          : std::string();
    } else if (IsLocalPath(text)) {
        text = AddressOfLocalPath(text, settings, startIndex);
    }

    ErrorFlags out;
    out.address = std::move(text);
    if (!out.address.empty()) {
        out.flags |= kErrorAddressKnown;
    }
    const ContentsNode* node = out.address.empty() ? nullptr : tree.FindNormalized(out.address);
    if (!node) {
        out.flags |= kErrorNoNode;
        return out;
    }
    switch (node->Status()) {
        case kDownloaded:
            out.flags |= kErrorNotConverted;
            break;
        case kError:
            out.flags |= kErrorFailed;
            out.number = node->StatusDetail();
            break;
        case kFilteredOut:
            out.flags |= FilteredOutFlag(node->StatusDetail());
            if (node->StatusDetail() == kReasonLevel) {
                out.number = node->level;
            }
            break;
        case kDownloading:
            out.flags |= kErrorDownloading;
            break;
        case kPending:
            out.flags |= kErrorPending;
            break;
        default:
            break;
    }
    return out;
}

std::string ErrorAddress(const ContentsNode& node) {
    const std::string url = node.Url();
    if (url.empty()) {
        return {};
    }
    const std::string_view scheme = SchemePrefix(url);
    std::string out(scheme);
    out += kErrorAddressMarker;
    out.append(url, scheme.size());
    return out;
}

std::string ErrorPageHtml(const ErrorFlags& flags) {
    std::array<std::string, kPlaceholders> texts;
    texts[0] = "CHARSET=UTF-8";
    texts[1] = "Document not found";
    texts[2] = "Document not found";
    texts[3] = "This page is not accessible offline.";
    texts[4] = "Reason: ";
    std::tie(texts[5], texts[7]) = Explain(flags);
    texts[6] = "What to do:";
    if ((flags.flags & kErrorAddressKnown) && !flags.address.empty()) {
        const std::string shown = EscapeHtml(MaskedCredentials(flags.address));
        if (Linkable(flags.address)) {
            texts[8] = "Click here to go online:";
            texts[9] = "<a href=\"" + EscapeHtml(WithoutCredentials(flags.address)) + "\">" +
                       shown + "</a>";
        } else {
            texts[9] = shown;
        }
    }
    return Filled(kTemplate, texts);
}

std::string MakeErrorPage(const ErrorFlags& flags, const std::string& dataFolder,
                          std::string& error) {
    error.clear();
    if (dataFolder.empty()) {
        error = "The program's data folder is not known.";
        return {};
    }
    const std::string folder = dataFolder + "/_QVerror";
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Failure("Cannot make the folder", folder, errno);
        return {};
    }
    struct stat st {};
    const int found = stat(folder.c_str(), &st);
    if (found != 0 || !S_ISDIR(st.st_mode)) {
        error = Failure("Cannot make the folder", folder, found != 0 ? errno : ENOTDIR);
        return {};
    }
    RemoveOldPages(folder);

    std::string path = folder + "/qvXXXXXX.htm";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0) {
        error = Failure("Cannot make a file in", folder, errno);
        return {};
    }
    bool written = WriteAll(fd, ErrorPageHtml(flags));
    int writeError = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        unlink(path.c_str());
        error = Failure("Cannot write", path, writeError ? writeError : EIO);
        return {};
    }
    return path;
}

}  // namespace qv
