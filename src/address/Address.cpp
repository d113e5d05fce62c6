/*
 * Parses and rewrites addresses as plain text: it finds the scheme, host, path start and file
 * name, resolves a link against a base folder and page, removes dot segments, and turns file
 * addresses into local paths. Scheme tests all go through FindScheme over kSchemes, and separators
 * through IsSeparator, so a known scheme is found even where it is not the first text. Resolve
 * takes a link through DropBareScheme, then one of several link shapes, then ApplyFragmentRule,
 * and RemoveDotSegments only when a segment begins with a dot. Many functions return views into
 * their argument, valid only while that text lives.
 */
#include "address/Address.h"

#include <algorithm>
#include <array>

#include "project/AsciiText.h"

namespace qv {

namespace {

// Pairs a scheme's text, with its "://", with the protocol flag that ProtocolOf returns.
struct Scheme {
    std::string_view text;
    int flag;
};

// In the order every scheme test uses.
constexpr std::array<Scheme, 4> kSchemes = {{
    {"http://", kProtoHttp},
    {"https://", kProtoHttps},
    {"ftp://", kProtoFtp},
    {"file://", kProtoFile},
}};

// Shared with the views below, so std::string::npos and this value compare equal.
constexpr std::size_t npos = std::string_view::npos;

// The first scheme of kSchemes found anywhere in the address, or nullptr.
const Scheme* FindScheme(std::string_view address) {
    // Every scheme text holds a ':'; most relative links hold none.
    if (address.find(':') == npos) {
        return nullptr;
    }
    // The first entry found wins, so the order of kSchemes decides ties.
    for (const Scheme& s : kSchemes) {
        if (FindNoCase(address, s.text) != npos) {
            return &s;
        }
    }
    return nullptr;
}

std::size_t LastOf(std::string_view text, char c) {
    return text.rfind(c);
}

// The file name of the page address: the text after its last separator.
std::string_view PageFileName(std::string_view page) {
    // With no separator, the page has no file name and the result is empty.
    const std::size_t sep = LastSeparator(page);
    return sep == npos ? std::string_view() : page.substr(sep + 1);
}

// `samePage`: the link is a place in the page itself ("#top"); a folder's link
// with a fragment ("/about/#team") names the folder, not the page's file in it.
void ApplyFragmentRule(std::string& result, std::string_view page, bool samePage) {
    // Only the first '#' counts; a later '#' is part of the fragment.
    const std::size_t hash = result.find('#');
    if (hash == std::string::npos) {
        return;
    }
    if (hash == 0) {
        result.insert(0, PageFileName(page));
        return;
    }
    // A fragment after a file name ("a.html#x") is left as it is.
    if (!IsSeparator(result[hash - 1])) {
        return;
    }
    // The last path segment before that separator; the host is no path segment.
    const std::size_t sepIndex = hash - 1;
    const std::ptrdiff_t hostEnd = PathStart(result);
    bool segmentHasDot = false;
    if (hostEnd >= 0 && static_cast<std::ptrdiff_t>(sepIndex) > hostEnd) {
        const std::string_view before = std::string_view(result).substr(0, sepIndex);
        const std::size_t prev = LastSeparator(before);
        const std::string_view segment = before.substr(prev == npos ? 0 : prev + 1);
        segmentHasDot = segment.find('.') != npos;
    }
    if (segmentHasDot) {
        result.erase(sepIndex, 1);
    } else if (samePage) {
        result.insert(hash, PageFileName(page));
    }
}

}  // namespace

// Returns npos when no separator is found at or after `from`, including when `from` is past the
// end.
std::size_t FirstSeparator(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (IsSeparator(text[i])) {
            return i;
        }
    }
    return npos;
}

std::size_t LastSeparator(std::string_view text) {
    // Counts down from size so the unsigned index never wraps below zero.
    for (std::size_t i = text.size(); i > 0; --i) {
        if (IsSeparator(text[i - 1])) {
            return i - 1;
        }
    }
    return npos;
}

int ProtocolOf(std::string_view address) {
    const Scheme* s = FindScheme(address);
    return s ? s->flag : kProtoNone;
}

bool HasScheme(std::string_view address) {
    return FindScheme(address) != nullptr;
}

std::string_view LeadingScheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Needs a letter first and at least one character before the colon. A drive path "C:\x" passes
    // and yields "C".
    if (colon == npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return {};
    }
    const std::string_view head = text.substr(0, colon);
    const bool schemeChars = std::all_of(head.begin(), head.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return schemeChars ? head : std::string_view();
}

