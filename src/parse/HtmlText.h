// The text rules of the HTML scanner: the tag table and its search, attribute
// values, entities, and the tests a link text must pass.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class DownloadScope;

enum TagRow : int {
    kRowTitle = 0,
    kRowFrame,
    kRowIframe,
    kRowBody,
    kRowA,
    kRowImg,
    kRowApplet,
    kRowBgsound,
    kRowArea,
    kRowObject,
    kRowEmbed,
    kRowScript,
    kRowMeta,
    kRowForm,
    kRowInput,
    kRowSelect,
    kRowComment,
    kRowLink,
    kRowTable,
    kRowTh,
    kRowTd,
    kRowBase,
    kRowStyle,
    kRowUrl,
    kRowDiv,
    kRowAudio,
    kRowVideo,
    kRowSource,
    kRowTrack,
};
constexpr int kTagRows = 29;

struct TagRowInfo {
    std::string_view open;
    std::string_view close;
    bool delimited;  // the open text counts only before a blank, tab, CR, LF, '>' or the end
};
const TagRowInfo& Row(int row);

constexpr std::size_t npos = std::string_view::npos;

struct TagStart {
    std::size_t position = npos;
    int row = -1;
};
// The earliest tag opening in `text` at or after `from`; at equal positions the earlier row.
TagStart FindTagStart(std::string_view text, std::size_t from = 0);
// Where the close text of `row` begins in `text` at or after `from`; npos when nowhere.
std::size_t FindTagEnd(std::string_view text, int row, std::size_t from = 0);

// Case-insensitive substring search.
std::size_t FindCi(std::string_view text, std::string_view needle, std::size_t from = 0);

struct Value {
    std::size_t start = npos;  // npos: no value
    std::size_t end = npos;    // one past the value
    bool quoted = false;
    std::size_t closing = npos;  // position of the closing quote of a quoted value
    bool fromCall = false;       // the argument of a call: javascript:openPage('a.htm')
    bool Found() const { return start != npos; }
};
// Reads a value at `at`: quoted by '"', "&quot;" or '\'', or (unless quotedOnly)
// up to a blank, CR, LF, quote or '>'; then the parenthesis rule.
Value ReadAttributeValue(std::string_view text, std::size_t at, bool quotedOnly = false,
                         bool runRule = false);
// The value of attribute `name` (first occurrence, '=' after blanks, CR and LF only).
Value LookupAttribute(std::string_view text, std::string_view name, std::size_t from = 0);
// The value of attribute `name` written as a whole name (not inside a longer
// one such as "data-src" for "src"), its first occurrence that has an '='.
Value FindAttribute(std::string_view text, std::string_view name, std::size_t from = 0);
// Whether `name` at `at` is part of a longer attribute name: a '-' before it, or
// a letter, digit, '-' or '_' after it ("srcset", "data-src" for "src").
bool InLongerName(std::string_view text, std::size_t at, std::size_t length);
// The addresses of a srcset list ("a.png 1x, b.png 2x"), descriptors left out.
std::vector<std::string_view> SrcsetUrls(std::string_view list);
// Whether only blanks, CR and LF lie between `from` and an '=' at `eq`.
bool BlanksOnly(std::string_view text, std::size_t from, std::size_t eq);

void DecodeEntities(std::string& text);
// For candidates that are not plain attribute values. A candidate with an
// absolute address inside other words is cut to that address.
bool IsLinkCandidate(std::string& text, const DownloadScope& scope, bool anyType = false);
bool IsFetchableScheme(std::string_view text);

}  // namespace qv
