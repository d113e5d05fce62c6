// Links per tag: the links a tag's handler finds in the tag's text. Pure text
// rules; the scope only answers the link test.
#include "parse/TagLinks.h"

#include <algorithm>
#include <array>

#include "parse/LinkCleanup.h"
#include "parse/ScriptScan.h"
#include "project/AsciiText.h"

namespace qv {

// Slices [start, end) out of `text`. A value that was not found gives an empty string, so a caller
// that must tell an absent value from an empty one checks Found() itself.
std::string ValueText(std::string_view text, const Value& v) {
    return v.Found() ? std::string(text.substr(v.start, v.end - v.start)) : std::string();
}

namespace {

// An A tag's run reads at most this many values.
constexpr int kMaxRunValues = 1000;

// The value of an attribute as a link. The argument of a call
// (javascript:openPage('1', ...)) is one only when it passes the link test.
void AddValue(std::string_view text, const Value& v, const DownloadScope& scope,
              std::vector<std::string>& links, bool keepEmpty = true) {
    // With keepEmpty false, an attribute written as DATA-SRC="" adds nothing. With the default
    // true, an empty value is kept as an empty link.
    if (!v.Found() || (!keepEmpty && v.start == v.end)) {
        return;
    }
    std::string value = ValueText(text, v);
    // Only a value taken from a call's argument (fromCall) must pass IsLinkCandidate. A plain
    // attribute value is kept as written.
    if (v.fromCall && !IsLinkCandidate(value, scope)) {
        return;
    }
    links.push_back(std::move(value));
}

// Every address of a srcset list, as written.
void AddSrcset(std::string_view text, const Value& v, std::vector<std::string>& links) {
    // Srcset addresses skip the link test: each URL that SrcsetUrls splits out is appended as
    // written, in list order.
    if (v.Found()) {
        for (const std::string_view url : SrcsetUrls(text.substr(v.start, v.end - v.start))) {
            links.emplace_back(url);
        }
    }
}

// srcset (when asked) and the lazy-loading attributes of an image or source.
void ReadImageSources(std::string_view text, bool srcset, const DownloadScope& scope,
                      std::vector<std::string>& links) {
    if (srcset) {
        AddSrcset(text, FindAttribute(text, "SRCSET"), links);
    }
    // A single search for "DATA-" spares the four attribute lookups below on tags that have no
    // data attributes.
    if (FindCi(text, "DATA-") == npos) {
        return;
    }
    // The links are appended in this order: DATA-SRC (kLazySources[0]), then the DATA-SRCSET list,
    // then the other lazy names in array order. Empty values are dropped.
    AddValue(text, FindAttribute(text, kLazySources[0]), scope, links, false);
    AddSrcset(text, FindAttribute(text, "DATA-SRCSET"), links);
    for (std::size_t i = 1; i < kLazySources.size(); ++i) {
        AddValue(text, FindAttribute(text, kLazySources[i]), scope, links, false);
    }
}

// A run of values (the A tag's HREF): the first always a link when `firstAlways`,
// every later one when it passes the link test.
void ReadRun(std::string_view text, const DownloadScope& scope, std::size_t start,
             std::vector<std::string>& links, bool firstAlways) {
    // The read count caps the loop at kMaxRunValues whatever the text holds. The loop also ends
    // once start passes the end of the text.
    for (int read = 0; read < kMaxRunValues && start < text.size(); ++read) {
        const Value v = ReadAttributeValue(text, start, false, true);
        if (!v.Found()) {
            return;
        }
        std::string value = ValueText(text, v);
        // Only the very first value of the run, and only when it did not come from a call,
        // bypasses the link test. Every later value, and a first value read from a call, is kept
        // only if IsLinkCandidate accepts it.
        if ((read == 0 && firstAlways && !v.fromCall) || IsLinkCandidate(value, scope)) {
            links.push_back(value);
        }
        std::size_t next = v.end;
        // A quoted value does not make the next read start right after it. The next read jumps to
        // the first quote of another kind found from the current start, so a value nested in
        // differently quoted text is read next. With no such quote, reading continues at
        // v.closing.
        if (v.quoted) {
            // The next read starts at the earliest quote of the two other kinds,
            // else at the closing quote.
            const bool entity = v.start >= 6 && EqualsNoCase(text.substr(v.start - 6, 6), "&quot;");
            const char used = entity ? '&' : text[v.start - 1];
            const std::size_t dq = used == '"' ? npos : text.find('"', start);
            const std::size_t sq = used == '\'' ? npos : text.find('\'', start);
            const std::size_t qq = used == '&' ? npos : FindCi(text, "&quot;", start);
            const std::size_t other = std::min({dq, sq, qq});
            next = other != npos ? other : v.closing;
        }
        // Stopping when next does not move past start keeps the loop from reading the same value
        // again. An npos position also ends the run.
        if (next == npos || next <= start) {
            return;
        }
        start = next;
    }
}

// Up to `passes` values of the names given, each pass taking the name that comes first.
void ReadSources(std::string_view text, const DownloadScope& scope,
                 std::initializer_list<std::string_view> names, int passes,
                 std::vector<std::string>& links) {
    // `from` moves past each value that is read, so a later pass never finds the same attribute
    // again.
    std::size_t from = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The name that comes first is read in this pass.
        std::size_t best = npos;
        std::size_t bestLength = 0;
        for (std::string_view name : names) {
            // "src" inside "srcset" or "data-src" is another attribute.
            std::size_t at = FindCi(text, name, from);
            // Matches that InLongerName reports as part of a longer attribute name are skipped,
            // and the search resumes after each of them.
            while (at != npos && InLongerName(text, at, name.size())) {
                at = FindCi(text, name, at + name.size());
            }
            // The earliest position among all names wins. For example, with {"LOWSRC", "SRC"} on
            // lowsrc="a.gif" src="b.gif", the first pass picks LOWSRC and the second picks SRC,
            // giving a.gif then b.gif.
            if (at < best) {
                best = at;
                bestLength = name.size();
            }
        }
        if (best == npos) {
            return;
        }
        const std::size_t eq = text.find('=', best + bestLength);
        // A name is not treated as an attribute unless '=' follows it with only blanks between.
        // The search then moves past it, and that miss still uses up one of the passes.
        if (eq == npos || !BlanksOnly(text, best + bestLength, eq)) {
            from = best + bestLength;
            continue;
        }
        const Value v = ReadAttributeValue(text, eq + 1);
        // A name that has '=' but no readable value ends the whole search, not just this pass.
        if (!v.Found()) {
            return;
        }
        AddValue(text, v, scope, links);
        from = v.end + 1;
    }
}

}  // namespace

