/*
 * Helpers of the page scan for raw tag text: a table of tag rows (open text, close text, whether a
 * delimiter must follow), finding where a row's tag starts and ends in a line, reading attribute
 * values, splitting srcset lists, decoding character references, and judging whether a text is a
 * link worth following. FindTagStart uses an index built once, on first use, from the character
 * after '<', so only the rows that could match are compared. The attribute readers return Value
 * positions into the text given, never copies. IsLinkCandidate may trim its text in place to the
 * address it holds, so callers must pass text they can change.
 */
#include "parse/HtmlText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

// Table order decides ties: FindTagStart takes the first row that matches. The delimited flag
// keeps short rows from taking longer tags: for "<AREA", row "<A" is followed by 'R', not a
// delimiter, so it is skipped and "<AREA" matches; "<THEAD" is likewise refused by "<TH".
constexpr std::array<TagRowInfo, kTagRows> kRows = {{
    {"<TITLE>", "</TITLE>", false},
    {"<FRAME", ">", true},
    {"<IFRAME", ">", true},
    {"<BODY", ">", true},
    {"<A", ">", true},
    {"<IMG", ">", true},
    {"<APPLET", "/APPLET>", true},
    {"<BGSOUND", ">", true},
    {"<AREA", ">", true},
    {"<OBJECT", "/OBJECT>", true},
    {"<EMBED", ">", true},
    {"<SCRIPT", "/SCRIPT>", true},
    {"<META", ">", true},
    {"<FORM", "/FORM>", true},
    {"<INPUT", ">", true},
    {"<SELECT", "/SELECT>", true},
    {"<!--", "-->", false},
    {"<LINK", ">", true},
    {"<TABLE", ">", true},
    {"<TH", ">", true},
    {"<TD", ">", true},
    {"<BASE", ">", true},
    {"<STYLE", "/STYLE>", true},
    {"URL(", ")", false},
    {"<DIV", ">", true},
    {"<AUDIO", ">", true},
    {"<VIDEO", ">", true},
    {"<SOURCE", ">", true},
    {"<TRACK", ">", true},
}};

constexpr bool IsBlankCrLf(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}
// Unlike IsBlankCrLf, a tab and '>' also end an open text here.
constexpr bool IsDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>';
}

// Only compares when at least prefix.size() characters remain from `at`; the case of letters is
// ignored.
bool PrefixCi(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() &&
           EqualsNoCase(text.substr(at, prefix.size()), prefix);
}

struct Entity {
    std::string_view text;
    unsigned code;
};

// Index i holds the name of the character 0xA1 + i, so the order must follow the codes; the
// static_assert keeps the count at 95.
constexpr std::string_view kLatin1Names[] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
static_assert(std::size(kLatin1Names) == 0xFF - 0xA1 + 1);

// Texts are UTF-8: a character code is written as its UTF-8 bytes.
std::string Utf8(unsigned code) {
    std::string out;
    AppendUtf8(out, code);
    return out;
}

// The search resumes after the inserted text, so one call does not reread its own output:
// "&amp;amp;" becomes "&amp;" and stays so within this call.
void ReplaceEntity(std::string& text, std::string_view entity, const std::string& with) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at)) {
        text.replace(at, entity.size(), with);
        at += with.size();
    }
}

}  // namespace

// `row` must lie in 0..kTagRows-1; it is not checked.
const TagRowInfo& Row(int row) {
    return kRows[static_cast<std::size_t>(row)];
}

std::size_t FindCi(std::string_view text, std::string_view needle, std::size_t from) {
    return FindNoCase(text, needle, from);
}

