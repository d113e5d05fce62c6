// The two folders of a running session that the local mapping and the scope
// rules read: the download folder and the start folder of the current pass.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace qv {

// Workers, parsers and the user interface read the folders at the same time;
// each has its own lock and is handed out as a shared, unchangeable text, so
// that a reader neither copies it nor holds the lock while using it.
class SessionFolders {
  public:
    using Text = std::shared_ptr<const std::string>;

    Text LocalRoot() const {
        std::lock_guard lock(rootLock_);
        return root_;
    }
    // The download folder, in the internal backslash form; a final backslash is added when missing.
    void SetLocalRoot(std::string root) {
        if (root.empty() || root.back() != '\\') {
            root += '\\';
        }
        auto text = std::make_shared<const std::string>(std::move(root));
        std::lock_guard lock(rootLock_);
        root_ = std::move(text);
    }

    // The base directory of the current pass's start address.
    Text CurrentBaseFolder() const {
        std::lock_guard lock(baseLock_);
        return base_;
    }
    void SetCurrentBaseFolder(std::string base) {
        auto text = std::make_shared<const std::string>(std::move(base));
        std::lock_guard lock(baseLock_);
        base_ = std::move(text);
    }

  private:
    mutable std::mutex rootLock_;
    Text root_ = std::make_shared<const std::string>("\\");
    mutable std::mutex baseLock_;
    Text base_ = std::make_shared<const std::string>();
};

}  // namespace qv