void FindEventLinks(std::string_view text, const DownloadScope& scope,
                    std::vector<std::string>& links) {
    static constexpr std::string_view kEvents[] = {
        "ONCLICK",  "ONMOUSEOVER", "ONMOUSEENTER", "ONMOUSEOUT", "ONSUBMIT",
        "ONBLUR",   "ONCHANGE",    "ONRESET",      "ONSELECT",   "ONLOAD",
        "ONUNLOAD", "ONFOCUS",     "ONMOUSEDOWN",  "ONMOUSEUP",  "ONMOUSELEAVE"};
    // The first occurrence of every name, found in one pass over the "on"s of the text.
    std::array<std::size_t, std::size(kEvents)> first;
    // Every slot starts at npos, meaning "not seen". A slot is set at most once, so it ends up
    // holding the first occurrence of its name.
    first.fill(npos);
    // Each "ON" in the text is tried against every name still unseen. The length check keeps the
    // substr from running past the end of the text.
    for (std::size_t on = FindCi(text, "ON"); on != npos; on = FindCi(text, "ON", on + 1)) {
        for (std::size_t k = 0; k < first.size(); ++k) {
            if (first[k] == npos && text.size() - on >= kEvents[k].size() &&
                EqualsNoCase(text.substr(on, kEvents[k].size()), kEvents[k])) {
                first[k] = on;
            }
        }
    }
    for (std::size_t k = 0; k < first.size(); ++k) {
        const std::string_view name = kEvents[k];
        const std::size_t at = first[k];
        if (at == npos) {
            continue;
        }
        // A handler counts only when '=' follows its name with nothing but blanks between.
        const std::size_t eq = text.find('=', at + name.size());
        if (eq == npos || !BlanksOnly(text, at + name.size(), eq)) {
            continue;
        }
        const std::size_t dq = text.find('"', eq);
        const std::size_t qq = FindCi(text, "&quot;", eq);
        // The value opens at whichever comes first after '=': a double quote or the &quot; entity.
        // `begin` then skips 1 or 6 characters to match.
        const std::size_t open = std::min(dq, qq);
        if (open == npos) {
            continue;
        }
        const std::size_t begin = open + (open == dq ? 1 : 6);
        // The value closes at the first quote of either kind after begin. With no closing quote,
        // it runs to the end of the text.
        const std::size_t close = std::min(text.find('"', begin), FindCi(text, "&quot;", begin));
        const std::string_view value = text.substr(begin, close == npos ? npos : close - begin);
        // Every single-quoted string inside the handler that passes the link test.
        for (std::size_t q = value.find('\''); q != npos;) {
            const std::size_t e = value.find('\'', q + 1);
            // An unmatched single quote ends the scan of this handler.
            if (e == npos) {
                break;
            }
            std::string candidate(value.substr(q + 1, e - q - 1));
            if (IsLinkCandidate(candidate, scope)) {
                links.push_back(candidate);
            }
            q = value.find('\'', e + 1);
        }
    }
    // Style rules in a STYLE attribute.
    for (std::size_t at = FindCi(text, "STYLE"); at != npos; at = FindCi(text, "STYLE", at + 5)) {
        const std::size_t eq = text.find('=', at + 5);
        if (eq != npos && BlanksOnly(text, at + 5, eq)) {
            // Both scanners receive the whole rest of the tag's text after the '=', not only the
            // attribute's value.
            ScanStyleUrls(text.substr(eq + 1), scope, links, true);
            ScanImageSets(text.substr(eq + 1), scope, links);
            break;
        }
    }
}

