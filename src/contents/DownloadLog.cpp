#include "contents/DownloadLog.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/LocalFileWriter.h"
#include "contents/FormatSize.h"
#include "project/AsciiText.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTooBig = "Note: The Log File is too big to be loaded completely.";
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr unsigned char kLogo[] = {
#include "contents/ReportLogo.inc"
};

using File = FileHandle;
File Open(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

// The log and the report name addresses and form fields of the project: they
// are written readable by their owner alone (OpenOwnerOnly).

// An entry of the log: control characters (line breaks too, unless the entry
// is one of the log's own) and bytes that are not UTF-8 become '?', so an
// address cannot break the log's lines or its encoding.
std::string SafeLine(std::string_view text, bool keepBreaks) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lineBreak = keepBreaks && (c == '\r' || c == '\n');
        if (n == 0 || (n == 1 && c < 0x20 && c != '\t' && !lineBreak) || c == 0x7F) {
            line += '?';
            ++i;
        } else {
            line.append(text.substr(i, n));
            i += n;
        }
    }
    return line;
}

// Report templates: every line ends with CR LF.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text.append(line);
        text.append(kCrLf);
    }
    return text;
}

std::string HeadText() {
    return Lines({"<HTML>", "<HEAD>", "\t<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;\">",
                  "\t<META NAME=\"Generator\" CONTENT=\"Quarvel v6.0\">",
                  "\t<TITLE>Quarvel Download Report</TITLE>", "</HEAD>", "<BODY>", ""});
}

std::string StyleText() {
    return Lines({
        "<STYLE TYPE=\"text/css\">",
        "<!--",
        ".clsHeading { font-family: Arial; font-size: 16pt; font-weight: bold; }",
        "TD.clsTitle { vertical-align: top; background-color: #FFFFFF; padding: 1px; "
        "font-family: Arial; font-size: 8pt; }",
        "TD.clsTitleB { vertical-align: top; background-color: #FFFFFF; padding: 1px; "
        "font-family: Arial; font-size: 8pt; font-weight: bold; }",
        "TH { text-align: center; vertical-align: middle; padding: 2px; font-family: Arial; "
        "font-size: 8pt; background-color: #3366cc; border-bottom: #264E75 solid 1px; "
        "border-right: #264E75 solid 1px; border-top: #71C2FF solid 1px; "
        "border-left: #71C2FF solid 1px; color: #ffffff; text-decoration: none; }",
        "TR.data { text-align: left; vertical-align: top; background-color: #EEE; padding: 4px; "
        "font-family: Arial; font-size: 8pt; }",
        "BODY { font-family: Arial; font-size: 8pt; }",
        "TD.tab { text-align: center; vertical-align: top; background-color: #EEE; padding: 0px; "
        "font-family: Arial; font-size: 10pt; font-weight: bold; }",
        "TD.seltab { text-align: center; vertical-align: top; background-color: #DEDEDE; "
        "padding: 0px; font-family: Arial; font-size: 10pt; font-weight: bold; }",
        "A.link { font-family: Arial; font-size: 12px; font-weight: bold; color: #003399; "
        "text-decoration: underline; }",
        "A.link:hover { color: #4273BD; }",
        "-->",
        "</STYLE>",
    });
}

// The tabs show the rows whose id they name; a shown row gets its own display
// back (a table row, not a block, which would leave the table's columns).
std::string ScriptText() {
    return Lines({
        "<SCRIPT TYPE=\"text/javascript\">",
        "<!--",
        "function showRows(showId, selTabId) {",
        "  var tabs = ['tab_all', 'tab_downloaded', 'tab_unchanged', 'tab_cache', 'tab_skipped', "
        "'tab_error'];",
        "  var all = document.getElementsByTagName('*');",
        "  for (var i = 0; i < all.length; i++) {",
        "    var e = all[i];",
        "    if (e.id == '') continue;",
        "    if (tabs.indexOf(e.id) >= 0) e.className = (e.id == selTabId) ? 'seltab' : 'tab';",
        "    else e.style.display = (showId == '' || showId == e.id) ? '' : 'none';",
        "  }",
        "}",
        "//-->",
        "</SCRIPT>",
    });
}

