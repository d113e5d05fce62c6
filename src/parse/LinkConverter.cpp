/*
 * Rewrites the links inside a saved page or script so that they name local copies, or full
 * addresses where no copy is usable. The free functions work on the text: ReplaceLinkText swaps
 * each delimited occurrence of an old link text for the new one, and JoinLocalPath and
 * ExistingLocalFile resolve a link against the page's folder on disk. ConvertLinkText is the entry
 * for one link. It either goes through CheckedLinkText, which looks for real files when only
 * downloaded files are converted, or through Locate for the mapped name and Usable for the
 * conversion setting. Every read of the contents tree holds treeLock_, and the watch is used only
 * when it is set.
 */
#include "parse/LinkConverter.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlText.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

bool IsBlankLike(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether an occurrence of the old text at [at, at + length) is delimited as a link.
bool Delimited(std::string_view tag, std::size_t at, std::size_t length, bool equalsSign) {
    // The character just outside the occurrence on each side, with '\0' for the tag's edge; the
    // has flags keep the edge apart from a real NUL.
    const std::size_t after = at + length;
    const bool hasBefore = at > 0;
    const bool hasAfter = after < tag.size();
    const char b = hasBefore ? tag[at - 1] : '\0';
    const char a = hasAfter ? tag[after] : '\0';
    const auto plainEnd = [&] {
        return !hasAfter || a == ' ' || a == '\r' || a == '\n' || a == '\'' || a == '"' || a == '>';
    };
    // The candidates of a srcset list: the first after the quote, the others
    // after a comma, each ended by its descriptor's blank, a comma or the quote.
    const auto listEnd = [&] { return hasAfter && (IsBlankLike(a) || a == ','); };
    // After a quote, the link must end at the same quote, at a srcset separator, or at an escaped
    // quote. Example: in src="a.htm" the text a.htm has '"' on both sides and counts.
    if (hasBefore && (b == '"' || b == '\'')) {
        if (hasAfter && a == b) {
            return true;
        }
        if (listEnd()) {
            return true;
        }
        // A link in a script string whose quotes are escaped: \"link\"
        return at >= 2 && tag.substr(at - 2, 2) == "\\\"" && tag.substr(after, 2) == "\\\"";
    }
    // url(a.png) counts only when the parenthesis closes right after the text.
    if (hasBefore && b == '(') {
        return hasAfter && a == ')';
    }
    // An unquoted value after '=' (href=a.htm) counts only when the caller asks for it.
    if (hasBefore && b == '=') {
        return equalsSign && plainEnd();
    }
    // A bare text at the start, after white space, '>' or a comma counts when it ends like an
    // unquoted value or at a comma.
    if (!hasBefore || IsBlankLike(b) || b == '>' || b == ',') {
        return plainEnd() || (hasAfter && a == ',');
    }
    return false;
}

// A link text as it may stand anywhere, also without quotes around it
// (url(...) in a style sheet, an unquoted attribute, a srcset list): the
// characters that would end it early percent-encoded, so that a local name
// with a blank stays one link.
std::string Unquoted(std::string_view text) {
    // Example: "my file(1).htm" becomes "my%20file%281%29.htm".
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case ' ':
                out += "%20";
                break;
            case '\t':
                out += "%09";
                break;
            case '"':
                out += "%22";
                break;
            case '\'':
                out += "%27";
                break;
            case '(':
                out += "%28";
                break;
            case ')':
                out += "%29";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns how many occurrences were replaced. Occurrences that fail the delimiter test are left
// untouched.
int ReplaceDelimited(std::string& tag, std::string_view from, std::string_view to,
                     bool equalsSign) {
    int replaced = 0;
    // The encoded replacement is built once and used for every occurrence.
    const std::string bare = Unquoted(to);
    std::size_t pos = tag.find(from);
    while (pos != std::string::npos) {
        if (Delimited(tag, pos, from.size(), equalsSign)) {
            tag.replace(pos, from.size(), bare);
            ++replaced;
            // The search goes on after the inserted text, so a replacement that contains the old
            // text is not replaced again. Example: "a.htm" to "x/a.htm" at 5 resumes at 12.
            pos = tag.find(from, pos + bare.size());
        } else {
            // One step only, so an occurrence that overlaps a rejected one is still found.
            pos = tag.find(from, pos + 1);
        }
    }
    return replaced;
}

}  // namespace

// Returns 0 only for an empty old text and 1 otherwise, even when nothing matched. The number of
// replacements goes to `replaced` when it is given.
int ReplaceLinkText(std::string& tag, std::string_view from, std::string_view to, bool equalsSign,
                    int* replaced) {
    int count = 0;
    if (replaced) {
        *replaced = 0;
    }
    if (from.empty()) {
        return 0;
    }
    // Texts that differ only in case leave the tag as it is, with a count of 0.
    if (EqualsNoCase(from, to)) {
        return 1;
    }
    count = ReplaceDelimited(tag, from, to, equalsSign);
    if (count == 0 && tag.find('\n') != std::string::npos) {
        // A link broken over lines: once more without the line feeds.
        std::string joined = tag;
        std::erase(joined, '\n');
        count = ReplaceDelimited(joined, from, to, equalsSign);
        if (count > 0) {
            // The tag loses all its line feeds, and only when this second pass matched.
            tag = std::move(joined);
        }
    }
    if (replaced) {
        *replaced = count;
    }
    return 1;
}

// Joins a folder and a relative path into one path with '\' separators, or returns an empty string
// when ".." would climb past the first part. Example: "C:\site\a" with "../b/c.htm" gives
// "C:\site\b\c.htm".
std::string JoinLocalPath(std::string_view folder, std::string_view relative) {
    std::vector<std::string_view> parts;
    // Only the relative path (climb) is normalised: ".", empty parts and ".." are handled there,
    // while folder parts are kept as written. The views point into the two arguments.
    const auto split = [&parts](std::string_view text, bool climb) {
        std::size_t at = 0;
        // "<=" lets a text that ends in a separator yield a last empty part, which is dropped when
        // climbing.
        while (at <= text.size()) {
            std::size_t end = text.find_first_of("\\/", at);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            const std::string_view part = text.substr(at, end - at);
            if (climb && part == "..") {
                // The first part (a drive or the root marker) is never removed.
                if (parts.size() <= 1) {
                    return false;
                }
                parts.pop_back();
            } else if (!(climb && part == ".") && !(climb && part.empty())) {
                parts.push_back(part);
            }
            at = end + 1;
        }
        return true;
    };
    // A rooted path with no folder starts from an empty first part, so the result begins with '\'.
    // Example: "/x/y" gives "\x\y".
    if (folder.empty() && (relative.starts_with('/') || relative.starts_with('\\'))) {
        parts.emplace_back();  // a path from the root
        relative.remove_prefix(1);
    } else {
        split(folder, false);
        // Trailing empty parts from a folder that ends in a separator are dropped, but one part is
        // always kept.
        while (parts.size() > 1 && parts.back().empty()) {
            parts.pop_back();
        }
    }
    if (parts.empty() || !split(relative, true)) {
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '\\';
        }
        out.append(parts[i]);
    }
    return out;
}