namespace {

// The VALUE values of the PARAM tags inside an applet or object.
void ReadParams(std::string_view text, const DownloadScope& scope,
                std::vector<std::string>& links) {
    // Each PARAM tag is handled on its own. The step of 6 is the length of "<PARAM".
    for (std::size_t at = FindCi(text, "<PARAM"); at != npos; at = FindCi(text, "<PARAM", at + 6)) {
        std::size_t name = FindCi(text, "VALUE", at + 6);
        // At most two VALUE matches are tried per PARAM. The first one followed by blanks and '='
        // is read, and that ends the attempts whether or not its value is kept.
        for (int attempt = 0; attempt < 2 && name != npos; ++attempt) {
            const std::size_t eq = text.find('=', name + 5);
            if (eq != npos && BlanksOnly(text, name + 5, eq)) {
                const Value v = ReadAttributeValue(text, eq + 1);
                std::string value = ValueText(text, v);
                // A PARAM value counts only when it is at most kMaxLinkText long, contains a '.',
                // and passes the link test. For example, VALUE="true" is dropped because it has no
                // dot.
                if (v.Found() && value.size() <= kMaxLinkText && value.find('.') != npos &&
                    IsLinkCandidate(value, scope)) {
                    links.push_back(value);
                }
                break;
            }
            name = FindCi(text, "VALUE", name + 5);
        }
    }
}

// The CODEBASE value put in front of the links found from `from` on.
void ApplyCodebase(std::string_view text, std::vector<std::string>& links, std::size_t from) {
    const Value v = LookupAttribute(text, "CODEBASE");
    if (!v.Found()) {
        return;
    }
    std::string base = ValueText(text, v);
    // An empty or "./" codebase would change nothing, so the links are left as they are.
    if (base.empty() || base == "./") {
        return;
    }
    // A slash is added when missing, so CODEBASE="classes" turns App.class into classes/App.class.
    // A trailing backslash is kept as the separator.
    if (base.back() != '/' && base.back() != '\\') {
        base += '/';
    }
    // Every link from index `from` to the end gets the prefix, including any entry the caller had
    // already placed in `links` past that index.
    for (std::size_t i = from; i < links.size(); ++i) {
        links[i].insert(0, base);
    }
}

}  // namespace

