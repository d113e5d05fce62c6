// String scans that find links in script code and style rules: quoted strings,
// url() values and the variables of menu scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class DownloadScope;

enum class Quote { kDouble, kSingle, kEscapedDouble };

// Every string in the given quotes that passes the link test, or the file-name
// parameter values inside it. True when a link was added.
bool ScanQuotedStrings(std::string_view text, Quote quote, const DownloadScope& scope,
                       std::vector<std::string>& links);
// The values of url(...) that pass the link test. In a style sheet (`anyType`)
// url() is a link whatever its type: one the project does not take is still
// rewritten to its full address.
bool ScanStyleUrls(std::string_view text, const DownloadScope& scope,
                   std::vector<std::string>& links, bool anyType = false);
// The quoted addresses of image-set("a.png" 1x, ...) (those in url() are the url() scan's).
bool ScanImageSets(std::string_view text, const DownloadScope& scope,
                   std::vector<std::string>& links);
// The first value of each of the keys src=, url=, image=, subimage=, menubgimage=.
bool ScanMenuKeys(std::string_view text, const DownloadScope& scope,
                  std::vector<std::string>& links);
// The values assigned to the menu-script variables (at most 100 each).
bool ScanMenuVariables(std::string_view text, const DownloadScope& scope,
                       std::vector<std::string>& links);
// The menu scans over every piece of markup (<...>) written by a script.
bool ScanScriptMarkup(std::string_view text, const DownloadScope& scope,
                      std::vector<std::string>& links);

}  // namespace qv