std::string AddScheme(std::string_view address) {
    if (HasScheme(address)) {
        return std::string(address);
    }
    if (address.size() > 1 && address[1] == ':') {
        std::string out = "file://";
        out += address;
        out[7 + 1] = '|';
        return out;
    }
    // Anything else without a known scheme is taken as a web address.
    std::string out = "http://";
    out += address;
    return out;
}

std::string_view SchemePrefix(std::string_view address) {
    for (const Scheme& s : kSchemes) {
        // Unlike FindScheme, only a scheme at the very start counts, and the view keeps the
        // address's own letter case.
        if (StartsWithNoCase(address, s.text)) {
            return address.substr(0, s.text.size());
        }
    }
    return {};
}

std::string DropUserInfo(std::string_view address) {
    const std::size_t hostStart = SchemePrefix(address).size();
    if (hostStart == 0) {
        return std::string(address);
    }
    std::size_t hostEnd = std::min(FirstSeparator(address, hostStart), address.size());
    hostEnd = std::min(hostEnd, address.find_first_of("?#", hostStart));
    const std::size_t at = address.substr(hostStart, hostEnd - hostStart).rfind('@');
    if (at == npos) {
        return std::string(address);
    }
    std::string out(address.substr(0, hostStart));
    out.append(address.substr(hostStart + at + 1));
    return out;
}

std::string_view StripScheme(std::string_view address) {
    const Scheme* s = FindScheme(address);
    // Cuts as many leading characters as the found scheme text holds.
    if (!s || address.size() < s->text.size()) {
        return address;
    }
    return address.substr(s->text.size());
}

std::string_view DropBareScheme(std::string_view address) {
    static constexpr std::array<std::string_view, 4> kBare = {"http:", "https:", "ftp:", "file:"};
    if (address.find(':') == npos) {
        return address;
    }
    // Only a scheme the link begins with: "File:" inside a path or a fragment
    // (".../Walrus#/media/File:x.jpg") is part of the name.
    for (std::size_t i = 0; i < kBare.size(); ++i) {
        if (StartsWithNoCase(address, kBare[i]) && !StartsWithNoCase(address, kSchemes[i].text)) {
            address.remove_prefix(kBare[i].size());
        }
    }
    return address;
}

std::ptrdiff_t PathStart(std::string_view address) {
    const std::string_view rest = StripScheme(address);
    const std::size_t dropped = address.size() - rest.size();
    const std::size_t sep = FirstSeparator(rest);
    if (sep != npos) {
        return static_cast<std::ptrdiff_t>(sep + dropped);
    }
    if (dropped > 0) {
        return static_cast<std::ptrdiff_t>(address.size()) - 1;
    }
    return -1;
}

std::optional<std::string_view> HostOf(std::string_view address) {
    const Scheme* s = FindScheme(address);
    // std::min keeps substr in range even though FindScheme may match text that does not start the
    // address.
    const std::size_t skip = s ? std::min(s->text.size(), address.size()) : 0;
    const std::string_view rest = address.substr(skip);
    const std::size_t sep = FirstSeparator(rest);
    if (sep != npos) {
        return rest.substr(0, sep);
    }
    // Without a scheme or a separator the text may be a bare file name, so no host is returned.
    if (s) {
        return rest;
    }
    return std::nullopt;
}

std::optional<std::string_view> SiteRootOf(std::string_view address) {
    const Scheme* s = FindScheme(address);
    const std::size_t skip = s ? std::min(s->text.size(), address.size()) : 0;
    const std::size_t sep = FirstSeparator(address, skip);
    if (sep == npos) {
        return std::nullopt;
    }
    return address.substr(0, sep);
}

std::string BaseDirectory(std::string_view address) {
    std::string_view text = TrimAddress(address);
    const std::size_t cut = [&] {
        const std::size_t q = LastOf(text, '?');
        const std::size_t c = LastOf(text, '^');
        return q == npos ? c : (c == npos ? q : std::min(q, c));
    }();
    if (cut != npos) {
        text = text.substr(0, cut);
    }
    const std::size_t sep = LastSeparator(text);
    if (sep != npos && static_cast<std::ptrdiff_t>(sep) >= PathStart(text)) {
        text = text.substr(0, sep + 1);
    }
    std::string base(text);
    if (base.empty() || !IsSeparator(base.back())) {
        base += '/';
    }
    // A doubled trailing separator ends as one '/'.
    if (base.size() >= 2 && base.ends_with("//")) {
        base.pop_back();
    }
    if (!HasScheme(base)) {
        base = AddScheme(base);
    }
    return base;
}