namespace {

// For each character that can follow '<', the rows whose open text it starts,
// in table order.
struct RowsByLetter {
    // Indexed by the byte after '<'; each list holds up to 8 rows and ends at the first -1. The
    // letter 'T' needs five (TITLE, TABLE, TH, TD, TRACK).
    std::array<std::array<std::int8_t, 8>, 256> rows{};
    RowsByLetter() {
        for (auto& list : rows) {
            list.fill(-1);
        }
        // The URL row's open text does not begin with '<', so FindTagStart finds it by its own
        // test.
        for (int row = 0; row < kTagRows; ++row) {
            if (row == kRowUrl) {
                continue;
            }
            const char second = kRows[row].open[1];
            // Both cases are registered, since tags are matched without regard to case. For a
            // character with no case, such as '!', both passes reach the same list, and the `slot
            // == row` check keeps the row from being added twice.
            for (const char c : {LowerAscii(second), UpperAscii(second)}) {
                auto& list = rows[static_cast<unsigned char>(c)];
                for (auto& slot : list) {
                    if (slot == -1) {
                        slot = static_cast<std::int8_t>(row);
                        break;
                    }
                    if (slot == row) {
                        break;
                    }
                }
            }
        }
    }
};

// A function-local static: C++ makes its first construction happen once even when several workers
// scan at the same time.
const RowsByLetter& Letters() {
    static const RowsByLetter letters;
    return letters;
}

}  // namespace

// Returns the first position from `from` where a row's open text begins, with that row; an empty
// TagStart when the text holds none.
TagStart FindTagStart(std::string_view text, std::size_t from) {
    const RowsByLetter& letters = Letters();
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') {
            // A '<' as the last character cannot be matched here; the caller's next text is
            // scanned on its own.
            if (i + 1 >= text.size()) {
                continue;
            }
            for (const std::int8_t row : letters.rows[static_cast<unsigned char>(text[i + 1])]) {
                if (row < 0) {
                    break;
                }
                const TagRowInfo& r = kRows[static_cast<std::size_t>(row)];
                if (!PrefixCi(text, i, r.open)) {
                    continue;
                }
                const std::size_t after = i + r.open.size();
                // An open text at the very end of the text is accepted, its delimiter being on a
                // later line.
                if (r.delimited && after < text.size() && !IsDelimiter(text[after])) {
                    continue;
                }
                return {i, row};
            }
        } else if ((c == 'u' || c == 'U') && PrefixCi(text, i, "URL(")) {
            // "URL(" counts only at the scan's start or after a blank, '=' or '(':
            // "style=url(a.gif)" is found, "myurl(" is not.
            const char before = i > from ? text[i - 1] : '\0';
            if (i == from || before == ' ' || before == '\t' || before == '\r' || before == '\n' ||
                before == '=' || before == '(') {
                return {i, kRowUrl};
            }
        }
    }
    return {};
}

std::size_t FindTagEnd(std::string_view text, int row, std::size_t from) {
    const std::string_view close = kRows[row].close;
    // A comment opened before the end and not closed on this text hides the end.
    // The comment is looked for only up to the end found, so a long line of
    // tags is not searched to its end for every tag.
    const auto unclosedCommentBefore = [&](std::size_t limit) {
        // Looks for "<!--" only between `from` and `limit`, but for "-->" anywhere after `from`.
        // For "<IMG src=a.gif <!-- >" the '>' is found, but an unclosed comment opens before it,
        // so the end is reported as not found.
        const std::size_t comment = text.substr(0, limit).find("<!--", from);
        return comment != npos && text.find("-->", from) == npos;
    };
    if (const std::size_t at = FindCi(text, close, from); at != npos) {
        return unclosedCommentBefore(at) ? npos : at;
    }
    if (unclosedCommentBefore(text.size())) {
        return npos;
    }
    // Only a close text longer than one character has a head: "/SCRIPT>" gives "/SCRIPT", accepted
    // only when nothing but spaces, CR or LF follows it.
    if (close.size() > 1) {
        // "/SCRIPT" at the end of the text, its '>' on a later line.
        const std::string_view head = close.substr(0, close.size() - 1);
        for (std::size_t at = FindCi(text, head, from); at != npos;
             at = FindCi(text, head, at + 1)) {
            const std::size_t rest = at + head.size();
            if (text.find_first_not_of(" \r\n", rest) == std::string_view::npos) {
                return at;
            }
        }
    }
    return npos;
}

