/*
 * Decides whether a download takes an address and whether a fetched file's size is acceptable.
 * Addresses are split into protocol, host, folder and file for the URL filter rules, which
 * Compile() turns into pattern matchers together with a lower-case extension table built from
 * settings_. ScopeTest applies, in a fixed order, the session mode, protocol, crawler-trap,
 * URL-filter, off-site and file-type checks, and ScopeAndLevel follows it with LevelTest.
 * DirDistance and the off-site check measure an address against folders_.CurrentBaseFolder(). The
 * size tests prefer an extension's own limits and fall back to the project's.
 */
#include "address/DownloadScope.h"

#include <algorithm>
#include <array>

#include "address/Address.h"
#include "project/AsciiText.h"
#include "project/ProjectSettings.h"
#include "project/UrlFilterRule.h"

namespace qv {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Characters that end an extension inside a longer text. FindExtension and the ".css" test in
// AnywhereRule both use it, so "htm?x=1" is read as "htm".
constexpr bool IsExtensionEnd(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '?' || c == ';';
}

// The parts of an address a URL filter rule looks at.
struct RuleParts {
    // A flag from ProtocolOf, 0 when the address names none of the four schemes.
    int protocol = 0;
    // Views into the address passed to SplitForRules, valid only as long as that text.
    std::string_view host, folder, file;
};

RuleParts SplitForRules(std::string_view address) {
    RuleParts parts;
    parts.protocol = ProtocolOf(address);
    const std::string_view s = StripScheme(address);
    const std::size_t sep = FirstSeparator(s);
    // With no separator the whole remainder is the host, and folder and file stay empty.
    if (sep == npos) {
        parts.host = s;
        return parts;
    }
    parts.host = s.substr(0, sep);
    const std::string_view rest = s.substr(sep + 1);
    const std::size_t last = LastSeparator(rest);
    const std::string_view name = last == npos ? rest : rest.substr(last + 1);
    std::string_view folder = rest;
    // A last segment counts as a file only when it holds a dot; otherwise it stays part of the
    // folder.
    if (name.find('.') != npos) {
        parts.file = name;
        folder = last == npos ? std::string_view() : rest.substr(0, last);
    }
    // Drops one trailing separator so "a/b/" and "a/b" give the same folder.
    if (!folder.empty() && IsSeparator(folder.back())) {
        folder.remove_suffix(1);
    }
    parts.folder = folder;
    return parts;
}

}  // namespace

UrlFilterRule RuleForAddress(std::string_view address, int action) {
    const RuleParts parts = SplitForRules(address);
    UrlFilterRule rule;
    rule.action = action;
    // An address without one of the four schemes gets a rule that applies to every protocol.
    rule.protocols = parts.protocol != 0 ? parts.protocol : kAllProtocols;
    rule.host = std::string(parts.host);
    rule.folder = std::string(parts.folder);
    rule.file = std::string(parts.file);
    return rule;
}

std::string RuleAddressText(const UrlFilterRule& rule) {
    std::string text;
    switch (rule.protocols) {
        case kProtoHttp:
            text = "http://";
            break;
        case kProtoHttps:
            text = "https://";
            break;
        case kProtoFtp:
            text = "ftp://";
            break;
        case kProtoFile:
            text = "file://";
            break;
        default:
            break;
    }
    text += rule.host;
    // The '/' after the host is written only when a folder or file follows, so a host-only rule
    // gives just the host.
    if (!rule.folder.empty() || !rule.file.empty()) {
        text += '/';
    }
    if (!rule.folder.empty()) {
        text += rule.folder + '/';
    }
    return text + rule.file;
}

namespace {

// Ranks a match by the most specific non-empty pattern of the rule: 4 for a file pattern, 3 for a
// folder pattern, 2 for a host pattern, 1 for a rule with all three empty. Less specific patterns
// must match too, but an empty one matches anything.
int Specificity(const CompiledRule& rule, const RuleParts& parts) {
    if (rule.protocols != kAllProtocols && rule.protocols != parts.protocol) {
        return 0;
    }
    const auto matches = [](const RulePattern& pattern, std::string_view text) {
        return pattern.Empty() || pattern.Matches(text);
    };
    if (!rule.file.Empty()) {
        return rule.file.Matches(parts.file) && matches(rule.folder, parts.folder) &&
                       matches(rule.host, parts.host)
                   ? 4
                   : 0;
    }
    if (!rule.folder.Empty()) {
        return rule.folder.Matches(parts.folder) && matches(rule.host, parts.host) ? 3 : 0;
    }
    if (!rule.host.Empty()) {
        return rule.host.Matches(parts.host) ? 2 : 0;
    }
    return 1;
}

std::size_t CountSeparators(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), IsSeparator));
}

