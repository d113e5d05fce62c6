// quarvel-cli's --info and --tree as JSON, for scripts.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "contents/DownloadLog.h"  // AppendJsonString

namespace qv {

class ContentsTree;
struct ProjectSettings;

// One object: "settings" with a member per template key (numbers as numbers;
// QV_START_URL, QV_URL_FILTER and QV_FILE_EXT as arrays) and "statistics" with
// the tree's counts. Passwords are masked as the text form masks them unless
// `showSecrets`. Written without a final line end.
void PrintInfoJson(const ProjectSettings& settings, ContentsTree& tree, std::ostream& out,
                   bool showSecrets);

// One array with an object per node in the order of --tree (status, reason,
// level, address, local path, size, file type, the parent's index), written
// node by node. Without a final line end.
void PrintTreeJson(ContentsTree& tree, std::ostream& out, bool showSecrets);

}  // namespace qv