std::string ExistingLocalFile(std::string_view folder, std::string_view linkText) {
    // The fragment is cut off, and a path starting with '/' is taken from the root instead of the
    // folder.
    const std::string_view path = linkText.substr(0, linkText.find('#'));
    const bool rooted = path.starts_with('/');
    // The path is tried as written and then in its decoded form, so "a%20b.htm" also finds "a
    // b.htm".
    for (const std::string& candidate : {std::string(path), DecodedLinkPath(path)}) {
        std::string local =
            rooted ? JoinLocalPath("", candidate) : JoinLocalPath(folder, candidate);
        if (!local.empty() && LocalFileExists(local)) {
            return local;
        }
        if (candidate.find('%') == std::string::npos) {
            break;  // nothing to decode
        }
    }
    return {};
}

bool LocalFileExists(std::string_view localPath) {
    struct stat info {};
    // Only regular files count; a folder of that name does not.
    return stat(NativePath(localPath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<LinkConverter::Target> LinkConverter::Locate(std::string_view link,
                                                           std::string_view base,
                                                           bool notImage) const {
    // In-page links, empty links and schemes that are not fetched get no target.
    if (link.empty() || link[0] == '#' || !IsFetchableScheme(link)) {
        return std::nullopt;
    }
    Target target;
    target.address = Resolve(link, base, base);
    // The flag is read with an atomic load, because it may be written while links are being
    // converted.
    const bool rewritten = std::atomic_ref<int>(const_cast<int&>(settings_.namesRewritten))
                               .load(std::memory_order_relaxed) != 0;
    if (rewritten) {
        // Once names have been rewritten, the local name held by the tree's node for that address
        // wins over the mapped name.
        std::lock_guard lock(treeLock_);
        if (const ContentsNode* node = tree_.FindByAddress(target.address, false);
            node && node->HasLocalPath()) {
            target.localPath = node->LocalPath();
        }
    }
    if (target.localPath.empty()) {
        // The mapped name, or the distinct name the target got because another
        // address holds that one.
        std::string address = target.address;
        const std::string mapped = map_.MapToLocalPath(address, false, notImage);
        target.localPath = map_.LocalNameOf(mapped, target.address);
        // A mapped name kept by a redirected node belongs to this address, so the distinct name is
        // replaced by it.
        if (rewritten && target.localPath != mapped && RedirectKeptName(mapped)) {
            target.localPath = mapped;
        }
    }
    return target;
}

// Returns the address of the node that holds `localPath` when that node has a URL but no download.
// It returns nothing when the node is downloaded, has no URL, or cannot be found.
std::optional<std::string> LinkConverter::FailedHolder(const std::string& localPath,
                                                       std::string_view address) const {
    {
        std::lock_guard lock(treeLock_);
        // The lookup goes by file first, then by address when one is given.
        const ContentsNode* node = tree_.FindByFile(localPath, {});
        if (!node && !address.empty()) {
            node = tree_.FindByAddress(address, false);
        }
        if (node) {
            return node->Status() == kDownloaded || !node->HasUrl()
                       ? std::nullopt
                       : std::optional<std::string>(node->Url());
        }
    }
    // A file no node holds: a part whose node did not keep its name. The watch
    // knows the names reserved for targets that got no copy.
    if (watch_ && address.empty()) {
        if (const ContentsNode* node = watch_->TargetOfMissing(localPath)) {
            // The tree lock is taken only after the watch has answered, to read the node's status
            // and URL.
            std::lock_guard lock(treeLock_);
            if (node->Status() != kDownloaded && node->HasUrl()) {
                return node->Url();
            }
        }
    }
    return std::nullopt;
}

bool LinkConverter::RedirectKeptName(const std::string& name) const {
    // A redirected address's node takes its target's address and keeps the
    // name of the address that was linked: the name's holder is then a node
    // whose own address maps elsewhere. Another address that merely wanted the
    // same name maps to it.
    std::string url;
    int type = 0;
    {
        std::lock_guard lock(treeLock_);
        const ContentsNode* holder = tree_.FindByFile(name, {});
        if (!holder || holder->Status() != kDownloaded) {
            return false;
        }
        url = holder->Url();
        type = holder->FileType();
    }
    // The address is mapped both ways, as a page and as an image, starting with the holder's own
    // type. A match either way means the name is simply the address's own.
    for (const bool page : {type == kGroupHtml, type != kGroupHtml}) {
        std::string address = url;
        if (EqualsNoCase(map_.MapToLocalPath(address, false, page), name)) {
            return false;
        }
    }
    return true;
}

bool LinkConverter::Usable(const Target& target, std::int32_t dirDistance, const ContentsNode* node,
                           bool checkFile) const {
    // Value 1 needs an existing entry when files are checked, and otherwise the scope test; value
    // 2 always converts; any other value never does.
    switch (settings_.linkConversion) {
        case 1:
            if (checkFile) {
                struct stat info {};
                return stat(NativePath(target.localPath).c_str(), &info) == 0;
            }
            return ConversionExpected(target.address, dirDistance, node);
        case 2:
            return true;
        default:
            return false;
    }
}

bool LinkConverter::ConversionExpected(std::string_view address, std::int32_t dirDistance,
                                       const ContentsNode* node) const {
    // Outside a session flag every link is taken to be converted.
    if (!settings_.sessionFlag) {
        return true;
    }
    if (settings_.linkConversion == kConvertNone) {
        return false;
    }
    // Order matters: the setting and offsite rule come first, then an explicit filter match
    // decides, and only then the anywhere rule on the node.
    if (dirDistance >= 0 || settings_.linkConversion == kConvertAll || settings_.offsite) {
        return true;
    }
    if (const FilterDecision filter = scope_.Filter(address); filter.matched) {
        return filter.include;
    }
    if (!node) {
        return false;
    }
    // A copy of the node's fields is taken under the lock, so the scope rule runs without holding
    // it.
    ScopeNode subject;
    {
        std::lock_guard lock(treeLock_);
        subject.url = node->Url();
        subject.fileType = node->FileType();
        subject.typeAllowed = node->TypeAllowed();
        subject.dirDistance = node->dirDistance;
        subject.level = node->level;
    }
    return scope_.AnywhereRule(subject);
}

std::optional<std::string> LinkConverter::ConvertLinkText(const LinkRewrite& link,
                                                          bool checkFile) const {
    const std::string_view page = link.pageLocalPath;
    const std::size_t sep = page.find_last_of("\\/");
    // Without a separator the whole page path serves as the folder.
    const std::string_view folder = sep == std::string_view::npos ? page : page.substr(0, sep);
    // With checked files under kConvertDownloaded, the decision rests on files that exist, not on
    // the settings.
    if (checkFile && settings_.linkConversion == kConvertDownloaded) {
        return CheckedLinkText(link, folder);
    }
    const std::optional<Target> target = Locate(link.linkText, link.base, link.notImage);
    if (!target || !Usable(*target, link.dirDistance, link.target, checkFile)) {
        return std::nullopt;
    }
    return LinkTextFromPaths(target->localPath, folder, target->address);
}

std::optional<std::string> LinkConverter::LocalFileOf(const LinkRewrite& link) const {
    const std::string_view text = link.linkText;
    if (text.empty() || text[0] == '#' || !IsFetchableScheme(text)) {
        return std::nullopt;
    }
    // A relative link is first looked for on disk next to the page, before the mapped name of its
    // address is used.
    if (!HasScheme(text) && text[0] != '\\' && !text.starts_with("//")) {
        const std::string_view page = link.pageLocalPath;
        const std::size_t sep = page.find_last_of("\\/");
        const std::string_view folder = sep == std::string_view::npos ? page : page.substr(0, sep);
        if (std::string local = ExistingLocalFile(folder, text); !local.empty()) {
            return local;
        }
    }
    const std::optional<Target> target = Locate(text, link.base, link.notImage);
    if (!target || target->localPath.empty() ||
        (settings_.linkConversion == kConvertDownloaded && !LocalFileExists(target->localPath))) {
        return std::nullopt;
    }
    return target->localPath;
}

std::optional<std::string> LinkConverter::CheckedLinkText(const LinkRewrite& link,
                                                          std::string_view folder) const {
    const std::string_view text = link.linkText;
    if (text.empty() || text[0] == '#' || !IsFetchableScheme(text)) {
        return std::nullopt;  // in-page links and other schemes stay
    }
    std::optional<Target> target;
    bool reservedName = false;  // the link names a reserved name without a file
    // A single leading '/' is rooted; "//" is an address without a scheme.
    const bool rooted = text[0] == '/' && !text.starts_with("//");
    const bool localForm =
        link.localFirst && !HasScheme(text) && text[0] != '\\' && !text.starts_with("//");
    if (localForm) {
        // A link converted earlier names a local file: it stays when the file
        // is there, and a reserved name that got no file gives way to its address.
        const std::string_view path = text.substr(0, text.find('#'));
        const std::string local = rooted ? JoinLocalPath("", path) : JoinLocalPath(folder, path);
        // An existing file keeps its link unless its holder failed. In that case the link goes
        // back to the holder's address, with the fragment carried over.
        if (const std::string existing = ExistingLocalFile(folder, text); !existing.empty()) {
            const std::optional<std::string> failed = FailedHolder(existing, {});
            if (!failed) {
                return std::nullopt;
            }
            target.emplace();
            reservedName = true;
            target->address = *failed;
            if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
                target->address.append(text.substr(hash));
            }
        }
        // A local name reserved for a target that got no copy also turns back into that target's
        // URL, and into its local path if the target was downloaded after all.
        if (!target && !local.empty() && watch_) {
            if (const ContentsNode* node = watch_->TargetOfMissing(local)) {
                target.emplace();
                reservedName = true;
                std::lock_guard lock(treeLock_);
                target->address = node->Url();
                if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
                    target->address.append(text.substr(hash));
                }
                if (node->Status() == kDownloaded && node->HasLocalPath()) {
                    target->localPath = node->LocalPath();
                }
            }
        }
    }
    if (!target) {
        target = Locate(text, link.base, link.notImage);
        if (!target) {
            return std::nullopt;
        }
    }
    // A local link is given only for a file on disk whose holder has not failed.
    if (!target->localPath.empty() && LocalFileExists(target->localPath) &&
        !FailedHolder(target->localPath, target->address)) {
        return LinkTextFromPaths(target->localPath, folder, target->address);
    }
    // Callers that keep links without a copy change nothing, except for reserved names, which
    // would point at no file.
    if (link.keepWithoutCopy && !reservedName) {
        return std::nullopt;
    }
    // No copy: the target's full address, which still works online (without
    // the user name and password an address of the project may carry).
    if (link.targetOpen) {
        std::lock_guard lock(treeLock_);
        const ContentsNode* node = tree_.FindByAddress(target->address, false);
        // An address with no node counts as filtered out, so it never marks the target as open.
        const int status = node ? node->Status() : kFilteredOut;
        if (status == kPending || status == kDownloading || status == kOutdated) {
            *link.targetOpen = true;
        }
    }
    std::string address = DropUserInfo(target->address);
    // No result when the full address equals the link as written, since there is nothing to
    // change.
    if (address == text) {
        return std::nullopt;
    }
    return address;
}

// The name the map gives the address, made distinct from names that other addresses already hold.
std::string LinkConverter::ReservedName(std::string_view address, bool notImage) const {
    std::string mapped(address);
    return map_.LocalNameOf(map_.MapToLocalPath(mapped, false, notImage), address);
}

}  // namespace qv
