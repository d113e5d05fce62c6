/*
 * Finds link candidates in script and style text by plain string scans, with no parsing of the
 * language. Each scan cuts out candidate values and hands them to AddIfLink, which keeps those
 * IsLinkCandidate accepts for the given DownloadScope and appends them to `links`. Nothing is
 * cleared, so several scans can fill one vector. Each returns true when it appended at least one
 * link, and ScanScriptMarkup reuses the two menu scans on each <...> piece a script writes.
 */
#include "parse/ScriptScan.h"

#include <array>

#include "parse/HtmlText.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

constexpr std::size_t kMaxMenuValues = 100;

bool AddIfLink(std::string_view text, const DownloadScope& scope, std::vector<std::string>& links,
               bool anyType = false) {
    // Empty values are turned down before the link test; `anyType` passes straight through to it.
    std::string candidate(text);
    if (candidate.empty() || !IsLinkCandidate(candidate, scope, anyType)) {
        return false;
    }
    links.push_back(std::move(candidate));
    return true;
}

bool IsValueEnd(char c) {
    return c == '\'' || c == '"' || c == ' ' || c == ',' || c == ';';
}

// The earliest of the opening forms at or after `from`; `length` gets its size.
std::size_t FindQuote(std::string_view text, Quote quote, std::size_t from, std::size_t& length) {
    switch (quote) {
        case Quote::kDouble: {
            const std::size_t plain = text.find('"', from);
            const std::size_t entity = FindCi(text, "&quot;", from);
            // Whichever form comes first wins: in `x &quot;a.gif"` the entity at 2 beats the quote
            // at 13, giving length 6. When neither is found, both are npos and so is the result.
            length = entity < plain ? 6 : 1;
            return std::min(plain, entity);
        }
        case Quote::kSingle:
            length = 1;
            return text.find('\'', from);
        case Quote::kEscapedDouble:
            length = 2;
            return text.find("\\\"", from);
    }
    return npos;
}

}  // namespace

bool ScanQuotedStrings(std::string_view text, Quote quote, const DownloadScope& scope,
                       std::vector<std::string>& links) {
    bool added = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t openLength = 0;
        // The closing form is searched on its own, so a string opened by &quot; may close at a
        // plain quote.
        const std::size_t open = FindQuote(text, quote, at, openLength);
        if (open == npos) {
            break;
        }
        const std::size_t begin = open + openLength;
        std::size_t closeLength = 0;
        const std::size_t close = FindQuote(text, quote, begin, closeLength);
        if (close == npos) {
            break;
        }
        std::string_view value = text.substr(begin, close - begin);
        // Drops the backslash left by an escaped close: `\"pic.gif\"` scanned for plain double
        // quotes yields `pic.gif\` before this.
        if (quote != Quote::kEscapedDouble && !value.empty() && value.back() == '\\') {
            value.remove_suffix(1);
        }
        at = close + closeLength;
        // A separator being joined to a path in code is no link.
        if (value == "/" || value == "\\") {
            std::size_t next = at;
            while (next < text.size() && text[next] == ' ') {
                ++next;
            }
            // Only a separator followed, past blanks, by '+' is skipped, and then its parameter
            // scan is skipped too.
            if (next < text.size() && text[next] == '+') {
                continue;
            }
        }
        if (AddIfLink(value, scope, links)) {
            added = true;
            continue;
        }
        // The parameter values of an address such as show.cgi?img=pic.gif.
        for (std::size_t eq = value.find('='); eq != npos; eq = value.find('=', eq + 1)) {
            std::size_t end = eq + 1;
            while (end < value.size() && value[end] != ' ' && value[end] != ';' &&
                   value[end] != '\r' && value[end] != '\n') {
                ++end;
            }
            const std::string_view piece = value.substr(eq + 1, end - eq - 1);
            if (piece != "/" && piece.find_first_of("'\"") == npos &&
                AddIfLink(piece, scope, links)) {
                added = true;
            }
        }
    }
    return added;
}

bool ScanStyleUrls(std::string_view text, const DownloadScope& scope,
                   std::vector<std::string>& links, bool anyType) {
    bool added = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t url = FindCi(text, "URL", at);
        if (url == npos) {
            break;
        }
        // Blanks, carriage returns and line feeds may stand between the keyword and '('.
        std::size_t paren = url + 3;
        while (paren < text.size() &&
               (text[paren] == ' ' || text[paren] == '\r' || text[paren] == '\n')) {
            ++paren;
        }
        if (paren >= text.size() || text[paren] != '(') {
            // No '(' follows, as in a word that merely contains the three letters, so the search
            // resumes just past them.
            at = url + 3;
            continue;
        }
        const std::size_t close = text.find(')', paren + 1);
        if (close == npos) {
            break;
        }
        std::string_view value = text.substr(paren + 1, close - paren - 1);
        if (!value.empty() && value.back() == '\\') {
            value.remove_suffix(1);
        }
        // At most one quote is taken off each end: `url("a.png")` gives a.png, while blanks inside
        // the parentheses stay.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            value.remove_prefix(1);
        }
        if (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
            value.remove_suffix(1);
        }
        // AddIfLink comes first so it runs even once `added` is true; the same order recurs in the
        // other scans.
        added = AddIfLink(value, scope, links, anyType) || added;
        at = close + 1;
    }
    return added;
}

