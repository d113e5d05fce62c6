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

}  // namespace qv