// True also for an empty range; a tab counts as no blank here.
bool BlanksOnly(std::string_view text, std::size_t from, std::size_t eq) {
    for (std::size_t i = from; i < eq; ++i) {
        if (!IsBlankCrLf(text[i])) {
            return false;
        }
    }
    return true;
}

// A value may be quoted by '"', "&quot;" (any case) or '\''. An unclosed quote, or an unquoted
// value when quotedOnly is set, gives a Value that was not found.
Value ReadAttributeValue(std::string_view text, std::size_t at, bool quotedOnly, bool runRule) {
    Value v;
    while (at < text.size() && IsBlankCrLf(text[at])) {
        ++at;
    }
    if (at >= text.size()) {
        return v;
    }
    std::string_view quote;
    if (text[at] == '"') {
        quote = "\"";
    } else if (PrefixCi(text, at, "&quot;")) {
        quote = text.substr(at, 6);
    } else if (text[at] == '\'') {
        quote = "'";
    }
    if (!quote.empty()) {
        const std::size_t start = at + quote.size();
        // "&quot;" is closed by the same entity in any case; the other quotes by the exact same
        // character.
        const std::size_t close =
            quote.size() == 6 ? FindCi(text, "&quot;", start) : text.find(quote, start);
        if (close == npos) {
            return v;
        }
        v.start = start;
        v.end = close;
        v.quoted = true;
        v.closing = close;
    } else {
        if (quotedOnly) {
            return v;
        }
        std::size_t end = at;
        while (end < text.size()) {
            const char c = text[end];
            // An unquoted value runs to a space, CR, LF or '>'; a tab does not end it. Without
            // runRule a quote ends it too.
            if (IsBlankCrLf(c) || c == '>' || (!runRule && (c == '"' || c == '\''))) {
                break;
            }
            ++end;
        }
        v.start = at;
        v.end = end;
    }
    // A call's argument: javascript:openPage('a.htm') gives a.htm.
    const std::size_t open = text.substr(0, v.end).find('(', v.start);
    if (open != npos) {
        const std::size_t close = text.substr(0, v.end).find(')', open + 1);
        if (close != npos) {
            const Value inner = ReadAttributeValue(text.substr(0, close), open + 1, true);
            if (inner.Found()) {
                v.start = inner.start;
                v.end = inner.end;
                v.fromCall = true;
            }
        }
    }
    return v;
}

// Takes only the first occurrence of `name`, even inside a longer name or a value, and needs '='
// after nothing but spaces, CR or LF; it does not retry later occurrences, unlike FindAttribute.
Value LookupAttribute(std::string_view text, std::string_view name, std::size_t from) {
    const std::size_t at = FindCi(text, name, from);
    if (at == npos) {
        return {};
    }
    const std::size_t eq = text.find('=', at + name.size());
    if (eq == npos || !BlanksOnly(text, at + name.size(), eq)) {
        return {};
    }
    return ReadAttributeValue(text, eq + 1);
}

namespace {

constexpr bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

constexpr bool IsSrcsetBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

}  // namespace

// For "src": "data-src" is refused by its '-' before, "srcset" by the 's' after.
bool InLongerName(std::string_view text, std::size_t at, std::size_t length) {
    return (at > 0 && text[at - 1] == '-') ||
           (at + length < text.size() && IsNameChar(text[at + length]));
}

Value FindAttribute(std::string_view text, std::string_view name, std::size_t from) {
    for (std::size_t at = FindCi(text, name, from); at != npos;
         at = FindCi(text, name, at + name.size())) {
        // A name character before the match is refused too ("datasrc" for "src"), and the search
        // goes on to the next occurrence.
        if ((at > 0 && IsNameChar(text[at - 1])) || InLongerName(text, at, name.size())) {
            continue;
        }
        std::size_t eq = at + name.size();
        // Tabs are allowed between the name and '=' here, unlike in LookupAttribute.
        while (eq < text.size() && (IsBlankCrLf(text[eq]) || text[eq] == '\t')) {
            ++eq;
        }
        // A name with no '=' after it (a word inside a value) is passed over, and the search goes
        // on.
        if (eq < text.size() && text[eq] == '=') {
            return ReadAttributeValue(text, eq + 1);
        }
    }
    return {};
}

