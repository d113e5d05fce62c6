// Links per tag: what the handler of each tag row finds in a tag's text. Pure
// text rules with no tree, file or server; link processing comes after.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "parse/HtmlText.h"

namespace qv {

class DownloadScope;

// The attributes lazy-loading scripts read the real image from.
inline constexpr std::array<std::string_view, 3> kLazySources = {"DATA-SRC", "DATA-ORIGINAL",
                                                                 "DATA-LAZY-SRC"};

// The links the handler of `row` finds in `text` (the tag after its open
// text), as written, appended to `links`. Titles and forms have handlers of
// their own (they need the page and the settings); comments give nothing.
void FindTagLinks(int row, std::string_view text, const DownloadScope& scope,
                  std::vector<std::string>& links);

// The links in the event handler attributes (ONCLICK and the others) and in
// the STYLE attribute of a tag.
void FindEventLinks(std::string_view text, const DownloadScope& scope,
                    std::vector<std::string>& links);

// The text of a value read from `text`, empty when none was found.
std::string ValueText(std::string_view text, const Value& v);

}  // namespace qv
