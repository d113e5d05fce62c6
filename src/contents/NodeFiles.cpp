#include "contents/NodeFiles.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/FileRemoval.h"
#include "contents/ContentsTree.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

namespace qv {

void ReleaseNodeFiles(const ContentsNode* node, bool removeSubtree, bool deleteFiles,
                      std::string_view downloadFolder) {
    const std::filesystem::path root(NativePath(downloadFolder));
    for (const ContentsNode* x = node; x;
         x = removeSubtree ? ContentsTree::NextPreOrder(x, node) : nullptr) {
        if (!x->HasLocalPath()) {
            continue;
        }
        const std::filesystem::path file(NativePath(x->LocalPath()));
        if (deleteFiles) {
            RemoveFileAndEmptyFolder(file, root);
        } else if (x->FileType() == kGroupHtml || x->FileType() == kGroupJava) {
            std::error_code ec;
            const auto time = std::filesystem::last_write_time(file, ec);
            if (!ec) {
                std::filesystem::last_write_time(file, time - std::chrono::minutes(1), ec);
            }
        }
    }
}

}  // namespace qv