// `text` begins with `prefix`, ignoring case and taking '/' and '\' alike.
bool BeginsWithFolder(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!(IsSeparator(text[i]) && IsSeparator(prefix[i])) &&
            LowerAscii(text[i]) != LowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The folder names of a base directory after its host.
template <typename Fn>
void ForEachFolderName(std::string_view dir, Fn fn) {
    const std::string_view s = StripScheme(dir);
    std::size_t at = FirstSeparator(s);
    if (at == npos) {
        return;
    }
    ++at;
    while (at < s.size()) {
        std::size_t end = FirstSeparator(s, at);
        if (end == npos) {
            end = s.size();
        }
        if (end > at) {
            fn(s.substr(at, end - at));
        }
        at = end + 1;
    }
}

}  // namespace

// The pattern is stored in lower case, and wild records whether it holds '*' or '^'. This lets
// Matches use a plain case-insensitive comparison for patterns without wildcards.
RulePattern::RulePattern(std::string_view pattern)
    : text(ToLowerAscii(pattern)), wild(pattern.find_first_of("*^") != npos) {}

bool RulePattern::Matches(std::string_view value) const {
    return wild ? WildcardMatch(text, value) : EqualsNoCase(value, text);
}

// Example: "a*b" against "axxb": "a" is found at 0, so m becomes 1; the final "b" is found at 3,
// and the gap 3 - 1 = 2 satisfies "*". Likewise "a^c" accepts "abc" (gap 1) and refuses "abbc"
// (gap 2).
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    if (pattern.find_first_of("*^") == npos) {
        return EqualsNoCase(text, pattern);
    }
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    std::size_t f = 0;      // start of the current literal piece in the pattern
    std::ptrdiff_t m = -1;  // end of the last matched piece in the text
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool last = i + 1 == pattern.size();
        if (c == '*' || c == '^') {
            const std::string_view piece = pattern.substr(f, i - f);
            if (piece.empty()) {
                // A final wildcard right after another (or alone) still stands for
                // its characters: exactly one for "^", at least one for "*".
                if (last && ((c == '^' && size != m + 2) || (c == '*' && size < m + 2))) {
                    return false;
                }
                // A wildcard with no literal before it takes one character, so a leading wildcard
                // moves m from -1 to 0.
                m += 1;
                f = i + 1;
                continue;
            }
            if (f > text.size()) {
                return false;
            }
            const std::size_t found = FindNoCase(text, piece, f);
            if (found == npos) {
                return false;
            }
            const auto l = static_cast<std::ptrdiff_t>(found);
            const auto n = static_cast<std::ptrdiff_t>(piece.size());
            if (m != -1 && ((c == '^' && l - m != 1) || (c == '*' && l - m < 1))) {
                return false;
            }
            // A final wildcard after a piece needs room behind that piece. For "ab*", the text
            // "abx" (size 3 >= 0 + 2 + 1) passes but "ab" fails.
            if (last && ((c == '^' && size != l + n + 1) || (c == '*' && size < l + n + 1))) {
                return false;
            }
            // m now points just past the matched piece, and the next literal piece starts after
            // the wildcard.
            m = l + n;
            f = i + 1;
        } else if (last) {
            const std::string_view piece = pattern.substr(f);
            // A piece that would have to start beyond the text cannot be found.
            const std::size_t found = f > text.size() ? npos : FindNoCase(text, piece, f);
            if (found == npos) {
                return false;
            }
            // The wildcard just before the final piece says how far it may lie:
            // "^" exactly one character after the last match, "*" one or more.
            if (f > 0 && m != -1) {
                const auto gap = static_cast<std::ptrdiff_t>(found) - m;
                if ((pattern[f - 1] == '^' && gap != 1) || (pattern[f - 1] == '*' && gap < 1)) {
                    return false;
                }
            }
        }
    }
    return true;
}