bool ScanImageSets(std::string_view text, const DownloadScope& scope,
                   std::vector<std::string>& links) {
    constexpr std::string_view kOpen = "IMAGE-SET(";
    bool added = false;
    for (std::size_t at = FindCi(text, kOpen); at != npos; at = FindCi(text, kOpen, at)) {
        // Strings directly inside the parentheses; those of a nested url() are skipped.
        int depth = 1;
        at += kOpen.size();
        // Parentheses outside strings track nesting, and the loop ends when the opening one is
        // balanced; the next search starts from there. In image-set(url("a.png") 1x, "b.png" 2x)
        // only "b.png" sits at depth 1.
        while (at < text.size() && depth > 0) {
            const char c = text[at];
            std::size_t quote = 0;
            if (c == '(' || c == ')') {
                depth += c == '(' ? 1 : -1;
            } else if (c == '"' || c == '\'') {
                quote = 1;
            } else if (c == '&' && FindCi(text.substr(at, 6), "&quot;") == 0) {
                quote = 6;
            }
            if (quote == 0) {
                ++at;
                continue;
            }
            const std::string_view mark = text.substr(at, quote);
            // A string closes at the same mark it opened with, so parentheses inside a string are
            // passed over and never change the depth.
            const std::size_t close =
                quote == 6 ? FindCi(text, mark, at + quote) : text.find(mark, at + quote);
            if (close == npos) {
                // An unclosed string ends the scan, keeping links already added.
                return added;
            }
            if (depth == 1) {
                added =
                    AddIfLink(text.substr(at + quote, close - at - quote), scope, links) || added;
            }
            at = close + quote;
        }
    }
    return added;
}

bool ScanMenuKeys(std::string_view text, const DownloadScope& scope,
                  std::vector<std::string>& links) {
    static constexpr std::array<std::string_view, 5> kKeys = {
        "src=", "url=", "image=", "subimage=", "menubgimage="};
    bool added = false;
    for (const std::string_view key : kKeys) {
        // Only the first occurrence of each key is read; under ScanScriptMarkup that means the
        // first in each tag.
        const std::size_t at = FindCi(text, key);
        if (at == npos) {
            continue;
        }
        std::size_t begin = at + key.size();
        // Leading quotes and blanks are skipped, so src='a.gif' and src= "a.gif" both give a.gif.
        while (begin < text.size() &&
               (text[begin] == '\'' || text[begin] == '"' || text[begin] == ' ')) {
            ++begin;
        }
        std::size_t end = begin;
        while (end < text.size() && !IsValueEnd(text[end])) {
            ++end;
        }
        added = AddIfLink(text.substr(begin, end - begin), scope, links) || added;
    }
    return added;
}

bool ScanMenuVariables(std::string_view text, const DownloadScope& scope,
                       std::vector<std::string>& links) {
    static constexpr std::array<std::string_view, 4> kKeys = {"DQM_icon_image", "DQM_icon_rollover",
                                                              "DQM_rollover_image", "DQM_url"};
    bool added = false;
    for (const std::string_view key : kKeys) {
        for (std::size_t at = FindCi(text, key); at != npos; at = FindCi(text, key, at + 1)) {
            std::size_t pos = text.find('=', at + key.size());
            if (pos == npos) {
                break;
            }
            ++pos;
            // The values of this assignment, in order, up to its end.
            for (std::size_t values = 0; values < kMaxMenuValues && pos < text.size(); ++values) {
                while (pos < text.size() &&
                       (text[pos] == '\'' || text[pos] == '"' || text[pos] == ' ')) {
                    ++pos;
                }
                std::size_t end = pos;
                while (end < text.size() && !IsValueEnd(text[end]) && text[end] != '\n') {
                    ++end;
                }
                added = AddIfLink(text.substr(pos, end - pos), scope, links) || added;
                pos = end;
                while (pos < text.size() && (text[pos] == '\'' || text[pos] == '"' ||
                                             text[pos] == ' ' || text[pos] == ',')) {
                    ++pos;
                }
                if (pos >= text.size() || text[pos] == ';' || text[pos] == '\n' ||
                    text[pos] == '\r') {
                    break;
                }
            }
        }
    }
    return added;
}

bool ScanScriptMarkup(std::string_view text, const DownloadScope& scope,
                      std::vector<std::string>& links) {
    bool added = false;
    // Each piece runs from '<' to just before its '>', and the next search starts after that '>';
    // a '<' without a later '>' ends the scan.
    for (std::size_t open = text.find('<'); open != npos; open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open + 1);
        if (close == npos) {
            break;
        }
        const std::string_view piece = text.substr(open, close - open);
        added = ScanMenuKeys(piece, scope, links) || added;
        added = ScanMenuVariables(piece, scope, links) || added;
        open = close;
    }
    return added;
}

}  // namespace qv
