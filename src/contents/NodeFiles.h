// What becomes of the saved files of nodes about to leave the contents tree.
#pragma once

#include <string_view>

namespace qv {

class ContentsNode;

// Call before ContentsTree::Remove with the same node and `removeSubtree`.
// With `deleteFiles` each node's saved file is deleted, and its folder when
// left empty (only below `downloadFolder`, the internal form). Without it,
// pages and scripts kept on disk are dated back a minute.
void ReleaseNodeFiles(const ContentsNode* node, bool removeSubtree, bool deleteFiles,
                      std::string_view downloadFolder);

}  // namespace qv