// "a.jpg 1x, b.jpg 2x" gives a.jpg; its descriptor "1x" is skipped to the comma; the next round
// skips ", " and gives b.jpg. "a.jpg, b.jpg" gives "a.jpg," with its comma dropped, and no
// descriptor is skipped.
std::vector<std::string_view> SrcsetUrls(std::string_view list) {
    // Candidates are separated by commas; an address runs to a blank (so the
    // commas of a data: address stay in it), its descriptors to the next comma.
    std::vector<std::string_view> urls;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (IsSrcsetBlank(list[at]) || list[at] == ',')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < list.size() && !IsSrcsetBlank(list[at])) {
            ++at;
        }
        std::string_view url = list.substr(start, at - start);
        if (url.ends_with(',')) {
            while (url.ends_with(',')) {
                url.remove_suffix(1);
            }
        } else {
            // Parentheses are counted so that a comma inside them does not end the descriptors.
            int depth = 0;
            for (; at < list.size() && (depth > 0 || list[at] != ','); ++at) {
                depth += list[at] == '(' ? 1 : list[at] == ')' && depth > 0 ? -1 : 0;
            }
        }
        if (!url.empty()) {
            urls.push_back(url);
        }
    }
    return urls;
}

void DecodeEntities(std::string& text) {
    if (text.find('&') == std::string::npos) {
        return;
    }
    // Built once on first use; names are matched with their exact case, and "&amp;" is replaced
    // before "&lt;" and the rest.
    static const std::vector<std::pair<std::string, std::string>> kEntities = [] {
        std::vector<std::pair<std::string, std::string>> table = {
            {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", Utf8(0xA0)}};
        for (unsigned code = 0xA1; code <= 0xFF; ++code) {
            table.emplace_back("&" + std::string(kLatin1Names[code - 0xA1]) + ";", Utf8(code));
        }
        return table;
    }();
    for (const auto& [entity, character] : kEntities) {
        ReplaceEntity(text, entity, character);
    }
    // Numeric references, read as C's "%i" reads them (0x.. hexadecimal, 0.. octal).
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at)) {
        const std::size_t semi = text.find(';', at + 2);
        if (semi == std::string::npos) {
            break;
        }
        std::string digits = text.substr(at + 2, semi - at - 2);
        // strtoll with base 0 reads hexadecimal only after "0x", so "x41" becomes "0x41" and gives
        // 65. A leading zero makes octal: "&#065;" gives code 53.
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            digits.insert(0, "0");
        }
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 0);
        if (value <= 0 || end == digits.c_str() || value > 0x10FFFF || errno == ERANGE) {
            at += 2;  // not converted: left as it is
            continue;
        }
        // A code below 32 is removed along with its reference.
        const std::string with = value < 32 ? std::string() : Utf8(static_cast<unsigned>(value));
        text.replace(at, semi - at + 1, with);
        at += with.size();
    }
}

// A text with no colon is relative, hence fetchable; "C:..." is taken for a drive letter.
bool IsFetchableScheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == npos) {
        return true;
    }
    if (colon == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return true;  // a drive letter
    }
    // A scheme is a letter, then letters, digits, '+', '-' and '.': a colon
    // after anything else ("//host:8080/x.js", "a/b:c.htm") belongs to a
    // relative link.
    const std::string_view head = LeadingScheme(text);
    if (head.empty()) {
        return true;
    }
    // The names are looked for inside the scheme, so "https" matches through "http".
    for (const char* scheme : {"http", "https", "ftp", "file"}) {
        if (FindCi(head, scheme) != npos) {
            return true;
        }
    }
    return false;
}