std::string TitleRowText(std::string_view name, std::string_view value) {
    return Lines({"<TR>", "<TD class=\"clsTitleB\">" + std::string(name) + "</TD>",
                  "<TD class=\"clsTitle\">" + EscapeHtml(value) + "</TD>", "</TR>"});
}

std::string TabText(std::string_view id, std::string_view name, std::string_view label,
                    bool selected) {
    const std::string call =
        "javascript:showRows('" + std::string(id) + "', '" + std::string(name) + "')";
    return std::string("<TD class=\"") + (selected ? "seltab" : "tab") + "\" id=\"" +
           std::string(name) + "\" onclick=\"" + call + "\"><A class=\"link\" HREF=\"" + call +
           "\">" + std::string(label) + "</A></TD>";
}

std::string TabsText() {
    const std::string gap = "<TD WIDTH=\"2\" style=\"background-color:#FFFFFF\"></TD>";
    return Lines({"<TABLE CELLPADDING=\"0\" CELLSPACING=\"0\" BORDER=\"0\" WIDTH=\"100%\">", "<TR>",
                  TabText("", "tab_all", "All", true), gap,
                  TabText("downloaded", "tab_downloaded", "Downloaded", false), gap,
                  TabText("unchanged", "tab_unchanged", "Unchanged", false), gap,
                  TabText("cache", "tab_cache", "From Cache", false), gap,
                  TabText("skipped", "tab_skipped", "Skipped", false), gap,
                  TabText("error", "tab_error", "Errors", false), "</TR>", "<TR>",
                  "<TD class=\"seltab\" COLSPAN=\"11\">&nbsp;</TD>", "</TR>", "</TABLE>"});
}

std::string HeadsText() {
    static constexpr std::pair<const char*, const char*> kHeads[] = {
        {"10%", "Status"}, {"40%", "URL"},      {"10%", "File Type"},
        {"10%", "Size"},   {"15%", "Modified"}, {"5%", "Level"}};
    std::string text;
    for (const auto& [width, name] : kHeads) {
        text += std::string("<TH WIDTH=\"") + width + "\"><B>" + name + "</B></TH>";
        text += kCrLf;
    }
    return text + Lines({"</TH>", "</TR>", ""});
}

}  // namespace

bool LocaleUses24HourClock() {
    static const bool clock24 = [] {
        const locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
        if (!locale) {
            return true;
        }
        const std::string_view format = nl_langinfo_l(T_FMT, locale);
        const bool twelve = format.find("%I") != std::string_view::npos ||
                            format.find("%l") != std::string_view::npos ||
                            format.find("%r") != std::string_view::npos;
        freelocale(locale);
        return !twelve;
    }();
    return clock24;
}