namespace {

// Whether a block of one to three parts follows itself more than kMaxSegmentRepeats times.
bool HasRepeatedRun(const std::vector<std::string_view>& parts) {
    // Example for period 2: in a,b,a,b,a,b,a,b the run reaches 6 at the last part, and 1 + 6 / 2 =
    // 4 exceeds 3. With one part fewer it stops at 1 + 5 / 2 = 3, so four copies of a block in a
    // row are needed.
    for (std::size_t period = 1; period <= 3; ++period) {
        std::size_t run = 0;  // parts in a row equal to the part `period` before them
        for (std::size_t i = period; i < parts.size(); ++i) {
            run = EqualsNoCase(parts[i], parts[i - period]) ? run + 1 : 0;
            if (1 + run / period > static_cast<std::size_t>(kMaxSegmentRepeats)) {
                return true;
            }
        }
    }
    return false;
}

// Whether one name occurs more than kMaxSegmentRepeats times anywhere among
// `parts` (ignoring case): a trap that branches (a/b/b/a/b/a/...) never
// repeats a block in a row, yet must reuse its few names.
bool HasFrequentName(const std::vector<std::string_view>& parts) {
    // With at most kMaxSegmentRepeats parts no name can occur often enough.
    if (parts.size() <= static_cast<std::size_t>(kMaxSegmentRepeats)) {
        return false;
    }
    std::vector<std::string> names;
    names.reserve(parts.size());
    for (const std::string_view part : parts) {
        names.push_back(ToLowerAscii(part));
    }
    // Sorting lower-cased copies puts equal names side by side, so one pass counts how often each
    // occurs. For a/b/b/a/b/a/a, "a" reaches a run of 4.
    std::sort(names.begin(), names.end());
    std::size_t run = 1;
    for (std::size_t i = 1; i < names.size(); ++i) {
        run = names[i] == names[i - 1] ? run + 1 : 1;
        if (run > static_cast<std::size_t>(kMaxSegmentRepeats)) {
            return true;
        }
    }
    return false;
}

// The non-empty pieces of `text` between any of `separators`.
std::vector<std::string_view> Pieces(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    // Looping while at <= size also handles a separator at the very end. Example: "a//b/" with "/"
    // gives "a" and "b".
    while (at <= text.size()) {
        std::size_t end = text.find_first_of(separators, at);
        if (end == npos) {
            end = text.size();
        }
        if (end > at) {
            pieces.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return pieces;
}

}  // namespace

bool RepeatsSegments(std::string_view address) {
    std::string_view s = StripScheme(address);
    // The fragment is cut first, so a '?' inside it does not start a query.
    s = s.substr(0, s.find('#'));
    std::string_view query;
    if (const std::size_t q = s.find('?'); q != npos) {
        query = s.substr(q + 1);
        s = s.substr(0, q);
    }
    const std::size_t hostEnd = FirstSeparator(s);
    if (hostEnd != npos) {
        // The folder names: the path up to its last separator.
        const std::string_view path = s.substr(hostEnd + 1);
        const std::size_t last = LastSeparator(path);
        if (last != npos) {
            // Only the folder names up to the last separator count; the file name is left out. For
            // the query, only repeated runs of whole parameters such as "s=1" count, not scattered
            // names.
            const std::vector<std::string_view> folders = Pieces(path.substr(0, last), "/\\");
            if (HasRepeatedRun(folders) || HasFrequentName(folders)) {
                return true;
            }
        }
    }
    return !query.empty() && HasRepeatedRun(Pieces(query, "&;"));
}

int RuleSpecificity(const CompiledRule& rule, std::string_view address) {
    return Specificity(rule, SplitForRules(address));
}

bool SameSite(std::string_view a, std::string_view b) {
    if (EqualsNoCase(a, b)) {
        return true;
    }
    const auto prefixed = [](std::string_view host) {
        std::string out = ToLowerAscii(host);
        if (!out.starts_with("www")) {
            out.insert(0, "www.");
        }
        return out;
    };
    return prefixed(a) == prefixed(b);
}

// Only references are kept, so the settings and folders must outlive this object.
DownloadScope::DownloadScope(const ProjectSettings& settings, const SessionFolders& folders)
    : settings_(settings), folders_(folders) {
    Compile();
}

void DownloadScope::Compile() {
    rules_.clear();
    for (const UrlFilterRule& rule : settings_.urlFilters) {
        // Rules keep their list order, which Filter relies on.
        rules_.push_back({rule.IsInclude(), rule.protocols, RulePattern(rule.host),
                          RulePattern(rule.folder), RulePattern(rule.file)});
    }
    extensions_.clear();
    for (int slot = 0; slot < kGroupCount; ++slot) {
        // Each ExtensionInfo points into settings_.fileExtLists, so Compile must run again
        // whenever those lists change. Because emplace does not replace an existing key, a name
        // listed twice keeps its first slot and entry.
        for (const FileExtEntry& entry : settings_.fileExtLists[slot]) {
            extensions_.emplace(ToLowerAscii(entry.Name()),
                                ExtensionInfo{kGroupSlots[slot], &entry});
        }
    }
}

const DownloadScope::ExtensionInfo* DownloadScope::FindExtension(std::string_view ext) const {
    // An entry decides when the extension begins with its name and the name is
    // followed by the end, a blank, CR, LF, '?' or ';'. Of several, the first in
    // list order wins.
    const ExtensionInfo* best = nullptr;
    // Only the first kMaxName characters are lowered and tried; longer extensions match no entry.
    std::array<char, FileExtEntry::kMaxName> lower{};
    const std::size_t span = std::min(ext.size(), lower.size());
    std::transform(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(span), lower.begin(),
                   LowerAscii);
    // Each length k where the extension may end is tried. Example: "jpg x" tries only "jpg",
    // because ext[3] is a blank.
    for (std::size_t k = 1; k <= span; ++k) {
        if (k < ext.size() && !IsExtensionEnd(ext[k])) {
            continue;
        }
        const auto it = extensions_.find(std::string_view(lower.data(), k));
        if (it == extensions_.end()) {
            continue;
        }
        const ExtensionInfo& info = it->second;
        // A lower group slot wins; within one group the entry at the lower address, which is
        // earlier in the same list, wins.
        if (!best || GroupSlot(info.group) < GroupSlot(best->group) ||
            (info.group == best->group && info.entry < best->entry)) {
            best = &info;
        }
    }
    return best;
}

FileTypeInfo DownloadScope::FileTypeOf(std::string_view address, bool strict) const {
    // An address's fragment names a part of the file, never its type
    // ("page.htm#top", "wiki/Walrus#/media/File:x.jpg"). A local name has none:
    // its '#' is a decoded "%23".
    if (!SchemePrefix(address).empty()) {
        address = address.substr(0, std::min(address.find('#'), address.size()));
    }
    const std::string_view name = FileNameOf(address);
    if (name.empty()) {
        // An address without a file name is taken as a page when it has a query mark, a '^' or a
        // trailing '/'. Otherwise its type is unknown (0) but enabled.
        const bool page = address.find_first_of("?^") != npos || address.ends_with('/');
        return {page ? kGroupHtml : 0, true};
    }
    // FileNameOf returns only names with an extension, so rfind finds a dot. "pic.JPG" looks up
    // "jpg".
    const ExtensionInfo* info = FindExtension(name.substr(name.rfind('.') + 1));
    if (!info) {
        // An unknown extension gives type 0, enabled unless the caller asks for strict.
        return {0, !strict};
    }
    return {info->group, info->entry->enabled != 0};
}

bool DownloadScope::LinkTypeEnabled(std::string_view address) const {
    const FileTypeInfo info = FileTypeOf(address);
    return info.type != 0 && info.enabled && (settings_.fileTypes & info.type) != 0;
}

FilterDecision DownloadScope::Filter(std::string_view address) const {
    if (rules_.empty()) {
        return {};
    }
    const RuleParts parts = SplitForRules(address);
    int include = 0;
    int exclude = 0;
    for (const CompiledRule& rule : rules_) {
        // Each matching rule overwrites the value of its kind, so the last matching include and
        // the last matching exclude in list order decide. The include wins ties: an include host
        // rule (2) against an exclude folder rule (3) excludes.
        if (const int s = Specificity(rule, parts)) {
            (rule.include ? include : exclude) = s;
        }
    }
    if (!include && !exclude) {
        return {};
    }
    return {true, include && (!exclude || include >= exclude)};
}

bool DownloadScope::AnywhereRule(const ScopeNode& node) const {
    if (settings_.imagesAnywhere && node.fileType == kGroupImage) {
        return true;
    }
    if (!settings_.nonHtmlAnywhere) {
        return false;
    }
    switch (node.fileType) {
        case kGroupHtml: {
            // The extension is taken after the last dot of the whole address. For "style.css?v=2"
            // it is "css?v=2", and the '?' after "css" lets it count as a style sheet.
            const std::size_t dot = node.url.rfind('.');
            const std::string_view ext =
                dot == npos ? std::string_view() : node.url.substr(dot + 1);
            return StartsWithNoCase(ext, "css") && (ext.size() == 3 || IsExtensionEnd(ext[3]));
        }
        case kGroupImage:
        case kTypeUnanswered:  // may well be a page
        case 0:
            return false;
        default:
            return true;
    }
}

int DownloadScope::ScopeTest(const ScopeNode& node, bool* included) const {
    // In a download-only session every node is in scope and the other checks are skipped.
    if (downloadOnly_) {
        return 0;
    }
    if (preview_ && !settings_.detailedPreview && node.fileType != kGroupHtml) {
        return kReasonPreview;
    }
    // Protocols the project does not take are refused as a URL filter would.
    if (const int protocol = ProtocolOf(node.url); protocol && !(settings_.protocols & protocol)) {
        return kReasonUrlFilter;
    }
    // A crawler trap is refused whatever the filters say: it has no end.
    if (settings_.trapFilter && RepeatsSegments(node.url)) {
        return kReasonRepeatedSegments;
    }
    // A matching include filter accepts at once, skipping the server, start-folder, file-type and
    // typeAllowed checks below.
    if (const FilterDecision filter = Filter(node.url); filter.matched) {
        if (filter.include) {
            if (included) {
                *included = true;
            }
            return 0;
        }
        return kReasonUrlFilter;
    }
    // Files covered by the anywhere rule skip the server and start-folder checks but still need
    // their group among the project's file types.
    if (AnywhereRule(node)) {
        if (!(node.fileType & settings_.fileTypes)) {
            return kReasonFileFilter;
        }
    } else {
        if (!settings_.offsite) {
            const SessionFolders::Text base = folders_.CurrentBaseFolder();
            const auto host = HostOf(node.url);
            const auto baseHost = HostOf(*base);
            // No host to compare counts as another server.
            if (!host || !baseHost || !SameSite(*host, *baseHost)) {
                return kReasonOtherServer;
            }
        }
        if (settings_.belowStartDirOnly && node.dirDistance < 0) {
            return kReasonOutsideStartDir;
        }
        // Pages and unanswered types pass the group check here, so the download can learn their
        // type.
        if (node.fileType != kGroupHtml && node.fileType != kTypeUnanswered &&
            !(node.fileType & settings_.fileTypes)) {
            return kReasonFileFilter;
        }
    }
    return node.typeAllowed ? 0 : kReasonFileFilter;
}

int DownloadScope::LevelTest(const ScopeNode& node) const {
    if (downloadOnly_) {
        return 0;
    }
    const bool page = node.fileType == kGroupHtml;
    int limit = 0;
    // Per kOtherServer, a distance above it means the starting server. There pages may reach
    // maxLevels and other files one level more, so a file linked from a page at the last level is
    // still taken. Example: with maxLevels 2, a page at level 3 is refused but an image at level 3
    // passes.
    if (node.dirDistance > kOtherServer) {
        if (!settings_.limitLevels) {
            return 0;
        }
        limit = page ? settings_.maxLevels : settings_.maxLevels + 1;
    } else {
        if (!settings_.limitOffsiteLevels) {
            return 0;
        }
        limit = page ? settings_.maxOffsiteLevels : settings_.maxLevels + 1;
    }
    return limit >= node.level ? 0 : kReasonLevel;
}

int DownloadScope::ScopeAndLevel(const ScopeNode& node, bool* included) const {
    if (const int reason = ScopeTest(node, included)) {
        return reason;
    }
    return LevelTest(node);
}

std::int32_t DownloadScope::DirDistance(std::string_view address) const {
    const std::string q = BaseDirectory(address);
    const SessionFolders::Text baseText = folders_.CurrentBaseFolder();
    const std::string_view b = *baseText;
    if (!b.empty()) {
        if (BeginsWithFolder(q, b)) {
            return static_cast<std::int32_t>(CountSeparators(std::string_view(q).substr(b.size())));
        }
        if (BeginsWithFolder(b, q)) {
            return -static_cast<std::int32_t>(CountSeparators(b.substr(q.size())));
        }
    }
    const auto qHost = HostOf(q);
    const auto bHost = b.empty() ? std::nullopt : HostOf(b);
    if (!qHost || !bHost) {
        return kOtherServer;
    }
    if (!EqualsNoCase(*qHost, *bHost)) {
        const std::string_view afterHost = StripScheme(q).substr(qHost->size());
        const std::size_t k = 1 + (afterHost.empty() ? 0 : CountSeparators(afterHost.substr(1)));
        return static_cast<std::int32_t>(
            -0x3FFFFFFF - static_cast<std::int64_t>(std::min<std::size_t>(k, 0x3FFFFFFF)));
    }
    std::vector<std::string_view> qNames, bNames;
    ForEachFolderName(q, [&](std::string_view n) { qNames.push_back(n); });
    ForEachFolderName(b, [&](std::string_view n) { bNames.push_back(n); });
    std::size_t shared = 0;
    while (shared < qNames.size() && shared < bNames.size() &&
           EqualsNoCase(qNames[shared], bNames[shared])) {
        ++shared;
    }
    // On the same server in a side branch, the result counts the steps up from the base to the
    // shared folders plus the steps down. Example: base a/b and address a/c/d share "a", giving
    // -(1 + 2) = -3.
    return -static_cast<std::int32_t>((bNames.size() - shared) + (qNames.size() - shared));
}

ExtensionSize DownloadScope::ExtensionSizeTest(std::uint64_t size, std::string_view address,
                                               bool maximum) const {
    const std::string_view name = FileNameOf(address);
    if (name.empty()) {
        // No file name or no known extension means no limit of the extension's own: passed and not
        // ownLimit.
        return {};
    }
    const ExtensionInfo* info = FindExtension(name.substr(name.rfind('.') + 1));
    if (!info) {
        return {};
    }
    const FileExtEntry& e = *info->entry;
    // ownLimit is set only when the entry has the limit that was asked for. An entry with just a
    // minimum therefore reports nothing for a maximum test.
    if (maximum && e.hasMaxSize) {
        return {size <= e.maxSize, true};
    }
    if (!maximum && e.hasMinSize) {
        return {size >= e.minSize, true};
    }
    return {};
}

bool DownloadScope::ProjectMaxSizeTest(std::uint64_t size) const {
    return !settings_.limitMaxFileSize || size <= settings_.maxFileSize;
}

bool DownloadScope::ProjectMinSizeTest(std::uint64_t size) const {
    return !settings_.limitMinFileSize || size >= settings_.minFileSize;
}

int DownloadScope::SizeRefusal(std::uint64_t size, std::string_view address) const {
    const ExtensionSize max = ExtensionSizeTest(size, address, true);
    const ExtensionSize min = ExtensionSizeTest(size, address, false);
    // Example: an entry with its own 10 MB maximum accepts a 5 MB file even when the project
    // maximum is 1 MB.
    if (max.ownLimit || min.ownLimit) {
        // An extension with a limit of its own is judged by its own limits alone.
        if (!max.passed) {
            return kReasonTooBig;
        }
        return min.passed ? 0 : kReasonTooSmall;
    }
    if (!ProjectMaxSizeTest(size)) {
        return kReasonTooBig;
    }
    return ProjectMinSizeTest(size) ? 0 : kReasonTooSmall;
}

// The disk limit is compared against the bytes the project already uses, and only when the project
// turns that limit on.
bool DownloadScope::DiskSpaceTest(double projectBytes) const {
    return !settings_.limitDiskSpace || projectBytes <= settings_.maxDiskSpace;
}

}  // namespace qv
