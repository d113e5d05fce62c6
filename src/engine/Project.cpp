// A project's settings, tree, file and records.
#include "engine/Project.h"

#include <algorithm>

namespace qv {

Project::Project()
    : log_([this](int kind, const std::string& text) {
          if (logListener_) {
              logListener_(kind, text);
          }
      }) {}

void Project::ForgetFiles() {
    file_.clear();
    log_.Detach();
    report_.Close();
}

void Project::SetFile(const std::string& path) {
    file_ = path;
    if (!log_.Path().empty()) {
        log_.Move(DownloadLog::PathFor(file_, {}, settings_.title));
    }
}

}  // namespace qv