std::string DateText(std::time_t time, bool seconds, bool clock24) {
    std::tm tm{};
    int hour = -1, minute = -1, second = -1, day = 0, year = 0;
    const char* month = kMonths[0];
    if (localtime_r(&time, &tm)) {
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
        day = tm.tm_mday;
        year = tm.tm_year + 1900;
        month = kMonths[static_cast<std::size_t>(tm.tm_mon) % kMonths.size()];
    }
    char clock[64];
    if (clock24) {
        if (seconds) {
            std::snprintf(clock, sizeof clock, "%d:%02d:%02d", hour, minute, second);
        } else {
            std::snprintf(clock, sizeof clock, "%d:%02d", hour, minute);
        }
    } else {
        const int shown = hour % 12 == 0 && hour >= 0 ? 12 : hour % 12;
        const char* half = hour < 12 ? "AM" : "PM";
        if (seconds) {
            std::snprintf(clock, sizeof clock, "%d:%02d:%02d %s", shown, minute, second, half);
        } else {
            std::snprintf(clock, sizeof clock, "%d:%02d %s", shown, minute, half);
        }
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s, %s %d, %d", clock, month, day, year);
    return text;
}

std::string PrintableText(std::string_view text) {
    return SafeLine(text, false);
}

std::string MaskSecrets(std::string_view text) {
    std::string masked(text);
    const auto isEnd = [](char c) {
        return c == '\'' || c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
               c == '<' || c == '>';
    };
    // scheme://user:password@host
    for (std::size_t at = masked.find("://"); at != std::string::npos;
         at = masked.find("://", at + 3)) {
        const std::size_t start = at + 3;
        std::size_t end = start;
        while (end < masked.size() && !isEnd(masked[end]) &&
               std::string_view("/?#").find(masked[end]) == std::string_view::npos) {
            ++end;
        }
        const std::size_t alias = masked.rfind('@', end == start ? start : end - 1);
        if (alias == std::string::npos || alias < start || alias >= end) {
            continue;
        }
        const std::size_t colon = masked.find(':', start);
        if (colon != std::string::npos && colon < alias) {
            masked.replace(colon + 1, alias - colon - 1, "***");
        }
    }
    // A login form's address: every value after the marker.
    static constexpr std::string_view kLogin = "?qvlogin.";
    for (std::size_t at = masked.find(kLogin); at != std::string::npos;
         at = masked.find(kLogin, at + kLogin.size())) {
        std::size_t i = at + kLogin.size();
        while (i < masked.size() && !isEnd(masked[i])) {
            std::size_t end = i;
            while (end < masked.size() && !isEnd(masked[end]) && masked[end] != '&') {
                ++end;
            }
            const std::size_t eq = masked.find('=', i);
            if (eq != std::string::npos && eq < end) {
                masked.replace(eq + 1, end - eq - 1, "***");
                end = eq + 4;
            }
            i = end < masked.size() && masked[end] == '&' ? end + 1 : end;
            if (i == end) {
                break;
            }
        }
    }
    return masked;
}

std::string EscapeHtml(std::string_view text) {
    std::string html;
    html.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
            html += '?';
            ++i;
            continue;
        }
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html.append(text.substr(i, n));
        }
        i += n;
    }
    return html;
}