std::string_view FileNameOf(std::string_view address) {
    constexpr std::size_t kMax = 1038;
    // Only the first 1038 characters are searched.
    std::string_view text = address.substr(0, std::min(address.size(), kMax));
    if (const std::size_t q = LastOf(text, '?'); q != npos) {
        text = text.substr(0, q);
    }
    if (const std::size_t c = LastOf(text, '^'); c != npos) {
        text = text.substr(0, c);
    }
    const std::size_t sep = LastSeparator(text);
    std::string_view name = sep == npos ? text : text.substr(sep + 1);
    const std::size_t dot = name.find('.');
    if (dot == npos) {
        return {};
    }
    // Also cuts at ';' or '?' after the dot, so "b.jsp;id=1" gives "b.jsp".
    const std::size_t q = name.find('?', dot + 1);
    const std::size_t semi = name.find(';', dot + 1);
    const std::size_t end = std::min(q, semi);
    return end == npos ? name : name.substr(0, end);
}

void RemoveDotSegments(std::string& address) {
    // Resolved addresses begin with their scheme: the host ends at the next separator.
    const std::size_t scheme = SchemePrefix(address).size();
    const std::ptrdiff_t start =
        scheme > 0
            ? static_cast<std::ptrdiff_t>(std::min(FirstSeparator(address, scheme), address.size()))
            : PathStart(address);
    // There is no path to clean: no separator after the host, or a separator that is the last
    // character.
    if (start < 0 || static_cast<std::size_t>(start) >= address.size()) {
        return;
    }
    const std::size_t from = static_cast<std::size_t>(start);
    // The path ends at the query or the fragment. Most paths hold no dot
    // segment ("/." followed by a separator, "." or the end): their dots tell.
    const std::size_t end =
        std::min({address.find('?', from), address.find('#', from), address.size()});
    bool any = false;
    // `from` indexes a separator, so the first dot found is after it and `dot - 1` never falls
    // before `from`.
    for (std::size_t dot = address.find('.', from); dot < end && !any;
         dot = address.find('.', dot + 1)) {
        // Only "." or ".." that fills a whole segment counts; "a.b/c.html" returns unchanged at
        // the check below.
        if (IsSeparator(address[dot - 1])) {
            const std::size_t after = dot + 1 < end && address[dot + 1] == '.' ? dot + 2 : dot + 1;
            any = after >= end || IsSeparator(address[after]);
        }
    }
    if (!any) {
        return;
    }
    // In place: what is kept is never longer than what was read.
    std::size_t w = from;
    bool folder = false;  // a last "." or ".." names a folder
    for (std::size_t at = from + 1; at <= end;) {
        std::size_t next = at;
        while (next < end && !IsSeparator(address[next])) {
            ++next;
        }
        const std::string_view segment = std::string_view(address).substr(at, next - at);
        folder = segment == "." || segment == "..";
        if (segment == "..") {
            while (w > from && address[w - 1] != '/') {
                --w;  // the last segment kept goes
            }
            w = w > from ? w - 1 : from;
        } else if (!folder) {
            address[w++] = '/';
            std::copy(address.begin() + static_cast<std::ptrdiff_t>(at),
                      address.begin() + static_cast<std::ptrdiff_t>(next),
                      address.begin() + static_cast<std::ptrdiff_t>(w));
            w += next - at;
        }
        at = next + 1;
    }
    if (w == from || folder) {
        address[w++] = '/';
    }
    // Closes the gap between the kept path and the query or fragment, which stay as they were.
    address.erase(w, end - w);
}

