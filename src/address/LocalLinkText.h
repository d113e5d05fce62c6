// Link texts between local files: the path from one folder to a file, and
// the text a page's link to a saved file gets.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The path from `folder` to `target` (both local paths with backslashes), with
// ".." steps; `target` unchanged when the two share no root or it holds "..".
std::string RelativeLocalPath(std::string_view target, std::string_view folder);

// The link text of a saved file: its path relative to the page's folder, with
// forward slashes, '%', '#' and '?' escaped, and the address's fragment kept.
std::string LinkTextFromPaths(std::string_view targetPath, std::string_view pageFolder,
                              std::string_view address);

// The path part of a local link text with its escapes decoded (the reverse of
// LinkTextFromPaths's escaping): the name of the file it leads to.
std::string DecodedLinkPath(std::string_view link);

// A page that sends a browser on to `link` (a local link text) at once: a
// refresh and a link, with the characters that would end the attribute or
// the refresh's address escaped as a browser reads them back.
std::string LeadOnPageText(std::string_view link);
// Whether a page's text, or the file at `nativePath`, is such a page.
bool IsLeadOnPage(std::string_view text);
bool LeadsOnFile(const std::string& nativePath);

}  // namespace qv