void FindTagLinks(int row, std::string_view text, const DownloadScope& scope,
                  std::vector<std::string>& links) {
    const auto lookup = [&](std::string_view name) {
        AddValue(text, LookupAttribute(text, name), scope, links);
    };
    // Each row picks its own set of readers. The order of the calls sets the order in which links
    // are appended.
    switch (row) {
        case kRowScript:
            ScanQuotedStrings(text, Quote::kDouble, scope, links);
            ScanQuotedStrings(text, Quote::kSingle, scope, links);
            ScanQuotedStrings(text, Quote::kEscapedDouble, scope, links);
            ScanScriptMarkup(text, scope, links);
            break;
        case kRowStyle:
            ScanQuotedStrings(text, Quote::kDouble, scope, links);
            ScanQuotedStrings(text, Quote::kSingle, scope, links);
            ScanStyleUrls(text, scope, links, true);
            break;
        case kRowFrame:
        case kRowIframe:
            lookup("SRC");
            // DATA-SRC is read only for IFRAME, only when the text contains it, and never as an
            // empty value.
            if (row == kRowIframe && FindCi(text, "DATA-SRC") != npos) {
                AddValue(text, FindAttribute(text, "DATA-SRC"), scope, links, false);
            }
            break;
        case kRowMeta:
            lookup("URL");
            break;
        case kRowBgsound:
            lookup("SRC");
            FindEventLinks(text, scope, links);
            break;
        case kRowArea:
        case kRowBase:
            lookup("HREF");
            FindEventLinks(text, scope, links);
            break;
        case kRowLink:
            lookup("HREF");
            AddSrcset(text, FindAttribute(text, "IMAGESRCSET"), links);  // preloaded images
            FindEventLinks(text, scope, links);
            break;
        case kRowBody:
        case kRowTable:
        case kRowTh:
        case kRowTd:
            lookup("BACKGROUND");
            FindEventLinks(text, scope, links);
            break;
        case kRowImg:
        case kRowAudio:
        case kRowVideo:
            // IMG, AUDIO and VIDEO each read up to two values of LOWSRC or SRC. Only IMG also
            // reads SRCSET, while the lazy DATA- attributes are read for all three.
            ReadSources(text, scope, {"LOWSRC", "SRC"}, 2, links);
            ReadImageSources(text, row == kRowImg, scope, links);
            if (row == kRowVideo) {
                AddValue(text, FindAttribute(text, "POSTER"), scope, links, false);
            }
            FindEventLinks(text, scope, links);
            break;
        case kRowEmbed:
            ReadSources(text, scope, {"SRC", "CODE"}, 2, links);
            FindEventLinks(text, scope, links);
            break;
        case kRowSource:
            ReadSources(text, scope, {"SRC"}, 1, links);
            ReadImageSources(text, true, scope, links);
            FindEventLinks(text, scope, links);
            break;
        case kRowTrack:
            ReadSources(text, scope, {"SRC"}, 1, links);
            FindEventLinks(text, scope, links);
            break;
        case kRowA: {
            // The HREF value starts a run. Its first value is kept as written unless it came from
            // a call, and later values need the link test.
            const std::size_t href = FindCi(text, "HREF");
            if (href != npos) {
                const std::size_t eq = text.find('=', href + 4);
                if (eq != npos && BlanksOnly(text, href + 4, eq)) {
                    ReadRun(text, scope, eq + 1, links, true);
                }
            }
            // An IMG inside the A tag's text is read the same way, from the first SRC after
            // "<IMG".
            if (const std::size_t img = FindCi(text, "<IMG"); img != npos) {
                const std::size_t src = FindCi(text, "SRC", img);
                if (src != npos) {
                    const std::size_t eq = text.find('=', src + 3);
                    if (eq != npos && BlanksOnly(text, src + 3, eq)) {
                        ReadRun(text, scope, eq + 1, links, true);
                    }
                }
            }
            FindEventLinks(text, scope, links);
            break;
        }
        case kRowApplet: {
            // An ARCHIVE value is appended without the link test, and when it is present CODE is
            // not read.
            const Value archive = LookupAttribute(text, "ARCHIVE");
            if (archive.Found()) {
                links.push_back(ValueText(text, archive));
            } else {
                lookup("CODE");
            }
            // The codebase is applied before ReadParams, so the PARAM values of an applet stay as
            // written.
            ApplyCodebase(text, links, 0);
            ReadParams(text, scope, links);
            FindEventLinks(text, scope, links);
            break;
        }
        case kRowObject: {
            // CODE is read first, then DATA. When the text has no '>', find returns npos and the
            // DATA search covers the whole text.
            lookup("CODE");
            // The object's own DATA, before the first '>' (not a nested tag's).
            AddValue(text, FindAttribute(text.substr(0, text.find('>')), "DATA"), scope, links,
                     false);
            ReadParams(text, scope, links);
            // Here the codebase is applied after ReadParams, so PARAM values are prefixed too. The
            // EMBED sources read below are not prefixed.
            ApplyCodebase(text, links, 0);
            if (const std::size_t embed = FindCi(text, "<EMBED"); embed != npos) {
                // EMBED's sources are searched only in the text after "<EMBED", so the object's
                // own SRC or CODE before it is not read a second time.
                ReadSources(text.substr(embed + 6), scope, {"SRC", "CODE"}, 2, links);
            }
            FindEventLinks(text, scope, links);
            break;
        }
        case kRowSelect: {
            // Each OPTION's VALUE is filtered the same way as a PARAM value: at most kMaxLinkText
            // long, containing a dot, and passing the link test.
            for (std::size_t at = FindCi(text, "<OPTION"); at != npos;
                 at = FindCi(text, "<OPTION", at + 7)) {
                const Value v = LookupAttribute(text, "VALUE", at + 7);
                std::string value = ValueText(text, v);
                if (v.Found() && value.size() <= kMaxLinkText && value.find('.') != npos &&
                    IsLinkCandidate(value, scope)) {
                    links.push_back(value);
                }
            }
            FindEventLinks(text, scope, links);
            break;
        }
        case kRowInput:
            ScanQuotedStrings(text, Quote::kDouble, scope, links);
            ScanQuotedStrings(text, Quote::kSingle, scope, links);
            lookup("SRC");
            FindEventLinks(text, scope, links);
            break;
        case kRowDiv:
            FindEventLinks(text, scope, links);
            break;
        case kRowUrl: {
            // The URL row reads one value from the start of the text and keeps it without the link
            // test.
            const Value v = ReadAttributeValue(text, 0);
            if (v.Found()) {
                links.push_back(ValueText(text, v));
            }
            break;
        }
        default:
            break;  // comments give nothing; titles and forms have handlers of their own
    }
}

}  // namespace qv