std::string Resolve(std::string_view link, std::string_view base, std::string_view page,
                    bool* rootRelative, std::atomic<bool>* linksChanged) {
    std::string result;
    if (link.empty()) {
        // An empty link stands for the page itself, and only without a page for its folder.
        result = page.empty() ? base : page;  // the page itself, not its folder
    } else if (link == "#") {
        result = page;
    } else {
        link = DropBareScheme(link);
        // Checks both doubled forward slashes and doubled backslashes, so "//host/x" is a network
        // path rather than a root-relative link.
        const bool hasSeparator = FirstSeparator(link) != npos;
        const bool networkPath = link.size() >= 2 && ((link[0] == '/' && link[1] == '/') ||
                                                      (link[0] == '\\' && link[1] == '\\'));
        if (!hasSeparator) {
            result.reserve(base.size() + link.size());
            result.append(base).append(link);
        } else if (IsSeparator(link[0]) && !networkPath) {
            const auto root = SiteRootOf(base);
            result.append(root ? *root : std::string_view()).append(link);
            // When the caller passes `rootRelative`, only that is set; `linksChanged` is raised,
            // with relaxed order, only when `rootRelative` is null.
            if (rootRelative) {
                *rootRelative = true;
            } else if (linksChanged) {
                linksChanged->store(true, std::memory_order_relaxed);
            }
        } else if (link.starts_with("../") || link.starts_with("..\\")) {
            // Adds '/' only when the base does not already end in a separator, so the ".." segment
            // stays whole for RemoveDotSegments.
            result.append(base);
            if (!base.empty() && !IsSeparator(base.back())) {
                result += '/';
            }
            result.append(link);  // its dot segments are removed below
        } else if (link.starts_with("./") || link.starts_with(".\\")) {
            // Drops the "./" itself, so the dot loop below may find no dot segment to remove.
            result.append(base).append(link.substr(2));
        } else if (HasScheme(link)) {
            result = link;
        } else if (link.starts_with("www.") || link.starts_with("www2.")) {
            const std::ptrdiff_t hostEnd = PathStart(link);
            const std::size_t dot = link.find('.');
            if (hostEnd >= 0 && static_cast<std::ptrdiff_t>(dot) < hostEnd) {
                result.append("http://").append(link);
            } else {
                result.append(base).append(link);
            }
        } else if (networkPath) {
            result.append(SchemePrefix(base)).append(link.substr(2));
        } else {
            result.reserve(base.size() + link.size());
            result.append(base).append(link);
        }
        // `link` may have lost a bare scheme above, so "http:#x" also counts as a place in the
        // page.
        ApplyFragmentRule(result, page, link.starts_with('#'));
        // Only a link with a segment that begins with a dot brings dot segments.
        for (std::size_t dot = link.find('.'); dot != npos; dot = link.find('.', dot + 1)) {
            if (dot == 0 || IsSeparator(link[dot - 1])) {
                RemoveDotSegments(result);
                break;
            }
        }
    }
    // Copies only when trimming removed something.
    const std::string_view trimmed = TrimAddress(result);
    if (trimmed.size() != result.size()) {
        result = std::string(trimmed);
    }
    // Backslashes become '/' only after resolving, so the separator tests above accept both kinds.
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string NormalizeAddress(std::string_view address, bool exact) {
    if (const std::size_t hash = address.find('#'); hash != npos) {
        address = address.substr(0, hash);
    }
    if (!exact && !address.empty() && IsSeparator(address.back())) {
        address.remove_suffix(1);
    }
    return ToLowerAscii(address);
}

bool AddressMatch(std::string_view a, std::string_view b, bool exact) {
    if (EqualsNoCase(a, b)) {
        return true;
    }
    if (exact) {
        return false;
    }
    // The loose match accepts two addresses that differ only by one trailing separator on the
    // longer. The substring search here is case-sensitive and takes the first place where the
    // shorter one occurs.
    const std::string_view shorter = a.size() <= b.size() ? a : b;
    const std::string_view longer = a.size() <= b.size() ? b : a;
    const std::size_t at = longer.find(shorter);
    return at != npos && at + shorter.size() + 1 == longer.size() && IsSeparator(longer.back());
}

std::string ToForwardSlashes(std::string_view address) {
    std::string out(address);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

void ToLocalSeparatorsInPlace(std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            path[i] = '\\';
        }
        // Checked after the replacement, so a space before either separator becomes '_': "a /b"
        // gives "a_\b".
        if (path[i] == '\\' && i > 0 && path[i - 1] == ' ') {
            path[i - 1] = '_';
        }
    }
}

std::string ToLocalSeparators(std::string_view path) {
    std::string out(path);
    ToLocalSeparatorsInPlace(out);
    return out;
}

std::optional<std::string> LocalPathOf(std::string_view address) {
    if (FindNoCase(address, "file://") == npos || address.size() < 7) {
        return std::nullopt;
    }
    std::string path(address.substr(7));
    if (path.size() > 1 && path[1] == '|') {
        path[1] = ':';
    }
    ToLocalSeparatorsInPlace(path);
    // Three leading backslashes not followed by a fourth become two, the start of a network path.
    if (path.size() > 3 && path.compare(0, 3, "\\\\\\") == 0 && path[3] != '\\') {
        path.erase(0, 1);
    }
    return path;
}

std::string_view TrimAddress(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kSpace);
    // All-whitespace or empty text gives an empty view.
    if (first == npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

bool HasImageExtension(std::string_view address) {
    // The extension is everything after the last '.' anywhere, so "a.png?x=1" is not taken as an
    // image.
    const std::size_t dot = address.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view ext = address.substr(dot + 1);
    for (const char* image :
         {"gif", "jpg", "jpeg", "png", "bmp", "tif", "tiff", "xbm", "fif", "wbmp", "svg", "svgz"}) {
        if (EqualsNoCase(ext, image)) {
            return true;
        }
    }
    return false;
}

}  // namespace qv