namespace {

// A folder written in code: the root "/", a rooted or explicitly relative path
// ("/a/", "./", "../b/"), or two names or more ("sub/dir/"). One word and a
// slash ("true/", "index/") is no folder, and neither are "*/" and "//".
bool IsFolderPath(std::string_view text) {
    if (text == "/") {
        return true;
    }
    if (text.find_first_not_of('/') == npos || text.find('*') != npos) {
        return false;
    }
    if (text.starts_with("./") || text.starts_with("../")) {
        return true;
    }
    if (text.starts_with("//")) {
        // "//a/" has its next slash at 3 and is a folder; "///x/" has it at 2 and is not.
        return text.find('/', 2) > 2;  // a server's folder: "//host/dir/"
    }
    if (text.front() == '/') {
        return true;
    }
    const std::size_t first = text.find('/');
    // "sub/dir/" has its first slash at 3, before the last character; for "index/" the first slash
    // is the last character.
    return first + 1 < text.size();
}

// Where the path of a link text begins: after the host of an address with a
// scheme or of a protocol-relative link, else at the first slash (npos: none).
std::size_t LinkPathStart(std::string_view text) {
    std::size_t from = 0;
    if (const std::size_t scheme = text.find("://"); scheme != npos && HasScheme(text)) {
        from = scheme + 3;
    } else if (text.starts_with("//")) {
        from = 2;
    }
    return text.find('/', from);
}

}  // namespace

// The link test looks at no more than this much of a candidate.
constexpr std::size_t kExaminedLength = 259;

// True when `text` looks like a link to follow. With a scheme, `text` may be cut down to the
// address inside it.
bool IsLinkCandidate(std::string& text, const DownloadScope& scope, bool anyType) {
    if (text.empty()) {
        return false;
    }
    // Only this copy is tested; `text` itself keeps its full length.
    const std::string examined = text.substr(0, std::min(text.size(), kExaminedLength));
    if (HasScheme(examined)) {
        // "see http://h/x.htm here" becomes just the address.
        for (const char* scheme : {"http://", "https://", "ftp://", "file://"}) {
            const std::size_t at = FindCi(text, scheme);
            if (at != npos && at > 0) {
                text.erase(0, at);
                if (const std::size_t blank = text.find(' '); blank != std::string::npos) {
                    text.erase(blank);
                }
            }
        }
    } else {
        // A text ending in '/' is judged by IsFolderPath alone, without the character and '@'
        // tests below.
        if (examined.back() == '/') {
            return IsFolderPath(examined);
        }
        const std::string_view view = examined;
        std::string_view name = FileNameOf(view);
        // When the last name is empty, the name is taken from the part before the first '?' or
        // '^'.
        if (name.empty()) {
            name = FileNameOf(view.substr(0, view.find_first_of("?^")));
        }
        const std::size_t dot = name.rfind('.');
        if (name.empty() || dot == npos) {
            return false;
        }
        const std::string_view ext = name.substr(dot + 1);
        // The extension must be letters and digits only: "x.htm" passes, "a.b-c" does not.
        if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            })) {
            return false;
        }
        // Unless any type is wanted, the scope must enable the name's type.
        if (!anyType && !scope.LinkTypeEnabled(name)) {
            return false;
        }
        // A leading '.' followed by a letter or a digit (".htaccess", ".5") is refused; "./a.htm"
        // and "../a.htm" pass.
        if (examined.front() == '.' &&
            (examined.size() == 1 || std::isalnum(static_cast<unsigned char>(examined[1])))) {
            return false;
        }
    }
    // These apply to texts with a scheme as well, and are checked on the untrimmed examined copy.
    for (const std::string_view bad : {"\"", "'", "&quot;", ";", "(", ")"}) {
        if (FindCi(examined, bad) != npos) {
            return false;
        }
    }
    // An '@' makes a mail address or a user name of a text; inside a path it is
    // part of a file name ("img/bg@2x.png").
    const std::size_t at = examined.find('@');
    const std::size_t path = LinkPathStart(examined);
    return at == npos || (path != npos && at > path);
}

}  // namespace qv