std::string WithoutCredentials(std::string_view text) {
    const std::size_t scheme = text.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = std::min(text.find_first_of("/\\?# \t", start), text.size());
    const std::size_t at = text.substr(0, hostEnd).rfind('@');
    if (at == std::string_view::npos || at < start ||
        text.substr(start, at - start).find(':') == std::string_view::npos) {
        return std::string(text);
    }
    return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

std::string MaskedCredentials(std::string_view text) {
    // Word by word: each word that reads as an address, with or without its
    // scheme, keeps its user name and loses its password.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", i);
        if (start == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        out += text.substr(i, start - i);
        std::string_view word = text.substr(start, end - start);
        const std::size_t scheme = word.find("://");
        const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
        std::size_t hostEnd = word.find_first_of("/?#", host);
        if (hostEnd == std::string_view::npos) {
            hostEnd = word.size();
        }
        const std::size_t at = word.substr(0, hostEnd).rfind('@');
        const std::size_t colon =
            at == std::string_view::npos || at < host ? at : word.substr(host, at - host).find(':');
        if (at != std::string_view::npos && at >= host && colon != std::string_view::npos) {
            out += word.substr(0, host + colon + 1);
            out += "***";
            out += word.substr(at);
        } else {
            out += word;
        }
        i = end;
    }
    return out;
}

std::string FileNameText(std::string_view title) {
    std::string name = WithoutCredentials(title);
    for (char& c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    if (name == "." || name == "..") {
        name.assign(name.size(), '_');
    }
    return name;
}

// ---------------------------------------------------------------- log

std::string DownloadLog::PathFor(const std::string& projectFile, const std::string& downloadFolder,
                                 std::string_view title) {
    if (!projectFile.empty()) {
        const std::size_t slash = projectFile.rfind('/');
        const std::size_t dot = projectFile.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            return projectFile.substr(0, dot + 1) + "log";
        }
        return projectFile + ".log";
    }
    return downloadFolder + FileNameText(title) + ".log";
}

bool DownloadLog::Prepare(const std::string& path, bool keepPrevious, std::string& error) {
    std::lock_guard lock(mutex_);
    path_.clear();
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    if (const fs::path folder = fs::path(path).parent_path(); !folder.empty()) {
        fs::create_directories(folder, ec);
    }
    File file = OpenOwnerOnly(path, keepPrevious ? WriteMode::kAppend : WriteMode::kReplace);
    if (!file) {
        error = std::string("Cannot write the log file '") + path + "': " + std::strerror(errno);
        return false;
    }
    if (keepPrevious && existed && std::fseek(file.get(), 0, SEEK_END) == 0 &&
        std::ftell(file.get()) > 0) {
        std::fputs("\r\n**********\r\n", file.get());
    }
    path_ = path;
    if (panel_) {
        panel_(kLogClear, {});
    }
    return true;
}

int DownloadLog::Write(int kind, const std::string& text) {
    const std::string entry = SafeLine(text, kind != kLogText);
    std::lock_guard lock(mutex_);
    int written = 0;
    if (!path_.empty()) {
        if (File file = OpenOwnerOnly(path_, WriteMode::kAppend)) {
            const bool ok =
                std::fwrite(entry.data(), 1, entry.size(), file.get()) == entry.size() &&
                std::fwrite(kCrLf.data(), 1, kCrLf.size(), file.get()) == kCrLf.size();
            written = std::fclose(file.release()) == 0 && ok ? 1 : 0;
        }
    }
    if (panel_) {
        panel_(kind, entry);
    }
    return written;
}

bool DownloadLog::Move(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (path.empty() || path == path_) {
        return false;
    }
    std::error_code ec;
    if (!path_.empty() && fs::exists(path_, ec)) {
        fs::rename(path_, path, ec);
        if (ec) {  // another file system
            fs::copy_file(path_, path, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                return false;
            }
            fs::remove(path_, ec);
        }
    }
    path_ = path;
    return true;
}

std::string DownloadLog::LoadForPanel(const std::string& path) {
    const File file = Open(path, "rb");
    if (!file) {
        return {};
    }
    const std::size_t room = kPanelLimit - kTooBig.size() - kCrLf.size();
    std::string text(room + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (text.size() > room) {
        text.resize(room);
        text.append(kCrLf);
        text.append(kTooBig);
    }
    return text;
}

const char* LimitText(int limitReason) {
    static constexpr const char* kLimits[] = {"", " - Number of Files exceeded the limit",
                                              " - Total Time exceeded the limit",
                                              " - Total Disk Space exceeded the limit"};
    return kLimits[limitReason >= 1 && limitReason <= 3 ? limitReason : 0];
}

std::string LogEntryText(int kind, const LogEntryFacts& facts) {
    const std::string date = DateText(facts.now, true);
    const char* what = facts.preview ? "Preview" : "Download";
    switch (kind) {
        case kLogStarted:
            return std::string(what) + " is Started (" + date + ")\r\n";
        case kLogCompleted:
            return std::string("\r\n") + what + " is Completed (" + date + ")";
        case kLogStopped:
            return std::string("\r\n") + what + " is Stopped (" + date + ")" +
                   LimitText(facts.limitReason);
        case kLogSummary: {
            char text[160];
            std::snprintf(text, sizeof text,
                          "\r\nSummary:\r\n Number of Files: %d        Total Size: %s", facts.files,
                          FormatSize(facts.bytes).c_str());
            return text;
        }
        default:
            return {};
    }
}

// ---------------------------------------------------------------- report

std::string DownloadReport::PathFor(const std::string& downloadFolder, std::string_view title) {
    return downloadFolder + "_QVReport/" + FileNameText(title) + "_Report.htm";
}

bool DownloadReport::Prepare(const std::string& path, std::string& error) {
    std::lock_guard lock(mutex_);
    path_.clear();
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    fs::create_directories(folder, ec);
    File file = OpenOwnerOnly(path, WriteMode::kReplace);
    if (!file) {
        error =
            std::string("Cannot write the download report '") + path + "': " + std::strerror(errno);
        return false;
    }
    file.reset();
    if (File logo = Open((folder / "qvlogo.gif").string(), "wb")) {
        std::fwrite(kLogo, 1, sizeof kLogo, logo.get());
    }
    path_ = path;
    return true;
}

bool DownloadReport::Append(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (path_.empty()) {
        return false;
    }
    File file = OpenOwnerOnly(path_, WriteMode::kAppend);
    if (!file) {
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return std::fclose(file.release()) == 0 && ok;
}

bool DownloadReport::WriteHeader(const Header& h) {
    std::string text = HeadText() + StyleText() + ScriptText();
    text +=
        Lines({"<TABLE>", "<TR>",
               "<TD class=\"clsTitle\" WIDTH=\"120\"><IMG SRC=\"qvlogo.gif\" ALIGN=\"top\"></TD>",
               "<TD class=\"clsTitle\"><DIV class=clsHeading>Download Report</DIV></TD>", "</TR>",
               "</TABLE>", "", "<TABLE CELLSPACING=\"1\" CELLPADDING=\"0\">", "<TR>",
               "<TD class=\"clsTitleB\"WIDTH=\"120\">Project:</TD>",
               "<TD class=\"clsTitle\">" + EscapeHtml(h.projectFile) + "</TD>", "</TR>"});
    text += TitleRowText("Title:", WithoutCredentials(h.title));
    for (const std::string& url : h.startUrls) {
        text += TitleRowText("URL:", MaskSecrets(url));
    }
    text += TitleRowText("Directory:", h.folder);
    text += TitleRowText("Started:", DateText(h.started, true));
    text += Lines({"</TABLE>", "", "<BR>", ""});
    text += TabsText();
    text += Lines({"<TABLE WIDTH='100%'>", "<TR>"});
    text += HeadsText();
    return Append(text);
}

std::string DownloadReport::RowText(const Row& row) {
    const bool error = row.error && row.code != 0;
    const char* id = error                                             ? "error"
                     : row.result == kSkipped || !row.filtered.empty() ? "skipped"
                     : row.result == kUnchanged                        ? "unchanged"
                     : row.result == kFromCache                        ? "cache"
                                                                       : "downloaded";
    const std::string status =
        error ? "<FONT COLOR=#FF0000>Error " + std::to_string(row.code) + "</FONT>"
        : !row.filtered.empty()    ? "Filtered out - " + EscapeHtml(row.filtered)
        : row.result == kSkipped   ? "Skipped"
        : row.result == kUnchanged ? "Unchanged"
        : row.result == kFromCache ? "From cache"
                                   : "Downloaded";
    const auto centred = [](std::string_view cell) {
        return "<TD><CENTER>" + std::string(cell) + "</CENTER></TD>";
    };
    return Lines({std::string("<TR class=\"data\" id=\"") + id + "\">", centred(status),
                  "<TD>" + EscapeHtml(MaskSecrets(row.address)) + "</TD>",
                  centred(row.hasNode && !row.group.empty() ? EscapeHtml(row.group) : "&nbsp;"),
                  centred(FormatSize(row.size)),
                  centred(row.modified != 0 ? DateText(row.modified, false) : "&nbsp;"),
                  centred(row.hasNode ? std::to_string(row.level) : "&nbsp;"), "</TR>", ""});
}

bool DownloadReport::WriteRow(const Row& row) {
    return Append(RowText(row));
}

bool DownloadReport::WriteFooter(std::string_view section) {
    if (section.empty()) {
        return Append(Lines({"</TABLE>", "", "</BODY>", "</HTML>", ""}));
    }
    return Append(Lines({"</TABLE>", "", section, "</BODY>", "</HTML>", ""}));
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[at] (two
// bytes or more); else 0, with `bad` the length of its ill-formed beginning.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    std::size_t n = 1;
    for (; n <= follow && at + n < text.size(); ++n) {
        const auto d = static_cast<unsigned char>(text[at + n]);
        if (d < (n == 1 ? low : 0x80) || d > (n == 1 ? high : 0xBF)) {
            break;
        }
    }
    if (n == follow + 1) {
        return n;
    }
    bad = n;
    return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t n = Utf8Sequence(text, at, bad);
            if (n != 0) {
                out += text.substr(at, n);
            } else {
                out += "\xEF\xBF\xBD";  // U+FFFD
            }
            at += n != 0 ? n : bad;
            continue;
        }
        ++at;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
                break;
        }
    }
    out += '"';
}

}  // namespace qv
